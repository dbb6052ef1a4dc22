// The game folder repository's configuration, as the mirror detection reads
// it and the mirror switch rewrites it, through the Linux platform over a
// throwaway Wine prefix.

#include "app/globals.h"
#include "app/settings_file.h"
#include "fuzz_support.h"
#include "platform/wine_platform.h"
#include "sync/mirror.h"
#include "text/utf8.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace tarnwick;
namespace fs = std::filesystem;

namespace {

const std::string game = "C:/game";
const std::string config = game + "/.git/config";
void write(const fs::path& p, const std::string& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// What the switch must write: each line with every mirror name replaced by
// `mirror`, a carriage return before each line end; nothing when a line is not text.
bool expectedRewrite(const std::string& bytes, const std::string& mirror, std::string& out)
{
    std::size_t start = 0;
    while (start < bytes.size()) {
        const auto end = bytes.find('\n', start);
        std::string line = bytes.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!isValidUtf8(line))
            return false;
        for (const std::string& name : sourcelist) {
            if (name.empty())
                continue;
            for (auto at = line.find(name); at != std::string::npos; at = line.find(name, at + mirror.size()))
                line.replace(at, name.size(), mirror);
        }
        out += line;
        if (end == std::string::npos)
            break;
        out += "\r\n";
        start = end + 1;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::useThrowawayPrefix("drive_c/game/.git");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the mirror chosen in the selector, and whether the
    // list holds an empty entry (which the selector never hands on).
    resetGlobals();
    gamepath = game;
    const std::string mirror = sourcelist[data[0] % 2];
    if (data[0] & 4)
        sourcelist.insert(sourcelist.begin() + 1, "");
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const fs::path file = osPath(config);
    write(file, bytes);

    detectSource();
    FUZZ_CHECK(sourceid >= 0 && static_cast<std::size_t>(sourceid) < sourcelist.size());
    FUZZ_CHECK(!sourcelist[static_cast<std::size_t>(sourceid)].empty());

    std::string expected;
    const bool text = expectedRewrite(bytes, mirror, expected);
    const bool rewritten = rewriteConfig(config, mirror);
    FUZZ_CHECK(rewritten == text);
    // Rewritten as a whole, or left exactly as it was; never missing.
    FUZZ_CHECK(readBytes(config) == (rewritten ? expected : bytes));
    return 0;
}
