#pragma once
// The backup folder in the data folder: what the program would otherwise
// destroy of the player's (a file in the way of a pack, addon settings before
// a cleanup) is put into a dated folder there, under its path below the game
// folder. The newest few backups are kept.
//
// Each dated folder holds a small stamp file with its place in the order the
// program made them and whether the player has been told of it: the name's
// date comes from the clock, which may be wrong, so pruning goes by the stamp
// and never removes a folder the player has not yet been shown.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tarnwick {

// What a dated folder holds, and so what the player is told of it: files
// moved out of the game folder (the only copy now), or copies of files
// about to be removed.
enum class BackupKind { Moved, Copied };

class Backup {
public:
    // `backupRoot` is the backup folder (data folder + "/backup"), native.
    explicit Backup(std::filesystem::path backupRoot, BackupKind kind = BackupKind::Moved);

    // Called when the dated folder is made or discarded, so the player can be
    // told of it even if something else ends the run.
    void onChange(std::function<void(const Backup&)> changed) { changed_ = std::move(changed); }

    // Moves `p`, which lies below `base`, into the backup at its path below
    // `base`: a file, a link (as the link) or a whole folder. The dated
    // folder is made at the first use. Throws when it cannot be moved; what
    // was not moved then stays where it was.
    void moveIn(const std::filesystem::path& base, const std::filesystem::path& p);

    // Moves what moveIn took from `p` back there. Throws when it cannot; the
    // backup then still holds it. When nothing is held any more the dated
    // folder goes too.
    void moveBack(const std::filesystem::path& base, const std::filesystem::path& p);

    // Copies `p` below `base` into the backup in the same way, content, mode
    // and modification time kept; links are copied as links, never followed.
    void copyIn(const std::filesystem::path& base, const std::filesystem::path& p);

    bool used() const { return !name_.empty(); }
    BackupKind kind() const { return kind_; }
    // Records that the player has been shown the folder: pruning may take it
    // once it is no longer among the newest.
    void markShown();
    // Removes the dated folder, when it only holds a copy that failed.
    void discard();
    // The dated folder's name ("2026-12-16_07-30-12"), empty while unused.
    const std::string& name() const { return name_; }
    std::filesystem::path folder() const { return root_ / name_; }

private:
    std::filesystem::path target(const std::filesystem::path& base, const std::filesystem::path& p);

    std::filesystem::path root_;
    BackupKind kind_;
    std::string name_;
    unsigned long long order_ = 0;
    std::size_t moved_ = 0;
    std::function<void(const Backup&)> changed_;
};

// Records in `folder`'s stamp that the player has been shown it.
void markBackupShown(const std::filesystem::path& folder);

// A dated folder the player has not been told of: the run that made it
// ended before its notice (the window closed, the process was ended).
struct UntoldBackup {
    std::filesystem::path folder;
    BackupKind kind;
};
// Those below `backupRoot`, oldest first.
std::vector<UntoldBackup> untoldBackups(const std::filesystem::path& backupRoot);

// The stamp file's name inside a dated folder.
inline constexpr const char* backupStampName = "tarnwick-backup.stamp";

// Removes the oldest dated folders below `backupRoot` beyond the newest `keep`, by
// the order the program made them (folders without a stamp, from older
// versions, count as older than any stamped one and go by name). The folder
// named `spare` and folders not yet shown to the player are never removed.
void pruneBackups(const std::filesystem::path& backupRoot, const std::string& spare, std::size_t keep = 5);

} // namespace tarnwick
