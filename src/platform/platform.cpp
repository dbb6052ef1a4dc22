#include "platform/platform.h"

#include <cassert>

namespace tarnwick {

namespace {
Platform* installed = nullptr;
}

Platform& platform()
{
    assert(installed && "no platform installed");
    return *installed;
}

void setPlatform(Platform& p) { installed = &p; }

std::filesystem::path osPath(const std::string& text) { return platform().toPath(text); }

} // namespace tarnwick
