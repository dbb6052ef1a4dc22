#include "fs/write_file.h"

#include "fs/filetree.h"
#include "fs/pending_writes.h"
#include "platform/native_fs.h"

#include <algorithm>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tarnwick {

namespace fs = std::filesystem;

fs::path partFile(const fs::path& p)
{
    // Joined as native names, so no name is converted to a narrow code page.
    fs::path name(".");
    name += p.filename();
    name += ".tarnwick-part";
    return p.parent_path() / name;
}

bool isPartFileName(const std::string& name)
{
    return name.size() > 1 && name.front() == '.' && name.ends_with(".tarnwick-part");
}

namespace {

// Writes `bytes` to a new file `p` and has them on the disk before it returns:
// renamed into place unflushed, a power cut can leave an empty file where the
// old one was.
#ifdef _WIN32
void writeToDisk(const fs::path& p, std::string_view bytes)
{
    const HANDLE file = CreateFileW(longPathName(p.native()).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw fs::filesystem_error("write", p, std::error_code(static_cast<int>(GetLastError()), std::system_category()));
    DWORD error = 0;
    for (std::size_t done = 0; done < bytes.size() && error == 0;) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0)
            error = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
        done += written;
    }
    if (error == 0 && !FlushFileBuffers(file))
        error = GetLastError();
    CloseHandle(file);
    if (error != 0)
        throw fs::filesystem_error("write", p, std::error_code(static_cast<int>(error), std::system_category()));
}
#else
void writeToDisk(const fs::path& p, std::string_view bytes)
{
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        throw fs::filesystem_error("write", p, std::error_code(errno, std::generic_category()));
    int error = 0;
    for (std::size_t done = 0; done < bytes.size() && error == 0;) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            error = n < 0 ? errno : EIO;
        else
            done += static_cast<std::size_t>(n);
    }
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        throw fs::filesystem_error("write", p, std::error_code(error, std::generic_category()));
}

// The rename itself reaches the disk with its folder.
void syncFolder(const fs::path& folder) noexcept
{
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}
#endif

} // namespace

bool putInPlace(const fs::path& p, const std::function<bool(const fs::path& part)>& make, bool partMayExist)
{
    const fs::path part = partFile(p);
    // A part left by a run that ended midway may carry the read-only
    // attribute, which Windows will not delete: force-removed then.
    if (partMayExist && removeEntry(part))
        forceRemove(part);
    try {
        if (!make(part)) {
            removeEntry(part);
            return false;
        }
        renamePath(part, p);
    } catch (...) {
        removeEntry(part);
        throw;
    }
    return true;
}

void writeWholeFile(const fs::path& p, std::string_view bytes)
{
    PendingWrite pending;
    putInPlace(p, [&](const fs::path& part) {
        writeToDisk(part, bytes);
        return true;
    });
#ifndef _WIN32
    syncFolder(p.parent_path());
#endif
}

} // namespace tarnwick
