/*
 * Decides whether an update manifest carries a valid Ed25519 signature and reads the build's
 * SHA-256 digest from its fields. checkManifestSignature decodes the signature, then tries the
 * keys in turn through readKey and madeWith until one verifies it. manifestSha256 checks only the
 * form of its field, so the signature has to be checked separately, before the digest is relied
 * on.
 */
#include "selfupdate/release_keys.h"

#include "text/base64.h"

#include <openssl/evp.h>

#include <memory>

namespace tarnwick {

namespace {

constexpr std::size_t keySize = 32;
constexpr std::size_t signatureSize = 64;
constexpr std::string_view sha256Field = "sha256=";

using PublicKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Null when the text is not the Base64 of 32 bytes or OpenSSL refuses the key; otherwise the
// caller owns the key.
PublicKey readKey(const std::string& base64)
{
    const std::optional<std::string> raw = decodeBase64(base64);
    if (!raw || raw->size() != keySize)
        return {nullptr, EVP_PKEY_free};
    return {EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                        reinterpret_cast<const unsigned char*>(raw->data()), raw->size()),
            EVP_PKEY_free};
}

bool madeWith(EVP_PKEY* key, std::string_view message, const std::string& signature)
{
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 hashes the message itself: no digest is named, and the
    // message is given whole.
    return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key) == 1
        && EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size())
        == 1;
}

// True for empty text as well; manifestSha256 fixes the length before it asks.
bool lowerHex(std::string_view text)
{
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

} // namespace

SignatureCheck checkManifestSignature(std::string_view manifest, std::string_view signatureBody,
                                      const std::vector<std::string>& keys)
{
    // CRLF is tried first, since taking off only the \n would leave a \r behind the Base64 text.
    if (signatureBody.ends_with("\r\n"))
        signatureBody.remove_suffix(2);
    else if (signatureBody.ends_with('\n'))
        signatureBody.remove_suffix(1);
    const std::optional<std::string> signature = decodeBase64(signatureBody);
    if (!signature || signature->size() != signatureSize)
        return SignatureCheck::Malformed;
    bool anyKey = false;
    for (const std::string& text : keys) {
        const PublicKey key = readKey(text);
        // An unreadable key is passed over, so that it does not keep a good one from being tried;
        // anyKey tells NoKey from OtherKey afterwards.
        if (!key)
            continue;
        anyKey = true;
        if (madeWith(key.get(), manifest, *signature))
            return SignatureCheck::Good;
    }
    return anyKey ? SignatureCheck::OtherKey : SignatureCheck::NoKey;
}

const char* signatureCheckText(SignatureCheck check)
{
    switch (check) {
    case SignatureCheck::Good:
        return "signed with a release key";
    case SignatureCheck::Malformed:
        return "its signature is missing or malformed";
    case SignatureCheck::OtherKey:
        return "its signature is not one of this build's release keys over these bytes";
    case SignatureCheck::NoKey:
        return "none of this build's release keys can be read";
    }
    return "";
}

std::optional<std::string> manifestSha256(const std::vector<std::string>& fields)
{
    if (fields.size() <= 5)
        return std::nullopt;
    const std::string_view field = fields[5];
    // The length must be exactly 7 + 64 = 71 characters, so nothing may follow the digits.
    if (!field.starts_with(sha256Field) || field.size() != sha256Field.size() + 64)
        return std::nullopt;
    const std::string_view digits = field.substr(sha256Field.size());
    // Upper case is refused: the digest is later compared as text with one written in lower case.
    if (!lowerHex(digits))
        return std::nullopt;
    return std::string(digits);
}

} // namespace tarnwick
