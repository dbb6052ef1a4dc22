/*
 * Decides what may be done with a game folder's ".git": whether it is the program's clone, whether
 * its two key references reach commits, and which checked-out files differ from HEAD.
 * openGameRepository classifies by the configuration file before it opens anything, because the
 * answer picks the way to open: openRepository may write settings, the direct call does not.
 * restoreCutFiles works on a handle that is already open: a tree walk gathers paths in a CutWalk,
 * then one forced checkout writes them back.
 */
#include "sync/intact_repo.h"

#include "diag/log.h"
#include "platform/platform.h"
#include "sync/git_handles.h"
#include "sync/pull.h"

#include <vector>

namespace tarnwick {

namespace {

bool leadsToCommit(git_repository* repo, const char* reference)
{
    git_oid id;
    if (git_reference_name_to_id(&id, repo, reference) < 0)
        return false;
    // The reference may name an id whose object is gone, so the commit itself is looked up too.
    Commit commit;
    return git_commit_lookup(out(commit), repo, &id) == 0;
}

// Whether HEAD and refs/remotes/origin/master both lead to commits.
bool namesItsCommits(git_repository* repo)
{
    return leadsToCommit(repo, "HEAD") && leadsToCommit(repo, "refs/remotes/origin/master");
}

} // namespace

Repository openIntactRepository(const std::string& gitFolder)
{
    Repository repo = openRepository(gitFolder);
    return repo && namesItsCommits(repo.get()) ? std::move(repo) : nullptr;
}

bool isPackRepository(const std::string& gitFolder, const std::string& pack)
{
    // This can be the first use of libgit2, with no repository opened before it.
    gitInit();
    const std::string file = gitPath(osPath(gitFolder + "/config"));
    Config config;
    if (git_config_open_ondisk(out(config), file.c_str()) < 0)
        return false;
    git_buf url = GIT_BUF_INIT;
    if (git_config_get_string_buf(&url, config.get(), "remote.origin.url") < 0) {
        git_buf_dispose(&url);
        return false;
    }
    const std::string origin(url.ptr, url.size);
    git_buf_dispose(&url);
    // Any host: a later build may name its mirrors otherwise, and a clone of
    // the pack at this path is the pack whoever serves it.
    const std::string scheme = "https://";
    const std::string path = "/tarnwick/" + pack + ".git";
    // Strictly longer, so that the two ends cannot overlap and a host remains: for "classic" they
    // take 8 and 21 characters, so 30 is the least.
    if (origin.size() <= scheme.size() + path.size() || !origin.starts_with(scheme) || !origin.ends_with(path))
        return false;
    const std::string host = origin.substr(scheme.size(), origin.size() - scheme.size() - path.size());
    return !host.empty() && host.find_first_of("/?#@") == std::string::npos;
}

GameRepository openGameRepository(const std::string& gitFolder)
{
    GameRepository found;
    found.packs = isPackRepository(gitFolder, "classic");
    if (found.packs) {
        found.repo = openRepository(gitFolder);
    } else {
        // The player's own: opened as it is, its configuration left alone.
        const std::string folder = gitPath(osPath(gitFolder));
        // NO_SEARCH keeps libgit2 from climbing to a repository in a parent folder.
        if (git_repository_open_ext(out(found.repo), folder.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0)
            found.repo.reset();
    }
    found.intact = found.repo && namesItsCommits(found.repo.get());
    if (!found.packs)
        logLine("the game folder's repository is not the addon pack's: it is left as it is");
    return found;
}

namespace {

struct CutWalk {
    git_repository* repo;
    std::string workdir;
    const std::string& folder;
    std::vector<std::string> cut;
};

int findCut(const char* root, const git_tree_entry* entry, void* payload)
{
    auto& walk = *static_cast<CutWalk*>(payload);
    const std::string path = std::string(root) + git_tree_entry_name(entry);
    // Enters only folders on the way to `folder` or below it; 1 skips a subtree. For "a/b/", "a"
    // and "a/b" pass the first test, "a/b/c" the second, and "a/x" is skipped.
    if (git_tree_entry_type(entry) == GIT_OBJECT_TREE)
        return walk.folder.compare(0, path.size() + 1, path + "/") == 0 || path.rfind(walk.folder, 0) == 0 ? 0 : 1;
    if (git_tree_entry_type(entry) != GIT_OBJECT_BLOB || path.rfind(walk.folder, 0) != 0)
        return 0;
    // Hashed as git would store it, through the repository's filters.
    git_oid actual;
    // A missing file cannot be hashed, so it counts as cut and is restored too.
    if (git_repository_hashfile(&actual, walk.repo, (walk.workdir + path).c_str(), GIT_OBJECT_BLOB, nullptr) < 0
        || !git_oid_equal(&actual, git_tree_entry_id(entry)))
        walk.cut.push_back(path);
    return 0;
}

} // namespace

void restoreCutFiles(git_repository* repo, const std::string& folder)
{
    if (git_repository_head_unborn(repo) == 1 || !git_repository_workdir(repo))
        return;
    const auto head = gitOwn<Reference>(git_repository_head, repo);
    const auto commit = gitOwn<Commit>(git_commit_lookup, repo, git_reference_target(head.get()));
    const auto tree = gitOwn<Tree>(git_commit_tree, commit.get());
    CutWalk walk{repo, git_repository_workdir(repo), folder, {}};
    gitCheck(git_tree_walk(tree.get(), GIT_TREEWALK_PRE, findCut, &walk));
    // libgit2 takes an empty path list as every path, which with FORCE would overwrite the
    // player's changes outside `folder`.
    if (walk.cut.empty())
        return;
    // These pointers lead into walk.cut, which must stay unchanged until the checkout returns.
    std::vector<char*> paths;
    for (std::string& path : walk.cut)
        paths.push_back(path.data());
    git_checkout_options opts = GIT_CHECKOUT_OPTIONS_INIT;
    // FORCE because a cut file looks locally modified, which a safe checkout would keep; the other
    // flag takes names literally, so "[" or "*" in one matches nothing else.
    opts.checkout_strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
    opts.paths = {paths.data(), paths.size()};
    gitCheck(git_checkout_tree(repo, reinterpret_cast<const git_object*>(commit.get()), &opts));
}

} // namespace tarnwick
