#include "platform/native_fs.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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

// The owner's write permission stands for the attribute; setting it clears every write bit.
mode_t withReadOnly(mode_t mode, bool readOnly)
{
    mode &= 07777;
    return readOnly ? (mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
}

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
    const mode_t mode = st.st_mode & 07777;
    const mode_t wanted = withReadOnly(mode, readOnly);
    if (wanted != mode && ::chmod(p.c_str(), wanted) != 0)
        fail("read-only attribute", p, errno);
}

namespace {

// Writes what is left of `in` to `out`, both open.
void copyData(int in, int out, const fs::path& from, const fs::path& to)
{
    // copy_file_range lets the kernel move the data (or share extents) without
    // a trip through user space; plain read/write where it is not supported.
    bool kernelCopy = true;
    for (;;) {
        if (kernelCopy) {
            ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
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
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("copy", from, to, errno);
        }
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                fail("copy", from, to, errno);
            }
            done += w;
        }
    }
}

void closeOrFail(Fd& f, const fs::path& from, const fs::path& to)
{
    int fd = f.fd;
    f.fd = -1;
    if (::close(fd) != 0)
        fail("copy", from, to, errno);
}

// A file cut short (a full disk) must not stay behind as if it were whole:
// the game would load half a font. A link keeps its place and the file it
// names is left empty.
void discardCut(Fd& out, const fs::path& to) noexcept
{
    struct stat l {};
    if (::lstat(to.c_str(), &l) == 0 && S_ISLNK(l.st_mode)) {
        if (out.fd >= 0)
            (void)::ftruncate(out.fd, 0);
    } else {
        ::unlink(to.c_str());
    }
}

// Opens the file a copy reads, and its status; a folder is refused.
void openSource(Fd& in, struct stat& src, const fs::path& from, const fs::path& to)
{
    // A link is never read through: what it names may lie anywhere.
    in.fd = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in.fd < 0)
        fail("copy", from, to, errno);
    if (::fstat(in.fd, &src) != 0)
        fail("copy", from, to, errno);
    if (S_ISDIR(src.st_mode))
        fail("copy", from, to, EISDIR);
}

} // namespace

void copyFileContent(const fs::path& from, const fs::path& to)
{
    Fd in(-1);
    struct stat src {};
    openSource(in, src, from, to);

    struct stat dst {};
    if (::stat(to.c_str(), &dst) == 0 && (dst.st_mode & S_IWUSR) == 0)
        fail("copy", from, to, EACCES);

    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (out.fd < 0)
        fail("copy", from, to, errno);
    try {
        copyData(in.fd, out.fd, from, to);
        closeOrFail(out, from, to);
    } catch (...) {
        discardCut(out, to);
        throw;
    }
}

namespace {

enum class Copied { Done, FolderThere, SomethingThere };

// The copy with the attribute; `overwrite` false leaves anything already at
// `to` alone (SomethingThere), a folder included.
Copied copyWithAttribute(const fs::path& from, const fs::path& to, bool overwrite)
{
    Fd in(-1);
    struct stat src {};
    openSource(in, src, from, to);

    // Most destinations are new: one exclusive create, which never follows a
    // link. An existing one is opened without emptying it, and emptied only
    // once it may be written.
    struct stat dst {};
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (out.fd < 0) {
        if (errno != EEXIST)
            fail("copy", from, to, errno);
        if (!overwrite)
            return Copied::SomethingThere;
        // Never written through a link (ELOOP): it could name anything.
        out.fd = ::open(to.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        if (out.fd < 0 && errno == EISDIR)
            return Copied::FolderThere;
        if (out.fd < 0)
            fail("copy", from, to, errno);
        if (::fstat(out.fd, &dst) != 0)
            fail("copy", from, to, errno);
        if (S_ISDIR(dst.st_mode))
            return Copied::FolderThere;
        // Refused as Windows refuses it, also where the process could write it (root).
        if ((dst.st_mode & S_IWUSR) == 0)
            fail("copy", from, to, EACCES);
        if (::ftruncate(out.fd, 0) != 0)
            fail("copy", from, to, errno);
    } else if (::fstat(out.fd, &dst) != 0) {
        discardCut(out, to);
        fail("copy", from, to, errno);
    }

    try {
        copyData(in.fd, out.fd, from, to);
    } catch (...) {
        discardCut(out, to);
        throw;
    }
    const mode_t wanted = withReadOnly(dst.st_mode, (src.st_mode & S_IWUSR) == 0);
    try {
        if (wanted != (dst.st_mode & 07777) && ::fchmod(out.fd, wanted) != 0)
            fail("read-only attribute", to, errno);
        closeOrFail(out, from, to);
    } catch (...) {
        discardCut(out, to);
        throw;
    }
    return Copied::Done;
}

} // namespace

bool copyFileWithAttribute(const fs::path& from, const fs::path& to)
{
    return copyWithAttribute(from, to, true) == Copied::Done;
}

bool createCopy(const fs::path& from, const fs::path& to)
{
    return copyWithAttribute(from, to, false) == Copied::Done;
}

} // namespace tarnwick

namespace tarnwick {

OpenFolder::OpenFolder(const OpenFolder* parent, const std::filesystem::path& name, bool followLink)
{
    fd_ = ::openat(parent ? parent->fd_ : AT_FDCWD, name.c_str(),
                   O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (fd_ < 0) {
        error_ = std::error_code(errno, std::generic_category());
        return;
    }
    dir_ = ::fdopendir(fd_);
    if (!dir_) {
        error_ = std::error_code(errno, std::generic_category());
        ::close(fd_);
        fd_ = -1;
    }
}

OpenFolder::~OpenFolder()
{
    if (dir_)
        ::closedir(static_cast<DIR*>(dir_)); // closes fd_ too
}

std::vector<OpenFolder::Entry> OpenFolder::entries(std::error_code& ec) const
{
    std::vector<Entry> list;
    ec.clear();
    DIR* dir = static_cast<DIR*>(dir_);
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e) {
            if (errno != 0)
                ec = std::error_code(errno, std::generic_category());
            return list;
        }
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        EntryKind kind = e->d_type == DT_DIR ? EntryKind::Folder
                         : e->d_type == DT_LNK ? EntryKind::Link
                                               : EntryKind::File;
        if (e->d_type == DT_UNKNOWN) { // not every file system says
            struct stat st {};
            kind = ::fstatat(fd_, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ? EntryKind::None
                   : S_ISLNK(st.st_mode)                                  ? EntryKind::Link
                   : S_ISDIR(st.st_mode)                                  ? EntryKind::Folder
                                                                          : EntryKind::File;
        }
        list.push_back({e->d_name, kind});
    }
}

std::error_code OpenFolder::removeFile(const std::string& name) const
{
    if (::unlinkat(fd_, name.c_str(), 0) == 0)
        return {};
    return std::error_code(errno, std::generic_category());
}

std::error_code OpenFolder::removeFolder(const std::string& name) const
{
    if (::unlinkat(fd_, name.c_str(), AT_REMOVEDIR) == 0)
        return {};
    return std::error_code(errno, std::generic_category());
}

std::error_code OpenFolder::allowRemoval() const
{
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        return std::error_code(errno, std::generic_category());
    const mode_t needed = S_IRWXU;
    if ((st.st_mode & needed) != needed && ::fchmod(fd_, (st.st_mode & 07777) | needed) != 0)
        return std::error_code(errno, std::generic_category());
    return {};
}

void allowRemovalIn(const std::filesystem::path& folder) noexcept
{
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_IRWXU) != S_IRWXU)
        (void)::chmod(folder.c_str(), (st.st_mode & 07777) | S_IRWXU);
}

bool isLink(const std::filesystem::path& p) noexcept
{
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

EntryKind entryKind(const std::filesystem::path& p) noexcept
{
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0)
        return EntryKind::None;
    if (S_ISLNK(st.st_mode))
        return EntryKind::Link;
    return S_ISDIR(st.st_mode) ? EntryKind::Folder : EntryKind::File;
}

EntryKind entryKind(const std::filesystem::directory_entry& entry) noexcept
{
    std::error_code ec;
    const std::filesystem::file_status status = entry.symlink_status(ec);
    if (ec || !std::filesystem::exists(status))
        return EntryKind::None;
    if (std::filesystem::is_symlink(status))
        return EntryKind::Link;
    return std::filesystem::is_directory(status) ? EntryKind::Folder : EntryKind::File;
}

void removeLink(const std::filesystem::path& p)
{
    // A link carries no permissions of its own on POSIX.
    if (::unlink(p.c_str()) != 0)
        throw std::filesystem::filesystem_error("remove link", p, std::error_code(errno, std::generic_category()));
}

void renamePath(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0)
        throw std::filesystem::filesystem_error("rename", from, to, std::error_code(errno, std::generic_category()));
}

void copyTimeAndMode(const std::filesystem::path& from, const std::filesystem::path& to)
{
    struct stat st {};
    const auto failed = [&] {
        throw std::filesystem::filesystem_error("copy time", from, to, std::error_code(errno, std::generic_category()));
    };
    if (::lstat(from.c_str(), &st) != 0)
        failed();
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0
        || ::fchmodat(AT_FDCWD, to.c_str(), st.st_mode & 07777, 0) != 0)
        failed();
}

void copyLink(const std::filesystem::path& from, const std::filesystem::path& to)
{
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::read_symlink(from, ec);
    if (ec || ::symlink(target.c_str(), to.c_str()) != 0)
        throw std::filesystem::filesystem_error("copy link", from, to,
                                                ec ? ec : std::error_code(errno, std::generic_category()));
}

// The kind comes with each name from readdir, so a listing of thousands of
// entries costs no lstat for each (directory_entry::symlink_status asks again).
std::vector<ListedEntry> listFolder(const std::filesystem::path& folder)
{
    // The folder asked for may itself be reached through a link (a game
    // folder often is); its entries are listed as themselves.
    const OpenFolder open(nullptr, folder, true);
    if (open.error())
        throw fs::filesystem_error("list folder", folder, open.error());
    std::error_code ec;
    std::vector<OpenFolder::Entry> names = open.entries(ec);
    if (ec)
        throw fs::filesystem_error("list folder", folder, ec);
    std::vector<ListedEntry> entries;
    entries.reserve(names.size());
    for (OpenFolder::Entry& e : names)
        entries.push_back({folder / e.name, e.kind});
    return entries;
}

// What an unprivileged writer may use: root's reserve does not count.
std::uintmax_t freeSpace(const fs::path& p)
{
    fs::path at = p;
    std::error_code ec;
    while (!fs::exists(at, ec) && at.has_relative_path())
        at = at.parent_path();
    struct statvfs st {};
    if (::statvfs(at.c_str(), &st) != 0)
        fail("free space", at, errno);
    return static_cast<std::uintmax_t>(st.f_bavail) * st.f_frsize;
}

EntryKind targetKind(const fs::path& p) noexcept
{
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    if (fs::is_directory(st))
        return EntryKind::Folder;
    return fs::exists(st) ? EntryKind::File : EntryKind::None;
}

std::uintmax_t fileSize(const fs::path& p, std::error_code& ec) noexcept { return fs::file_size(p, ec); }

bool isPlainFile(const fs::path& p) noexcept
{
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(p, ec));
}

std::error_code removeEntry(const fs::path& p) noexcept
{
    std::error_code ec;
    fs::remove(p, ec);
    return ec;
}

bool createFolder(const fs::path& p, std::error_code& ec) noexcept { return fs::create_directory(p, ec); }

bool createFolders(const fs::path& p) { return fs::create_directories(p); }

fs::path resolvedPath(const fs::path& p, std::error_code& ec) { return fs::canonical(p, ec); }

} // namespace tarnwick
