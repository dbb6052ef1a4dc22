#pragma once
// The backup folder in the data folder: what the program would otherwise
// destroy of the player's (a file in the way of a pack, addon settings before
// a cleanup) is put into a dated folder there, under its path below the game
// folder. The newest few backups are kept.

#include <cstddef>
#include <filesystem>
#include <string>

namespace tarnwick {

class Backup {
public:
    // `root` is the backup folder (data folder + "/backup"), native.
    explicit Backup(std::filesystem::path root);

    // Moves `p`, which lies below `base`, into the backup at its path below
    // `base`: a file, a link (as the link) or a whole folder. The dated
    // folder is made at the first use. Throws when it cannot be moved; what
    // was not moved then stays where it was.
    void moveIn(const std::filesystem::path& base, const std::filesystem::path& p);

    // Copies `p` below `base` into the backup in the same way, content, mode
    // and modification time kept; links are copied as links, never followed.
    void copyIn(const std::filesystem::path& base, const std::filesystem::path& p);

    bool used() const { return !name_.empty(); }
    // The dated folder's name ("2026-12-16_07-30-12"), empty while unused.
    const std::string& name() const { return name_; }
    std::filesystem::path folder() const { return root_ / name_; }

private:
    std::filesystem::path target(const std::filesystem::path& base, const std::filesystem::path& p);

    std::filesystem::path root_;
    std::string name_;
};

// Removes the oldest dated folders below `root` beyond the newest `keep`.
void pruneBackups(const std::filesystem::path& root, std::size_t keep = 5);

} // namespace tarnwick
