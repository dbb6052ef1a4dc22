#pragma once

#include "sync/git_handles.h"

#include <string>
#include <vector>

namespace tarnwick {

// Opens the game folder's repository for an update or an update check:
// empty when it does not open, or opens but is damaged, that is when HEAD
// or refs/remotes/origin/master does not lead to a commit. A damaged one
// could only fail every fetch and reset; removed, it is installed afresh.
Repository openIntactRepository(const std::string& gitFolder);

// Whether the repository whose ".git" folder is `gitFolder` is the program's
// own clone of `pack` ("classic", "fonts"): its configuration names the pack's
// clone address on a mirror ("https://" + host + "/tarnwick/" + pack + ".git")
// as origin's, whatever the host. Read from the
// configuration file alone, so it also answers for one that does not open.
// Only such a repository may ever be removed; any other is the player's.
bool isPackRepository(const std::string& gitFolder, const std::string& pack);

// The game folder's ".git" as an update check or an addon run finds it.
struct GameRepository {
    Repository repo;     // empty when it does not open
    bool packs = false;  // the addon pack's own (isPackRepository)
    bool intact = false; // opens, and HEAD and origin/master lead to commits
};
GameRepository openGameRepository(const std::string& gitFolder);

// Gives back from HEAD every tracked file below `folder` (a path in the tree
// ending in "/") whose content is not HEAD's: what a checkout left half
// written when the process ended under it. Throws GitError when the
// repository cannot give it (a damaged cache).
void restoreCutFiles(git_repository* repo, const std::string& folder);

} // namespace tarnwick
