#pragma once
// How a Wine prefix stands for Windows on Linux: drive letters live in the
// prefix's dosdevices folder, and Z: is the Linux root.

#include <filesystem>
#include <string>

namespace tarnwick {

// $WINEPREFIX, or ~/.wine as Wine itself defaults.
std::filesystem::path defaultWinePrefix();

// A Windows path text ("C:/ProgramData/x", "X:\\a\\b", "/" and "\\" mixed)
// as a Linux path. Texts without a drive letter are taken as Linux paths.
// Letter case does not count: an existing entry of another case is used.
std::filesystem::path winePath(const std::filesystem::path& prefix, const std::string& text);

// A Linux absolute path as Wine names it: "Z:\\" followed by the path with
// backslashes.
std::string windowsPathOf(const std::filesystem::path& native);

// A Linux absolute path in the form a Windows program of the prefix sees it:
// below one of the prefix's drives (C: is drive_c) as that drive's path,
// "C:\\Games\\x", the deepest drive winning; anything else through Z:.
std::string windowsFormOf(const std::filesystem::path& prefix, const std::filesystem::path& native);

} // namespace tarnwick
