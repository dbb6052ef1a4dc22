#pragma once

#include <optional>
#include <string>

namespace tarnwick {

// "启动游戏": starts the Battle.net launcher, remembered in bnclient, else
// found in the registry, else chosen by the player, and remembers it.
void selectBNClient();

// The launcher named by the registry's "ApplicationIcon" text: the part in
// its first pair of double quotes (to the end when the second is missing),
// with "Battle.net.exe" replaced by "Battle.net Launcher.exe". nullopt when
// the value is not text or holds no double quote.
std::optional<std::string> launcherFromIcon(const std::optional<std::string>& icon);

} // namespace tarnwick
