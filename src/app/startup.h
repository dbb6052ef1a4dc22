#pragma once

#include <string>

namespace tarnwick {

// Start-up: data folder, game folder (settings file, else registry), mirror in
// use, launcher path. Failures become diagnostic lines; start-up goes on.
void init();

// Creates what is missing of the folder layout under the game folder, then
// the data folder. Throws at the first folder that cannot be created.
void checkPath();
// The same for a game folder a worker fixed when it started.
void checkPath(const std::string& game);

// checkPath, then stores gamepath in the settings file "/gamepath". Throws.
void savePath();

} // namespace tarnwick
