/*
 * Translates between Windows path texts and Linux paths for a Wine prefix. winePath turns a drive
 * letter into a root through the dosdevices links, or through fixed places for C: and Z:, and
 * hands the rest to resolveLetterCase. windowsFormOf goes back: it resolves the native path,
 * compares it with the resolved drive roots and falls back to windowsPathOf, the plain Z: form.
 */
#include "platform/wine_paths.h"

#include "platform/letter_case.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <vector>

namespace tarnwick {

namespace fs = std::filesystem;

fs::path defaultWinePrefix()
{
    // An empty variable counts as unset, here and for HOME below.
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
        return resolveLetterCase(p);

    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(p[0])));
    std::string rest = p.substr(2);
    // Leading slashes must go, because appending an absolute path would discard root. "C:/Games"
    // leaves "Games"; "C:" and "C:\\" leave nothing and yield the drive root.
    rest.erase(0, rest.find_first_not_of('/'));

    // The prefix's own drive links decide; without them C: is drive_c and Z: the root.
    fs::path root = prefix / "dosdevices" / std::string{letter, ':'};
    std::error_code ec;
    // symlink_status looks at the link itself, so a drive link whose target is gone still counts
    // and C: is not diverted to drive_c.
    if (!fs::exists(fs::symlink_status(root, ec))) {
        if (letter == 'c')
            root = prefix / "drive_c";
        else if (letter == 'z')
            root = "/";
    }
    return rest.empty() ? root : resolveLetterCase(root / rest);
}

std::string windowsPathOf(const fs::path& native)
{
    std::string p = native.string();
    std::replace(p.begin(), p.end(), '/', '\\');
    if (p.empty() || p.front() != '\\')
        p.insert(p.begin(), '\\');
    return "Z:" + p;
}

namespace {

// `native` relative to `root` when it lies at or below it.
std::optional<fs::path> below(const fs::path& root, const fs::path& native)
{
    // Compares whole components, so "/a/bc" is not below "/a/b". Equal paths give an empty rest,
    // which differs from nullopt.
    auto r = root.begin();
    auto n = native.begin();
    for (; r != root.end(); ++r, ++n) {
        if (r->empty())
            continue; // a trailing separator
        if (n == native.end() || *r != *n)
            return std::nullopt;
    }
    fs::path rest;
    for (; n != native.end(); ++n)
        rest /= *n;
    return rest;
}

} // namespace

std::string windowsFormOf(const fs::path& prefix, const fs::path& native)
{
    std::error_code ec;
    // Links are resolved here and in the drive roots, or the comparison would miss. The weak form
    // also accepts a path whose last parts do not exist yet.
    fs::path target = fs::weakly_canonical(native, ec);
    if (ec)
        target = native.lexically_normal();

    // The prefix's drives, Z: aside: it is the root, the fallback below.
    std::vector<std::pair<char, fs::path>> drives;
    for (fs::directory_iterator it(prefix / "dosdevices", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() != 2 || name[1] != ':' || !std::isalpha(static_cast<unsigned char>(name[0])))
            continue;
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        std::error_code linkEc;
        const fs::path root = fs::canonical(it->path(), linkEc);
        if (letter != 'Z' && !linkEc)
            drives.emplace_back(letter, root);
    }
    const bool hasC = std::any_of(drives.begin(), drives.end(), [](const auto& d) { return d.first == 'C'; });
    if (!hasC) {
        std::error_code cEc;
        if (const fs::path c = fs::canonical(prefix / "drive_c", cEc); !cEc)
            drives.emplace_back('C', c);
    }

    const std::pair<char, fs::path>* best = nullptr;
    fs::path rest;
    for (const auto& drive : drives) {
        // Depth is the number of components: with C: at /p/drive_c and D: at /p/drive_c/games,
        // /p/drive_c/games/x becomes "D:\\x". On a tie the first drive found stays.
        const auto r = below(drive.second, target);
        if (r && (!best || std::distance(drive.second.begin(), drive.second.end())
                               > std::distance(best->second.begin(), best->second.end()))) {
            best = &drive;
            rest = *r;
        }
    }
    if (!best)
        return windowsPathOf(target);
    std::string text = rest.string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return std::string{best->first, ':', '\\'} + text;
}

} // namespace tarnwick
