/*
 * Computes MD5 or SHA-256 through OpenSSL's EVP interface and gives the result as hexadecimal
 * text. The constructor starts a context, add feeds it in pieces of any size, and hex finishes it,
 * so hex comes last and once per object. A failing OpenSSL call throws std::runtime_error.
 */
#include "selfupdate/digest.h"

#include <stdexcept>

namespace tarnwick {

Digest::Digest(Kind kind) : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free)
{
    const EVP_MD* md = kind == Kind::Md5 ? EVP_md5() : EVP_sha256();
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), md, nullptr) != 1)
        throw std::runtime_error("digest not available");
}

void Digest::add(const char* data, std::size_t size)
{
    if (EVP_DigestUpdate(ctx_.get(), data, size) != 1)
        throw std::runtime_error("digest failed");
}

std::string Digest::hex(bool upper)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), digest, &length) != 1)
        throw std::runtime_error("digest failed");
    const char* const digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, which keeps leading zeros: byte 0x0A becomes "0A", so the text has two
        // digits per byte.
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 0x0F];
    }
    return text;
}

std::string md5Upper(std::string_view bytes)
{
    Digest md5(Digest::Kind::Md5);
    md5.add(bytes.data(), bytes.size());
    return md5.hex(true);
}

std::string sha256Lower(std::string_view bytes)
{
    Digest sha256(Digest::Kind::Sha256);
    sha256.add(bytes.data(), bytes.size());
    return sha256.hex(false);
}

} // namespace tarnwick
