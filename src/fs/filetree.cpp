#include "fs/filetree.h"

#include "fs/pending_writes.h"
#include "platform/native_fs.h"

#include <string>
#include <vector>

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

// Lists p, removes its entries depth first, then p as an empty folder.
void removeContents(const fs::path& p, ErrorHandler onError)
{
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(*it);
    if (ec) {
        entries.clear();
        onError(RemoveStep::ListFolder, p, ec);
    }

    for (const auto& entry : entries) {
        const fs::path& e = entry.path();
        // The listing already knows most entries are no folder: only folders
        // need the look at the entry itself that tells a link from a folder.
        if (entry.is_directory(ec) && !isLink(e)) {
            removeContents(e, onError);
        } else if (!fs::remove(e, ec) && ec) {
            onError(RemoveStep::RemoveFile, e, ec);
        }
    }

    if (!fs::remove(p, ec) && ec)
        onError(RemoveStep::RemoveFolder, p, ec);
}

#else

// The same steps as by path, but every entry is reached by its name inside
// its open folder: a tree of thousands of files is not walked from the root
// again for each of them. The full path is made only for the handler.
void removeEntries(const OpenFolder& folder, const fs::path& p, ErrorHandler onError)
{
    std::error_code ec = folder.allowRemoval();
    if (ec)
        onError(RemoveStep::ListFolder, p, ec);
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
#ifndef _WIN32
    // Its folder may refuse to lose entries (no write permission), as the folder itself may.
    allowRemovalIn(name.parent_path());
#endif
    if (isLink(name)) {
        // Any link, one to nothing included, goes as a link; what it names stays.
        fs::remove(name);
        return;
    }
    std::error_code ec;
    const fs::file_status target = fs::symlink_status(name, ec);
    if (fs::is_directory(target)) {
        setReadOnly(name, false);
#ifndef _WIN32
        allowRemovalIn(name);
#endif
        removeTree(name, raise);
    } else if (fs::exists(target)) {
        setReadOnly(name, false);
        fs::remove(name);
    }
}

void forceRemove(const fs::path& p) { removeTree(p, rm_read_only); }

namespace {

[[noreturn]] void copyFailed(const fs::path& src, const fs::path& dest, std::errc why)
{
    throw fs::filesystem_error("copy", src, dest, std::make_error_code(why));
}

} // namespace

void copyFile(const fs::path& src, const fs::path& dest)
{
    // A link is never read through: a pack's link may name anything.
    if (isLink(src))
        copyFailed(src, dest, std::errc::too_many_symbolic_link_levels);
    fs::path target = dest;
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(target, ec))) {
        target /= src.filename();
        if (fs::is_directory(fs::symlink_status(target, ec)))
            copyFailed(src, target, std::errc::is_a_directory);
    }
    // Refused as Windows refuses it, also where the process could write it (root).
    if (!isLink(target) && fs::is_regular_file(fs::symlink_status(target, ec)) && isReadOnly(target))
        copyFailed(src, target, std::errc::permission_denied);

    // Written whole beside the old file, then renamed over it: the game never
    // finds a font cut short, and a link in the way is replaced, never written through.
    PendingWrite pending;
    const fs::path part = target.parent_path() / ("." + target.filename().string() + ".tarnwick-part");
    fs::remove(part, ec);
    try {
        if (!copyFileWithAttribute(src, part))
            copyFailed(src, part, std::errc::is_a_directory);
        fs::rename(part, target);
    } catch (...) {
        fs::remove(part, ec);
        throw;
    }
}

void moveEntry(const fs::directory_entry& entry, const fs::path& dest)
{
    const fs::path name = entry.path().filename();
    std::error_code ec;
    const fs::file_status status = entry.symlink_status(ec);
    // Links are not followed, neither here nor at the destination.
#ifdef _WIN32
    // The listing's kind need not tell a junction from a folder.
    if (isLink(entry.path()))
        return;
#endif
    if (fs::is_regular_file(status)) {
        copyFile(entry.path(), dest / name);
        return;
    }
    if (!fs::is_directory(status))
        return;
    const fs::path sub = dest / name;
    if (isLink(sub))
        fs::remove(sub);
    // Usually new: one mkdir. Missing parents, or a file in the way, are
    // left to create_directories, which makes the one or refuses the other.
    if (!fs::create_directory(sub, ec) && ec)
        fs::create_directories(sub);
    moveFiles(entry.path(), sub);
}

void moveFiles(const fs::path& cur, const fs::path& dest)
{
    for (const fs::directory_entry& entry : fs::directory_iterator(cur))
        moveEntry(entry, dest);
}

} // namespace tarnwick
