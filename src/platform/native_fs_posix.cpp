#include "platform/native_fs.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& p, int err)
{
    throw fs::filesystem_error(what, p, std::error_code(err, std::generic_category()));
}

[[noreturn]] void fail(const char* what, const fs::path& from, const fs::path& to, int err)
{
    throw fs::filesystem_error(what, from, to, std::error_code(err, std::generic_category()));
}

// Closes a descriptor on every way out.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

bool isReadOnly(const fs::path& p)
{
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0)
        fail("read-only attribute", p, errno);
    return (st.st_mode & S_IWUSR) == 0;
}

void setReadOnly(const fs::path& p, bool readOnly)
{
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0)
        fail("read-only attribute", p, errno);
    mode_t mode = st.st_mode & 07777;
    mode_t wanted = readOnly ? (mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
    if (wanted != mode && ::chmod(p.c_str(), wanted) != 0)
        fail("read-only attribute", p, errno);
}

void copyFileContent(const fs::path& from, const fs::path& to)
{
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0)
        fail("copy", from, to, errno);
    struct stat src {};
    if (::fstat(in.fd, &src) != 0)
        fail("copy", from, to, errno);
    if (S_ISDIR(src.st_mode))
        fail("copy", from, to, EISDIR);

    struct stat dst {};
    if (::stat(to.c_str(), &dst) == 0 && (dst.st_mode & S_IWUSR) == 0)
        fail("copy", from, to, EACCES);

    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (out.fd < 0)
        fail("copy", from, to, errno);

    // copy_file_range lets the kernel move the data (or share extents) without
    // a trip through user space; plain read/write where it is not supported.
    bool kernelCopy = true;
    for (;;) {
        if (kernelCopy) {
            ssize_t n = ::copy_file_range(in.fd, nullptr, out.fd, nullptr, 1 << 30, 0);
            if (n > 0)
                continue;
            if (n == 0)
                break;
            if (errno == EINTR)
                continue;
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
                fail("copy", from, to, errno);
            kernelCopy = false;
        }
        char buffer[1 << 16];
        ssize_t n = ::read(in.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("copy", from, to, errno);
        }
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out.fd, buffer + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                fail("copy", from, to, errno);
            }
            done += w;
        }
    }
    int fd = out.fd;
    out.fd = -1;
    if (::close(fd) != 0)
        fail("copy", from, to, errno);
}

} // namespace tarnwick

namespace tarnwick {

bool isLink(const std::filesystem::path& p) noexcept
{
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

} // namespace tarnwick
