#pragma once
// What a pack's tree will take on disk, measured from the object headers
// before anything is checked out, and the free space to hold it.

#include <git2.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace tarnwick {

// A tree beyond the bounds in settings(): a file, the sum of the files or
// the number of entries.
struct PackTooLarge : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Less free space than a step needs; nothing of the step was written.
struct NotEnoughSpace : std::runtime_error {
    explicit NotEnoughSpace(std::uint64_t n) : std::runtime_error("not enough free space"), needed(n) {}
    std::uint64_t needed;
};

struct TreeSize {
    std::uint64_t bytes = 0;   // the files' content, each path counted
    std::uint64_t disk = 0;    // the same in whole blocks, folders too
    std::uint64_t entries = 0; // files, links and folders
};

// Measures the tree of `commit` without reading a blob. Throws PackTooLarge
// beyond the bounds, GitError when an object is missing.
TreeSize measureTree(git_repository* repo, const git_oid& commit);

// The disk space the files of `commit`'s tree take over `base`'s (paths whose
// content differs; `base` may be null for everything). Checked against the
// bounds as measureTree does.
std::uint64_t bytesToWrite(git_repository* repo, const git_oid* base, const git_oid& commit);

// Throws NotEnoughSpace when the volume that holds `where` has less than
// `needed` bytes free (plus a small margin for what the file system itself
// writes). A volume whose free space cannot be read is not refused.
void requireSpace(const std::filesystem::path& where, std::uint64_t needed);

// "1.5 GB", "320.0 MB": how much, for the player.
std::string sizeText(std::uint64_t bytes);

// The message for too little space: what `step` needs, and to try again.
std::string spaceMessage(const std::string& step, std::uint64_t needed);

} // namespace tarnwick
