#pragma once
// Root ignores permissions, so a test of a read-only folder proves nothing as
// root. These run a part of a test again as an ordinary user.

#include <filesystem>
#include <functional>
#include <string>

namespace tarnwick::test {

// Runs `body` as the unprivileged user "nobody" in a child process, after
// handing `tree` (and everything below it) to that user; as an ordinary user
// already, it runs `body` in this process. Failures of the child's
// expectations fail the calling test. Returns why it could not run, or "".
std::string asPlayer(const std::filesystem::path& tree, const std::function<void()>& body);

} // namespace tarnwick::test
