#pragma once

namespace tarnwick {

// "选择目录": the player points at the game's folder (the one holding
// "WowClassic.exe") or the folder above it. A valid choice is stored and
// checked for addon updates; either way the three game-folder buttons follow.
void selectPath();

} // namespace tarnwick
