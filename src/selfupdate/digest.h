#pragma once
// The digests that vouch for a downloaded build: MD5 (the manifest's field 4)
// and SHA-256 (a signed manifest's field 5), taken in pieces as the bytes come.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/evp.h>

namespace tarnwick {

class Digest {
public:
    enum class Kind { Md5, Sha256 };
    explicit Digest(Kind kind);
    void add(const char* data, std::size_t size);
    // The digest of everything added, in hexadecimal; ends the digest.
    std::string hex(bool upper);

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

// The MD5 digest of `bytes` as 32 upper-case hexadecimal digits.
std::string md5Upper(std::string_view bytes);

// The SHA-256 digest of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256Lower(std::string_view bytes);

} // namespace tarnwick
