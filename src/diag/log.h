#pragma once
// diag/: what is left for whoever helps a player: the log and the crash
// reports. It stands on the platform seam alone, so that every floor above
// it, the network client included, can log.
//
// The diagnostic log, "tarnwick.log" in the data folder: what a player
// attaches when asking for help. Every thread writes whole lines to it (one
// locked append each); past its bound the file becomes the one older log and
// a new one begins. A log that cannot be written is skipped: it never stops
// the program. Lines carry causes and names, never the content of a file.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tarnwick {

// Bytes one log file may hold; beyond it, the older one is replaced.
inline constexpr std::uint64_t logBound = 1024 * 1024;
// The longest line kept, so that one answer cannot fill the log.
inline constexpr std::size_t logLineLimit = 2048;

// Starts writing to `file`, appending. Lines logged before go nowhere; while
// the file cannot be opened (its folder missing, say), each line tries again.
void openLog(const std::filesystem::path& file, std::uint64_t bound = logBound);
void closeLog();
// The file the log is written to; empty while none is open.
std::filesystem::path logFile();
// Where the older lines of `file` are kept: "tarnwick.old.log" beside "tarnwick.log".
std::filesystem::path olderLogFile(const std::filesystem::path& file);

// How the calling thread is named in its lines ("UI", "addon worker", ...).
// The name must outlive the thread (a literal).
void setLogThreadName(const char* name);

// One line: local time, thread, text. Line ends and control characters in
// `text` become spaces, so outside text cannot forge or split a line. Never throws.
void logLine(std::string_view text) noexcept;

// For a crash handler: `text` (ASCII, one line) appended without a lock,
// allocation or library call beyond the system's write. Safe in a signal handler.
void logFromCrash(const char* text) noexcept;

// A system error as the log shows it: its number, its category and the
// system's own text, then what the player can do about it where that is plain.
std::string describeError(const std::error_code& ec);
// A plain cause the player can act on, or empty text: a full disk, a file held
// by another program, no permission to write.
std::string playerCause(const std::error_code& ec);

// The system the program runs on, for the log's first line: Windows' version
// and build (and Wine's, under Wine) with its ANSI and OEM code pages; on Linux
// the kernel, the Wine prefix and the locale the code pages come from.
std::string systemDescription();

// "1234 ms" since `start`.
std::string elapsedSince(std::chrono::steady_clock::time_point start);

} // namespace tarnwick
