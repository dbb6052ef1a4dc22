/*
 * Finds, without reading file contents, the tracked files that may differ from a git index, and
 * records fresh stat data in an index. Both jobs go through statLikeLibgit2, whose entry must
 * already carry the mode and size to check against: pathsThatMayDiffer fills a copy and compares
 * it with the recorded entry, while adoptFiles puts the filled copy back. The index reaches the
 * disk only after adoptFiles has gone through its entries.
 */
#include "sync/stat_cache.h"

#include "platform/native_fs.h"
#include "sync/git_handles.h"

#include <cstdint>
#include <tuple>
#include <utility>

#ifdef _WIN32
#include <direct.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace tarnwick {

namespace fs = std::filesystem;

#ifndef _WIN32
// All checks come before the first assignment, so `entry` is unchanged on false. lstat does not
// follow a link, so a link to a regular file fails S_ISREG. The size is compared in 64 bits with a
// 32-bit field: a file of 4 GiB or more never matches.
bool statLikeLibgit2(const std::string& file, git_index_entry& entry)
{
    struct stat st {};
    const bool executable = entry.mode == GIT_FILEMODE_BLOB_EXECUTABLE;
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)
        || static_cast<std::uint64_t>(st.st_size) != entry.file_size
        || ((st.st_mode & S_IXUSR) != 0) != executable)
        return false;
    entry.ctime.seconds = static_cast<std::int32_t>(st.st_ctim.tv_sec);
    entry.ctime.nanoseconds = static_cast<std::uint32_t>(st.st_ctim.tv_nsec);
    entry.mtime.seconds = static_cast<std::int32_t>(st.st_mtim.tv_sec);
    entry.mtime.nanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
    // The index keeps 32 bits of each of these; pathsThatMayDiffer compares values that were cut
    // the same way.
    entry.dev = static_cast<std::uint32_t>(st.st_dev);
    entry.ino = static_cast<std::uint32_t>(st.st_ino);
    entry.uid = static_cast<std::uint32_t>(st.st_uid);
    entry.gid = static_cast<std::uint32_t>(st.st_gid);
    return true;
}
#else
namespace {
// libgit2 on Windows takes the times from the file's attribute data (100 ns
// steps since 1601), has no inode, owner or group, and trusts no file mode.
git_index_time indexTime(const FILETIME& time)
{
    const std::int64_t since1970 =
        ((static_cast<std::int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime) - 116444736000000000LL;
    // Ten million steps make a second: 15000000 steps since 1970 give 1 second and 5000000 * 100 =
    // 500000000 nanoseconds.
    return {static_cast<std::int32_t>(since1970 / 10000000),
            static_cast<std::uint32_t>((since1970 % 10000000) * 100)};
}
} // namespace

bool statLikeLibgit2(const std::string& file, git_index_entry& entry)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(fromGitPath(file).c_str(), GetFileExInfoStandard, &data)
        || (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0
        || ((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow) != entry.file_size)
        return false;
    entry.ctime = indexTime(data.ftCreationTime);
    entry.mtime = indexTime(data.ftLastWriteTime);
    // _getdrive counts A: as 1, so C: gives 2; it tells the process's current drive.
    entry.dev = static_cast<std::uint32_t>(_getdrive() - 1);
    entry.ino = 0;
    entry.uid = 0;
    entry.gid = 0;
    return true;
}
#endif

namespace {

#ifdef _WIN32
bool lastWritten(const fs::path& file, git_index_time& time)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data))
        return false;
    time = indexTime(data.ftLastWriteTime);
    return true;
}
#else
bool lastWritten(const fs::path& file, git_index_time& time)
{
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0)
        return false;
    time = {static_cast<std::int32_t>(st.st_mtim.tv_sec), static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
    return true;
}
#endif

bool operator==(const git_index_time& a, const git_index_time& b)
{
    return a.seconds == b.seconds && a.nanoseconds == b.nanoseconds;
}

bool notBefore(const git_index_time& a, const git_index_time& b)
{
    return std::tie(a.seconds, a.nanoseconds) >= std::tie(b.seconds, b.nanoseconds);
}

} // namespace

PlainFolders::PlainFolders(fs::path workdir) : workdir_(std::move(workdir)) {}

// For "a/b/c.txt" this asks about "a/b", which first asks about "a"; the last part of the path is
// not looked at. Answers stay in seen_ as long as the object lives, so a folder changed meanwhile
// keeps its old answer.
bool PlainFolders::lead(std::string_view path)
{
    const auto cut = path.rfind('/');
    if (cut == std::string_view::npos)
        return true;
    const std::string folder(path.substr(0, cut));
    const auto known = seen_.find(folder);
    if (known != seen_.end())
        return known->second;
    // The parent comes first: below a folder that is not plain, the disk is not asked.
    const bool plain = lead(folder) && entryKind(workdir_ / fromGitPath(folder)) == EntryKind::Folder;
    seen_.emplace(folder, plain);
    return plain;
}

std::vector<std::string> pathsThatMayDiffer(const fs::path& workdir, git_index* index, const fs::path& indexFile)
{
    git_index_time stamp{};
    const bool stamped = lastWritten(indexFile, stamp);
    const std::string root = gitPath(workdir) + "/";
    PlainFolders plain(workdir);
    std::vector<std::string> paths;
    const std::size_t count = git_index_entrycount(index);
    for (std::size_t i = 0; i < count; ++i) {
        const git_index_entry* entry = git_index_get_byindex(index, i);
        if (entry->mode == GIT_FILEMODE_COMMIT)
            continue; // a submodule has no file here
        git_index_entry seen = *entry;
        // A file may be rewritten at the same size in the instant the index is written, so its
        // recorded time must be strictly older: with the index at 100 s 0 ns, an entry at 99 s
        // 999999999 ns goes on to the stat check and one at 100 s 0 ns is listed. If the index
        // file has no readable time, every entry that gets here is listed.
        const bool same = git_index_entry_stage(entry) == 0 && stamped && !notBefore(entry->mtime, stamp)
                          && plain.lead(entry->path) && statLikeLibgit2(root + entry->path, seen)
                          && seen.ctime == entry->ctime && seen.mtime == entry->mtime && seen.dev == entry->dev
                          && seen.ino == entry->ino && seen.uid == entry->uid && seen.gid == entry->gid;
        // A conflict can have several entries for one path; the index is sorted by path, so
        // comparing with the last path added is enough to avoid repeats.
        if (!same && (paths.empty() || paths.back() != entry->path))
            paths.emplace_back(entry->path);
    }
    return paths;
}

namespace {

// Records the files' stat data in `index`; with `sizes`, each entry first
// takes its size from its object there. True when an entry changed.
bool adoptFiles(git_index* index, const std::string& workdir, git_odb* sizes)
{
    const std::size_t count = git_index_entrycount(index);
    bool changed = false;
    for (std::size_t i = 0; i < count; ++i) {
        const git_index_entry* entry = git_index_get_byindex(index, i);
        if (entry == nullptr || git_index_entry_stage(entry) != 0
            || (entry->mode != GIT_FILEMODE_BLOB && entry->mode != GIT_FILEMODE_BLOB_EXECUTABLE))
            continue;
        // The copy's path still points at the index's own string. git_index_add replaces the entry
        // of the same path and stage, so `count` and the positions hold during the loop.
        git_index_entry adopted = *entry;
        if (sizes) {
            std::size_t size = 0;
            git_object_t type{};
            gitCheck(git_odb_read_header(&size, &type, sizes, &entry->id));
            adopted.file_size = static_cast<std::uint32_t>(size);
        }
        if (!statLikeLibgit2(workdir + entry->path, adopted))
            continue;
        gitCheck(git_index_add(index, &adopted));
        changed = true;
    }
    return changed;
}

} // namespace

void adoptCopies(git_repository* repo)
{
    const auto index = gitOwn<Index>(git_repository_index, repo);
    if (adoptFiles(index.get(), git_repository_workdir(repo), nullptr))
        gitCheck(git_index_write(index.get()));
}

void adoptCheckout(git_repository* repo, git_tree* tree)
{
    const auto index = gitOwn<Index>(git_repository_index, repo);
    gitCheck(git_index_read_tree(index.get(), tree));
    const auto odb = gitOwn<Odb>(git_repository_odb, repo);
    adoptFiles(index.get(), git_repository_workdir(repo), odb.get());
    // Written even when no file was adopted, since reading the tree has already replaced the
    // entries. An error thrown earlier leaves the index file as it was.
    gitCheck(git_index_write(index.get()));
}

} // namespace tarnwick
