#include "fonts/font_update.h"

#include "app/globals.h"
#include "app/jobs.h"
#include "app/progress.h"
#include "app/restart.h"
#include "app/startup.h"
#include "app/toolkit.h"
#include "diag/log.h"
#include "fs/filetree.h"
#include "fs/write_file.h"
#include "platform/native_fs.h"
#include "platform/platform.h"
#include "sync/git_handles.h"
#include "sync/intact_repo.h"
#include "sync/pack_size.h"
#include "sync/pull.h"
#include "sync/run_start.h"
#include "text/fold.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

void download(const RunSnapshot& run, const std::string& cache)
{
    ProgressReport progress(GameButton::Font);
    bool cloneFailed = true;
    try {
        cloneFailed = !clonePack(cloneAddress(run.host, "fonts"), cache, &progress);
    } catch (const NotEnoughSpace& e) {
        progress.end();
        showError(spaceMessage("字体", e.needed));
        return;
    }
    progress.end();
    if (cloneFailed) {
        showError("字体下载失败，请换源或重试！");
        return;
    }
    showSuccess("字体下载完毕！");
}

// The cache is pulled as it stands; unlike the addon pack it is not reset first.
void update(const std::string& cache, const std::string& repoDir)
{
    bool pulled = true;
    {
        Repository repo = openRepository(repoDir);
        // A font the process ended under while libgit2 wrote it is given back
        // whole before anything reads it: the pull would refuse it as a
        // change, and the distribution would copy it over the game's fonts.
        if (repo) {
            try {
                restoreCutFiles(repo.get(), "Fonts/");
            } catch (const std::exception&) {
                repo.reset();
            }
        }
        if (!repo) {
            // The whole cache goes: a clone into what its repository left
            // behind would fail on every later run.
            try {
                forceRemove(osPath(cache));
            } catch (const std::exception&) {
                restartAfter("清理字体缓存失败，更新器将重启！");
                return;
            }
            showError("字体更新失败，请重试！");
            return;
        }
        ProgressReport progress(GameButton::Font);
        try {
            pull(repo.get(), "origin", "master", {}, &progress);
        } catch (const NotEnoughSpace& e) {
            progress.end();
            showError(spaceMessage("字体", e.needed));
            return;
        } catch (const std::exception&) {
            pulled = false;
        }
    }
    if (pulled)
        showSuccess("字体更新完毕！");
    else
        showError("字体更新失败，请换源或重试！");
}

// The space the distribution adds to the game's Fonts folder: each file of
// the pack's and the master font at each of its names, beyond what the file
// it replaces held, and the copies under way beside their old files: one
// file, or the master font's copies made ahead of their turn.
std::uint64_t distributionNeeds(const std::string& game, const std::string& cache)
{
    const auto size = [](const fs::path& p) -> std::uint64_t {
        std::error_code ec;
        const std::uintmax_t n = isPlainFile(p) ? fileSize(p, ec) : 0;
        return ec ? 0 : (n + 4095) / 4096 * 4096;
    };
    const fs::path from = osPath(cache + "/Fonts");
    const fs::path to = osPath(game + "/Fonts");
    std::uint64_t needed = 0;
    std::uint64_t largest = 0;
    // Every file below `from`, links not followed; what cannot be listed is not counted.
    const std::function<void(const fs::path&)> walk = [&](const fs::path& folder) {
        std::vector<ListedEntry> entries;
        try {
            entries = listFolder(folder);
        } catch (const fs::filesystem_error&) {
        }
        for (const auto& [path, kind] : entries) {
            if (kind == EntryKind::Folder) {
                walk(path);
                continue;
            }
            const std::uint64_t bytes = size(path);
            needed += bytes - std::min(bytes, size(to / path.lexically_relative(from)));
            largest = std::max(largest, bytes);
        }
    };
    walk(from);
    const std::uint64_t master = size(from / "ARKai_T.ttf");
    for (const std::string& name : mainfontslist)
        needed += master - std::min(master, size(to / name));
    return needed + std::max<std::uint64_t>(largest, master * fileWorkThreads());
}

// The pack's Fonts folder copied over the game's, but for the files that the
// master font replaces next: copied, they would only be overwritten, and a
// copy over a read-only game font of that name is refused, which ended every
// run in a restart.
void copyPackFonts(const fs::path& from, const fs::path& to)
{
    for (const ListedEntry& entry : listFolder(from)) {
        const std::string name = folded(gitPath(entry.path.filename()));
        if (entry.kind == EntryKind::File
            && std::any_of(mainfontslist.begin(), mainfontslist.end(),
                           [&](const std::string& replaced) { return folded(replaced) == name; }))
            continue;
        moveEntry(entry, to);
    }
}

// The master font over every game font name, in the list's order. A game
// font is removed only while the master font is there to replace it, and the
// first failure leaves every later name as it was. On a few threads (Linux)
// the master's bytes are copied ahead into the next names' part files; the
// Fonts folder is held while the names are written and released before any
// box. When the restart returns, the run goes on with the step after the
// failed one.
void replaceGameFonts(const std::string& fonts, const std::string& master)
{
    std::size_t from = 0;      // the first name not yet done
    bool removalTried = false; // whether its removal was tried already
    while (from < mainfontslist.size()) {
        std::vector<fs::path> names;
        for (std::size_t i = from; i < mainfontslist.size(); ++i)
            names.push_back(osPath(fonts + "/" + mainfontslist[i]));
        std::optional<CopyOverEachStop> stop;
        {
            const std::lock_guard hold(fontFilesMutex());
            stop = copyOverEach(osPath(master), names, [&](std::size_t i) {
                if (!(i == 0 && removalTried) && existsAt(fonts + "/" + mainfontslist[from + i]) && existsAt(master))
                    forceRemove(names[i]);
            }, fileWorkThreads());
        }
        if (!stop)
            return;
        try {
            std::rethrow_exception(stop->failure);
        } catch (const std::exception&) {
            logLine("font file write failed: " + failureInFlight());
        }
        restartAfter(stop->inBefore ? "清理字体失败，更新器将重启！" : "拷贝字体失败，更新器将重启！");
        from += stop->index + (stop->inBefore ? 0 : 1);
        removalTried = stop->inBefore;
    }
}

// Copies the pack's fonts into the game and the master font over every name.
// Each step holds the Fonts folder on its own (the master font's copies over
// the names are one), and every box comes after the hold is released; a
// failed step goes on with the next when the restart returns.
// Removes the part files of the names the distribution writes (the master
// font, the names it replaces, the pack's fonts) that a distribution the
// process ended under left. Only those: an addon run may be writing the
// game's DCT/DEX font through its own part file in the same folder now.
void removeDistributionLeftovers(const std::string& game, const std::string& cache)
{
    const std::string fonts = game + "/Fonts/";
    std::vector<fs::path> names{osPath(fonts + "ARKai_T.ttf")};
    for (const std::string& name : mainfontslist)
        names.push_back(osPath(fonts + name));
    try {
        for (const ListedEntry& entry : listFolder(osPath(cache + "/Fonts"))) {
            if (entry.kind == EntryKind::File)
                names.push_back(osPath(fonts) / entry.path.filename());
        }
    } catch (const fs::filesystem_error&) {
        // No cache to list: its fonts leave no part of their own.
    }
    for (const fs::path& name : names) {
        const fs::path part = partFile(name);
        if (entryKind(part) != EntryKind::File)
            continue;
        try {
            forceRemove(part);
            logLine("removed what a distribution that ended early left: " + gitPath(part));
        } catch (const std::exception&) {
        }
    }
}

void distribute(const std::string& game, const std::string& cache)
{
    const std::string fonts = game + "/Fonts";
    const std::string master = fonts + "/ARKai_T.ttf";

    // A full disk found halfway would leave some fonts replaced and others not.
    try {
        requireSpace(osPath(fonts), distributionNeeds(game, cache));
    } catch (const NotEnoughSpace& e) {
        showError(spaceMessage("字体", e.needed));
        return;
    }

    if (!fontWrite([&] { forceRemove(osPath(master)); }))
        restartAfter("清理主字体失败，更新器将重启！");
    if (!fontWrite([&] { copyPackFonts(osPath(cache + "/Fonts"), osPath(fonts)); }))
        restartAfter("拷贝主字体失败，更新器将重启！");

    replaceGameFonts(fonts, master);
}

} // namespace

void fontLeft() { thread_updateFonts(); }

void thread_updateFonts() { startRun(Job::Fonts, GameButton::Font, "字体正在更新，请稍候！", updateFonts); }

void updateFonts(const RunSnapshot& run)
{
    if (run.game.empty())
        return;
    gitInit();
    try {
        checkPath(run.game);
    } catch (const std::exception&) {
        showError("创建字体文件夹失败，请检查游戏目录！");
        toolkit().setButtonEnabled(GameButton::Font, true);
        return;
    }
    const std::string cache = run.game + "/tarnwick/Fonts/" + run.mirror;
    const std::string repoDir = cache + "/.git";

    // Without the game's master font the cache is not trusted: fetch it afresh.
    if (existsAt(cache) && !existsAt(run.game + "/Fonts/ARKai_T.ttf"))
        removeOrRestart(osPath(cache), "清理字体缓存失败，更新器将重启！");

    // A cache folder without its repository cannot be cloned into: it goes whole.
    if (!existsAt(repoDir) && existsAt(cache))
        removeOrRestart(osPath(cache), "清理字体缓存失败，更新器将重启！");

    if (!existsAt(repoDir)) {
        download(run, cache);
    } else {
        removeUnfinishedTransfer(repoDir);
        update(cache, repoDir);
    }

    // Whatever the network gave, the cache's fonts go out again; the part
    // files a distribution the process ended under left beside them go.
    removeDistributionLeftovers(run.game, cache);
    if (existsAt(cache + "/Fonts/ARKai_T.ttf"))
        distribute(run.game, cache);

    toolkit().setButtonEnabled(GameButton::Font, true);
}

} // namespace tarnwick
