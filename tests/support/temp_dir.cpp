/*
 * Gives a test its own folder under the system's temporary directory, removes it afterwards, and
 * writes and reads real files. The destructor hands the folder to the tree removal, which first
 * undoes what blocks a deletion: the read-only attribute on Windows, the immutable flag and
 * missing owner permissions elsewhere. Creating, writing and reading throw on failure; removal
 * reports nothing.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>

#include <atomic>
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace tarnwick::test {

namespace fs = std::filesystem;

#ifdef _WIN32

TempDir::TempDir()
{
    // Shared by the whole process, so names differ: process 4120 makes tarnwick-test-4120-0, then
    // tarnwick-test-4120-1. A name that already exists only costs a try.
    static std::atomic<unsigned> made{0};
    for (unsigned tries = 0; tries < 1000; ++tries) {
        const fs::path candidate = fs::temp_directory_path()
            / ("tarnwick-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(made++));
        if (CreateDirectoryW(candidate.c_str(), nullptr)) {
            path_ = candidate;
            return;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir()
{
    if (!removedOnLinuxSide(path_))
        removeTestTree(path_);
}

void removeTestTree(const fs::path& p) noexcept
{
    // The read-only attribute stops a removal on Windows, also of folders.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(p, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const DWORD attributes = GetFileAttributesW(it->path().c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
            SetFileAttributesW(it->path().c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    fs::remove_all(p, ec);
}

#else

TempDir::TempDir()
{
    std::string tmpl = (fs::temp_directory_path() / "tarnwick-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() { removeTestTree(path_); }

void removeTestTree(const fs::path& p) noexcept
{
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(p, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Opening a link would reach its target, perhaps outside the tree, and clear the flag
        // there.
        if (!it->is_symlink())
            setImmutable(it->path(), false);
        // Comes before the iterator's step, which is what opens a folder: one of mode 000 gains
        // rwx for its owner and can then be entered.
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, ec);
        // The loop's condition tests the same ec, so one refused change would end the walk early.
        ec.clear();
    }
    fs::remove_all(p, ec);
}

#endif

void writeFile(const fs::path& p, const std::string& content)
{
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write " + p.string());
}

std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + p.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

#ifdef _WIN32

bool setImmutable(const fs::path&, bool) { return false; }

#else

bool setImmutable(const fs::path& p, bool on)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer.
    const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    // FS_IOC_SETFLAGS replaces the whole set, so the current flags are read first and only one bit
    // changes.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

#endif

} // namespace tarnwick::test
