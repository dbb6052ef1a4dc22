#pragma once
// libgit2 handles owned by unique_ptr, so every early return frees them, and
// a check that turns a libgit2 failure into an exception with its message.

#include "diag/log.h"

#include <git2.h>

#include <filesystem>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace tarnwick {

template <class T, void (*Free)(T*)>
struct GitFree {
    void operator()(T* p) const { Free(p); }
};

template <class T, void (*Free)(T*)>
using GitPtr = std::unique_ptr<T, GitFree<T, Free>>;

using Repository = GitPtr<git_repository, git_repository_free>;
using Remote = GitPtr<git_remote, git_remote_free>;
using Reference = GitPtr<git_reference, git_reference_free>;
using Commit = GitPtr<git_commit, git_commit_free>;
using AnnotatedCommit = GitPtr<git_annotated_commit, git_annotated_commit_free>;
using Index = GitPtr<git_index, git_index_free>;
using IndexConflicts = GitPtr<git_index_conflict_iterator, git_index_conflict_iterator_free>;
using Tree = GitPtr<git_tree, git_tree_free>;
using Signature = GitPtr<git_signature, git_signature_free>;
using Config = GitPtr<git_config, git_config_free>;
using Diff = GitPtr<git_diff, git_diff_free>;
using Odb = GitPtr<git_odb, git_odb_free>;

struct GitError : std::runtime_error {
    GitError(int c, const std::string& what) : std::runtime_error(what), code(c) {}
    int code;
};

// libgit2's name for an error class, as its GIT_ERROR_* constants have them.
inline const char* gitErrorClass(int klass)
{
    static const char* const names[] = {
        "none",     "nomemory", "os",        "invalid",    "reference", "zlib",     "repository", "config",
        "regex",    "odb",      "index",     "object",     "net",       "tag",      "tree",       "indexer",
        "ssl",      "submodule", "thread",   "stash",      "checkout",  "fetchhead", "merge",     "ssh",
        "filter",   "revert",   "callback",  "cherrypick", "describe",  "rebase",   "filesystem", "patch",
        "worktree", "sha1",     "http",      "internal",
    };
    return klass >= 0 && klass < static_cast<int>(std::size(names)) ? names[klass] : "unknown";
}

// libgit2's last message for the failure `rc`, logged with its code and
// class: the cause behind the player's message.
inline std::string logGitError(int rc)
{
    const git_error* e = git_error_last();
    std::string message = e && e->message ? e->message : "git failure";
    logLine("libgit2 error " + std::to_string(rc) + " (" + gitErrorClass(e ? e->klass : 0) + "): " + message);
    return message;
}

// Throws GitError carrying libgit2's last message when rc is a failure.
inline int gitCheck(int rc)
{
    if (rc < 0)
        throw GitError(rc, logGitError(rc));
    return rc;
}

// Hands a libgit2 call the address of a raw handle and gives what it wrote to
// `owner` when the whole expression ends, success or not; so `owner` holds it
// from the next statement on, not later in the same expression:
//   const int rc = git_reference_lookup(out(ref), repo, name);
template <class Owner>
class OutHandle {
public:
    explicit OutHandle(Owner& owner) : owner_(owner) {}
    ~OutHandle() { owner_.reset(raw_); }
    OutHandle(const OutHandle&) = delete;
    OutHandle& operator=(const OutHandle&) = delete;
    operator typename Owner::pointer*() { return &raw_; }

private:
    Owner& owner_;
    typename Owner::pointer raw_ = nullptr;
};

template <class Owner>
OutHandle<Owner> out(Owner& owner)
{
    return OutHandle<Owner>(owner);
}

// The handle a libgit2 call makes, owned; the call's other arguments follow
// its out-pointer. Throws GitError when the call fails:
//   const auto commit = gitOwn<Commit>(git_commit_lookup, repo, &id);
template <class Owner, class Acquire, class... Args>
Owner gitOwn(Acquire acquire, Args&&... args)
{
    Owner owner;
    gitCheck(acquire(out(owner), std::forward<Args>(args)...));
    return owner;
}

// A path as libgit2 takes it (UTF-8).
inline std::string gitPath(const std::filesystem::path& p)
{
    const auto u8 = p.u8string();
    return {reinterpret_cast<const char*>(u8.data()), u8.size()};
}

// A path libgit2 gave (UTF-8) as the file system takes it.
inline std::filesystem::path fromGitPath(const std::string& text)
{
    return std::u8string(text.begin(), text.end());
}

// Keeps libgit2 initialised for the whole process.
void gitInit();

} // namespace tarnwick
