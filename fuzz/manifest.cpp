// The update manifest and its signature: the update server's answers, the
// manifest cut into fields at "#", the signature decoded and checked.

#include "fuzz_support.h"
#include "selfupdate/check_version.h"
#include "selfupdate/release_keys.h"

#include <algorithm>
#include <cstdint>
#include <string>

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string body(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> fields = manifestFields(body);

    // Nothing trimmed, nothing lost: the fields joined by "#" are the body.
    FUZZ_CHECK(fields.size() == static_cast<std::size_t>(std::count(body.begin(), body.end(), '#')) + 1);
    std::string joined;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        FUZZ_CHECK(fields[i].find('#') == std::string::npos);
        joined += (i ? "#" : "") + fields[i];
    }
    FUZZ_CHECK(joined == body);

    // A digest taken is exactly 64 lower-case hexadecimal digits.
    if (const auto sha256 = manifestSha256(fields))
        FUZZ_CHECK(sha256->size() == 64 && sha256->find_first_not_of("0123456789abcdef") == std::string::npos);

    // The body's first line as a signature of the rest: no input is taken
    // as signed by RFC 8032's first test key (whose signatures are known
    // only for the empty message, never a manifest's).
    const std::size_t cut = body.find('\n');
    const std::string signature = cut == std::string::npos ? body : body.substr(0, cut + 1);
    const std::string manifest = cut == std::string::npos ? std::string() : body.substr(cut + 1);
    FUZZ_CHECK(checkManifestSignature(manifest, signature, {"11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo="})
               != SignatureCheck::Good);
    return 0;
}
