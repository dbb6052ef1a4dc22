#include "sync/addon.h"

#include "app/batch.h"
#include "app/diagnostic.h"
#include "app/globals.h"
#include "app/jobs.h"
#include "app/progress.h"
#include "app/restart.h"
#include "app/startup.h"
#include "app/toolkit.h"
#include "fs/backup.h"
#include "fs/filetree.h"
#include "platform/native_fs.h"
#include "platform/platform.h"
#include "sync/git_handles.h"
#include "sync/intact_repo.h"
#include "sync/pack_size.h"
#include "sync/pull.h"
#include "sync/run_start.h"
#include "sync/stat_cache.h"
#include "sync/untracked.h"
#include "text/fold.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string_view>
#include <unordered_set>

namespace tarnwick {

namespace fs = std::filesystem;



namespace {

// Whether `p` lies in `folder` (or is it).
bool within(const fs::path& p, const fs::path& folder)
{
    const fs::path a = p.lexically_normal();
    const fs::path b = folder.lexically_normal();
    return std::mismatch(b.begin(), b.end(), a.begin(), a.end()).first == b.end();
}

// Whether the repository opens and knows the commit an install resets to.
bool resolvesMaster(git_repository* repo)
{
    git_oid id;
    return repo && git_reference_name_to_id(&id, repo, "refs/remotes/origin/master") == 0;
}

// The player's own DCT/DEX font in the pack's place is kept in "Fight.bak"
// and put back at the end of every run: overwriting it loses nothing.
std::function<bool(const fs::path&)> keptInFightBak(const fs::path& game)
{
    return [game](const fs::path& p) {
        const fs::path font = game / "Fonts" / "Fight.ttf";
        const fs::path backup = game / "Fonts" / "Fight.bak";
        std::error_code ec;
        if (p != font || entryKind(p) != EntryKind::File || entryKind(backup) != EntryKind::File
            || fileSize(p, ec) != fileSize(backup, ec))
            return false;
        std::ifstream a(p, std::ios::binary), b(backup, std::ios::binary);
        return a && b
               && std::equal(std::istreambuf_iterator<char>(a), std::istreambuf_iterator<char>(),
                             std::istreambuf_iterator<char>(b), std::istreambuf_iterator<char>());
    };
}

// The paths where `index` differs from the tree of `commit`. The index's own
// tree cache names its tree at once when the last run wrote it from that
// tree (the usual case); trees the cache lacks are written to the object
// database, where they do no harm. Else a diff says which paths differ.
std::vector<std::string> pathsStagedAgainst(git_repository* repo, const git_commit* commit, git_index* index)
{
    git_oid cached;
    if (git_index_write_tree(&cached, index) == 0 && git_oid_equal(&cached, git_commit_tree_id(commit)))
        return {};
    const auto tree = gitOwn<Tree>(git_commit_tree, commit);
    const auto diff = gitOwn<Diff>(git_diff_tree_to_index, repo, tree.get(), index, nullptr);
    return pathsIn(diff.get());
}


struct FileCount {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

// The files below `folder` and the space they take, links not followed.
FileCount countFiles(const fs::path& folder)
{
    FileCount count;
    try {
        for (const auto& [path, kind] : listFolder(folder)) {
            if (kind == EntryKind::Folder) {
                const FileCount below = countFiles(path);
                count.files += below.files;
                count.bytes += below.bytes;
            } else if (kind == EntryKind::File) {
                ++count.files;
                std::error_code sizeError;
                const std::uintmax_t size = fileSize(path, sizeError);
                count.bytes += sizeError ? 0 : (size + 4095) / 4096 * 4096;
            }
        }
    } catch (const fs::filesystem_error&) {
        // What cannot be listed is not counted.
    }
    return count;
}

// Runs a step that sets the player's files aside or writes the pack's. On a
// failure the run's progress ends and the player is told: a backup that
// failed restarts the updater, anything else is `failed`. false then.
template <class F>
bool runStep(ProgressReport& progress, const char* failed, F&& step)
{
    try {
        step();
        return true;
    } catch (const NotEnoughSpace& e) {
        progress.end();
        showError(spaceMessage("插件", e.needed));
    } catch (const BackupFailed&) {
        progress.end();
        restartAfter("备份玩家文件失败，更新器将重启！");
    } catch (const std::exception&) {
        progress.end();
        showError(failed);
    }
    return false;
}

void firstInstall(const RunSnapshot& run, const std::string& cache, const std::string& repoDir, Backup& backup)
{
    ProgressReport progress(GameButton::Addon);
    Repository clone;
    try {
        clone = clonePack(cloneAddress(run.host, "classic"), cache, &progress);
    } catch (const NotEnoughSpace& e) {
        progress.end();
        showError(spaceMessage("插件", e.needed));
        return;
    }
    if (!clone) {
        progress.end();
        showError("插件下载失败，请换源或重试！");
        return;
    }
    const fs::path game = osPath(run.game);
    const auto dropClone = [&] {
        clone.reset();
        try {
            forceRemove(osPath(cache));
        } catch (const std::exception&) {
        }
    };

    // A pack without master cannot be installed: nothing reaches the game
    // folder, and the clone goes so the next run starts afresh.
    if (!resolvesMaster(clone.get())) {
        dropClone();
        progress.end();
        showError("插件下载失败，请换源或重试！");
        return;
    }
    // The copy-over writes the whole clone again: room for it is checked
    // before anything of the player's moves. The clone goes, freeing its space.
    const FileCount total = countFiles(osPath(cache));
    try {
        requireSpace(game, total.bytes);
    } catch (const NotEnoughSpace& e) {
        dropClone();
        progress.end();
        showError(spaceMessage("插件", e.needed));
        return;
    }
    // Whatever of the player's the copy would overwrite is set aside first.
    const bool setAsideDone = runStep(progress, "插件下载失败，请换源或重试！", [&] {
        const auto target = gitOwn<Index>(git_repository_index, clone.get());
        setAside(backup, game, nullptr, target.get(), keptInFightBak(game));
    });
    if (!setAsideDone)
        return;
    clone.reset();

    try {
        std::uint64_t copied = 0;
        copyClone(osPath(cache), game, [&] { progress.copying(++copied, total.files); });
    } catch (const fs::filesystem_error& e) {
        progress.end();
        // A repository cut short would open and then fail every update: it
        // goes. A complete one stays, and the next update fills in the rest.
        const fs::path repository = osPath(repoDir);
        bool whole = !within(e.path1(), repository) && (e.path2().empty() || !within(e.path2(), repository))
                     && !within(e.path1(), osPath(cache + "/.git"));
        if (whole) {
            const Repository copied = existsAt(repoDir) ? openRepository(repoDir) : nullptr;
            whole = resolvesMaster(copied.get());
        }
        if (!whole) {
            try {
                forceRemove(repository);
            } catch (const std::exception&) {
            }
        }
        restartAfter("拷贝插件失败，更新器将重启！");
    } catch (const std::exception&) {
        progress.end();
        restartAfter("拷贝插件失败，更新器将重启！");
    }
    if (!existsAt(repoDir))
        return;
    if (!platform().runCommandHidden(hideCommand(repoDir)))
        diagnostic("git文件夹设置隐藏失败！");

    const Repository repo = openRepository(repoDir);
    if (!repo) {
        progress.end();
        removeOrRestart(osPath(repoDir), "清理错误缓存失败，更新器将重启！");
        return;
    }
    const bool installed = runStep(progress, "插件下载失败，请换源或重试！", [&] {
        adoptCopies(repo.get());
        setAsideAndReset(backup, repo.get(), game);
    });
    if (!installed)
        return;
    progress.end();
    showSuccess("插件下载完毕！");
}

void update(const std::string& game, const std::string& repoDir, Backup& backup)
{
    GameRepository found = openGameRepository(repoDir);
    if (!found.packs) {
        if (found.repo) {
            // The player's own repository: neither reset nor pulled.
            showError("插件更新失败，请换源或重试！");
            return;
        }
        // One that does not open is the player's too: it goes into the backup.
        try {
            backup.moveIn(osPath(game), osPath(repoDir));
        } catch (const std::exception&) {
            restartAfter("清理历史缓存失败，更新器将重启！");
        }
        return;
    }
    // The pack's own, broken by a run that ended early: installed afresh next time.
    if (!found.intact) {
        found.repo.reset();
        removeOrRestart(osPath(repoDir), "清理历史缓存失败，更新器将重启！");
        return;
    }
    const Repository repo = std::move(found.repo);
    removeUnfinishedTransfer(repoDir);
    ProgressReport progress(GameButton::Addon);
    const fs::path workdir = osPath(game);
    const bool updated = runStep(progress, "插件更新失败，请换源或重试！", [&] {
        setAsideAndReset(backup, repo.get(), workdir);
        pull(
            repo.get(), "origin", "master",
            [&](git_index* target) {
                const auto tracked = gitOwn<Index>(git_repository_index, repo.get());
                // The reset just made every tracked file whole.
                setAside(backup, workdir, tracked.get(), target, keptInFightBak(workdir), Rewrites::Changed);
            },
            &progress, WorkTree::Whole);
    });
    if (!updated)
        return;
    progress.end();
    showSuccess("插件更新完毕！");
}

// The player's own DCT/DEX font, kept in Fight.bak, goes back over the pack's.
void restoreFightFont(const std::string& game)
{
    const std::string backup = game + "/Fonts/Fight.bak";
    const std::string font = game + "/Fonts/Fight.ttf";
    if (!existsAt(backup))
        return;
    if (existsAt(font) && !fontWrite([&] { forceRemove(osPath(font)); }))
        restartAfter("清理内置字体失败，更新器将重启！");
    if (!fontWrite([&] { copyFile(osPath(backup), osPath(font)); }))
        restartAfter("拷贝内置字体失败，更新器将重启！");
}

} // namespace

// The reset writes only the paths that may differ from the commit (where the
// index differs from it, or a file from the index); untracked files stay.
// libgit2's own hard reset walks every folder of the game to find the same.
void setAsideAndReset(Backup& backup, git_repository* repo, const fs::path& game)
{
    git_oid id;
    gitCheck(git_reference_name_to_id(&id, repo, "refs/remotes/origin/master"));
    checkWorkdirRoom(repo, id);
    const auto commit = gitOwn<Commit>(git_commit_lookup, repo, &id);
    const auto tracked = gitOwn<Index>(git_repository_index, repo);
    std::vector<std::string> paths = pathsStagedAgainst(repo, commit.get(), tracked.get());

    // What the set-aside need not look at again: tracked files that are the
    // index's own. It moves nothing of theirs, so the list stays true after it.
    const fs::path indexFile = fromGitPath(git_repository_path(repo)) / "index";
    const std::vector<std::string> mayDiffer = pathsThatMayDiffer(game, tracked.get(), indexFile);
    const std::unordered_set<std::string_view> differ(mayDiffer.begin(), mayDiffer.end());
    const KnownWhole whole = [&differ](std::string_view rel) { return differ.count(rel) == 0; };
    // What a checkout that the process ended under left is the pack's, whole
    // or cut: the player's files were out of its way before it began.
    const std::vector<std::string> unfinished = pathsOfUnfinishedCheckout(repo);
    const std::unordered_set<std::string> left(unfinished.begin(), unfinished.end());
    const auto fightBak = keptInFightBak(game);
    const auto spare = [&](const fs::path& p) {
        return fightBak(p)
               || (!left.empty() && entryKind(p) == EntryKind::File
                   && left.count(folded(p.lexically_relative(game).generic_string())) != 0);
    };
    if (paths.empty()) {
        // The index holds the commit's tree: it stands for the target too.
        setAside(backup, game, tracked.get(), tracked.get(), spare, Rewrites::AllTracked, whole);
    } else {
        const Index target = indexOfTree(repo, id);
        setAside(backup, game, tracked.get(), target.get(), spare, Rewrites::AllTracked, whole);
    }
    const bool indexIsTheCommits = paths.empty();
    paths.insert(paths.end(), mayDiffer.begin(), mayDiffer.end());
    // Noted only where a file will be written: most updates write none here.
    std::optional<CheckoutUnderWay> underWay;
    if (!paths.empty())
        underWay.emplace(repo, id);
    checkoutPaths(repo, commit.get(), GIT_CHECKOUT_FORCE, std::move(paths));
    // The branch and the index follow (the index keeps what it knows of the
    // files it holds), unless both are there already.
    git_oid head;
    if (!(indexIsTheCommits && git_repository_state(repo) == GIT_REPOSITORY_STATE_NONE
          && git_reference_name_to_id(&head, repo, "HEAD") == 0 && git_oid_equal(&head, &id)))
        gitCheck(git_reset(repo, reinterpret_cast<git_object*>(commit.get()), GIT_RESET_MIXED, nullptr));
    if (underWay)
        underWay->done();
}

void thread_updateAddon() { startRun(Job::Addon, GameButton::Addon, "插件正在更新，请稍候！", updateAddon); }

void updateAddon(const RunSnapshot& run)
{
    if (run.game.empty())
        return;
    gitInit();
    const std::string cache = run.game + "/tarnwick/Addon/" + run.mirror;
    const std::string repoDir = run.game + "/.git";

    bool laidOut = true;
    try {
        checkPath(run.game);
    } catch (const std::exception&) {
        showError("创建插件文件夹失败，请检查游戏目录！");
        laidOut = false;
    }
    if (laidOut) {
        if (existsAt(cache) && !existsAt(repoDir))
            removeOrRestart(osPath(cache), "清理历史缓存失败，更新器将重启！");
        Backup backup(osPath(backupFolder()));
        // Where the player's files went is said at the end of the run, or
        // before a restart if one comes first.
        RestartNotice notice;
        backup.onChange([&notice](const Backup& made) {
            if (!made.used()) {
                notice.disarm();
                return;
            }
            notice.arm(backupNotice(BackupKind::Moved, made.name()),
                       [folder = made.folder()] { markBackupShown(folder); });
        });
        if (!existsAt(repoDir))
            firstInstall(run, cache, repoDir, backup);
        else
            update(run.game, repoDir, backup);
        // After the run's own box: where the player's files went.
        if (backup.used()) {
            notice.tell();
            try {
                pruneBackups(osPath(backupFolder()), backup.name());
            } catch (const std::exception&) {
                diagnostic("清理旧备份失败！");
            }
        }
    }
    restoreFightFont(run.game);
    toolkit().setButtonEnabled(GameButton::Addon, true);
}

namespace {

// A game folder ".git" that does not open and is not the pack's: the
// player's, taken out of the game folder into a dated backup, and said so.
void setAsideUnopened(const std::string& repoDir)
{
    Backup backup(osPath(backupFolder()));
    bool moved = true;
    try {
        backup.moveIn(osPath(gamepath), osPath(repoDir));
    } catch (const std::exception&) {
        moved = false;
    }
    // Told before a restart, which a failed move brings.
    tellBackup(backup);
    if (!moved)
        restartAfter("清理插件缓存失败，更新器将重启！");
}

} // namespace

void checkUpdate()
{
    const std::string repoDir = gamepath + "/.git";
    if (gamepath.empty() || !existsAt(repoDir))
        return;
    if (jobRunning(Job::Addon)) {
        showNotice("插件正在更新，请稍候！");
        return;
    }
    GameRepository found = openGameRepository(repoDir);
    if (!found.repo && !found.packs) {
        setAsideUnopened(repoDir);
        return;
    }
    // The pack's own that does not open or is broken goes; the player's own
    // repository is fetched as it is, or passed over without an origin.
    if (found.packs && !found.intact) {
        found.repo.reset();
        removeOrRestart(osPath(repoDir), "清理插件缓存失败，更新器将重启！");
        return;
    }
    Repository repo = std::move(found.repo);
    if (found.packs)
        removeUnfinishedTransfer(repoDir);

    git_merge_analysis_t analysis = GIT_MERGE_ANALYSIS_NONE;
    try {
        decltype(fetchAndAnalyse(repo.get())) fetched;
        toolkit().runAside([&] { fetched = fetchAndAnalyse(repo.get()); });
        if (!fetched)
            return;
        analysis = fetched->analysis;
    } catch (const std::exception&) {
        showError("检查插件更新失败，请换源或重试！");
        return;
    }
    repo.reset();

    if (analysis & GIT_MERGE_ANALYSIS_UP_TO_DATE)
        showNotice("插件包已是最新版本！");
    else if (ask(Question::OkCancel, "发现新版本插件，是否更新？", BoxParent::MainWindow) == Answer::Ok)
        thread_updateAddon();
}

} // namespace tarnwick
