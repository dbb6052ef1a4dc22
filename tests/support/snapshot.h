#pragma once
// What a folder tree holds, to compare the player's files before and after:
// every file's bytes, mode and modification time, every link's target.

#include "support/temp_dir.h"

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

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
#ifdef _WIN32
    // mingw's last_write_time opens the path for writing, which a folder
    // refuses: the time goes through a handle opened for its attributes.
    const HANDLE h = CreateFileW(p.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot open " + p.string() + " to set its time");
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const ULONGLONG old = ((static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime)
        - 400ull * 24 * 3600 * 10000000; // 100 ns units
    const FILETIME t{static_cast<DWORD>(old), static_cast<DWORD>(old >> 32)};
    const bool set = SetFileTime(h, nullptr, nullptr, &t);
    CloseHandle(h);
    if (!set)
        throw std::runtime_error("cannot set the time of " + p.string());
#else
    std::filesystem::last_write_time(p, std::filesystem::file_time_type::clock::now() - 24h * 400);
#endif
}

} // namespace tarnwick::test
