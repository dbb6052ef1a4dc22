#include "platform/wine_paths.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace tarnwick {

namespace fs = std::filesystem;

fs::path defaultWinePrefix()
{
    if (const char* prefix = std::getenv("WINEPREFIX"); prefix && *prefix)
        return prefix;
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/") / ".wine";
}

fs::path winePath(const fs::path& prefix, const std::string& text)
{
    std::string p = text;
    std::replace(p.begin(), p.end(), '\\', '/');
    const bool drive = p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]));
    if (!drive)
        return p;

    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(p[0])));
    std::string rest = p.substr(2);
    rest.erase(0, rest.find_first_not_of('/'));

    // The prefix's own drive links decide; without them C: is drive_c and Z: the root.
    fs::path root = prefix / "dosdevices" / std::string{letter, ':'};
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(root, ec))) {
        if (letter == 'c')
            root = prefix / "drive_c";
        else if (letter == 'z')
            root = "/";
    }
    return rest.empty() ? root : root / rest;
}

std::string windowsPathOf(const fs::path& native)
{
    std::string p = native.string();
    std::replace(p.begin(), p.end(), '/', '\\');
    if (p.empty() || p.front() != '\\')
        p.insert(p.begin(), '\\');
    return "Z:" + p;
}

} // namespace tarnwick
