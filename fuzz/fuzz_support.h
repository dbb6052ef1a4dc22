#pragma once
// What the fuzz targets share: a failed property aborts, so libFuzzer keeps
// the input that broke it; targets that read files get a throwaway prefix.

#include "platform/platform.h"
#include "platform/wine_platform.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#define FUZZ_CHECK(condition)                                                                                   \
    do {                                                                                                        \
        if (!(condition)) {                                                                                     \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition);              \
            std::abort();                                                                                       \
        }                                                                                                       \
    } while (false)

namespace tarnwick::fuzz {

inline std::filesystem::path& throwawayPrefix()
{
    static std::filesystem::path prefix;
    return prefix;
}

// Installs the Linux platform over a fresh Wine prefix, removed at exit, and
// creates `folder` in it. In memory rather than on disk where there is room:
// ext4 flushes a file renamed or truncated over an old one, which would slow
// every input a hundredfold.
inline void useThrowawayPrefix(const char* folder)
{
    namespace fs = std::filesystem;
    const fs::path shm = "/dev/shm";
    std::error_code ec;
    std::string tmpl = ((fs::is_directory(shm, ec) ? shm : fs::temp_directory_path()) / "tarnwick-fuzz-XXXXXX").string();
    if (!::mkdtemp(tmpl.data()))
        std::abort();
    throwawayPrefix() = tmpl;
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(throwawayPrefix(), ignored);
    });
    static WinePlatform wine(throwawayPrefix());
    setPlatform(wine);
    fs::create_directories(throwawayPrefix() / folder);
}

} // namespace tarnwick::fuzz
