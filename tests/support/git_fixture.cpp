/*
 * Runs git in a closed environment and builds pack repositories with it: one working tree, whose
 * master is pushed to a bare repository for each mirror. File changes stay in the working tree
 * until a commit method stages and pushes them and returns the new id. A git command that fails
 * throws with git's error text, which stops a half-made pack at the step that broke.
 */
#include "support/git_fixture.h"

#include "support/temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tarnwick::test {

namespace fs = std::filesystem;

namespace {

#ifndef _WIN32
// An empty home, so no ~/.gitconfig of whoever runs the tests applies.
const fs::path& gitHome()
{
    static const TempDir home;
    return home.path();
}
#endif

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

} // namespace

// On Windows git runs on the Linux side: tests/windows/linux_side.cpp.
#ifndef _WIN32
int memoryFile(const char* name)
{
    const int fd = ::memfd_create(name, MFD_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("memfd_create failed");
    return fd;
}

// Rewinds first, because the child wrote through a duplicate of this descriptor and both share one
// offset: without the seek the read would start at the end and give an empty text.
std::string readAll(int fd)
{
    std::string text;
    ::lseek(fd, 0, SEEK_SET);
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return text;
        text.append(buffer, static_cast<size_t>(n));
    }
}

std::string git(const fs::path& dir, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"git"};
    if (!dir.empty())
        argv.insert(argv.end(), {"-C", dir.string()});
    argv.insert(argv.end(), args.begin(), args.end());

    const char* path = std::getenv("PATH");
    // The child gets these variables and no others, so a GIT_DIR of the caller cannot redirect it.
    // With names and dates fixed, the same tree, parent and message give the same commit id.
    const std::vector<std::string> env = {
        std::string("PATH=") + (path ? path : "/usr/bin:/bin"),
        "HOME=" + gitHome().string(),
        "XDG_CONFIG_HOME=" + (gitHome() / ".config").string(),
        "GIT_CONFIG_NOSYSTEM=1",
        "GIT_TERMINAL_PROMPT=0",
        "LC_ALL=C",
        "GIT_AUTHOR_NAME=Tarnwick Test",
        "GIT_AUTHOR_EMAIL=test@tarnwick.invalid",
        "GIT_AUTHOR_DATE=2020-01-18T12:00:00Z",
        "GIT_COMMITTER_NAME=Tarnwick Test",
        "GIT_COMMITTER_EMAIL=test@tarnwick.invalid",
        "GIT_COMMITTER_DATE=2020-01-18T12:00:00Z",
    };

    std::vector<char*> argp;
    for (const auto& a : argv)
        argp.push_back(const_cast<char*>(a.c_str()));
    argp.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    // Memory files rather than pipes: nothing to drain while git runs.
    const int out = memoryFile("git-stdout");
    const int err = memoryFile("git-stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, "git", &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (rc == 0) {
        // An interrupted wait is repeated; left at 0, status would pass for a successful exit
        // while git still runs.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    const std::string output = readAll(out);
    const std::string errors = readAll(err);
    ::close(out);
    ::close(err);

    if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string command;
        for (const auto& a : argv)
            command += (command.empty() ? "" : " ") + a;
        throw std::runtime_error(command + " failed" + (rc != 0 ? " to start" : "") + ":\n" + errors);
    }
    return output;
}
#endif

std::string fakeFont(size_t size, unsigned seed)
{
    // The length is given because the literal begins with a zero byte, where a plain C string
    // would end.
    std::string bytes("\x00\x01\x00\x00", 4);
    unsigned state = seed * 2654435761u + 1;
    while (bytes.size() < size) {
        state = state * 1103515245u + 12345u;
        // The top byte is taken, as the lowest bits of such a generator repeat after a few steps.
        bytes.push_back(static_cast<char>(state >> 24));
    }
    bytes.resize(size);
    return bytes;
}

// The roots are made absolute because git runs inside the working tree, where a relative push
// target would resolve differently. work_ reads `name` before name_ moves it away, so it has to be
// declared first.
PackRepo::PackRepo(const fs::path& serverRoot, const fs::path& work, std::string name,
                   std::vector<std::string> mirrors)
    : serverRoot_(fs::absolute(serverRoot)), work_(fs::absolute(work) / name), name_(std::move(name)),
      mirrors_(std::move(mirrors))
{
    for (const auto& mirror : mirrors_) {
        const fs::path repo = bare(mirror);
        fs::create_directories(repo);
        git(repo, {"init", "-q", "--bare", "-b", "master"});
        // Refuses pushes over HTTP; the pushes made here go by file path and still work.
        git(repo, {"config", "http.receivepack", "false"});
    }
    fs::create_directories(work_);
    git(work_, {"init", "-q", "-b", "master"});
}

fs::path PackRepo::bare(const std::string& mirror) const
{
    return serverRoot_ / mirror / "tarnwick" / (name_ + ".git");
}

void PackRepo::write(const std::string& relative, const std::string& content)
{
    writeFile(work_ / relative, content);
}

void PackRepo::remove(const std::string& relative)
{
    fs::remove_all(work_ / relative);
}

std::string PackRepo::commit(const std::string& message)
{
    git(work_, {"add", "-A"});
    git(work_, {"commit", "-q", "--allow-empty", "-m", message});
    // Forced, because after commitOnly a mirror's master is no ancestor of the working tree's, and
    // a plain push would be refused.
    for (const auto& mirror : mirrors_)
        git(work_, {"push", "-q", "--force", bare(mirror).string(), "master:master"});
    return trimmed(git(work_, {"rev-parse", "HEAD"}));
}

#ifndef _WIN32 // made on the Linux side there: tests/windows/linux_side.cpp
void PackRepo::link(const std::string& relative, const std::string& target)
{
    fs::create_directories((work_ / relative).parent_path());
    fs::remove_all(work_ / relative);
    fs::create_symlink(target, work_ / relative);
}
#endif

// Amends the last commit, so the mirrors' master moves to one that does not descend from the old.
// With neither files nor message changed, the fixed dates give the same id again.
std::string PackRepo::rewrite(const std::string& message)
{
    git(work_, {"add", "-A"});
    git(work_, {"commit", "-q", "--amend", "--allow-empty", "-m", message});
    for (const auto& mirror : mirrors_)
        git(work_, {"push", "-q", "--force", bare(mirror).string(), "master:master"});
    return trimmed(git(work_, {"rev-parse", "HEAD"}));
}

// Only the mirrors' branch is renamed: the working tree keeps master, so head() throws afterwards
// until a commit pushes master anew beside the new name.
void PackRepo::renameMaster(const std::string& name)
{
    for (const auto& mirror : mirrors_) {
        git(bare(mirror), {"branch", "-m", "master", name});
        git(bare(mirror), {"symbolic-ref", "HEAD", "refs/heads/" + name});
    }
}

std::string PackRepo::head(const std::string& mirror) const
{
    return trimmed(git(bare(mirror), {"rev-parse", "refs/heads/master"}));
}

// Puts a commit on one mirror and leaves the others behind: with HEAD at A, the mirror gets B on
// top of A, while the working tree stays at A and its next commit also has A as parent.
std::string PackRepo::commitOnly(const std::string& mirror, const std::string& message)
{
    git(work_, {"add", "-A"});
    const std::string tree = trimmed(git(work_, {"write-tree"}));
    const std::string id = trimmed(git(work_, {"commit-tree", tree, "-p", "HEAD", "-m", message}));
    git(work_, {"push", "-q", "--force", bare(mirror).string(), id + ":refs/heads/master"});
    // Takes the change back out of the index and the folder, or the next commit would carry it to
    // the other mirrors too.
    git(work_, {"reset", "-q", "--hard", "HEAD"});
    git(work_, {"clean", "-q", "-f", "-d"});
    return id;
}

PackRepo addonPack(const fs::path& serverRoot, const fs::path& work)
{
    PackRepo repo(serverRoot, work, "classic");
    repo.write("Interface/AddOns/TarnwickCore/Core.lua", "TarnwickCore = { version = 1 }\n");
    repo.write("Interface/AddOns/TarnwickCore/Core.toc",
               "## Interface: 11302\n## Title: TarnwickCore\n## Version: 1\n\nCore.lua\n");
    repo.write("Interface/AddOns/TarnwickUI/UI.lua", "local core = TarnwickCore\nTarnwickUI = {}\n");
    repo.write("Fonts/Fight.ttf", fakeFont(512, 1));
    repo.commit("Add TarnwickCore and TarnwickUI");
    return repo;
}

// Its own name keeps its folders apart from addonPack's, so both packs can share one server root
// and work folder.
PackRepo fontPack(const fs::path& serverRoot, const fs::path& work)
{
    PackRepo repo(serverRoot, work, "fonts");
    repo.write("Fonts/ARKai_T.ttf", fakeFont(6 * 1024, 2));
    repo.write("Fonts/extra/Readme.txt", "Extra fonts, installed on request.\n");
    repo.write("README.md", "# Tarnwick fonts\n\nFonts for the game's interface.\n");
    repo.commit("Add fonts");
    return repo;
}

} // namespace tarnwick::test
