/*
 * Reads and writes settings files as whole values, converting between ANSI bytes and the program's
 * text. readSettingsFile takes its bytes from readBytes, which refuses anything but a regular file
 * within the size limit, and then decodes them. writeSettingsFile encodes first and writes after,
 * so a value that cannot be encoded leaves the old file untouched. Failures found here are thrown
 * as std::system_error or the filesystem_error derived from it.
 */
#include "app/settings_file.h"

#include "fs/write_file.h"
#include "platform/native_fs.h"
#include "platform/platform.h"

#include <cstdint>

#include <fstream>
#include <iterator>
#include <system_error>

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

// More than any path a settings file holds.
constexpr std::uintmax_t largestSettings = 1 << 20;

[[noreturn]] void unreadable(const fs::path& p, std::errc why)
{
    throw fs::filesystem_error("read", p, std::make_error_code(why));
}

} // namespace

std::string readBytes(const std::string& file, std::uintmax_t largestReadable)
{
    const fs::path p = osPath(file);
#ifndef _WIN32
    // Opened without waiting (a pipe would wait for a writer for ever), then
    // taken only when it is a regular file: a device never ends.
    const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        unreadable(p, std::errc::permission_denied);
    struct stat st {};
    // Refuses a large file before any of it is read; the loop below checks again, as the file may
    // grow meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > largestReadable) {
        ::close(fd);
        unreadable(p, std::errc::invalid_argument);
    }
    std::string bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // A negative n is tested first, since the cast would turn -1 into a huge count. With a
        // limit of 1048576 and 1040384 bytes held, a read of 16384 is refused before it is
        // appended.
        if (n < 0 || bytes.size() + static_cast<std::size_t>(n) > largestReadable) {
            ::close(fd);
            unreadable(p, n < 0 ? std::errc::io_error : std::errc::file_too_large);
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
#else
    if (targetKind(p) != EntryKind::File)
        unreadable(p, std::errc::invalid_argument);
    std::error_code ec;
    const std::uintmax_t size = fileSize(p, ec);
    if (ec || size > largestReadable)
        unreadable(p, std::errc::file_too_large);
    std::ifstream in(p, std::ios::binary);
    if (!in)
        unreadable(p, std::errc::permission_denied);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    // The file may have shrunk since it was measured; cutting to the count read drops the zero
    // bytes left at the end.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (in.bad())
        unreadable(p, std::errc::io_error);
    return bytes;
#endif
}

std::string readSettingsFile(const std::string& file)
{
    auto text = platform().fromAnsi(readBytes(file, largestSettings));
    if (!text)
        throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence), file);
    return *text;
}

void writeSettingsFile(const std::string& file, const std::string& value)
{
    const auto bytes = platform().toAnsi(value);
    if (!bytes)
        throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence), file);
    // A write cut short leaves the old value, never half a path.
    writeWholeFile(osPath(file), *bytes);
}

} // namespace tarnwick
