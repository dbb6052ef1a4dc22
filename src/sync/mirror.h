#pragma once

#include <string>

namespace tarnwick {

// Sets sourceid from the game folder repository's configuration: the last
// line that names a mirror decides, and within it the first name of sourcelist.
void detectSource();

// Index in sourcelist of the first non-empty mirror name that occurs in
// `text`, or -1 when none does.
int findSource(const std::string& text);

} // namespace tarnwick
