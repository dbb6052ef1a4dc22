#pragma once
// Force-remove, copy-over and file copy. None of them shows anything: each
// completes or throws std::filesystem::filesystem_error for the refused step,
// and the caller decides what the player sees.

#include "platform/native_fs.h"

#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>
#include <vector>

namespace tarnwick {

// The step of a force-remove that the file system refused.
enum class RemoveStep { IsLink, ListFolder, RemoveFile, RemoveFolder };

// Removes a file or a folder tree whatever read-only attributes its entries
// carry, and on POSIX whatever write permission its folders lack. A missing
// path is done already. Links, one to nothing included, are removed as links,
// never entered.
void forceRemove(const std::filesystem::path& p);

// The handler of every refused step of forceRemove: looks at `name` alone (and
// the folder that holds it), clears its read-only attribute and removes it; a
// link is removed as a link. Throws when that fails too.
void rm_read_only(RemoveStep action, const std::filesystem::path& name, const std::error_code& exc);

// How a copy writes a file where nothing was.
enum class NewFiles {
    // Through a part file renamed into place, as every replaced file is: a
    // reader never finds a file cut short.
    Whole,
    // Created in place, for trees whose every file the next run checks and
    // repairs (a repository's tracked files): the process ending midway can
    // leave one cut, a failure cannot (the cut copy is removed).
    InPlace,
};

// Copies the tree below `cur` onto the folder `dest`: overwrites, never removes.
// Links are followed on neither side: one in `cur` is passed over, one in the
// way below `dest` is replaced by a plain folder or file. A file that is
// there already is replaced whole (see copyFile). `copied`, when given, is
// called after each file. On Linux an entry of `dest` that differs from the
// copy's only in letter case is renamed to the copy's spelling and written,
// as Windows itself would reuse it.
void moveFiles(const std::filesystem::path& cur, const std::filesystem::path& dest,
               const std::function<void()>& copied = {}, NewFiles newFiles = NewFiles::Whole);
// One entry of a folder copied onto `dest` joined with its name, as moveFiles does.
void moveEntry(const ListedEntry& entry, const std::filesystem::path& dest,
               const std::function<void()>& copied = {}, NewFiles newFiles = NewFiles::Whole);

// The copy-over of a clone: the repository `clone`/.git first (its
// configuration before anything else, so that a repository cut short still
// names its origin), so that a
// file that cannot be written now (held by the running game) leaves a
// complete repository, not a full download; then the rest of `clone`. The
// repository's own files go whole; the others are tracked by it, so one that
// the process ending leaves cut is found by the next update's hard reset
// (its size or content differs from the index) and written again: they are
// created in place (NewFiles::InPlace).
// The pack's folders are copied by a few threads (`threads`, or
// fileWorkThreads() when 0); the first failure is the one thrown.
void copyClone(const std::filesystem::path& clone, const std::filesystem::path& dest,
               const std::function<void()>& copied = {}, unsigned threads = 0);

// Copies one file's content and its read-only attribute. An existing folder
// as destination receives the copy under the source's file name. The copy is
// written beside the destination and renamed over it, so the old file stays
// whole until the new one is; a link at the destination is replaced, and a
// link as source is refused.
void copyFile(const std::filesystem::path& src, const std::filesystem::path& dest);

// Where copyOverEach stopped: the name, whether in `before` or in the copy,
// and what was thrown there.
struct CopyOverEachStop {
    std::size_t index;
    bool inBefore;
    std::exception_ptr failure;
};

// copyFile of `src` over each of `dests` in their order, `before(i)` run
// right before dests[i] is replaced; stops at the first failure and says
// where, every later name left as it was. With `threads` above one, that
// many threads copy the bytes of the next names ahead of their turn into
// their part files (up to that many part files at once beside the names):
// each name is still replaced in turn, and no part file stays behind.
std::optional<CopyOverEachStop> copyOverEach(const std::filesystem::path& src,
                                             const std::vector<std::filesystem::path>& dests,
                                             const std::function<void(std::size_t)>& before, unsigned threads);

// The threads that write a pack's files at once (a clone's checkout, its
// copy-over), and that copy the master font over the game fonts: a file's
// bytes and its system calls can go on another core meanwhile. On Windows
// one: under Wine, where every file call goes through the one wineserver,
// four threads copied the benchmark's 8,000 files in 6.1 to 6.8 s against
// 4.3 to 5.3 s on one (scripts/bench-windows.sh), and Windows itself was
// not at hand to measure.
unsigned fileWorkThreads();

} // namespace tarnwick
