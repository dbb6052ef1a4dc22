/*
 * Runs a test's body without root's privileges. A process that is not root calls it directly; root
 * gives the tree away, forks, drops to the other user in the child and turns the child's exit code
 * into an expectation in the parent.
 */
#include "support/unprivileged.h"

#include <gtest/gtest.h>

#ifdef _WIN32

namespace tarnwick::test {

std::string asPlayer(const std::filesystem::path&, const std::function<void()>&)
{
    return "Windows has no POSIX user without privileges to hand the folder to";
}

} // namespace tarnwick::test

#else

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnwick::test {

namespace fs = std::filesystem;

std::string asPlayer(const fs::path& tree, const std::function<void()>& body)
{
    if (::geteuid() != 0) {
        body();
        return {};
    }
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody)
        return "no user \"nobody\" on this machine";
    // Copied out because getpwnam's result lives in storage that later calls may overwrite.
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;

    if (::lchown(tree.c_str(), uid, gid) != 0)
        return "cannot hand the test folder over";
    for (auto it = fs::recursive_directory_iterator(tree); it != fs::recursive_directory_iterator(); ++it)
        (void)::lchown(it->path().c_str(), uid, gid);

    // Text still buffered at the fork would be printed by both processes.
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid < 0)
        return "fork failed";
    if (pid == 0) {
        int code = 0;
        // The user goes last: once setuid has given up root, the groups could no longer be
        // changed.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
            code = 3;
        } else {
            try {
                body();
                // The child records failures in its own copy of memory, so only the exit code
                // carries them back.
                code = testing::Test::HasFailure() ? 1 : 0;
            } catch (const std::exception& e) {
                std::printf("unexpected exception as the player: %s\n", e.what());
                code = 2;
            }
        }
        // _exit flushes no streams and runs no exit handlers or static destructors, which belong
        // to the parent.
        std::fflush(stdout);
        ::_exit(code);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "as the unprivileged user: " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1)
        << " (1: an expectation failed above, 2: an exception, 3: could not drop privileges)";
    return {};
}

} // namespace tarnwick::test

#endif
