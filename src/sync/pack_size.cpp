/*
 * Adds up what a commit's tree needs on disk, so that a caller can refuse it before writing.
 * measureTree walks the tree with its sums in a Walk and stops at the first limit passed.
 * bytesToWrite runs it first, so an oversized tree is refused even when little of it changed, and
 * then counts the differing files alone. requireSpace compares such a figure with the free space,
 * and the text functions word a shortage for the player.
 */
#include "sync/pack_size.h"

#include "app/settings.h"
#include "platform/native_fs.h"
#include "sync/git_handles.h"

#include <cstdio>

namespace tarnwick {

namespace {

using Odb = GitPtr<git_odb, git_odb_free>;
using Diff = GitPtr<git_diff, git_diff_free>;

// What a file takes on disk: whole blocks.
constexpr std::uint64_t block = 4096;
// Rounds up: 1 byte gives 4096, 4096 stays, 4097 gives 8192, and an empty file takes nothing.
std::uint64_t onDisk(std::uint64_t bytes) { return (bytes + block - 1) / block * block; }

// The blob's size from its header: for a packed object that is the header of
// its pack entry (or of its last delta), never the content.
std::uint64_t blobSize(git_odb* odb, const git_oid& id)
{
    std::size_t size = 0;
    git_object_t type = GIT_OBJECT_INVALID;
    gitCheck(git_odb_read_header(&size, &type, odb, &id));
    return size;
}

struct Walk {
    git_odb* odb;
    TreeSize size;
    // Why the walk stopped, for measureTree to read afterwards: the callback's -1 alone cannot
    // tell a passed limit from a failed read.
    const char* refused = nullptr;
    int error = 0;
};

int measureEntry(const char*, const git_tree_entry* entry, void* payload)
{
    auto& walk = *static_cast<Walk*>(payload);
    const Settings& limits = settings();
    // Counted before the type is known, so submodules count here though they add no bytes.
    if (++walk.size.entries > limits.packEntryLimit) {
        walk.refused = "too many entries";
        return -1;
    }
    switch (git_tree_entry_type(entry)) {
    case GIT_OBJECT_TREE:
        walk.size.disk += block;
        return 0;
    case GIT_OBJECT_BLOB: {
        std::uint64_t bytes = 0;
        // An exception must not pass through libgit2's C frames, so its code is kept and raised
        // again by measureTree.
        try {
            bytes = blobSize(walk.odb, *git_tree_entry_id(entry));
        } catch (const GitError& e) {
            walk.error = e.code;
            return -1;
        }
        if (bytes > limits.packFileLimit) {
            walk.refused = "a file too large";
            return -1;
        }
        walk.size.bytes += bytes;
        walk.size.disk += onDisk(bytes);
        if (walk.size.bytes > limits.packTreeLimit) {
            walk.refused = "too large in all";
            return -1;
        }
        return 0;
    }
    default:
        // A submodule is never checked out.
        return 0;
    }
}

} // namespace

TreeSize measureTree(git_repository* repo, const git_oid& commit)
{
    const auto c = gitOwn<Commit>(git_commit_lookup, repo, &commit);
    const auto tree = gitOwn<Tree>(git_commit_tree, c.get());
    const auto odb = gitOwn<Odb>(git_repository_odb, repo);
    Walk walk{odb.get(), {}};
    const int rc = git_tree_walk(tree.get(), GIT_TREEWALK_PRE, measureEntry, &walk);
    // Both reasons come before rc, which after a stopped walk holds only a general failure.
    if (walk.refused)
        throw PackTooLarge(std::string("pack refused: ") + walk.refused);
    if (walk.error)
        gitCheck(walk.error);
    gitCheck(rc);
    return walk.size;
}

std::uint64_t bytesToWrite(git_repository* repo, const git_oid* base, const git_oid& commit)
{
    const TreeSize whole = measureTree(repo, commit);
    // This figure includes a block for each folder; the one for a given base counts files alone.
    if (!base)
        return whole.disk;
    const auto ours = gitOwn<Commit>(git_commit_lookup, repo, base);
    const auto theirs = gitOwn<Commit>(git_commit_lookup, repo, &commit);
    const auto from = gitOwn<Tree>(git_commit_tree, ours.get());
    const auto to = gitOwn<Tree>(git_commit_tree, theirs.get());
    const auto diff = gitOwn<Diff>(git_diff_tree_to_tree, repo, from.get(), to.get(), nullptr);
    const auto odb = gitOwn<Odb>(git_repository_odb, repo);
    std::uint64_t bytes = 0;
    const std::size_t count = git_diff_num_deltas(diff.get());
    for (std::size_t i = 0; i < count; ++i) {
        const git_diff_delta* d = git_diff_get_delta(diff.get(), i);
        // Deleted paths write nothing, and mode 0160000 marks a submodule. A changed file counts
        // in full, since the space of its old content is not subtracted.
        if (d->status == GIT_DELTA_DELETED || (d->new_file.mode & 0170000) == 0160000)
            continue;
        bytes += onDisk(blobSize(odb.get(), d->new_file.id));
    }
    return bytes;
}

void requireSpace(const std::filesystem::path& where, std::uint64_t needed)
{
    // What the file system writes beside the content (folders, logs).
    const std::uint64_t margin = 1024 * 1024;
    std::uintmax_t available = 0;
    try {
        available = freeSpace(where);
    } catch (const std::exception&) {
        return;
    }
    // The exception carries the margin too: a step needing 10 MiB reports 11.
    if (needed + margin > available)
        throw NotEnoughSpace(needed + margin);
}

std::string sizeText(std::uint64_t bytes)
{
    char text[32];
    const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
    // Units are powers of 1024: 1610612736 bytes are 1536 MiB and print as "1.5 GB".
    if (mib >= 1024.0)
        std::snprintf(text, sizeof text, "%.1f GB", mib / 1024.0);
    else
        std::snprintf(text, sizeof text, "%.1f MB", mib);
    return text;
}

std::string spaceMessage(const std::string& step, std::uint64_t needed)
{
    return "磁盘空间不足，" + step + "需要 " + sizeText(needed) + " 可用空间，请清理磁盘后重试！";
}

} // namespace tarnwick
