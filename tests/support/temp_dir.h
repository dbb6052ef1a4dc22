#pragma once
// A fresh folder per test, removed afterwards, and helpers for real files.

#include <filesystem>
#include <string>

namespace tarnwick::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

void writeFile(const std::filesystem::path& p, const std::string& content);
std::string readFile(const std::filesystem::path& p);

// Sets or clears the immutable flag: an entry the file system refuses to
// remove even for root, standing in for a file another process holds open.
// false where the file system does not support it.
bool setImmutable(const std::filesystem::path& p, bool on);

} // namespace tarnwick::test
