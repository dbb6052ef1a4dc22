#pragma once
// libgit2 handles owned by unique_ptr, so every early return frees them, and
// a check that turns a libgit2 failure into an exception with its message.

#include <git2.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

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

struct GitError : std::runtime_error {
    GitError(int c, const std::string& what) : std::runtime_error(what), code(c) {}
    int code;
};

// Throws GitError carrying libgit2's last message when rc is a failure.
inline int gitCheck(int rc)
{
    if (rc < 0) {
        const git_error* e = git_error_last();
        throw GitError(rc, e && e->message ? e->message : "git failure");
    }
    return rc;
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
