#pragma once

#include "sync/git_handles.h"

#include <string>

namespace tarnwick {

// Opens the game folder's repository for an update or an update check:
// empty when it does not open, or opens but is damaged, that is when HEAD
// or refs/remotes/origin/master does not lead to a commit. A damaged one
// could only fail every fetch and reset; removed, it is installed afresh.
Repository openIntactRepository(const std::string& gitFolder);

// Gives back from HEAD every tracked file below `folder` (a path in the tree
// ending in "/") whose content is not HEAD's: what a checkout left half
// written when the process ended under it. Throws GitError when the
// repository cannot give it (a damaged cache).
void restoreCutFiles(git_repository* repo, const std::string& folder);

} // namespace tarnwick
