#include "platform/letter_case.h"

#include "text/fold.h"

#include <algorithm>

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

bool sameIgnoringCase(const std::string& a, const std::string& b) { return folded(a) == folded(b); }

bool present(const fs::path& p)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

} // namespace

std::optional<std::string> entryIgnoringCase(const fs::path& folder, const std::string& name)
{
    if (present(folder / name))
        return name;
    std::optional<std::string> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string candidate = it->path().filename().string();
        if (sameIgnoringCase(candidate, name) && (!found || candidate < *found))
            found = std::move(candidate);
    }
    return found;
}

fs::path resolveLetterCase(const fs::path& p)
{
    if (present(p) || p.empty())
        return p;
    fs::path resolved = p.root_path();
    const fs::path relative = p.relative_path();
    auto part = relative.begin();
    const auto end = relative.end();
    for (; part != end; ++part) {
        const std::string name = part->string();
        if (name.empty() || name == "." || name == "..") {
            resolved /= *part;
            continue;
        }
        const auto entry = entryIgnoringCase(resolved.empty() ? fs::path(".") : resolved, name);
        if (!entry)
            break;
        resolved /= *entry;
    }
    for (; part != end; ++part)
        resolved /= *part;
    return resolved;
}

FolderNames::FolderNames(fs::path folder) : folder_(std::move(folder))
{
    std::error_code ec;
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        auto& known = byLowerCase_[folded(name)];
        if (known.empty() || name < known)
            known = std::move(name);
    }
}

fs::path FolderNames::claim(const std::string& name)
{
    std::string& onDisk = byLowerCase_[folded(name)];
    if (!onDisk.empty() && onDisk != name && !present(folder_ / name)) {
        std::error_code ec;
        fs::rename(folder_ / onDisk, folder_ / name, ec);
        // Where the rename is refused the copy still lands where Wine looks.
        if (ec)
            return folder_ / onDisk;
    }
    onDisk = name;
    return folder_ / name;
}

} // namespace tarnwick
