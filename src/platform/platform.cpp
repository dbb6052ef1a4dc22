/*
 * Holds the one installed Platform and builds the path helpers on it: text passes through toPath,
 * then to the native_fs entry checks, so setPlatform must run before text is looked up.
 */
#include "platform/platform.h"

#include "platform/native_fs.h"

#include <cassert>
#include <chrono>
#include <thread>

namespace tarnwick {

namespace {
Platform* installed = nullptr;
}

Platform& platform()
{
    assert(installed && "no platform installed");
    return *installed;
}

// Only the address is kept, so the object must outlive its use here.
void setPlatform(Platform& p) { installed = &p; }

std::filesystem::path osPath(const std::string& text) { return platform().toPath(text); }

bool existsAt(const std::filesystem::path& p) { return entryKind(p) != EntryKind::None; }

bool existsAt(const std::string& text) { return existsAt(osPath(text)); }

bool reachableAt(const std::string& text)
{
    return !text.empty() && targetKind(osPath(text)) != EntryKind::None;
}

bool waitUntilPresent(const std::string& file)
{
    // 200 checks with 10 ms sleeps make the two seconds.
    for (int i = 0; i < 200; ++i) {
        if (existsAt(file))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace tarnwick
