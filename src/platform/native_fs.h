#pragma once
// File primitives with the semantics of Windows' read-only attribute. Not part
// of the faked seam: tests use real files and real attributes. On POSIX the
// owner's write permission stands for the attribute.
//
// The one home of the program's file work. mingw's std::filesystem goes
// through the C runtime, whose calls differ from Win32's: its status follows
// every link (symlink_status too), last_write_time cannot open a folder or a
// read-only file, links cannot be read or made, rename may copy across
// volumes, directory_iterator builds its pattern in a MAX_PATH buffer, and
// none of it names a path in the long form Win32 needs past MAX_PATH. So
// whatever touches an entry goes through the functions below. What the
// Windows program still takes from the runtime, on purpose:
// - path arithmetic (operator/, filename, parent_path, extension, stem,
//   has_relative_path, lexically_normal, lexically_relative, comparison):
//   text only, with Windows' separators and roots on Windows;
// - absolute (the instance lock's name): GetFullPathNameW, Win32's own;
// - equivalent (a chosen font against the game's): both opened with
//   CreateFileW and FILE_FLAG_BACKUP_SEMANTICS and their volume and file
//   index compared, as Win32 identifies a file, links followed; it names
//   files of the game's Fonts folder, well short of MAX_PATH;
// - filesystem_error, the error the primitives throw;
// - std::ifstream and std::ofstream, which open through _wfopen, that is
//   CreateFileW with the same meaning for a file; they read only files of
//   the data folder, the program's folder and the game's Fonts folder, well
//   short of MAX_PATH, and none of them makes a link.
// The POSIX side keeps std::filesystem where it has POSIX's meaning.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tarnwick {

// The kind of an entry itself (entryKind below).
enum class EntryKind { None, File, Folder, Link };

// Whether the entry at p (links followed) carries the read-only attribute.
// Throws std::filesystem::filesystem_error when p cannot be examined.
bool isReadOnly(const std::filesystem::path& p);

// Sets or clears the read-only attribute of the entry at p (links followed).
void setReadOnly(const std::filesystem::path& p, bool readOnly);

// Creates `to`, or empties an existing file, and writes the content of `from`
// into it. Refuses a destination that carries the read-only attribute, as
// Windows does, also where the process could write it (root on Linux). A
// copy that fails midway (a full disk) removes the file it had begun.
void copyFileContent(const std::filesystem::path& from, const std::filesystem::path& to);

// copyFileContent, then the read-only attribute of `from` given to `to`, done
// on the open files where the platform allows. Returns false, having written
// nothing, when `to` is a folder (or a link to one).
bool copyFileWithAttribute(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates `to` as a copy of `from` with its read-only attribute, where nothing
// is at `to` yet; false, having changed nothing, where something is (a file,
// a folder, a link). A copy that fails midway removes the file it had begun.
bool createCopy(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace tarnwick

#ifndef _WIN32
namespace tarnwick {

// A folder opened by itself, never through a link, whose entries are listed
// and removed by name: each step then resolves one name, not the whole path
// from the root. Windows works by path instead.
class OpenFolder {
public:
    struct Entry {
        std::string name;
        EntryKind kind; // of the entry itself: a link to a folder is a Link
    };

    // Opens `name` inside `parent`, or the path `name` when parent is null;
    // error() says why it could not be opened. A link is opened as the
    // folder it names only where `followLink` says so.
    OpenFolder(const OpenFolder* parent, const std::filesystem::path& name, bool followLink = false);
    ~OpenFolder();
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    const std::error_code& error() const { return error_; }
    // Every entry but "." and "..", all read before any is removed.
    std::vector<Entry> entries(std::error_code& ec) const;
    // An entry that is no folder (a file, a link), or an emptied folder.
    std::error_code removeFile(const std::string& name) const;
    std::error_code removeFolder(const std::string& name) const;
    // Gives the owner the permissions that removing entries needs (write and
    // search), where the folder lacks them: root ignores them, a player does not.
    std::error_code allowRemoval() const;

private:
    void* dir_ = nullptr; // DIR*
    int fd_ = -1;
    std::error_code error_;
};

// The same for a folder by path (listing too): for one that cannot even be opened.
void allowRemovalIn(const std::filesystem::path& folder) noexcept;

} // namespace tarnwick
#endif

namespace tarnwick {

// Whether p itself is a symbolic link or a junction (never throws; false when
// nothing is there).
bool isLink(const std::filesystem::path& p) noexcept;

// What is at p itself, links not followed: a link to a folder, a junction and
// a link that names nothing are all Link. None where nothing can be seen.
EntryKind entryKind(const std::filesystem::path& p) noexcept;
// The same for a listed entry: POSIX listings carry the kind already; on
// Windows Win32 is asked, since mingw's runtime follows links.
EntryKind entryKind(const std::filesystem::directory_entry& entry) noexcept;

// The entries of `folder` (not "." and ".."), each with its kind as entryKind
// gives it, links not followed. Throws std::filesystem::filesystem_error
// when the folder cannot be listed. On Windows through FindFirstFileExW:
// mingw's directory_iterator builds its search pattern in a MAX_PATH buffer
// and, for a longer folder, silently lists another one.
struct ListedEntry {
    std::filesystem::path path;
    EntryKind kind;
};
std::vector<ListedEntry> listFolder(const std::filesystem::path& folder);

// Removes the link at p itself, never what it names; a read-only attribute
// on the link is cleared first. Throws std::filesystem::filesystem_error.
void removeLink(const std::filesystem::path& p);

// Renames `from` to `to` on one volume, replacing a file at `to`. Never falls
// back to a copy: across volumes it throws with std::errc::cross_device_link
// (Windows: ERROR_NOT_SAME_DEVICE), and the caller copies on purpose. mingw's
// std::filesystem::rename passes MOVEFILE_COPY_ALLOWED, which copies files
// across volumes but fails on folders, so neither side is left to it.
void renamePath(const std::filesystem::path& from, const std::filesystem::path& to);

// Gives `to` the modification time and the mode of `from` (on Windows the
// read-only attribute; on POSIX the permission bits), folders included,
// links followed at neither. mingw's last_write_time goes through _wutime64,
// which cannot open a folder and, on Windows, not a read-only file either.
void copyTimeAndMode(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes `to` a link like the one at `from`, naming the same target, never
// reading through it. On Windows a link or junction is copied as its reparse
// data; where the system refuses to make a symbolic link (no privilege), a
// small file holding its target is made instead, as git does on Windows.
void copyLink(const std::filesystem::path& from, const std::filesystem::path& to);

#ifdef _WIN32
// Windows holds files briefly all the time (antivirus, the search indexer, a
// cloud-sync client): every primitive here retries a step that meets a
// sharing violation, or an access denial that the read-only attribute does
// not explain, for about a second in all before it gives up, as git's
// Windows port and PostgreSQL do. These two are the force-remove's steps.

// Deletes the file, or the file link, at p itself. No error when nothing is there.
std::error_code deleteFile(const std::filesystem::path& p) noexcept;
// Removes the empty folder, or the folder link or junction, at p itself.
std::error_code deleteFolder(const std::filesystem::path& p) noexcept;
#endif

} // namespace tarnwick

namespace tarnwick {

// What p names, links followed: File, Folder, or None where nothing is there
// (a link to nothing included) or nothing can be seen. Never Link.
EntryKind targetKind(const std::filesystem::path& p) noexcept;

// The size of the file p names, links followed; an error for a folder.
std::uintmax_t fileSize(const std::filesystem::path& p, std::error_code& ec) noexcept;

// Whether p itself is an ordinary file: not a link, a folder, a pipe or a device.
bool isPlainFile(const std::filesystem::path& p) noexcept;

// Removes the file, the link (never what it names) or the empty folder at p.
// Nothing there is no error.
std::error_code removeEntry(const std::filesystem::path& p) noexcept;

// Makes the folder p, whose parent exists: true when made, false with no
// error where a folder (or a link to one) is there already.
bool createFolder(const std::filesystem::path& p, std::error_code& ec) noexcept;
// Makes p and every missing folder above it; false where p was a folder
// already. Throws std::filesystem::filesystem_error.
bool createFolders(const std::filesystem::path& p);

// p with every link on its way resolved, as an absolute path.
std::filesystem::path resolvedPath(const std::filesystem::path& p, std::error_code& ec);

// The name Win32 must be given for `path` to reach it past MAX_PATH: an
// absolute path (C:\... or \\server\share\...) at least as long as
// CreateDirectoryW allows (MAX_PATH less room for an 8.3 name) in its long
// form, \\?\C:\... or \\?\UNC\server\share\..., with forward slashes made
// backslashes and "." and ".." resolved first, since the long form turns
// that off. Relative paths, long and device names are left as they are.
// Pure text, so both builds test it.
std::wstring longPathName(std::wstring_view path);

// Bytes this user may still write on the volume that holds `p`, or that would
// hold it (its nearest existing folder). Throws std::filesystem::filesystem_error.
std::uintmax_t freeSpace(const std::filesystem::path& p);

} // namespace tarnwick
