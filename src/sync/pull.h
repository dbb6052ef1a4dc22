#pragma once

#include "sync/git_handles.h"

#include <git2.h>
#include <optional>
#include <string>

namespace tarnwick {

// Brings a clone up to date with `branch` of `remote`: fetch, then nothing,
// a fast-forward, or a merge committed as "Merge!". Returns normally when the
// repository has no such remote. Throws on every failure, never shows anything.
void pull(git_repository* repo, const std::string& remote = "origin", const std::string& branch = "master");

// The first half of pull: fetches, then tells how the fetched commit relates
// to HEAD. nullopt when the repository has no such remote; throws on failure.
struct Fetched {
    git_merge_analysis_t analysis = GIT_MERGE_ANALYSIS_NONE;
    git_oid id{};
    AnnotatedCommit commit;
};
std::optional<Fetched> fetchAndAnalyse(git_repository* repo, const std::string& remote = "origin",
                                       const std::string& branch = "master");

// Opens the repository whose ".git" folder is `gitFolder`; nullptr when it does not open.
git_repository* openRepository(const std::string& gitFolder);

} // namespace tarnwick
