/*
 * Makes or loads an Ed25519 key through OpenSSL and gives its public half and signatures as Base64
 * text. Both ways in end in the private constructor, which throws on a null key, so the other
 * methods can count on one.
 */
#include "support/release_key.h"

#include <openssl/pem.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace tarnwick::test {

namespace {

std::string base64(const unsigned char* bytes, std::size_t size)
{
    // Four characters for every three bytes begun: 32 bytes give 44, 64 give 88. EVP_EncodeBlock
    // also writes a closing NUL, which lands on the string's own terminator.
    std::string text(4 * ((size + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes, static_cast<int>(size));
    return text;
}

} // namespace

ReleaseKey::ReleaseKey() : ReleaseKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {}

ReleaseKey::ReleaseKey(EVP_PKEY* key) : key_(key, EVP_PKEY_free)
{
    if (!key_)
        throw std::runtime_error("no Ed25519 key");
}

ReleaseKey ReleaseKey::fromPemFile(const std::filesystem::path& file)
{
    const std::unique_ptr<std::FILE, decltype(&std::fclose)> in(std::fopen(file.string().c_str(), "rb"), std::fclose);
    if (!in)
        throw std::runtime_error("cannot read " + file.string());
    return ReleaseKey(PEM_read_PrivateKey(in.get(), nullptr, nullptr, nullptr));
}

std::string ReleaseKey::publicKey() const
{
    unsigned char raw[32];
    std::size_t size = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key_.get(), raw, &size) != 1 || size != sizeof raw)
        throw std::runtime_error("not an Ed25519 key");
    return base64(raw, size);
}

std::string ReleaseKey::sign(std::string_view message) const
{
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char signature[64];
    std::size_t size = sizeof signature;
    // The digest stays null because Ed25519 hashes the message itself, which also rules out
    // feeding it in pieces. `size` goes in as the buffer's room and comes out as the signature's
    // length.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1
        || EVP_DigestSign(ctx.get(), signature, &size, reinterpret_cast<const unsigned char*>(message.data()),
                          message.size())
            != 1)
        throw std::runtime_error("cannot sign");
    return base64(signature, size);
}

} // namespace tarnwick::test
