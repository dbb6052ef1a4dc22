#pragma once
// File primitives with the semantics of Windows' read-only attribute. Not part
// of the faked seam: tests use real files and real attributes. On POSIX the
// owner's write permission stands for the attribute.

#include <filesystem>

namespace tarnwick {

// Whether the entry at p (links followed) carries the read-only attribute.
// Throws std::filesystem::filesystem_error when p cannot be examined.
bool isReadOnly(const std::filesystem::path& p);

// Sets or clears the read-only attribute of the entry at p (links followed).
void setReadOnly(const std::filesystem::path& p, bool readOnly);

// Creates `to`, or empties an existing file, and writes the content of `from`
// into it. Refuses a destination that carries the read-only attribute, as
// Windows does, also where the process could write it (root on Linux).
void copyFileContent(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace tarnwick

namespace tarnwick {

// Whether p itself is a symbolic link or a junction (never throws; false when
// nothing is there).
bool isLink(const std::filesystem::path& p) noexcept;

} // namespace tarnwick
