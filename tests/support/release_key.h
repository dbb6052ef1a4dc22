#pragma once
// An Ed25519 release key pair made at test time, standing in for the
// maintainers' own: the build under test carries its public half, and the
// test signs the manifests that its update server serves.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/evp.h>

namespace tarnwick::test {

class ReleaseKey {
public:
    ReleaseKey(); // a fresh key pair
    // The private key of a PEM file, as `openssl genpkey -algorithm ed25519` writes it.
    static ReleaseKey fromPemFile(const std::filesystem::path& file);

    // The public key as a build carries it: the Base64 of its 32 raw bytes.
    std::string publicKey() const;
    // The Base64 of the 64-byte signature over `message`, as the update
    // server serves it.
    std::string sign(std::string_view message) const;

private:
    explicit ReleaseKey(EVP_PKEY* key);
    std::shared_ptr<EVP_PKEY> key_;
};

} // namespace tarnwick::test
