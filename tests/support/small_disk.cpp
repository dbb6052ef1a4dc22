/*
 * Mounts a tmpfs of a given size, resizes it in place and detaches it on destruction. at_ is set
 * only once a mount succeeded; while empty, there is nothing to grow or unmount.
 */
#include "support/small_disk.h"

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

namespace tarnwick::test {

SmallDisk::~SmallDisk()
{
    // A lazy unmount works even while files there are open, where a plain one fails with EBUSY.
    if (!at_.empty())
        ::umount2(at_.c_str(), MNT_DETACH);
}

std::string SmallDisk::mount(const std::filesystem::path& at, std::size_t bytes)
{
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tarnwick-test", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        return std::string("cannot mount a small tmpfs here (needs root or CAP_SYS_ADMIN): ") + std::strerror(errno);
    at_ = at;
    return {};
}

bool SmallDisk::grow(std::size_t bytes)
{
    const std::string options = "size=" + std::to_string(bytes);
    return !at_.empty() && ::mount("tarnwick-test", at_.c_str(), "tmpfs", MS_REMOUNT, options.c_str()) == 0;
}

} // namespace tarnwick::test
