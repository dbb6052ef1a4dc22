#pragma once

#include "app/backups.h"
#include "sync/mirror.h"
#include "sync/stat_cache.h"

#include <filesystem>
#include <string>

struct git_repository;

namespace tarnwick {

// "更新插件": starts the addon run on a worker and disables addonButton.
// A second run while one is under way is refused with a notice.
void thread_updateAddon();

// The addon run: first install or update of the addon pack in the game
// folder, then the player's DCT/DEX font put back, then addonButton enabled.
void updateAddon(const RunSnapshot& run);

// The update check at start-up and after a folder choice: fetches, then says
// the pack is current or offers the update.
void checkUpdate();


class Backup;

// Before an update's fetch, and at the end of the first install: measures the
// commit the last fetch left in refs/remotes/origin/master against the bounds
// and the free space, sets aside what a hard reset to it would overwrite of
// the player's untracked files in `game` (the repository's working tree), then
// resets the branch, the index and every tracked file to it. Throws.
void setAsideAndReset(Backup& backup, git_repository* repo, const std::filesystem::path& game);

} // namespace tarnwick
