#pragma once
// What a crash leaves behind for whoever helps the player: a line in the log
// and, on Windows, a minidump in the data folder; and a run marker, so the
// next start can say that the last run ended abnormally.

#include <filesystem>
#include <string>
#include <vector>

namespace tarnwick {

// The most minidumps kept in the data folder: each start removes the oldest
// beyond one fewer, so that the next crash adds the last.
inline constexpr int keptDumps = 5;

// Installs the process-wide handlers: on Windows an unhandled-exception filter
// that writes "tarnwick-<time>.dmp" into `dumpFolder` (MiniDumpWriteDump from
// dbghelp.dll, loaded here) and logs it; on Linux the fatal signals log a line
// and end the process as they would have. An uncaught C++ exception logs its
// text first. Call after openLog, once.
void installCrashHandler(const std::filesystem::path& dumpFolder);

// Minidump files in `folder`, oldest first.
std::vector<std::filesystem::path> minidumps(const std::filesystem::path& folder);
// Removes the oldest of them beyond keptDumps - 1.
void pruneMinidumps(const std::filesystem::path& folder);

// Marks the run as under way in `marker`; true when the marker was there
// already: the last run ended without removing it, by a crash or a kill.
bool beginRun(const std::filesystem::path& marker);
// The run ends as intended (a close, a restart, an update): the marker goes.
void endRun();

} // namespace tarnwick
