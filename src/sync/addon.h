#pragma once

#include <string>

namespace tarnwick {

// What an addon run fixes when it starts: the game folder and the mirror.
struct AddonRun {
    std::string game;
    std::string mirror; // names the addon pack cache
    std::string host;   // of the clone address of a first install
};

// "更新插件": starts the addon run on a worker and disables addonButton.
// A second run while one is under way is refused with a notice.
void thread_updateAddon();

// The addon run: first install or update of the addon pack in the game
// folder, then the player's DCT/DEX font put back, then addonButton enabled.
void updateAddon(const AddonRun& run);

// The update check at start-up and after a folder choice: fetches, then says
// the pack is current or offers the update.
void checkUpdate();

// The folder in the data folder that takes the player's files set aside, as held.
std::string backupFolder();

// The clone address of a pack on a mirror host: "https://" + host + "/tarnwick/" + pack + ".git".
std::string cloneAddress(const std::string& host, const std::string& pack);

} // namespace tarnwick
