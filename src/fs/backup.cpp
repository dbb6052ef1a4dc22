#include "fs/backup.h"

#include "fs/filetree.h"
#include "fs/write_file.h"
#include "platform/native_fs.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <tuple>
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

// Whether p was made now; false where a folder is there. Throws where none can be.
bool madeFolder(const fs::path& p)
{
    std::error_code ec;
    const bool made = createFolder(p, ec);
    if (ec)
        throw fs::filesystem_error("backup", p, ec);
    return made;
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
        madeFolder(to);
        for (const ListedEntry& entry : listFolder(from))
            copyTree(entry.path, to / entry.path.filename());
        copyTimeAndMode(from, to);
        break;
    case EntryKind::File:
        // Pipes, sockets and devices hold nothing to keep.
        if (!isPlainFile(from))
            break;
        copyFileContent(from, to);
        copyTimeAndMode(from, to);
        break;
    case EntryKind::None:
        break;
    }
}

// What a dated folder's stamp says; order 0 where it has none (made by an
// older version) or one that cannot be read.
struct Stamp {
    unsigned long long order = 0;
    bool shown = true;
    BackupKind kind = BackupKind::Moved;
};

Stamp readStamp(const fs::path& folder)
{
    Stamp stamp;
    const fs::path file = folder / backupStampName;
    if (entryKind(file) != EntryKind::File)
        return stamp;
    std::ifstream in(file, std::ios::binary);
    unsigned long long order = 0;
    std::string state;
    if (!(in >> order >> state) || order == 0 || (state != "shown" && state != "pending"))
        return stamp;
    // Stamps of older versions name no kind: theirs moved files.
    std::string kind;
    in >> kind;
    return {order, state == "shown", kind == "copied" ? BackupKind::Copied : BackupKind::Moved};
}

void writeStamp(const fs::path& folder, const Stamp& stamp)
{
    writeWholeFile(folder / backupStampName, std::to_string(stamp.order) + (stamp.shown ? "\r\nshown" : "\r\npending")
                                                 + (stamp.kind == BackupKind::Copied ? "\r\ncopied\r\n" : "\r\nmoved\r\n"));
}

std::vector<fs::path> datedFolders(const fs::path& root)
{
    std::vector<fs::path> dated;
    try {
        for (const auto& [path, kind] : listFolder(root)) {
            if (kind == EntryKind::Folder)
                dated.push_back(path);
        }
    } catch (const fs::filesystem_error&) {
        // No dated folder can be seen, none counts.
    }
    return dated;
}

// A rename where it can; across volumes a whole copy, then the removal.
void moveWhole(const fs::path& from, const fs::path& to)
{
    try {
        renamePath(from, to);
        return;
    } catch (const fs::filesystem_error&) {
    }
    try {
        copyTree(from, to);
    } catch (...) {
        // The original is whole; a half copy would only confuse.
        try {
            forceRemove(to);
        } catch (const std::exception&) {
        }
        throw;
    }
    try {
        forceRemove(from);
    } catch (...) {
        // A file is removed whole or not at all: still whole, the copy goes.
        // Of a folder part may be gone, and the copy is all of it there is.
        const EntryKind left = entryKind(from);
        if (left == EntryKind::File || left == EntryKind::Link) {
            try {
                forceRemove(to);
            } catch (const std::exception&) {
            }
        }
        throw;
    }
}

} // namespace

Backup::Backup(fs::path root, BackupKind kind) : root_(std::move(root)), kind_(kind) {}

fs::path Backup::target(const fs::path& base, const fs::path& p)
{
    if (name_.empty()) {
        createFolders(root_);
        const std::string stamp = now();
        std::string name = stamp;
        // Two runs within one second each get their own folder.
        for (int n = 2; !madeFolder(root_ / name); ++n)
            name = stamp + "_" + std::to_string(n);
        // Newer than every folder there, whatever the clock says.
        unsigned long long order = 0;
        for (const fs::path& folder : datedFolders(root_))
            order = std::max(order, readStamp(folder).order);
        try {
            writeStamp(root_ / name, {order + 1, false, kind_});
        } catch (...) {
            removeEntry(root_ / name);
            throw;
        }
        name_ = name;
        order_ = order + 1;
        if (changed_)
            changed_(*this);
    }
    const fs::path to = folder() / p.lexically_relative(base);
    createFolders(to.parent_path());
    return to;
}

void Backup::moveIn(const fs::path& base, const fs::path& p)
{
    const fs::path to = target(base, p);
    try {
        moveWhole(p, to);
    } catch (...) {
        // Copied whole but not all removed: the backup holds it.
        if (entryKind(to) != EntryKind::None)
            ++moved_;
        else if (moved_ == 0)
            discard();
        throw;
    }
    ++moved_;
}

void Backup::moveBack(const fs::path& base, const fs::path& p)
{
    moveWhole(folder() / p.lexically_relative(base), p);
    if (--moved_ == 0)
        discard();
}

void Backup::copyIn(const fs::path& base, const fs::path& p) { copyTree(p, target(base, p)); }

void Backup::markShown()
{
    if (!name_.empty())
        writeStamp(folder(), {order_, true, kind_});
}

void markBackupShown(const fs::path& folder)
{
    Stamp stamp = readStamp(folder);
    if (stamp.order > 0 && !stamp.shown) {
        stamp.shown = true;
        writeStamp(folder, stamp);
    }
}

std::vector<UntoldBackup> untoldBackups(const fs::path& root)
{
    std::vector<std::pair<unsigned long long, UntoldBackup>> untold;
    for (fs::path& folder : datedFolders(root)) {
        const Stamp stamp = readStamp(folder);
        if (!stamp.shown)
            untold.push_back({stamp.order, {std::move(folder), stamp.kind}});
    }
    std::sort(untold.begin(), untold.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<UntoldBackup> oldestFirst;
    for (auto& [order, backup] : untold)
        oldestFirst.push_back(std::move(backup));
    return oldestFirst;
}

void Backup::discard()
{
    if (name_.empty())
        return;
    try {
        forceRemove(folder());
    } catch (const std::exception&) {
        // Left for the player; pending, so it is never pruned unseen.
        return;
    }
    name_.clear();
    moved_ = 0;
    if (changed_)
        changed_(*this);
}

void pruneBackups(const fs::path& root, const std::string& spare, std::size_t keep)
{
    struct Dated {
        fs::path folder;
        Stamp stamp;
    };
    std::vector<Dated> dated;
    for (fs::path& folder : datedFolders(root)) {
        const Stamp stamp = readStamp(folder);
        dated.push_back({std::move(folder), stamp});
    }
    if (dated.size() <= keep)
        return;
    // Oldest first: by the program's own order, unstamped ones by name.
    std::sort(dated.begin(), dated.end(), [](const Dated& a, const Dated& b) {
        return std::tie(a.stamp.order, a.folder) < std::tie(b.stamp.order, b.folder);
    });
    for (std::size_t i = 0; i + keep < dated.size(); ++i) {
        if (dated[i].stamp.shown && dated[i].folder.filename() != fs::path(spare))
            forceRemove(dated[i].folder);
    }
}

} // namespace tarnwick
