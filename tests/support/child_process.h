#pragma once
// Programs started by tests in a Wine prefix of their own.

#include <filesystem>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/types.h>

namespace tarnwick::test {

// Starts `argv[0]` with the arguments `argv` and this process's environment,
// but WINEPREFIX set to `prefix`; `actions` as posix_spawn takes them. The
// child's pid, or -1 when it cannot be started.
pid_t spawnInPrefix(const std::vector<std::string>& argv, const std::filesystem::path& prefix,
                    const posix_spawn_file_actions_t* actions = nullptr);

} // namespace tarnwick::test
