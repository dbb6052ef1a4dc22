#pragma once

#include <filesystem>

namespace tarnwick {

// Holds `dataFolder` for this process, so that a second program on the same
// folder can tell that it is in use: a named mutex on Windows, a lock on a
// file in the folder held open elsewhere. The hold ends with the process, a
// crash included; nothing is left behind that could claim it later. Programs
// this one starts do not inherit it.
enum class Hold { Taken, HeldElsewhere, Unavailable };
Hold holdDataFolder(const std::filesystem::path& dataFolder);

} // namespace tarnwick
