#pragma once
// A size-limited file system (tmpfs) mounted over a folder for the life of
// the object, standing in for a full disk. On Windows the Linux side mounts
// it over the folder, which Wine then writes through (tests/windows/linux_side.cpp).

#include <cstddef>
#include <filesystem>
#include <string>

namespace tarnwick::test {

class SmallDisk {
public:
    SmallDisk() = default;
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    ~SmallDisk();

    // Empty text when mounted, else why not.
    std::string mount(const std::filesystem::path& at, std::size_t bytes);

    // Room again, as when the player has freed some.
    bool grow(std::size_t bytes);

private:
    std::filesystem::path at_;
};

} // namespace tarnwick::test
