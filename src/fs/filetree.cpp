#include "fs/filetree.h"

#include "fs/pending_writes.h"
#include "fs/write_file.h"
#include "platform/native_fs.h"

#ifndef _WIN32
#include "platform/letter_case.h"
#endif

#include <optional>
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
    return deleteFile(e);
}

// Lists p, removes its entries depth first, then p as an empty folder. Each
// entry is judged by Win32 itself: a link or junction, dangling or not, is
// removed as a link and never entered.
void removeContents(const fs::path& p, ErrorHandler onError)
{
    std::vector<ListedEntry> entries;
    std::error_code ec;
    try {
        entries = listFolder(p);
    } catch (const fs::filesystem_error& e) {
        onError(RemoveStep::ListFolder, p, e.code());
    }

    for (const auto& [e, kind] : entries) {
        if (kind == EntryKind::Folder)
            removeContents(e, onError);
        else if ((ec = removeEntry(e, kind)))
            onError(RemoveStep::RemoveFile, e, ec);
    }

    if ((ec = deleteFolder(p)))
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
        if (entry.kind == EntryKind::Folder) {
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
    switch (entryKind(name)) {
    case EntryKind::Link:
        // Any link, one to nothing included, goes as a link; what it names stays.
        removeLink(name);
        break;
    case EntryKind::File:
        setReadOnly(name, false);
#ifdef _WIN32
        if (const std::error_code ec = deleteFile(name))
            throw fs::filesystem_error("force-remove", name, ec);
#else
        fs::remove(name);
#endif
        break;
    case EntryKind::Folder:
        setReadOnly(name, false);
#ifndef _WIN32
        allowRemovalIn(name);
#endif
        removeTree(name, raise);
        break;
    case EntryKind::None:
        break;
    }
}

void forceRemove(const fs::path& p) { removeTree(p, rm_read_only); }

namespace {

[[noreturn]] void copyFailed(const fs::path& src, const fs::path& dest, std::errc why)
{
    throw fs::filesystem_error("copy", src, dest, std::make_error_code(why));
}

} // namespace

namespace {

// Writes the file `src` at `dest`, whose kind the caller may know from a
// listing (`there`), else asks; an existing folder receives the copy under
// the source's file name. Through a part file renamed into place, so a file
// already there stays whole until the new one is, and a link there is
// replaced, never written through.
void putCopy(const fs::path& src, const fs::path& dest, std::optional<EntryKind> there, bool partMayExist)
{
    fs::path target = dest;
    if (!there)
        there = entryKind(target);
    if (*there == EntryKind::Folder) {
        target /= src.filename();
        there = entryKind(target);
        partMayExist = true;
    }
    if (*there == EntryKind::Folder)
        copyFailed(src, target, std::errc::is_a_directory);
    // Refused as Windows refuses it, also where the process could write it (root).
    if (*there == EntryKind::File && isReadOnly(target))
        copyFailed(src, target, std::errc::permission_denied);

    PendingWrite pending;
    if (!putInPlace(target, [&](const fs::path& part) { return copyFileWithAttribute(src, part); }, partMayExist))
        copyFailed(src, partFile(target), std::errc::is_a_directory);
}

} // namespace

void copyFile(const fs::path& src, const fs::path& dest)
{
    // A link is never read through: a pack's link may name anything.
    if (entryKind(src) == EntryKind::Link)
        copyFailed(src, dest, std::errc::too_many_symbolic_link_levels);
    // The game never finds a font cut short.
    putCopy(src, dest, std::nullopt, true);
}

namespace {

// Where the entries of a copy land in one destination folder, and what is
// there already.
class CopyTarget {
public:
    CopyTarget(const fs::path& dest, NewFiles newFiles, bool fresh)
#ifndef _WIN32
        : names_(dest, fresh), newFiles_(newFiles)
#else
        : dest_(dest), newFiles_(newFiles), fresh_(fresh)
#endif
    {
    }

    NewFiles newFiles() const { return newFiles_; }

#ifndef _WIN32
    FolderNames::Place place(const fs::path& name)
    {
        // Windows ignores letter case by itself; here an entry of another case
        // is renamed to the copy's spelling instead of getting a twin beside it.
        return names_.claim(name.string());
    }
    bool mayHoldPartOf(const fs::path& target) const { return names_.mayHold(partFile(target).filename().string()); }
#else
    struct Place {
        fs::path path;
        std::optional<EntryKind> kind;
    };
    Place place(const fs::path& name)
    {
        return {dest_ / name, fresh_ ? std::optional(EntryKind::None) : std::nullopt};
    }
    bool mayHoldPartOf(const fs::path&) const { return !fresh_; }
#endif

private:
#ifndef _WIN32
    FolderNames names_;
#else
    fs::path dest_;
#endif
    NewFiles newFiles_;
#ifdef _WIN32
    bool fresh_;
#endif
};

void copyInto(const fs::path& cur, const fs::path& dest, bool fresh, NewFiles newFiles,
              const std::function<void()>& copied);

void copyEntry(const ListedEntry& entry, CopyTarget& dest, const std::function<void()>& copied)
{
    // Links are not followed, neither here nor at the destination.
    if (entry.kind != EntryKind::File && entry.kind != EntryKind::Folder)
        return;
    auto [target, there] = dest.place(entry.path.filename());
    if (entry.kind == EntryKind::File) {
        // A file where none was is written in place where the caller allows:
        // only a process ending midway can leave it cut, and the next run
        // finds and repairs it. A refusal (something there after all) takes
        // the way of a replaced file.
        bool done = false;
        if (dest.newFiles() == NewFiles::InPlace && there.value_or(EntryKind::None) == EntryKind::None) {
            PendingWrite pending;
            done = createCopy(entry.path, target);
            if (!done)
                there.reset();
        }
        if (!done)
            putCopy(entry.path, target, there, dest.mayHoldPartOf(target));
        if (copied)
            copied();
        return;
    }
    if (!there)
        there = entryKind(target);
    if (*there == EntryKind::Link)
        removeLink(target);
    bool fresh = false;
    if (*there != EntryKind::Folder) {
        // Usually new: one mkdir. Missing parents, or a file in the way, are
        // left to createFolders, which makes the one or refuses the other.
        std::error_code ec;
        fresh = createFolder(target, ec);
        if (!fresh && ec)
            fresh = createFolders(target);
    }
    copyInto(entry.path, target, fresh, dest.newFiles(), copied);
}

void copyInto(const fs::path& cur, const fs::path& dest, bool fresh, NewFiles newFiles,
              const std::function<void()>& copied)
{
    CopyTarget target(dest, newFiles, fresh);
    for (const ListedEntry& entry : listFolder(cur))
        copyEntry(entry, target, copied);
}

} // namespace

void moveEntry(const ListedEntry& entry, const fs::path& dest, const std::function<void()>& copied,
               NewFiles newFiles)
{
    CopyTarget target(dest, newFiles, false);
    copyEntry(entry, target, copied);
}

void moveFiles(const fs::path& cur, const fs::path& dest, const std::function<void()>& copied, NewFiles newFiles)
{
    copyInto(cur, dest, false, newFiles, copied);
}

void copyClone(const fs::path& clone, const fs::path& dest, const std::function<void()>& copied)
{
    const fs::path repository = clone / ".git";
    moveEntry({repository, entryKind(repository)}, dest, copied, NewFiles::Whole);
    for (const ListedEntry& entry : listFolder(clone)) {
        if (entry.path.filename() != ".git")
            moveEntry(entry, dest, copied, NewFiles::InPlace);
    }
}

} // namespace tarnwick
