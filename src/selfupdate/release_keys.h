#pragma once
// The release keys: a build that carries any takes the update manifest only
// with an Ed25519 signature by one of them, and the build it offers only with
// the SHA-256 digest that the signed manifest names. One key or two: a
// release made with the old key can carry the new one, so that a key can be
// replaced.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

enum class SignatureCheck {
    Good,      // made by one of the keys over exactly the manifest's bytes
    Malformed, // not the Base64 of 64 bytes (an error page, an empty body)
    OtherKey,  // made with no key of this build, or over other bytes
    NoKey,     // none of the build's keys could be read
};

// Checks the body of the signature answer against the manifest's bytes:
// Base64 of the 64-byte signature, one line end after it allowed. `keys` hold
// each key as the Base64 of its 32 raw bytes.
SignatureCheck checkManifestSignature(std::string_view manifest, std::string_view signatureBody,
                                      const std::vector<std::string>& keys);

// The words the log gives a check's result.
const char* signatureCheckText(SignatureCheck check);

// Field 5 of a signed manifest: "sha256=" and 64 lower-case hexadecimal
// digits, exactly; the digits, or nullopt when the field is missing or not so.
std::optional<std::string> manifestSha256(const std::vector<std::string>& fields);

} // namespace tarnwick
