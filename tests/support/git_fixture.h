#pragma once
// Pack repositories as the mirrors serve them, built with the git command line.

#include <filesystem>
#include <string>
#include <vector>

namespace tarnwick::test {

// A pack repository as the mirrors serve it: a bare repository at
// serverRoot/<mirror>/tarnwick/<name>.git for each mirror (mirror "" is
// serverRoot itself), fed from a work clone at work/<name>.
class PackRepo {
public:
    PackRepo(const std::filesystem::path& serverRoot, const std::filesystem::path& work, std::string name,
             std::vector<std::string> mirrors = {"gitee", "github"});

    // In the work clone; nothing reaches a mirror before commit().
    void write(const std::string& relative, const std::string& content);
    void remove(const std::string& relative);

    // Commits everything (even nothing) and force-pushes master to every
    // mirror, so mirrors that had diverged agree again. Returns the commit id.
    std::string commit(const std::string& message);
    // The id of master on that mirror.
    std::string head(const std::string& mirror = "gitee") const;
    // Moves one mirror's master to a new commit on top of the work clone's
    // master that the other mirrors don't have. Pending changes go into that
    // commit and are dropped from the work clone, whose master stays put.
    std::string commitOnly(const std::string& mirror, const std::string& message);

    // A symbolic link in the work clone, committed as a link (mode 120000).
    void link(const std::string& relative, const std::string& target);
    // Rewrites the last commit with the pending changes and force-pushes it:
    // a history that the clones' master does not contain.
    std::string rewrite(const std::string& message);
    // Renames master on every mirror (the mirror's default branch follows).
    void renameMaster(const std::string& name);

    const std::filesystem::path& workTree() const { return work_; }
    std::filesystem::path bare(const std::string& mirror) const;

private:
    std::filesystem::path serverRoot_;
    std::filesystem::path work_;
    std::string name_;
    std::vector<std::string> mirrors_;
};

// "classic": Interface/AddOns/TarnwickCore/Core.lua, Interface/AddOns/TarnwickCore/Core.toc,
// Interface/AddOns/TarnwickUI/UI.lua and Fonts/Fight.ttf, in one commit.
PackRepo addonPack(const std::filesystem::path& serverRoot, const std::filesystem::path& work);
// "fonts": Fonts/ARKai_T.ttf (a few KB), Fonts/extra/Readme.txt and README.md, in one commit.
PackRepo fontPack(const std::filesystem::path& serverRoot, const std::filesystem::path& work);

// Made-up font bytes: a TrueType signature, then `size` bytes in all, fixed per seed.
std::string fakeFont(size_t size, unsigned seed);

#ifndef _WIN32
// A file in memory, closed on exec; throws when none can be made.
int memoryFile(const char* name);

// Everything in the file behind `fd`, read from its start.
std::string readAll(int fd);
#endif

// Runs git in `dir` (when not empty) with a clean environment: no user or
// system configuration, a fixed identity and date, never a prompt. Returns
// stdout; throws with stderr on a non-zero exit.
std::string git(const std::filesystem::path& dir, const std::vector<std::string>& args);

} // namespace tarnwick::test
