// Wine's registry file, system.reg, as the Linux platform reads it for the
// game's and the launcher's keys.

#include "fuzz_support.h"
#include "platform/wine_registry.h"
#include "text/utf8.h"

#include <cstdint>
#include <string_view>

using namespace tarnwick;

namespace {

const std::vector<std::string> gameKey = {"SOFTWARE", "WOW6432Node", "Microsoft", "Windows",
                                          "CurrentVersion", "Uninstall", "World of Warcraft Classic"};
const std::vector<std::string> launcherKey = {"SOFTWARE", "WOW6432Node", "Blizzard Entertainment", "Battle.net",
                                              "Capabilities"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    const bool text = isValidUtf8(file);
    for (const auto* key : {&gameKey, &launcherKey}) {
        const auto values = wineRegistryValues(file, *key);
        if (!values || !text)
            continue;
        // Names and texts become paths and settings: a file of valid text gives valid text.
        for (const RegistryValue& v : *values) {
            FUZZ_CHECK(isValidUtf8(v.name));
            FUZZ_CHECK(!v.text || isValidUtf8(*v.text));
        }
    }
    return 0;
}
