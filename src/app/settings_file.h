#pragma once
// Settings files hold one bare value in the system's ANSI code page: no line
// end, no byte-order mark, read back whole and unchanged.

#include <cstdint>
#include <string>

namespace tarnwick {

// Throws when the entry is not a readable file or its bytes are not valid text.
std::string readSettingsFile(const std::string& file);

// Replaces the file's content with `value`. Throws when the value cannot be
// represented in the code page or the file cannot be written.
void writeSettingsFile(const std::string& file, const std::string& value);

// The whole content of a regular file, as bytes; anything else (a pipe, a
// device), or a file larger than `largest`, throws as unreadable.
std::string readBytes(const std::string& file, std::uintmax_t largest = UINTMAX_MAX);

} // namespace tarnwick
