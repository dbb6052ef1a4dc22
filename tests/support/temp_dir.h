#pragma once
// A fresh folder per test, removed afterwards, and helpers for real files.

#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwick::test {

// A path from UTF-8 text on both systems: mingw's path reads narrow text in
// the ANSI code page, which turns a Chinese name into Latin-1 letters.
inline std::filesystem::path u8path(std::string_view utf8) { return std::u8string(utf8.begin(), utf8.end()); }

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& rel) const { return path_ / u8path(rel); }
    std::filesystem::path operator/(std::u8string_view rel) const { return path_ / std::u8string(rel); }

private:
    std::filesystem::path path_;
};

// Removes the tree at `p` as ~TempDir does, links as links.
void removeTestTree(const std::filesystem::path& p) noexcept;

#ifdef _WIN32
// Under Wine a link made on the Linux side (a pack's link in a work tree)
// looks like a plain folder or file to Win32, so a removal from this side
// would walk through it, out to wherever it leads. The Linux side, which
// sees links as links, removes such a tree; false where it is not there.
bool removedOnLinuxSide(const std::filesystem::path& p) noexcept;
#endif

void writeFile(const std::filesystem::path& p, const std::string& content);
std::string readFile(const std::filesystem::path& p);

// Sets or clears the immutable flag: an entry the file system refuses to
// remove even for root, standing in for a file another process holds open.
// false where the file system does not support it.
bool setImmutable(const std::filesystem::path& p, bool on);

} // namespace tarnwick::test
