#pragma once

#include <git2.h>
#include <string>

namespace tarnwick {

// Brings a clone up to date with `branch` of `remote`: fetch, then nothing,
// a fast-forward, or a merge committed as "Merge!". Returns normally when the
// repository has no such remote. Throws on every failure, never shows anything.
void pull(git_repository* repo, const std::string& remote = "origin", const std::string& branch = "master");

// Opens the repository whose ".git" folder is `gitFolder`; nullptr when it does not open.
git_repository* openRepository(const std::string& gitFolder);

} // namespace tarnwick
