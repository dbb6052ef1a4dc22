// The update manifest: the update server's answer, cut into fields at "#".

#include "fuzz_support.h"
#include "selfupdate/check_version.h"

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
    return 0;
}
