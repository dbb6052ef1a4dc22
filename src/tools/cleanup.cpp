#include "tools/cleanup.h"

#include "app/globals.h"
#include "app/jobs.h"
#include "app/restart.h"
#include "app/toolkit.h"
#include "fs/backup.h"
#include "fs/filetree.h"
#include "platform/native_fs.h"
#include "platform/platform.h"
#include "sync/addon.h"
#include "sync/git_handles.h"
#include "sync/pull.h"
#include "text/fold.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

// Whether "/WTF/Account" is a folder reached through no link.
bool accountWalkable(const std::string& game);

// The subfolders of `folder`, listed before it may be removed, as a walk from
// the top down lists them; links are never entered. nullopt when the folder
// cannot be listed: the walk passes it over.
std::optional<std::vector<fs::path>> subfolders(const fs::path& folder)
{
    std::vector<fs::path> found;
    try {
        for (const auto& [path, kind] : listFolder(folder)) {
            if (kind == EntryKind::Folder)
                found.push_back(path);
        }
    } catch (const fs::filesystem_error&) {
        return std::nullopt;
    }
    return found;
}

void walkSavedVariables(const fs::path& folder)
{
    const auto below = subfolders(folder);
    if (!below)
        return;
    if (isSavedVariables(folder.filename().string()))
        removeOrRestart(folder, "清理插件配置失败，更新器将重启！");
    for (const fs::path& sub : *below) {
        // Gone with a removed match above it.
        if (entryKind(sub) == EntryKind::Folder)
            walkSavedVariables(sub);
    }
}

void cleanSavedVariables(const std::string& game)
{
    // Never through a link: the settings it leads to are not this game's.
    if (!accountWalkable(game))
        return;
    const fs::path account = osPath(game + "/WTF/Account");
    try {
        walkSavedVariables(account);
    } catch (const fs::filesystem_error&) {
        restartAfter("清理插件配置失败，更新器将重启！");
    }
}

// Every settings folder the walk would remove, outermost only.
void findSavedVariables(const fs::path& folder, std::vector<fs::path>& found)
{
    const auto below = subfolders(folder);
    if (!below)
        return;
    if (isSavedVariables(folder.filename().string())) {
        found.push_back(folder);
        return;
    }
    for (const fs::path& sub : *below)
        findSavedVariables(sub, found);
}

bool accountWalkable(const std::string& game)
{
    return !isLink(osPath(game + "/WTF")) && entryKind(osPath(game + "/WTF/Account")) == EntryKind::Folder;
}

// What the packs put below the game folder: the paths their repositories
// track, and the master font's content, which the font update copies over
// fifteen names.
struct PackFiles {
    std::set<std::string> paths; // folded, "/"-separated below the game folder
    std::vector<git_oid> copied;

    void addIndex(const std::string& gitFolder, const std::string& under)
    {
        const Repository repo = openRepository(gitFolder);
        Index index;
        if (!repo || git_repository_index(out(index), repo.get()) < 0)
            return;
        for (std::size_t i = 0; i < git_index_entrycount(index.get()); ++i) {
            const git_index_entry* e = git_index_get_byindex(index.get(), i);
            const std::string_view path = e->path;
            if (!path.starts_with(under))
                continue;
            std::string name = folded(path);
            if (name == folded("Fonts/ARKai_T.ttf"))
                copied.push_back(e->id);
            paths.insert(std::move(name));
        }
    }

    bool holds(const fs::path& file, const std::string& rel) const
    {
        if (paths.count(folded(rel)) != 0)
            return true;
        git_oid id;
        const std::string path = gitPath(file);
        if (copied.empty() || git_odb_hashfile(&id, path.c_str(), GIT_OBJECT_BLOB) != 0)
            return false;
        for (const git_oid& master : copied) {
            if (git_oid_equal(&id, &master))
                return true;
        }
        return false;
    }
};

PackFiles packFiles(const std::string& game)
{
    gitInit();
    PackFiles pack;
    pack.addIndex(game + "/.git", "");
    const fs::path caches = osPath(game + "/tarnwick/Fonts");
    if (entryKind(caches) != EntryKind::Folder)
        return pack;
    for (const auto& [path, kind] : listFolder(caches)) {
        if (kind != EntryKind::Link)
            pack.addIndex(game + "/tarnwick/Fonts/" + gitPath(path.filename()) + "/.git", "Fonts/");
    }
    return pack;
}

// The player's own files below `folder`: what neither pack tracks. Links are
// kept as links, never followed.
void findOwnFiles(const fs::path& game, const fs::path& folder, const PackFiles& pack, std::vector<fs::path>& found)
{
    for (const auto& [path, kind] : listFolder(folder)) {
        if (kind == EntryKind::Folder)
            findOwnFiles(game, path, pack, found);
        else if (!pack.holds(path, path.lexically_relative(game).generic_string()))
            found.push_back(path);
    }
}

// Copies into a dated backup what the cleanup is about to remove of the
// player's. Throws when any of it cannot be copied.
void backUp(Backup& backup, const std::string& game, bool settings)
{
    const fs::path base = osPath(game);
    std::vector<fs::path> keep;
    if (settings && accountWalkable(game))
        findSavedVariables(osPath(game + "/WTF/Account"), keep);
    const PackFiles pack = packFiles(game);
    for (const char* part : {"/Interface", "/Fonts"}) {
        const fs::path folder = osPath(game + part);
        if (entryKind(folder) == EntryKind::Folder)
            findOwnFiles(base, folder, pack, keep);
    }
    for (const fs::path& p : keep)
        backup.copyIn(base, p);
}

} // namespace

bool isSavedVariables(const std::string& folder)
{
    const auto cut = folder.find_last_of("/\\");
    const std::string name = folder.substr(cut == std::string::npos ? 0 : cut + 1);
#ifdef _WIN32
    // The system's names ignore letter case: the game writes its settings into
    // a "savedvariables" folder as into "SavedVariables".
    return folded(name) == folded("SavedVariables");
#else
    return name == "SavedVariables";
#endif
}

void cleanData()
{
    if (gamepath.empty())
        return;
    // The workers write into these very folders; the cleanup waits its turn.
    if (jobRunning(Job::Addon) || jobRunning(Job::Fonts) || !beginJob(Job::Cleanup)) {
        showNotice("插件或字体正在更新，请稍后再清理！");
        return;
    }
    JobClaim claim(Job::Cleanup);
    const std::string game = takeSnapshot().game;

    const Answer answer =
        ask(Question::YesNoCancel, "是否同时清理插件配置(不含游戏设置)？", BoxParent::MainWindow);
    if (answer != Answer::Yes && answer != Answer::No)
        return;

    // Nothing is removed before the player's own files are safe.
    Backup backup(osPath(backupFolder()));
    try {
        backUp(backup, game, answer == Answer::Yes);
    } catch (const std::exception&) {
        // A part copy beside whole originals only misleads.
        backup.discard();
        showError("备份插件配置和自有文件失败，未清理任何文件！");
        return;
    }
    // Said before the removal, which a restart may end.
    if (backup.used()) {
        showNotice("插件配置和自有插件、字体已备份到：\n" + backupFolder() + "/" + backup.name());
        try {
            backup.markShown();
            pruneBackups(osPath(backupFolder()), backup.name());
        } catch (const std::exception&) {
        }
    }

    if (answer == Answer::Yes)
        cleanSavedVariables(game);

    const struct {
        const char* part;
        const char* message;
    } parts[] = {
        {"/.git", "清理插件缓存目录失败，更新器将重启！"},
        {"/tarnwick", "清理插件缓存目录失败，更新器将重启！"},
        {"/Interface", "清理插件目录失败，更新器将重启！"},
        {"/Fonts", "清理字体目录失败，更新器将重启！"},
    };
    for (const auto& [part, message] : parts) {
        const fs::path p = osPath(game + part);
        if (existsAt(p))
            removeOrRestart(p, message);
    }

}

} // namespace tarnwick
