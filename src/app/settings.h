#pragma once
// Built-in settings. The defaults come from the build (CMake cache options);
// tests may change them in-process before they start what reads them.

#include <string>
#include <vector>

namespace tarnwick {

struct Settings {
    std::string updateServer;             // HTTPS address without a trailing "/"
    std::vector<std::string> sourcehosts; // one host per entry of sourcelist
    std::string homepage;
    std::string forum;
    std::string caFile;                   // empty: the system's trusted certificates
};

Settings& settings();

} // namespace tarnwick
