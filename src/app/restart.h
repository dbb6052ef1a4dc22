#pragma once

#include <filesystem>
#include <string>

namespace tarnwick {

// Ends the process and has the program started again through the restart
// script. Returns only when a leftover script cannot be removed.
void reStart();

// Shows `message` (ending in "更新器将重启！") and restarts; returns only when
// the restart does, and the caller goes on with its next step.
void restartAfter(const std::string& message);

// Force-removes `p`; when that fails, restartAfter(message).
void removeOrRestart(const std::filesystem::path& p, const std::string& message);
// A path as held goes through osPath first.
void removeOrRestart(const std::string& held, const std::string& message) = delete;

} // namespace tarnwick
