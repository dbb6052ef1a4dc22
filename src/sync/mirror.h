#pragma once

#include <string>

namespace tarnwick {

// Sets sourceid from the game folder repository's configuration: the last
// line that names a mirror decides, and within it the first name of sourcelist.
void detectSource();

// The mirror selector's handler: takes the mirror named by the selector's
// text and rewrites the game folder repository's configuration to it.
void switchSource();

// Rewrites every line of a repository configuration so that each mirror name
// names `mirror`, with CR LF line ends. The file is replaced in one step, so
// the repository is never without a configuration. false: nothing replaced.
bool rewriteConfig(const std::string& config, const std::string& mirror);

// Index in sourcelist of the first non-empty mirror name that occurs in
// `text`, or -1 when none does.
int findSource(const std::string& text);

} // namespace tarnwick
