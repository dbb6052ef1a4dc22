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
#include "sync/untracked.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#ifdef _WIN32
#include <direct.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

// Moves the checked-out branch, the index and every tracked file to the commit
// the last fetch left in refs/remotes/origin/master; untracked files stay.
void resetToFetched(git_repository* repo)
{
    git_oid id;
    gitCheck(git_reference_name_to_id(&id, repo, "refs/remotes/origin/master"));
    const auto commit = gitOwn<Commit>(git_commit_lookup, repo, &id);
    gitCheck(git_reset(repo, reinterpret_cast<git_object*>(commit.get()), GIT_RESET_HARD, nullptr));
}

// Fills `entry` with the stat data libgit2 itself would record for the file
// at `file`, when that is a regular file of the entry's size and kind; false
// otherwise (the entry is then left for libgit2 to compare by content).
#ifndef _WIN32
bool statLikeLibgit2(const std::string& file, git_index_entry& entry)
{
    struct stat st {};
    const bool executable = entry.mode == GIT_FILEMODE_BLOB_EXECUTABLE;
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)
        || static_cast<std::uint64_t>(st.st_size) != entry.file_size
        || ((st.st_mode & S_IXUSR) != 0) != executable)
        return false;
    entry.ctime.seconds = static_cast<std::int32_t>(st.st_ctim.tv_sec);
    entry.ctime.nanoseconds = static_cast<std::uint32_t>(st.st_ctim.tv_nsec);
    entry.mtime.seconds = static_cast<std::int32_t>(st.st_mtim.tv_sec);
    entry.mtime.nanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
    entry.dev = static_cast<std::uint32_t>(st.st_dev);
    entry.ino = static_cast<std::uint32_t>(st.st_ino);
    entry.uid = static_cast<std::uint32_t>(st.st_uid);
    entry.gid = static_cast<std::uint32_t>(st.st_gid);
    return true;
}
#else
// libgit2 on Windows takes the times from the file's attribute data (100 ns
// steps since 1601), has no inode, owner or group, and trusts no file mode.
git_index_time indexTime(const FILETIME& time)
{
    const std::int64_t since1970 =
        ((static_cast<std::int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime) - 116444736000000000LL;
    return {static_cast<std::int32_t>(since1970 / 10000000),
            static_cast<std::uint32_t>((since1970 % 10000000) * 100)};
}

bool statLikeLibgit2(const std::string& file, git_index_entry& entry)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(fromGitPath(file).c_str(), GetFileExInfoStandard, &data)
        || (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0
        || ((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow) != entry.file_size)
        return false;
    entry.ctime = indexTime(data.ftCreationTime);
    entry.mtime = indexTime(data.ftLastWriteTime);
    entry.dev = static_cast<std::uint32_t>(_getdrive() - 1);
    entry.ino = 0;
    entry.uid = 0;
    entry.gid = 0;
    return true;
}
#endif

} // namespace

void adoptCopies(git_repository* repo)
{
    const auto index = gitOwn<Index>(git_repository_index, repo);
    const std::string workdir = git_repository_workdir(repo);
    const std::size_t count = git_index_entrycount(index.get());
    bool changed = false;
    for (std::size_t i = 0; i < count; ++i) {
        const git_index_entry* entry = git_index_get_byindex(index.get(), i);
        if (entry == nullptr || git_index_entry_stage(entry) != 0
            || (entry->mode != GIT_FILEMODE_BLOB && entry->mode != GIT_FILEMODE_BLOB_EXECUTABLE))
            continue;
        git_index_entry adopted = *entry;
        if (!statLikeLibgit2(workdir + entry->path, adopted))
            continue;
        gitCheck(git_index_add(index.get(), &adopted));
        changed = true;
    }
    if (changed)
        gitCheck(git_index_write(index.get()));
}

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
            || fs::file_size(p, ec) != fs::file_size(backup, ec))
            return false;
        std::ifstream a(p, std::ios::binary), b(backup, std::ios::binary);
        return a && b
               && std::equal(std::istreambuf_iterator<char>(a), std::istreambuf_iterator<char>(),
                             std::istreambuf_iterator<char>(b), std::istreambuf_iterator<char>());
    };
}

// Measures the fetched commit against the bounds and the free space, then
// sets aside what a hard reset to it would overwrite of the player's
// untracked files; the reset follows at once.
void setAsideBeforeReset(Backup& backup, git_repository* repo, const fs::path& game)
{
    try {
        git_oid id;
        gitCheck(git_reference_name_to_id(&id, repo, "refs/remotes/origin/master"));
        checkWorkdirRoom(repo, id);
        const auto tracked = gitOwn<Index>(git_repository_index, repo);
        const Index target = indexOfTree(repo, id);
        setAside(backup, game, tracked.get(), target.get(), keptInFightBak(game));
    } catch (const GitError&) {
        // Nothing to reset to: the reset itself fails and says so.
    }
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
                const std::uintmax_t size = fs::file_size(path, sizeError);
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
        setAsideBeforeReset(backup, repo.get(), game);
        resetToFetched(repo.get());
    });
    if (!installed)
        return;
    progress.end();
    showSuccess("插件下载完毕！");
}

void update(const std::string& game, const std::string& repoDir, Backup& backup)
{
    const Repository repo = openIntactRepository(repoDir);
    if (!repo) {
        removeOrRestart(osPath(repoDir), "清理历史缓存失败，更新器将重启！");
        return;
    }
    ProgressReport progress(GameButton::Addon);
    const fs::path workdir = osPath(game);
    const bool updated = runStep(progress, "插件更新失败，请换源或重试！", [&] {
        setAsideBeforeReset(backup, repo.get(), workdir);
        resetToFetched(repo.get());
        pull(
            repo.get(), "origin", "master",
            [&](git_index* target) {
                const auto tracked = gitOwn<Index>(git_repository_index, repo.get());
                // The reset just made every tracked file whole.
                setAside(backup, workdir, tracked.get(), target, keptInFightBak(workdir), Rewrites::Changed);
            },
            &progress);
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

std::string backupFolder() { return datafolder + "/backup"; }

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
        const std::string shownFolder = backupFolder() + "/";
        backup.onChange([&notice, shownFolder](const Backup& made) {
            if (!made.used()) {
                notice.disarm();
                return;
            }
            notice.arm("你的部分文件与插件包冲突，已移入备份文件夹：\n" + shownFolder + made.name(),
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

void checkUpdate()
{
    const std::string repoDir = gamepath + "/.git";
    if (gamepath.empty() || !existsAt(repoDir))
        return;
    if (jobRunning(Job::Addon)) {
        showNotice("插件正在更新，请稍候！");
        return;
    }
    Repository repo = openIntactRepository(repoDir);
    if (!repo) {
        removeOrRestart(osPath(repoDir), "清理插件缓存失败，更新器将重启！");
        return;
    }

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
