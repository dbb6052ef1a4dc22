#pragma once

#include <filesystem>
#include <mutex>
#include <string>

namespace tarnwick {

// Ends the process and has the program started again through the restart
// script. Returns only when a leftover script cannot be removed.
void reStart();

// The script file "/tarnwick.bat" in the data folder, as held (forward slashes).
std::string scriptPath();

// Held while a script is being put in place, started, and the process ended.
// Never held while a message box is open, so a worker waiting for its box
// cannot stop the user-interface thread.
std::mutex& scriptMutex();

// Clears the way for a new script at `file`: removes a leftover and reports
// whether the place is free now.
bool clearScript(const std::string& file);

// Writes a script's lines: CR LF between them, none after the last, in the
// code page the command interpreter reads batch files in. Throws on any failure.
void writeScript(const std::string& file, const std::string& text);

// `folder` joined with `name`: a backslash between them unless the folder
// already ends in one.
std::string joinWindows(const std::string& folder, const std::string& name);

// `text` with every "/" replaced by "\".
std::string backslashed(std::string text);

// The command line that gives `folder` the hidden attribute.
std::string hideCommand(const std::string& folder);

} // namespace tarnwick

namespace tarnwick {

// Shows `message` (ending in "更新器将重启！") and restarts; returns only when
// the restart does, and the caller goes on with its next step.
void restartAfter(const std::string& message);

// Force-removes `p`; when that fails, restartAfter(message).
void removeOrRestart(const std::filesystem::path& p, const std::string& message);
// A path as held goes through osPath first.
void removeOrRestart(const std::string& held, const std::string& message) = delete;

} // namespace tarnwick
