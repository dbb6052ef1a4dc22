#pragma once
// The player's untracked files in the way of a pack. A checkout, a hard reset
// or a copy-over of the pack writes the pack's files whatever stands at their
// paths: a file of the player's there, or a folder where the pack now has a
// file, would be lost. Such paths are found first and set aside.

#include "sync/git_handles.h"

#include <git2.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

class Backup;

// Which tracked paths the checkout that follows writes.
enum class Rewrites {
    // A hard reset: every tracked path whose file differs, whatever the
    // player put there instead.
    AllTracked,
    // A safe checkout right after such a reset: the tracked paths whose
    // content the target changes; the others were just made whole.
    Changed,
};

// The entries below `workdir` that writing the files of `target` would
// overwrite or remove although `tracked` (null: nothing is tracked) does not
// track them. Names are compared without regard to letter case, as Windows
// compares them. A file that already holds the content the pack brings is
// not in the way; a folder is, when something in it is untracked; a link or
// any other entry is, wherever the pack needs a file or folder.
// `whole`, when given, names tracked paths known to hold the index's own
// file below plain folders (pathsThatMayDiffer does not list them): nothing
// of the player's can be there, so they are not looked at again.
using KnownWhole = std::function<bool(std::string_view path)>;
std::vector<std::filesystem::path> inTheWay(const std::filesystem::path& workdir, git_index* tracked,
                                            git_index* target, Rewrites rewrites = Rewrites::AllTracked,
                                            const KnownWhole& whole = {});

// A failure to set the player's files aside: the run must not go on.
struct BackupFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// inTheWay, then each path found moved into `backup`, except those `spare`
// names (kept elsewhere already). Throws BackupFailed.
void setAside(Backup& backup, const std::filesystem::path& workdir, git_index* tracked, git_index* target,
              const std::function<bool(const std::filesystem::path&)>& spare = {},
              Rewrites rewrites = Rewrites::AllTracked, const KnownWhole& whole = {});

// The index of a commit's tree, in memory.
Index indexOfTree(git_repository* repo, const git_oid& commit);

} // namespace tarnwick
