#pragma once

#include "sync/git_handles.h"

#include <string>

namespace tarnwick {

// Opens the game folder's repository for an update or an update check:
// empty when it does not open, or opens but is damaged, that is when HEAD
// or refs/remotes/origin/master does not lead to a commit. A damaged one
// could only fail every fetch and reset; removed, it is installed afresh.
Repository openIntactRepository(const std::string& gitFolder);

} // namespace tarnwick
