#include "fs/backup.h"

#include "fs/filetree.h"
#include "platform/native_fs.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

std::string now()
{
    const std::time_t t = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &local);
    return text;
}

// Content, mode and time of one entry, a folder's after its entries. Links
// are copied as links, never read through.
void copyTree(const fs::path& from, const fs::path& to)
{
    switch (entryKind(from)) {
    case EntryKind::Link:
        copyLink(from, to);
        break;
    case EntryKind::Folder:
        fs::create_directory(to);
        for (const ListedEntry& entry : listFolder(from))
            copyTree(entry.path, to / entry.path.filename());
        copyTimeAndMode(from, to);
        break;
    case EntryKind::File:
        // Pipes, sockets and devices hold nothing to keep.
        if (!fs::is_regular_file(fs::symlink_status(from)))
            break;
        copyFileContent(from, to);
        copyTimeAndMode(from, to);
        break;
    case EntryKind::None:
        break;
    }
}

} // namespace

Backup::Backup(fs::path root) : root_(std::move(root)) {}

fs::path Backup::target(const fs::path& base, const fs::path& p)
{
    if (name_.empty()) {
        fs::create_directories(root_);
        const std::string stamp = now();
        std::string name = stamp;
        // Two runs within one second each get their own folder.
        for (int n = 2; !fs::create_directory(root_ / name); ++n)
            name = stamp + "_" + std::to_string(n);
        name_ = name;
    }
    const fs::path to = folder() / p.lexically_relative(base);
    fs::create_directories(to.parent_path());
    return to;
}

void Backup::moveIn(const fs::path& base, const fs::path& p)
{
    const fs::path to = target(base, p);
    try {
        renamePath(p, to);
        return;
    } catch (const fs::filesystem_error&) {
        // Another drive or file system: copied whole first, then removed.
    }
    copyTree(p, to);
    forceRemove(p);
}

void Backup::copyIn(const fs::path& base, const fs::path& p) { copyTree(p, target(base, p)); }

void pruneBackups(const fs::path& root, std::size_t keep)
{
    std::vector<fs::path> dated;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (entryKind(*it) == EntryKind::Folder)
            dated.push_back(it->path());
    }
    if (dated.size() <= keep)
        return;
    // The names are dates: their order is their age.
    std::sort(dated.begin(), dated.end());
    for (std::size_t i = 0; i + keep < dated.size(); ++i)
        forceRemove(dated[i]);
}

} // namespace tarnwick
