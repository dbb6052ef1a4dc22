#pragma once

#include <string>
#include <vector>

namespace tarnwick {

// The self-update at start-up: asks the update server for the build on offer
// and, when the player agrees, downloads it, checks its digest and replaces
// the program through the update script. Ends the process after a successful
// update and after a failed script write; returns otherwise.
void checkVersion();

// The manifest's fields: the body cut at every "#", nothing trimmed.
std::vector<std::string> manifestFields(const std::string& body);

} // namespace tarnwick
