#include "sync/pull.h"

#include "app/diagnostic.h"
#include "platform/platform.h"
#include "sync/git_handles.h"
#include "sync/git_progress.h"
#include "sync/untracked.h"

#include <string>

namespace tarnwick {

void gitInit()
{
    static const int once = git_libgit2_init();
    (void)once;
}

namespace {

// A pack's symbolic links are checked out as small files holding their target,
// as git does on Windows: a link in the game folder or a cache could lead any
// later write outside. Set before any checkout; the repository is opened
// afresh so that no setting read before the change stays in use.
int withoutLinks(git_repository** repo, const std::string& gitFolder)
{
    git_config* raw = nullptr;
    if (git_repository_config(&raw, *repo) < 0)
        return -1;
    int value = 1;
    const bool set = git_config_get_bool(&value, raw, "core.symlinks") == 0 && value == 0;
    const int rc = set ? 0 : git_config_set_bool(raw, "core.symlinks", 0);
    git_config_free(raw);
    if (rc < 0 || set)
        return rc;
    git_repository_free(*repo);
    *repo = nullptr;
    return git_repository_open_ext(repo, gitFolder.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
}

int createWithoutLinks(git_repository** out, const char* path, int bare, void*)
{
    const int rc = git_repository_init(out, path, static_cast<unsigned>(bare));
    if (rc < 0)
        return rc;
    return withoutLinks(out, path);
}

} // namespace

git_repository* openRepository(const std::string& gitFolder)
{
    gitInit();
    git_repository* repo = nullptr;
    const std::string folder = gitPath(osPath(gitFolder));
    if (git_repository_open_ext(&repo, folder.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0)
        return nullptr;
    // A repository made before links were refused learns it now; one whose
    // configuration cannot be written is still used as it is.
    if (withoutLinks(&repo, folder) < 0 && repo == nullptr)
        git_repository_open_ext(&repo, folder.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
    return repo;
}

int clonePack(git_repository** out, const std::string& url, const std::string& folder, ProgressReport* progress)
{
    gitInit();
    git_clone_options opts = GIT_CLONE_OPTIONS_INIT;
    opts.repository_cb = createWithoutLinks;
    if (progress) {
        reportTransfer(opts.fetch_opts.callbacks, *progress);
        reportCheckout(opts.checkout_opts, *progress);
    }
    const std::string into = gitPath(osPath(folder));
    return git_clone(out, url.c_str(), into.c_str(), &opts);
}

namespace {

git_checkout_options safeCheckout()
{
    git_checkout_options opts = GIT_CHECKOUT_OPTIONS_INIT;
    opts.checkout_strategy = GIT_CHECKOUT_SAFE | GIT_CHECKOUT_RECREATE_MISSING;
    return opts;
}

void fastForward(git_repository* repo, const git_oid& target, const std::string& branch, const BeforeCheckout& before)
{
    if (before) {
        Index shown(indexOfTree(repo, target));
        before(shown.get());
    }
    git_commit* raw = nullptr;
    gitCheck(git_commit_lookup(&raw, repo, &target));
    Commit commit(raw);
    const git_checkout_options opts = safeCheckout();
    gitCheck(git_checkout_tree(repo, reinterpret_cast<const git_object*>(commit.get()), &opts));

    // The local branch follows; a missing one is created there.
    const std::string local = "refs/heads/" + branch;
    git_reference* found = nullptr;
    const int rc = git_reference_lookup(&found, repo, local.c_str());
    Reference ref(found);
    git_reference* moved = nullptr;
    if (rc == GIT_ENOTFOUND) {
        gitCheck(git_branch_create(&moved, repo, branch.c_str(), commit.get(), 0));
    } else {
        gitCheck(rc);
        gitCheck(git_reference_set_target(&moved, ref.get(), &target, "fast-forward"));
    }
    Reference movedBranch(moved);

    git_reference* head = nullptr;
    gitCheck(git_repository_head(&head, repo));
    Reference headRef(head);
    git_reference* movedHead = nullptr;
    gitCheck(git_reference_set_target(&movedHead, headRef.get(), &target, "fast-forward"));
    git_reference_free(movedHead);
}

// The index a merge of `theirId` into HEAD would write, conflicts included.
Index mergedIndex(git_repository* repo, const git_oid& theirId)
{
    git_reference* rawHead = nullptr;
    gitCheck(git_repository_head(&rawHead, repo));
    Reference head(rawHead);
    git_commit* rawOurs = nullptr;
    gitCheck(git_commit_lookup(&rawOurs, repo, git_reference_target(head.get())));
    Commit ours(rawOurs);
    git_commit* rawTheirs = nullptr;
    gitCheck(git_commit_lookup(&rawTheirs, repo, &theirId));
    Commit theirs(rawTheirs);
    git_index* raw = nullptr;
    gitCheck(git_merge_commits(&raw, repo, ours.get(), theirs.get(), nullptr));
    return Index(raw);
}

void mergeAndCommit(git_repository* repo, git_annotated_commit* theirs, const git_oid& theirId,
                    const BeforeCheckout& before)
{
    if (before)
        before(mergedIndex(repo, theirId).get());
    const git_merge_options mergeOpts = GIT_MERGE_OPTIONS_INIT;
    const git_checkout_options checkout = safeCheckout();
    const git_annotated_commit* heads[] = {theirs};
    gitCheck(git_merge(repo, heads, 1, &mergeOpts, &checkout));

    git_index* rawIndex = nullptr;
    gitCheck(git_repository_index(&rawIndex, repo));
    Index index(rawIndex);
    if (git_index_has_conflicts(index.get())) {
        git_index_conflict_iterator* rawIt = nullptr;
        gitCheck(git_index_conflict_iterator_new(&rawIt, index.get()));
        IndexConflicts it(rawIt);
        const git_index_entry *ancestor, *ours, *theirsEntry;
        while (git_index_conflict_next(&ancestor, &ours, &theirsEntry, it.get()) == 0) {
            const git_index_entry* named = ancestor ? ancestor : ours ? ours : theirsEntry;
            diagnostic(("Conflicts found in: " + std::string(named ? named->path : "")).c_str());
        }
        throw std::runtime_error("Conflicts, ahhhhh!!");
    }

    git_signature* rawSig = nullptr;
    gitCheck(git_signature_default(&rawSig, repo));
    Signature sig(rawSig);
    git_oid treeId;
    gitCheck(git_index_write_tree(&treeId, index.get()));
    git_tree* rawTree = nullptr;
    gitCheck(git_tree_lookup(&rawTree, repo, &treeId));
    Tree tree(rawTree);

    git_reference* rawHead = nullptr;
    gitCheck(git_repository_head(&rawHead, repo));
    Reference head(rawHead);
    git_commit* rawOurs = nullptr;
    gitCheck(git_commit_lookup(&rawOurs, repo, git_reference_target(head.get())));
    Commit oursCommit(rawOurs);
    git_commit* rawTheirs = nullptr;
    gitCheck(git_commit_lookup(&rawTheirs, repo, &theirId));
    Commit theirsCommit(rawTheirs);

    const git_commit* parents[] = {oursCommit.get(), theirsCommit.get()};
    git_oid merged;
    gitCheck(git_commit_create(&merged, repo, "HEAD", sig.get(), sig.get(), nullptr, "Merge!", tree.get(), 2,
                               parents));
    gitCheck(git_repository_state_cleanup(repo));
}

} // namespace

std::optional<Fetched> fetchAndAnalyse(git_repository* repo, const std::string& remoteName,
                                       const std::string& branch, ProgressReport* progress)
{
    gitInit();
    git_remote* rawRemote = nullptr;
    const int found = git_remote_lookup(&rawRemote, repo, remoteName.c_str());
    if (found == GIT_ENOTFOUND)
        return std::nullopt;
    gitCheck(found);
    Remote remote(rawRemote);

    git_fetch_options fetchOpts = GIT_FETCH_OPTIONS_INIT;
    if (progress)
        reportTransfer(fetchOpts.callbacks, *progress);
    gitCheck(git_remote_fetch(remote.get(), nullptr, &fetchOpts, nullptr));

    Fetched fetched;
    const std::string tracking = "refs/remotes/" + remoteName + "/" + branch;
    gitCheck(git_reference_name_to_id(&fetched.id, repo, tracking.c_str()));
    git_annotated_commit* raw = nullptr;
    gitCheck(git_annotated_commit_lookup(&raw, repo, &fetched.id));
    fetched.commit.reset(raw);

    git_merge_preference_t preference;
    const git_annotated_commit* heads[] = {fetched.commit.get()};
    gitCheck(git_merge_analysis(&fetched.analysis, &preference, repo, heads, 1));
    return fetched;
}

void pull(git_repository* repo, const std::string& remoteName, const std::string& branch,
          const BeforeCheckout& before, ProgressReport* progress)
{
    const auto fetched = fetchAndAnalyse(repo, remoteName, branch, progress);
    if (!fetched)
        return;
    const git_merge_analysis_t analysis = fetched->analysis;
    const git_oid& theirId = fetched->id;

    // A possible fast-forward is reported with the normal-merge bit too: test in this order.
    if (analysis & GIT_MERGE_ANALYSIS_UP_TO_DATE)
        return;
    if (analysis & GIT_MERGE_ANALYSIS_FASTFORWARD) {
        fastForward(repo, theirId, branch, before);
        return;
    }
    if (analysis & GIT_MERGE_ANALYSIS_NORMAL) {
        mergeAndCommit(repo, fetched->commit.get(), theirId, before);
        return;
    }
    throw std::runtime_error("Unknown merge analysis result");
}

} // namespace tarnwick
