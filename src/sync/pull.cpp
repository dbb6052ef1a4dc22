#include "sync/pull.h"

#include "app/diagnostic.h"
#include "diag/log.h"
#include "fs/filetree.h"
#include "fs/write_file.h"
#include "net/http_client.h"
#include "platform/platform.h"
#include "sync/git_handles.h"
#include "sync/git_progress.h"
#include "sync/pack_size.h"
#include "sync/stat_cache.h"
#include "sync/untracked.h"
#include "text/fold.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tarnwick {

namespace fs = std::filesystem;

void gitInit()
{
    static const bool once = [] {
        if (git_libgit2_init() < 0)
            throw std::runtime_error("libgit2 failed to initialise");
        // Objects are not hashed again on every read, as git itself does not:
        // the indexer named each object from its content as it arrived, and
        // zlib's checksum guards every stream read back. Hashing again cost a
        // tenth of a first install (its checkout reads the whole pack).
        git_libgit2_opts(GIT_OPT_ENABLE_STRICT_HASH_VERIFICATION, 0);
        return true;
    }();
    (void)once;
}

namespace {

// The settings every repository of the program's carries, set before any
// checkout; the repository is opened afresh so that no setting read before a
// change stays in use:
// - a pack's symbolic links are checked out as small files holding their
//   target, as git does on Windows: a link in the game folder or a cache
//   could lead any later write outside;
// - paths past 260 characters are checked out: libgit2 refuses them on
//   Windows unless told, and a game folder deep in the player's drive meets
//   them with a real addon collection.
int reopen(Repository& repo, const std::string& gitFolder)
{
    return git_repository_open_ext(out(repo), gitFolder.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
}

int withOwnSettings(Repository& repo, const std::string& gitFolder)
{
    Config config;
    if (git_repository_config(out(config), repo.get()) < 0)
        return -1;
    static constexpr std::pair<const char*, int> wanted[] = {{"core.symlinks", 0}, {"core.longpaths", 1}};
    bool changed = false;
    for (const auto& [name, on] : wanted) {
        int value = -1;
        if (git_config_get_bool(&value, config.get(), name) == 0 && value == on)
            continue;
        if (const int rc = git_config_set_bool(config.get(), name, on); rc < 0)
            return rc;
        changed = true;
    }
    if (!changed)
        return 0;
    repo.reset();
    return reopen(repo, gitFolder);
}

// git_clone's repository_cb: the raw handle is libgit2's to keep.
int createWithOwnSettings(git_repository** made, const char* path, int bare, void*)
{
    Repository repo;
    int rc = git_repository_init(out(repo), path, static_cast<unsigned>(bare));
    if (rc == 0)
        rc = withOwnSettings(repo, path);
    *made = repo.release();
    return rc;
}

// Whether a file named `name` exists in one of the folders of a libgit2
// search path (a list separated as PATH is).
bool inSearchPath(int level, const std::string& name)
{
    git_buf found = GIT_BUF_INIT;
    if (git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, level, &found) < 0)
        return true; // unknown: assume it may be there
    const std::string list(found.ptr ? found.ptr : "", found.size);
    git_buf_dispose(&found);
#ifdef _WIN32
    const char separator = ';';
#else
    const char separator = ':';
#endif
    for (std::size_t start = 0; start <= list.size();) {
        std::size_t end = list.find(separator, start);
        if (end == std::string::npos)
            end = list.size();
        if (end > start && existsAt(fromGitPath(list.substr(start, end - start)) / name))
            return true;
        start = end + 1;
    }
    return false;
}

int holdsAttributes(const char*, const git_tree_entry* entry, void* found)
{
    if (folded(git_tree_entry_name(entry)) == folded(".gitattributes")) {
        *static_cast<bool*>(found) = true;
        return -1; // enough
    }
    return 0;
}

// Whether checking out `tree` may convert a file: only the attributes (text,
// eol, crlf, ident, filter) and core.autocrlf make libgit2's filters change
// a byte. Without any, the filters are left out of the checkout: libgit2
// looks up every written file's attributes, and on POSIX resolves its
// folder with realpath each time, a dozen readlinks a file.
bool filtersMayConvert(git_repository* repo, git_tree* tree)
{
    Config config;
    if (git_repository_config_snapshot(out(config), repo) < 0)
        return true;
    int autocrlf = 0;
    const int rc = git_config_get_bool(&autocrlf, config.get(), "core.autocrlf");
    if ((rc == 0 && autocrlf) || (rc < 0 && rc != GIT_ENOTFOUND))
        return true; // true, or "input", or unreadable
    git_buf file = GIT_BUF_INIT;
    const bool ownFile = git_config_get_string_buf(&file, config.get(), "core.attributesfile") == 0;
    git_buf_dispose(&file);
    if (ownFile || inSearchPath(GIT_CONFIG_LEVEL_SYSTEM, "gitattributes")
        || inSearchPath(GIT_CONFIG_LEVEL_XDG, "attributes")
        || existsAt(fromGitPath(std::string(git_repository_path(repo)) + "info/attributes")))
        return true;
    bool found = false;
    git_tree_walk(tree, GIT_TREEWALK_PRE, holdsAttributes, &found);
    return found;
}

// The paths of the files (and submodules) of `tree`, in the tree's order.
std::vector<std::string> filesOf(git_tree* tree)
{
    std::vector<std::string> paths;
    const auto add = [](const char* root, const git_tree_entry* entry, void* payload) {
        if (git_tree_entry_type(entry) != GIT_OBJECT_TREE)
            static_cast<std::vector<std::string>*>(payload)->push_back(std::string(root) + git_tree_entry_name(entry));
        return 0;
    };
    gitCheck(git_tree_walk(tree, GIT_TREEWALK_PRE, add, &paths));
    return paths;
}

// The checkout's steps counted over all threads, reported as one.
class SharedCheckoutProgress {
public:
    SharedCheckoutProgress(ProgressReport* report, std::size_t total) : report_(report), total_(total) {}

    void hook(git_checkout_options& opts)
    {
        if (!report_)
            return;
        opts.progress_cb = [](const char*, std::size_t, std::size_t, void* payload) {
            auto* self = static_cast<SharedCheckoutProgress*>(payload);
            std::lock_guard lock(self->mutex_);
            self->report_->copying(++self->done_, self->total_);
        };
        opts.progress_payload = this;
    }

private:
    ProgressReport* report_;
    std::size_t total_;
    std::mutex mutex_; // guards done_ and calls of report_
    std::size_t done_ = 0;
};

// Checks out the files of `tree` into the fresh clone at `gitFolder` on a
// few threads, each with its own handle on the repository and its own share
// of the paths, none writing the index; the index is then read from the tree
// and takes the written files' stat data, as a checkout records them.
void checkOutOnThreads(git_repository* clone, const std::string& gitFolder, git_tree* tree,
                       const std::vector<std::string>& paths, const git_checkout_options& base,
                       ProgressReport* progress, unsigned threads)
{
    SharedCheckoutProgress shared(progress, paths.size());
    std::mutex mutex; // guards `failure`
    std::exception_ptr failure;
    const auto checkOut = [&](std::size_t first, std::size_t last) {
        try {
            Repository repo;
            gitCheck(reopen(repo, gitFolder));
            const auto own = gitOwn<Tree>(git_tree_lookup, repo.get(), git_tree_id(tree));
            std::vector<char*> names;
            names.reserve(last - first);
            for (std::size_t i = first; i < last; ++i)
                names.push_back(const_cast<char*>(paths[i].c_str()));
            git_checkout_options opts = base;
            opts.checkout_strategy |= GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH | GIT_CHECKOUT_DONT_UPDATE_INDEX
                                      | GIT_CHECKOUT_DONT_WRITE_INDEX;
            opts.paths = {names.data(), names.size()};
            shared.hook(opts);
            gitCheck(git_checkout_tree(repo.get(), reinterpret_cast<const git_object*>(own.get()), &opts));
        } catch (...) {
            std::lock_guard lock(mutex);
            if (!failure)
                failure = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    const std::size_t share = (paths.size() + threads - 1) / threads;
    try {
        for (std::size_t first = share; first < paths.size(); first += share)
            helpers.emplace_back(checkOut, first, std::min(first + share, paths.size()));
    } catch (const std::system_error&) {
        for (std::thread& helper : helpers)
            helper.join();
        throw;
    }
    checkOut(0, std::min(share, paths.size()));
    for (std::thread& helper : helpers)
        helper.join();
    if (failure)
        std::rethrow_exception(failure);

    adoptCheckout(clone, tree);
}

} // namespace

Repository openRepository(const std::string& gitFolder)
{
    gitInit();
    Repository repo;
    const std::string folder = gitPath(osPath(gitFolder));
    if (reopen(repo, folder) < 0)
        return nullptr;
    // A repository made before these settings learns them now; one whose
    // configuration cannot be written is still used as it is.
    if (withOwnSettings(repo, folder) < 0 && !repo)
        reopen(repo, folder);
    return repo;
}

Repository clonePack(const std::string& url, const std::string& folder, ProgressReport* progress)
{
    gitInit();
    git_clone_options opts = GIT_CLONE_OPTIONS_INIT;
    opts.repository_cb = createWithOwnSettings;
    // Fetched first and measured, checked out only when it fits.
    opts.checkout_opts.checkout_strategy = GIT_CHECKOUT_NONE;
    if (progress)
        reportTransfer(opts.fetch_opts.callbacks, *progress);
    const fs::path at = osPath(folder);
    const std::string into = gitPath(at);
    Repository clone;
    const auto started = std::chrono::steady_clock::now();
    logLine("git clone " + shownUrl(url) + " into " + folder);
    if (const int rc = git_clone(out(clone), url.c_str(), into.c_str(), &opts); rc < 0) {
        logGitError(rc);
        logLine("git clone failed after " + elapsedSince(started));
        return nullptr;
    }
    logLine("git clone done in " + elapsedSince(started));

    // What a refused or failed checkout leaves goes, as a failed clone's does.
    const auto discard = [&] {
        clone.reset();
        try {
            forceRemove(at);
        } catch (const std::exception&) {
        }
    };
    if (git_repository_head_unborn(clone.get()) == 1)
        return clone;
    git_checkout_options checkout = GIT_CHECKOUT_OPTIONS_INIT;
    checkout.checkout_strategy = GIT_CHECKOUT_SAFE;
    if (progress)
        reportCheckout(checkout, *progress);
    try {
        git_oid head;
        gitCheck(git_reference_name_to_id(&head, clone.get(), "HEAD"));
        requireSpace(at, bytesToWrite(clone.get(), nullptr, head));
        const auto commit = gitOwn<Commit>(git_commit_lookup, clone.get(), &head);
        const auto tree = gitOwn<Tree>(git_commit_tree, commit.get());
        checkout.disable_filters = filtersMayConvert(clone.get(), tree.get()) ? 0 : 1;
        // With filters, a checked-out .gitattributes may change how later
        // files are written: then one thread keeps libgit2's own order.
        // Two paths that are one path to Windows would have two threads
        // write one file.
        const unsigned threads = checkout.disable_filters ? fileWorkThreads() : 1;
        const std::vector<std::string> paths = threads > 1 ? filesOf(tree.get()) : std::vector<std::string>{};
        if (paths.size() > 1 && !someFoldAlike({paths.begin(), paths.end()}))
            checkOutOnThreads(clone.get(), into, tree.get(), paths, checkout, progress, threads);
        else
            gitCheck(git_checkout_head(clone.get(), &checkout));
    } catch (const NotEnoughSpace&) {
        discard();
        throw;
    } catch (const std::exception&) {
        discard();
        return nullptr;
    }
    return clone;
}

namespace {

std::filesystem::path checkoutNote(git_repository* repo)
{
    return fromGitPath(git_repository_path(repo)) / "tarnwick-checkout";
}

} // namespace

CheckoutUnderWay::CheckoutUnderWay(git_repository* repo, const git_oid& target) : note_(checkoutNote(repo))
{
    char text[GIT_OID_HEXSZ + 1];
    git_oid_tostr(text, sizeof text, &target);
    writeWholeFile(note_, text);
}

void CheckoutUnderWay::done()
{
    try {
        forceRemove(note_);
    } catch (const std::exception&) {
        // Names only paths the pack writes: at worst the next run overwrites
        // a file there without setting it aside, as this checkout did.
        logLine("the note of a finished checkout cannot be removed");
    }
}

namespace {

// Removes the entries of `folder` whose names `left` picks; what cannot be
// listed or removed is left for the next time.
template <class Pick>
void removeLeft(const fs::path& folder, Pick left)
{
    std::vector<ListedEntry> entries;
    try {
        entries = listFolder(folder);
    } catch (const fs::filesystem_error&) {
        return;
    }
    for (const auto& [path, kind] : entries) {
        if (kind != EntryKind::File || !left(gitPath(path.filename())))
            continue;
        try {
            forceRemove(path);
            logLine("removed what a run that ended early left: " + gitPath(path));
        } catch (const std::exception&) {
        }
    }
}

} // namespace

void removeUnfinishedTransfer(const std::string& gitFolder)
{
    // The indexer writes a fetched pack under a temporary name and renames it
    // once whole: one still so named belongs to no transfer under way.
    removeLeft(osPath(gitFolder + "/objects/pack"),
               [](const std::string& name) { return name.starts_with("pack_git2_"); });
    // So does every lock of the index, HEAD, the configuration and the
    // references, which would refuse each later write: no other program
    // writes the program's own repositories.
    for (const char* folder : {"", "/refs/heads", "/refs/remotes/origin"})
        removeLeft(osPath(gitFolder + folder), [](const std::string& name) { return name.ends_with(".lock"); });
}

std::vector<std::string> pathsOfUnfinishedCheckout(git_repository* repo)
{
    const fs::path note = checkoutNote(repo);
    if (entryKind(note) != EntryKind::File)
        return {};
    std::string text(GIT_OID_HEXSZ, '\0');
    std::ifstream in(note, std::ios::binary);
    if (!in.read(text.data(), GIT_OID_HEXSZ))
        return {};
    git_oid target;
    if (git_oid_fromstrn(&target, text.data(), GIT_OID_HEXSZ) < 0)
        return {};
    Commit commit;
    if (git_commit_lookup(out(commit), repo, &target) < 0)
        return {};
    Tree to;
    if (git_commit_tree(out(to), commit.get()) < 0)
        return {};
    Tree from;
    git_oid head;
    Commit headCommit;
    if (git_reference_name_to_id(&head, repo, "HEAD") == 0 && git_commit_lookup(out(headCommit), repo, &head) == 0)
        git_commit_tree(out(from), headCommit.get());
    Diff diff;
    if (git_diff_tree_to_tree(out(diff), repo, from.get(), to.get(), nullptr) < 0)
        return {};
    std::vector<std::string> paths = pathsIn(diff.get());
    for (std::string& path : paths)
        path = folded(path);
    return paths;
}

namespace {

// The commit HEAD points at.
Commit headCommit(git_repository* repo)
{
    const auto head = gitOwn<Reference>(git_repository_head, repo);
    return gitOwn<Commit>(git_commit_lookup, repo, git_reference_target(head.get()));
}

git_checkout_options safeCheckout()
{
    git_checkout_options opts = GIT_CHECKOUT_OPTIONS_INIT;
    opts.checkout_strategy = GIT_CHECKOUT_SAFE | GIT_CHECKOUT_RECREATE_MISSING;
    return opts;
}

void fastForward(git_repository* repo, const git_oid& target, const std::string& branch, const BeforeCheckout& before,
                 WorkTree tree)
{
    if (before) {
        Index shown(indexOfTree(repo, target));
        before(shown.get());
    }
    CheckoutUnderWay underWay(repo, target);
    const auto commit = gitOwn<Commit>(git_commit_lookup, repo, &target);
    const git_checkout_options opts = safeCheckout();
    if (tree == WorkTree::Whole) {
        // Only what the commit changes: libgit2 would otherwise walk every
        // folder of the working tree to find the same.
        const Commit head = headCommit(repo);
        const auto from = gitOwn<Tree>(git_commit_tree, head.get());
        const auto to = gitOwn<Tree>(git_commit_tree, commit.get());
        const auto diff = gitOwn<Diff>(git_diff_tree_to_tree, repo, from.get(), to.get(), nullptr);
        checkoutPaths(repo, commit.get(), opts.checkout_strategy, pathsIn(diff.get()));
    } else {
        gitCheck(git_checkout_tree(repo, reinterpret_cast<const git_object*>(commit.get()), &opts));
    }

    // The local branch follows; a missing one is created there.
    const std::string local = "refs/heads/" + branch;
    Reference ref;
    const int rc = git_reference_lookup(out(ref), repo, local.c_str());
    if (rc == GIT_ENOTFOUND) {
        gitOwn<Reference>(git_branch_create, repo, branch.c_str(), commit.get(), 0);
    } else {
        gitCheck(rc);
        gitOwn<Reference>(git_reference_set_target, ref.get(), &target, "fast-forward");
    }
    const auto head = gitOwn<Reference>(git_repository_head, repo);
    gitOwn<Reference>(git_reference_set_target, head.get(), &target, "fast-forward");
    underWay.done();
}

// The index a merge of `theirId` into HEAD would write, conflicts included.
Index mergedIndex(git_repository* repo, const git_oid& theirId)
{
    const Commit ours = headCommit(repo);
    const auto theirs = gitOwn<Commit>(git_commit_lookup, repo, &theirId);
    return gitOwn<Index>(git_merge_commits, repo, ours.get(), theirs.get(), nullptr);
}

void mergeAndCommit(git_repository* repo, git_annotated_commit* theirs, const git_oid& theirId,
                    const BeforeCheckout& before)
{
    if (before)
        before(mergedIndex(repo, theirId).get());
    CheckoutUnderWay underWay(repo, theirId);
    const git_merge_options mergeOpts = GIT_MERGE_OPTIONS_INIT;
    const git_checkout_options checkout = safeCheckout();
    const git_annotated_commit* heads[] = {theirs};
    gitCheck(git_merge(repo, heads, 1, &mergeOpts, &checkout));

    const auto index = gitOwn<Index>(git_repository_index, repo);
    if (git_index_has_conflicts(index.get())) {
        const auto it = gitOwn<IndexConflicts>(git_index_conflict_iterator_new, index.get());
        const git_index_entry *ancestor, *ours, *theirsEntry;
        while (git_index_conflict_next(&ancestor, &ours, &theirsEntry, it.get()) == 0) {
            const git_index_entry* named = ancestor ? ancestor : ours ? ours : theirsEntry;
            diagnostic(("Conflicts found in: " + std::string(named ? named->path : "")).c_str());
        }
        throw std::runtime_error("Conflicts, ahhhhh!!");
    }

    const auto sig = gitOwn<Signature>(git_signature_default, repo);
    git_oid treeId;
    gitCheck(git_index_write_tree(&treeId, index.get()));
    const auto tree = gitOwn<Tree>(git_tree_lookup, repo, &treeId);
    const Commit oursCommit = headCommit(repo);
    const auto theirsCommit = gitOwn<Commit>(git_commit_lookup, repo, &theirId);

    const git_commit* parents[] = {oursCommit.get(), theirsCommit.get()};
    git_oid merged;
    gitCheck(git_commit_create(&merged, repo, "HEAD", sig.get(), sig.get(), nullptr, "Merge!", tree.get(), 2,
                               parents));
    gitCheck(git_repository_state_cleanup(repo));
    underWay.done();
}

} // namespace

void checkWorkdirRoom(git_repository* repo, const git_oid& target)
{
    git_oid head;
    const bool born = git_reference_name_to_id(&head, repo, "HEAD") == 0;
    // The tree HEAD names was measured against the bounds when it came (clone
    // or pull), and a reset to it writes nothing it does not hold already.
    if (born && git_oid_equal(&head, &target))
        return;
    const std::uint64_t needed = bytesToWrite(repo, born ? &head : nullptr, target);
    if (const char* workdir = git_repository_workdir(repo))
        requireSpace(fromGitPath(workdir), needed);
}

std::optional<Fetched> fetchAndAnalyse(git_repository* repo, const std::string& remoteName,
                                       const std::string& branch, ProgressReport* progress)
{
    gitInit();
    Remote remote;
    const int found = git_remote_lookup(out(remote), repo, remoteName.c_str());
    if (found == GIT_ENOTFOUND)
        return std::nullopt;
    gitCheck(found);

    git_fetch_options fetchOpts = GIT_FETCH_OPTIONS_INIT;
    if (progress)
        reportTransfer(fetchOpts.callbacks, *progress);
    const auto started = std::chrono::steady_clock::now();
    const char* address = git_remote_url(remote.get());
    logLine("git fetch " + shownUrl(address ? address : remoteName));
    gitCheck(git_remote_fetch(remote.get(), nullptr, &fetchOpts, nullptr));
    logLine("git fetch done in " + elapsedSince(started));

    Fetched fetched;
    const std::string tracking = "refs/remotes/" + remoteName + "/" + branch;
    gitCheck(git_reference_name_to_id(&fetched.id, repo, tracking.c_str()));
    fetched.commit = gitOwn<AnnotatedCommit>(git_annotated_commit_lookup, repo, &fetched.id);

    git_merge_preference_t preference;
    const git_annotated_commit* heads[] = {fetched.commit.get()};
    gitCheck(git_merge_analysis(&fetched.analysis, &preference, repo, heads, 1));
    return fetched;
}

std::vector<std::string> pathsIn(git_diff* diff)
{
    std::vector<std::string> paths;
    const std::size_t count = git_diff_num_deltas(diff);
    for (std::size_t i = 0; i < count; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff, i);
        paths.emplace_back(delta->old_file.path);
        if (std::strcmp(delta->old_file.path, delta->new_file.path) != 0)
            paths.emplace_back(delta->new_file.path);
    }
    return paths;
}

void checkoutPaths(git_repository* repo, const git_commit* commit, unsigned strategy, std::vector<std::string> paths)
{
    // libgit2 reads an empty list as "every path".
    if (paths.empty())
        return;
    std::vector<char*> names;
    names.reserve(paths.size());
    for (std::string& path : paths)
        names.push_back(path.data());
    git_checkout_options opts = GIT_CHECKOUT_OPTIONS_INIT;
    opts.checkout_strategy = strategy | GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
    opts.paths = {names.data(), names.size()};
    gitCheck(git_checkout_tree(repo, reinterpret_cast<const git_object*>(commit), &opts));
}

void pull(git_repository* repo, const std::string& remoteName, const std::string& branch,
          const BeforeCheckout& before, ProgressReport* progress, WorkTree tree)
{
    const auto fetched = fetchAndAnalyse(repo, remoteName, branch, progress);
    if (!fetched)
        return;
    const git_merge_analysis_t analysis = fetched->analysis;
    const git_oid& theirId = fetched->id;
    if (!(analysis & GIT_MERGE_ANALYSIS_UP_TO_DATE))
        checkWorkdirRoom(repo, theirId);

    // A possible fast-forward is reported with the normal-merge bit too: test in this order.
    if (analysis & GIT_MERGE_ANALYSIS_UP_TO_DATE)
        return;
    if (analysis & GIT_MERGE_ANALYSIS_FASTFORWARD) {
        fastForward(repo, theirId, branch, before, tree);
        return;
    }
    if (analysis & GIT_MERGE_ANALYSIS_NORMAL) {
        mergeAndCommit(repo, fetched->commit.get(), theirId, before);
        return;
    }
    throw std::runtime_error("Unknown merge analysis result");
}

} // namespace tarnwick
