/*
 * Builds null-terminated argument and environment arrays that point into strings outliving the
 * call, and starts the child without waiting, so reaping the pid is left to the caller.
 */
#include "support/child_process.h"

#include <string_view>

extern char** environ;

namespace tarnwick::test {

pid_t spawnInPrefix(const std::vector<std::string>& argv, const std::filesystem::path& prefix,
                    const posix_spawn_file_actions_t* actions)
{
    const std::string prefixVar = "WINEPREFIX=" + prefix.string();
    std::vector<char*> env{const_cast<char*>(prefixVar.c_str())};
    for (char** e = environ; *e; ++e) {
        // An inherited WINEPREFIX is dropped, because the child could otherwise find two and read
        // the wrong one.
        if (!std::string_view(*e).starts_with("WINEPREFIX="))
            env.push_back(*e);
    }
    env.push_back(nullptr);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (argv.empty() || posix_spawn(&pid, args[0], actions, nullptr, args.data(), env.data()) != 0)
        return -1;
    return pid;
}

} // namespace tarnwick::test
