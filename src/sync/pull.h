#pragma once

#include "sync/git_handles.h"

namespace tarnwick {
class ProgressReport;
}

#include <git2.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

// Brings a clone up to date with `branch` of `remote`: fetch, then nothing,
// a fast-forward, or a merge committed as "Merge!". Returns normally when the
// repository has no such remote. Throws on every failure, never shows anything.
// `before`, when given, is shown the index of what the fast-forward or merge
// is about to write, before any file is written; a throw from it ends pull.
// `progress`, when given, shows the fetch on a run's button.
// `tree` tells what the working tree holds: WorkTree::Whole after a hard
// reset to HEAD, when a fast-forward need write only what the new commit
// changes; WorkTree::AsFound otherwise, when tracked files that are missing
// are written back too.
using BeforeCheckout = std::function<void(git_index* target)>;
enum class WorkTree { AsFound, Whole };
void pull(git_repository* repo, const std::string& remote = "origin", const std::string& branch = "master",
          const BeforeCheckout& before = {}, ProgressReport* progress = nullptr, WorkTree tree = WorkTree::AsFound);

// The paths on either side of each change in `diff`.
std::vector<std::string> pathsIn(git_diff* diff);

// Checks out of `commit` only the tracked paths named in `paths` (exact
// names, no patterns), with `strategy`; no path, nothing is written.
void checkoutPaths(git_repository* repo, const git_commit* commit, unsigned strategy,
                   std::vector<std::string> paths);

// The first half of pull: fetches, then tells how the fetched commit relates
// to HEAD. nullopt when the repository has no such remote; throws on failure.
struct Fetched {
    git_merge_analysis_t analysis = GIT_MERGE_ANALYSIS_NONE;
    git_oid id{};
    AnnotatedCommit commit;
};
std::optional<Fetched> fetchAndAnalyse(git_repository* repo, const std::string& remote = "origin",
                                       const std::string& branch = "master", ProgressReport* progress = nullptr);

// Before a checkout of `target` into the working tree: throws PackTooLarge
// when its tree is beyond the bounds, NotEnoughSpace when the working tree's
// volume cannot hold what it adds over HEAD.
void checkWorkdirRoom(git_repository* repo, const git_oid& target);

// The commit a checkout into the working tree is writing, noted in the
// repository from the moment the player's files are out of its way until it
// is done (CheckoutUnderWay): when the process ends midway, the files it
// left, cut or whole, are known as the pack's by the next run
// (pathsOfUnfinishedCheckout), not taken for the player's.
class CheckoutUnderWay {
public:
    CheckoutUnderWay(git_repository* repo, const git_oid& target);
    // The checkout is done: the note goes.
    void done();

private:
    std::filesystem::path note_;
};

// The paths, folded, that an unfinished checkout noted in `repo` may have
// written: those where its commit differs from HEAD. Empty when none is noted.
std::vector<std::string> pathsOfUnfinishedCheckout(git_repository* repo);

// Removes what a transfer or a write into the program's own repository at
// `gitFolder` (a path as held) leaves when the process ends under it:
// libgit2's temporary packs and the locks of its index and references.
void removeUnfinishedTransfer(const std::string& gitFolder);

// Opens the repository whose ".git" folder is `gitFolder`; empty when it
// does not open. Its checkouts write no symbolic links from then on.
Repository openRepository(const std::string& gitFolder);

// git_clone with libgit2's defaults into `folder` (a path as held), except
// that the clone's checkouts write no symbolic links: a link in the pack
// becomes a small file holding its target, as git does on Windows.
// `progress`, when given, shows the download and the checkout on a run's button.
// The fetched tree is measured before it is checked out: one beyond the bounds
// is refused like a failed clone, and one the volume cannot hold throws
// NotEnoughSpace; the folder is removed in both cases.
// Empty when the clone failed.
Repository clonePack(const std::string& url, const std::string& folder, ProgressReport* progress = nullptr);

} // namespace tarnwick
