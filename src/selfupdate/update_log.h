#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tarnwick {

// The update log from the update server: the body of a request that completed,
// whatever its status, cut at settings().logLimit on a character boundary;
// nullopt when the request failed or the body is not UTF-8 text.
std::optional<std::string> fetchUpdateLog();

// The log panel's first line, shown alone until the log is fetched.
inline constexpr const char* logHeading = "            插件更新日志\n";

// A panel lays out each line as one block, in time that grows faster than
// its length: a line of a megabyte would hold the window for minutes. Longer
// lines go in pieces of this many bytes (the panel wraps them anyway).
inline constexpr std::size_t longestLogLine = 1024;

// The log panel's text for a fetched body: the heading, then each line of the
// body after a line end, without carriage returns, in pieces of at most
// longestLogLine bytes.
std::string updateLogText(const std::string& body);

} // namespace tarnwick
