#pragma once
// The local HTTPS mirror that tarnwick-wine-mirror serves from the Linux side
// of the machine, as the Windows side reaches it through its Z: drive.

#include <filesystem>
#include <string>

namespace tarnwick::wintest {

// The mirror's folder, from TARNWICK_TEST_MIRROR; empty when unset.
std::filesystem::path mirrorFolder();

// Points the settings at the mirror: both mirror hosts, the update server,
// and its CA as the only one trusted. Returns the port.
std::string useMirror();

} // namespace tarnwick::wintest
