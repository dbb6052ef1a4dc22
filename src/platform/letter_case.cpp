/*
 * Matches names by their folded text to find the spelling already on disk. A single lookup scans
 * the folder each time, and path resolution repeats that lookup from the root down. FolderNames
 * instead answers from one listing, which claim updates as it renames and hands out places, so the
 * answer for a name depends on earlier claims.
 */
#include "platform/letter_case.h"

#include "text/fold.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

bool sameIgnoringCase(const std::string& a, const std::string& b) { return folded(a) == folded(b); }

bool present(const fs::path& p)
{
    // A link that names nothing still counts, since it occupies the name.
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

} // namespace

std::optional<std::string> entryIgnoringCase(const fs::path& folder, const std::string& name)
{
    if (present(folder / name))
        return name;
    // Directory order is unspecified, so the smallest match is kept: with FOO and Foo on disk, foo
    // gives FOO.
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
        // An empty prefix is listed as "." but stays empty in the result, so a relative path stays
        // relative.
        const auto entry = entryIgnoringCase(resolved.empty() ? fs::path(".") : resolved, name);
        if (!entry)
            break;
        resolved /= *entry;
    }
    // From the first part without a match, the rest is kept as written: /a/Fonts/New becomes
    // /a/fonts/New when only /a/fonts exists.
    for (; part != end; ++part)
        resolved /= *part;
    return resolved;
}

FolderNames::FolderNames(fs::path folder, bool fresh) : folder_(std::move(folder)), listed_(fresh)
{
    if (fresh)
        return;
    std::vector<ListedEntry> entries;
    try {
        entries = listFolder(folder_);
        listed_ = true;
    } catch (const fs::filesystem_error&) {
        // Unlisted: every place is asked of the file system itself.
    }
    for (const auto& [path, kind] : entries) {
        std::string name = path.filename().string();
        Listed& known = byFoldedName_[folded(name)];
        if (known.name.empty() || name < known.name)
            known = {std::move(name), kind};
    }
}

FolderNames::Place FolderNames::claim(const std::string& name)
{
    // A new name is recorded with no kind, so claiming it again cannot report None after a copy
    // has filled it.
    const auto [found, added] = byFoldedName_.try_emplace(folded(name), Listed{name, std::nullopt});
    if (added)
        return {folder_ / name, listed_ ? std::optional(EntryKind::None) : std::nullopt};
    Listed& onDisk = found->second;
    if (onDisk.name != name) {
        const fs::path exact = folder_ / name;
        // Both spellings can exist while the listing keeps one per folded name; renaming would
        // then replace the exact entry.
        if (present(exact)) {
            onDisk = {name, std::nullopt};
            return {exact, std::nullopt};
        }
        std::error_code ec;
        fs::rename(folder_ / onDisk.name, exact, ec);
        // Where the rename is refused the copy still lands where Wine looks.
        if (ec)
            return {folder_ / onDisk.name, std::exchange(onDisk.kind, std::nullopt)};
        onDisk.name = name;
    }
    // Once claimed, the copy changes what is there: a second claim asks anew.
    return {folder_ / name, std::exchange(onDisk.kind, std::nullopt)};
}

bool FolderNames::mayHold(const std::string& name) const
{
    return !listed_ || byFoldedName_.count(folded(name)) != 0;
}

} // namespace tarnwick
