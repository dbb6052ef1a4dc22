#include "fs/filetree.h"

#include "platform/native_fs.h"

#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

// Called for each refused step; nullptr makes the refusal itself the failure.
using ErrorHandler = void (*)(RemoveStep, const fs::path&, const std::error_code&);

[[noreturn]] void raise(RemoveStep, const fs::path& p, const std::error_code& ec)
{
    throw fs::filesystem_error("force-remove", p, ec);
}

void removeContents(const fs::path& p, ErrorHandler onError);

void removeTree(const fs::path& p, ErrorHandler onError)
{
    if (isLink(p)) {
        // Never remove through a link: the handler decides what happens to it.
        onError(RemoveStep::IsLink, p, std::make_error_code(std::errc::too_many_symbolic_link_levels));
        return;
    }
    removeContents(p, onError);
}

#ifdef _WIN32

// An entry that is no folder: a file, or a link of any kind, removed as itself.
std::error_code removeEntry(const fs::path& e, EntryKind kind)
{
    if (kind == EntryKind::Link) {
        try {
            removeLink(e);
        } catch (const fs::filesystem_error& error) {
            return error.code();
        }
        return {};
    }
    if (DeleteFileW(e.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND)
        return {};
    return {static_cast<int>(GetLastError()), std::system_category()};
}

// Lists p, removes its entries depth first, then p as an empty folder. Each
// entry is judged by Win32 itself: a link or junction, dangling or not, is
// removed as a link and never entered.
void removeContents(const fs::path& p, ErrorHandler onError)
{
    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    if (ec) {
        entries.clear();
        onError(RemoveStep::ListFolder, p, ec);
    }

    for (const fs::path& e : entries) {
        const EntryKind kind = entryKind(e);
        if (kind == EntryKind::Folder)
            removeContents(e, onError);
        else if (kind != EntryKind::None && (ec = removeEntry(e, kind)))
            onError(RemoveStep::RemoveFile, e, ec);
    }

    if (!RemoveDirectoryW(p.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
        onError(RemoveStep::RemoveFolder, p,
                std::error_code(static_cast<int>(GetLastError()), std::system_category()));
}

#else

// The same steps as by path, but every entry is reached by its name inside
// its open folder: a tree of thousands of files is not walked from the root
// again for each of them. The full path is made only for the handler.
void removeEntries(const OpenFolder& folder, const fs::path& p, ErrorHandler onError)
{
    std::error_code ec;
    std::vector<OpenFolder::Entry> entries = folder.entries(ec);
    if (ec) {
        entries.clear();
        onError(RemoveStep::ListFolder, p, ec);
    }

    for (const auto& entry : entries) {
        if (entry.folder) {
            const OpenFolder sub(&folder, entry.name);
            if (sub.error())
                onError(RemoveStep::ListFolder, p / entry.name, sub.error());
            else
                removeEntries(sub, p / entry.name, onError);
            ec = folder.removeFolder(entry.name);
            if (ec && ec != std::errc::no_such_file_or_directory)
                onError(RemoveStep::RemoveFolder, p / entry.name, ec);
        } else {
            ec = folder.removeFile(entry.name);
            if (ec && ec != std::errc::no_such_file_or_directory)
                onError(RemoveStep::RemoveFile, p / entry.name, ec);
        }
    }
}

// Lists p, removes its entries depth first, then p as an empty folder.
void removeContents(const fs::path& p, ErrorHandler onError)
{
    {
        const OpenFolder folder(nullptr, p);
        if (folder.error())
            onError(RemoveStep::ListFolder, p, folder.error());
        else
            removeEntries(folder, p, onError);
    }
    std::error_code ec;
    if (!fs::remove(p, ec) && ec)
        onError(RemoveStep::RemoveFolder, p, ec);
}

#endif

} // namespace

void rm_read_only(RemoveStep, const fs::path& name, const std::error_code&)
{
    switch (entryKind(name)) {
    case EntryKind::Link:
        // Removed as it is, dangling or not; what it names keeps its attribute.
        removeLink(name);
        break;
    case EntryKind::File:
        setReadOnly(name, false);
        fs::remove(name);
        break;
    case EntryKind::Folder:
        setReadOnly(name, false);
        removeTree(name, raise);
        break;
    case EntryKind::None:
        break;
    }
}

void forceRemove(const fs::path& p) { removeTree(p, rm_read_only); }

void copyFile(const fs::path& src, const fs::path& dest)
{
    // A link in the destination's place is replaced, never written through.
    if (entryKind(dest) == EntryKind::Link)
        removeLink(dest);
    // Tried as a file first: a folder in the way is the rare case, and seen on the way.
    if (copyFileWithAttribute(src, dest))
        return;
    const fs::path target = dest / src.filename();
    if (entryKind(target) == EntryKind::Link)
        removeLink(target);
    if (!copyFileWithAttribute(src, target))
        throw fs::filesystem_error("copy", src, target, std::make_error_code(std::errc::is_a_directory));
}

namespace {

// What a listed entry is, links not followed. POSIX listings carry the kind
// already; on Windows Win32 is asked, since mingw's runtime follows links.
EntryKind kindOf(const fs::directory_entry& entry)
{
#ifdef _WIN32
    return entryKind(entry.path());
#else
    std::error_code ec;
    const fs::file_status status = entry.symlink_status(ec);
    if (ec)
        return EntryKind::None;
    if (fs::is_symlink(status))
        return EntryKind::Link;
    return fs::is_directory(status) ? EntryKind::Folder : EntryKind::File;
#endif
}

} // namespace

void moveFiles(const fs::path& cur, const fs::path& dest)
{
    for (const fs::directory_entry& entry : fs::directory_iterator(cur)) {
        const fs::path name = entry.path().filename();
        // Links in the source are not followed: what they name is not the pack's.
        const EntryKind kind = kindOf(entry);
        if (kind == EntryKind::File) {
            copyFile(entry.path(), dest / name);
            continue;
        }
        if (kind != EntryKind::Folder)
            continue;
        const fs::path sub = dest / name;
        if (entryKind(sub) == EntryKind::Link)
            removeLink(sub);
        // Usually new: one mkdir. Missing parents, or a file in the way, are
        // left to create_directories, which makes the one or refuses the other.
        std::error_code ec;
        if (!fs::create_directory(sub, ec) && ec)
            fs::create_directories(sub);
        moveFiles(entry.path(), sub);
    }
}

} // namespace tarnwick
