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

// What a run in the game folder fixes when it starts: the folder and the
// mirror. The user-interface thread owns the globals; a worker gets this copy.
struct RunSnapshot {
    std::string game;
    std::string mirror; // names the pack caches
    std::string host;   // of the clone address of a first download
};

// The game folder and the mirror chosen now. On the user-interface thread
// only, before the worker starts. Throws std::out_of_range when sourceid
// names no mirror.
RunSnapshot takeSnapshot();

// The clone address of a pack on a mirror host: "https://" + host + "/tarnwick/" + pack + ".git".
std::string cloneAddress(const std::string& host, const std::string& pack);

} // namespace tarnwick
