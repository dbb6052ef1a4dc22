#include "fs/filetree.h"

#include "fs/pending_writes.h"
#include "fs/write_file.h"
#include "platform/native_fs.h"

#ifndef _WIN32
#include "platform/letter_case.h"
#endif

#include "text/fold.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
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
// replaced, never written through. `make`, when given, writes the part file
// instead of a copy made there and then (copyOverEach).
using MakePart = std::function<bool(const fs::path& part)>;
void putCopy(const fs::path& src, const fs::path& dest, std::optional<EntryKind> there, bool partMayExist,
             const MakePart& make = {})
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
    const MakePart copy = [&](const fs::path& part) { return copyFileWithAttribute(src, part); };
    if (!putInPlace(target, make ? make : copy, partMayExist))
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

// One file's bytes in a part file, a part left by an earlier run removed first.
bool makePart(const fs::path& src, const fs::path& part)
{
    if (tarnwick::removeEntry(part))
        forceRemove(part);
    return copyFileWithAttribute(src, part);
}

// copyOverEach's copies made ahead of their turn: the source's bytes in the
// part file of each name, by a few threads, at most as many names beyond the
// last one taken as there are threads. A part that is not taken is removed
// when this ends, once its threads have stopped.
class CopiesAhead {
public:
    CopiesAhead(const fs::path& src, const std::vector<fs::path>& dests, unsigned threads)
        : src_(src), ahead_(threads), state_(dests.size(), State::Waiting), made_(dests.size()),
          failures_(dests.size())
    {
        parts_.reserve(dests.size());
        for (const fs::path& dest : dests)
            parts_.push_back(partFile(dest));
        try {
            for (unsigned i = 0; i < threads; ++i)
                helpers_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // With fewer threads, or none: take() makes what is not made.
        }
    }
    CopiesAhead(const CopiesAhead&) = delete;
    CopiesAhead& operator=(const CopiesAhead&) = delete;

    ~CopiesAhead()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        for (std::thread& helper : helpers_)
            helper.join();
        for (std::size_t i = 0; i < parts_.size(); ++i) {
            if (state_[i] == State::Made || state_[i] == State::Failed)
                tarnwick::removeEntry(parts_[i]);
        }
    }

    // Makes `part` hold the source's bytes for name `i`, waiting for the copy
    // made ahead when there is one; throws what that copy threw.
    bool take(std::size_t i, const fs::path& part)
    {
        std::unique_lock lock(mutex_);
        taken_ = std::max(taken_, i + 1);
        changed_.notify_all();
        if (part == parts_[i] && state_[i] != State::Waiting) {
            changed_.wait(lock, [&] { return state_[i] == State::Made || state_[i] == State::Failed; });
            const bool failed = state_[i] == State::Failed;
            state_[i] = State::Taken;
            if (failed)
                std::rethrow_exception(failures_[i]);
            return made_[i];
        }
        // Not begun yet, or another part (the name is a folder): made here.
        if (part == parts_[i])
            state_[i] = State::Taken;
        lock.unlock();
        return makePart(src_, part);
    }

private:
    enum class State { Waiting, Copying, Made, Failed, Taken };

    void work()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stop_ || (next_ < parts_.size() && next_ < taken_ + ahead_); });
            if (stop_)
                return;
            const std::size_t i = next_++;
            if (state_[i] != State::Waiting)
                continue;
            state_[i] = State::Copying;
            lock.unlock();
            bool made = false;
            std::exception_ptr failure;
            try {
                PendingWrite pending;
                made = makePart(src_, parts_[i]);
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            state_[i] = failure ? State::Failed : State::Made;
            made_[i] = made;
            failures_[i] = failure;
            changed_.notify_all();
        }
    }

    const fs::path src_;
    const std::size_t ahead_;
    std::vector<fs::path> parts_;
    std::vector<std::thread> helpers_;
    std::mutex mutex_; // guards all below
    std::condition_variable changed_;
    std::vector<State> state_;
    std::vector<bool> made_;
    std::vector<std::exception_ptr> failures_;
    std::size_t next_ = 0;  // the next name a helper looks at
    std::size_t taken_ = 0; // the names up to here have been taken
    bool stop_ = false;
};

} // namespace

std::optional<CopyOverEachStop> copyOverEach(const fs::path& src, const std::vector<fs::path>& dests,
                                             const std::function<void(std::size_t)>& before, unsigned threads)
{
    CopiesAhead ahead(src, dests, threads > 1 ? threads : 0);
    for (std::size_t i = 0; i < dests.size(); ++i) {
        try {
            before(i);
        } catch (...) {
            return CopyOverEachStop{i, true, std::current_exception()};
        }
        try {
            if (entryKind(src) == EntryKind::Link)
                copyFailed(src, dests[i], std::errc::too_many_symbolic_link_levels);
            putCopy(src, dests[i], std::nullopt, false, [&](const fs::path& part) { return ahead.take(i, part); });
        } catch (...) {
            return CopyOverEachStop{i, false, std::current_exception()};
        }
    }
    return std::nullopt;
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

class CopyJobs;

// What a copy reports to, and where it may hand a folder's contents to
// another thread (`jobs`, none for a copy on one thread).
struct Copier {
    const std::function<void()>& copied;
    CopyJobs* jobs = nullptr;

    void fileCopied() const;
};

void copyInto(const fs::path& cur, const fs::path& dest, bool fresh, NewFiles newFiles, const Copier& copier);

// Whether the folder's contents may be handed to other threads: not where
// two of its names are one name to Windows, since both land in one place
// (on Linux, one is renamed to the other's spelling), and the copy of the
// later one must follow the earlier's.
bool namesApart(const std::vector<ListedEntry>& entries)
{
    std::vector<std::u8string> names;
    names.reserve(entries.size());
    for (const ListedEntry& entry : entries)
        names.push_back(entry.path.filename().u8string());
    std::vector<std::string_view> texts;
    texts.reserve(names.size());
    for (const std::u8string& name : names)
        texts.emplace_back(reinterpret_cast<const char*>(name.data()), name.size());
    return !someFoldAlike(texts);
}

// A few threads copying folders' contents, each handed on as its folder is
// made. The first failure stops the others after the file each is writing,
// and is the one the copy throws.
class CopyJobs {
public:
    explicit CopyJobs(const std::function<void()>& copied) : copied_(copied) {}

    struct Job {
        fs::path from;
        fs::path to;
        bool fresh;
        NewFiles newFiles;
    };
    void add(Job job)
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
        changed_.notify_one();
    }

    // Runs the jobs added so far and those they add, on `threads` threads
    // counting the caller's, and throws the first failure.
    void run(unsigned threads)
    {
        std::vector<std::thread> helpers;
        try {
            for (unsigned i = 1; i < threads; ++i)
                helpers.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // No thread to be had: the copy goes on with those it has.
        }
        work();
        for (std::thread& helper : helpers)
            helper.join();
        if (failure_)
            std::rethrow_exception(failure_);
    }

    void fileCopied()
    {
        std::lock_guard lock(mutex_);
        if (copied_)
            copied_();
        if (stop_)
            throw Stopped{};
    }

private:
    struct Stopped {};

    void work()
    {
        const Copier copier{copied_, this};
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stop_ || !queue_.empty() || busy_ == 0; });
            if (stop_ || queue_.empty())
                break;
            const Job job = std::move(queue_.back());
            queue_.pop_back();
            ++busy_;
            lock.unlock();
            try {
                copyInto(job.from, job.to, job.fresh, job.newFiles, copier);
            } catch (const Stopped&) {
            } catch (...) {
                lock.lock();
                if (!failure_)
                    failure_ = std::current_exception();
                stop_ = true;
                lock.unlock();
            }
            lock.lock();
            --busy_;
            changed_.notify_all();
        }
        changed_.notify_all();
    }

    const std::function<void()>& copied_;
    std::mutex mutex_; // guards all below, and calls of copied_
    std::condition_variable changed_;
    std::vector<Job> queue_;
    unsigned busy_ = 0;
    bool stop_ = false;
    std::exception_ptr failure_;
};

void Copier::fileCopied() const
{
    if (jobs)
        jobs->fileCopied();
    else if (copied)
        copied();
}

void copyEntry(const ListedEntry& entry, CopyTarget& dest, const Copier& copier, bool handOn = false)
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
        copier.fileCopied();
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
    if (handOn && copier.jobs)
        copier.jobs->add({entry.path, target, fresh, dest.newFiles()});
    else
        copyInto(entry.path, target, fresh, dest.newFiles(), copier);
}

void copyEntries(const std::vector<ListedEntry>& entries, CopyTarget& target, const Copier& copier)
{
    const bool handOn = copier.jobs && namesApart(entries);
    for (const ListedEntry& entry : entries)
        copyEntry(entry, target, copier, handOn);
}

void copyInto(const fs::path& cur, const fs::path& dest, bool fresh, NewFiles newFiles, const Copier& copier)
{
    CopyTarget target(dest, newFiles, fresh);
    copyEntries(listFolder(cur), target, copier);
}

} // namespace

void moveEntry(const ListedEntry& entry, const fs::path& dest, const std::function<void()>& copied,
               NewFiles newFiles)
{
    CopyTarget target(dest, newFiles, false);
    copyEntry(entry, target, {copied});
}

void moveFiles(const fs::path& cur, const fs::path& dest, const std::function<void()>& copied, NewFiles newFiles)
{
    copyInto(cur, dest, false, newFiles, {copied});
}

void copyClone(const fs::path& clone, const fs::path& dest, const std::function<void()>& copied, unsigned threads)
{
    const fs::path repository = clone / ".git";
    // Its configuration first: a repository that the process ending cuts
    // short still names the pack as its origin, so the next run knows it as
    // the program's own (and installs afresh) rather than as the player's.
    if (entryKind(repository / "config") == EntryKind::File) {
        createFolders(dest / ".git");
        copyFile(repository / "config", dest / ".git" / "config");
        // Written again with the rest, which takes the attribute from the source.
        setReadOnly(dest / ".git" / "config", false);
    }
    moveEntry({repository, entryKind(repository)}, dest, copied, NewFiles::Whole);

    // The pack's own folders are copied by a few threads.
    std::vector<ListedEntry> entries = listFolder(clone);
    std::erase_if(entries, [](const ListedEntry& entry) { return entry.path.filename() == ".git"; });
    CopyJobs jobs(copied);
    CopyTarget target(dest, NewFiles::InPlace, false);
    copyEntries(entries, target, {copied, &jobs});
    jobs.run(threads > 0 ? threads : fileWorkThreads());
}

unsigned fileWorkThreads()
{
#ifdef _WIN32
    return 1;
#else
    return std::clamp(std::thread::hardware_concurrency(), 1U, 4U);
#endif
}

} // namespace tarnwick
