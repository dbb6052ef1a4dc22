#pragma once
// What a folder tree holds, to compare the player's files before and after:
// every file's bytes, mode and modification time, every link's target.

#include "support/temp_dir.h"

#include <filesystem>
#include <map>
#include <string>

namespace tarnwick::test {

struct Snapshot {
    struct Entry {
        std::string content; // a file's bytes, "-> target" for a link, "" for a folder
        std::filesystem::perms mode{};
        std::filesystem::file_time_type time{};
        bool operator==(const Entry&) const = default;
    };
    std::map<std::string, Entry> entries; // by path below the root, "/"-separated
    bool operator==(const Snapshot&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Snapshot& s)
{
    for (const auto& [path, e] : s.entries)
        os << "\n  " << path << " (" << e.content.size() << " bytes, mode " << std::oct << static_cast<int>(e.mode)
           << std::dec << ")";
    return os;
}

// The tree at `root` (or the single file there), never through a link.
inline Snapshot snapshot(const std::filesystem::path& root)
{
    namespace fs = std::filesystem;
    Snapshot s;
    auto add = [&](const fs::path& p, const std::string& rel) {
        const fs::file_status st = fs::symlink_status(p);
        Snapshot::Entry e;
        if (fs::is_symlink(st)) {
            e.content = "-> " + fs::read_symlink(p).string();
        } else {
            e.mode = st.permissions();
            e.time = fs::last_write_time(p);
            if (fs::is_regular_file(st))
                e.content = readFile(p);
        }
        s.entries[rel] = e;
    };
    add(root, ".");
    if (fs::is_directory(fs::symlink_status(root))) {
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
            add(it->path(), it->path().lexically_relative(root).generic_string());
    }
    return s;
}

// Gives a file or folder a mode and an old time of its own, as a player's files have.
inline void ageAndProtect(const std::filesystem::path& p, std::filesystem::perms mode)
{
    using namespace std::chrono_literals;
    std::filesystem::permissions(p, mode);
    std::filesystem::last_write_time(p, std::filesystem::file_time_type::clock::now() - 24h * 400);
}

} // namespace tarnwick::test
