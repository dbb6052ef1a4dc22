#pragma once
// What the index remembers of each tracked file (sizes, times, inode), read
// back from the working tree. A file whose stat data still matches holds what
// the index says, as git and libgit2 both take it: so a hard reset or a
// checkout need only look at the paths whose data no longer matches.

#include <git2.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarnwick {

// Fills `entry` with the stat data libgit2 itself would record for the file
// at `file`, when that is a regular file of the entry's size and kind; false
// otherwise (the entry is then left for libgit2 to compare by content).
bool statLikeLibgit2(const std::string& file, git_index_entry& entry);

// Whether every folder on the way to a path below `workdir` is a plain
// folder, not a link, a file or nothing; each folder is looked at once.
class PlainFolders {
public:
    explicit PlainFolders(std::filesystem::path workdir);
    bool lead(std::string_view path);

private:
    std::filesystem::path workdir_;
    std::unordered_map<std::string, bool> seen_;
};

// The paths of `index` whose file below `workdir` may not hold what the
// index records: a conflict, a file whose stat data differs or is missing,
// one below a folder that is not a plain folder, and one written in the same
// instant as `indexFile` or later ("racily clean": its times cannot tell).
// Every other tracked file is the index's own.
std::vector<std::string> pathsThatMayDiffer(const std::filesystem::path& workdir, git_index* index,
                                            const std::filesystem::path& indexFile);

// Takes the working tree's files as what the index names: after a copy-over
// (byte-identical files in the game folder, with the index the repository
// brought along, which describes the cache's files) or a checkout that did
// not write the index. Without their own stat data the next reset would read
// and hash every file of the pack again, and every later update would too.
// Records, for each entry whose file is a regular file of the recorded size
// and kind, the stat data libgit2 itself records on this system; anything
// else is left for libgit2 to compare by content. Throws GitError.
void adoptCopies(git_repository* repo);

// After a checkout of `tree` that wrote no index: the index becomes the
// tree's, with the stat data of the files just written (sizes from the
// objects, since the tree carries none). Written once, as libgit2 would.
// Throws GitError.
void adoptCheckout(git_repository* repo, git_tree* tree);

} // namespace tarnwick
