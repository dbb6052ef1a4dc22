#include "tools/cleanup.h"

#include "app/backups.h"
#include "app/diagnostic.h"
#include "app/globals.h"
#include "app/settings_file.h"
#include "app/jobs.h"
#include "app/restart.h"
#include "app/toolkit.h"
#include "fs/backup.h"
#include "fs/filetree.h"
#include "fs/write_file.h"
#include "platform/native_fs.h"
#include "platform/platform.h"
#include "sync/addon.h"
#include "sync/git_handles.h"
#include "sync/intact_repo.h"
#include "sync/pull.h"
#include "text/fold.h"
#include "text/split.h"

#include <exception>
#include <filesystem>
#include <map>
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
    std::map<std::string, git_oid> tracked; // folded, "/"-separated below the game folder
    std::vector<git_oid> copied;
    // Named by the record of an earlier cleanup that ended early: such a path
    // is the pack's only while it holds the content the pack gave it.
    std::map<std::string, git_oid> recorded;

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
            tracked.emplace(std::move(name), e->id);
        }
    }

    bool holds(const fs::path& file, const std::string& rel) const
    {
        const std::string name = folded(rel);
        if (tracked.count(name) != 0)
            return true;
        const auto was = recorded.find(name);
        if (was == recorded.end() && copied.empty())
            return false;
        git_oid id;
        const std::string path = gitPath(file);
        if (git_odb_hashfile(&id, path.c_str(), GIT_OBJECT_BLOB) != 0)
            return false;
        if (was != recorded.end() && git_oid_equal(&id, &was->second))
            return true;
        for (const git_oid& master : copied) {
            if (git_oid_equal(&id, &master))
                return true;
        }
        return false;
    }
};

// The record a cleanup keeps in the data folder while it removes: the game
// folder on its first line, then "T <blob> <path>" for each file of a pack and
// "M <blob>" for each master font.
std::string packRecord() { return datafolder + "/cleanup-packs.txt"; }

std::string hex(const git_oid& id)
{
    char text[GIT_OID_HEXSZ + 1];
    git_oid_tostr(text, sizeof text, &id);
    return text;
}

void writeRecord(const std::string& game, const PackFiles& pack)
{
    std::string text = game + "\n";
    for (const auto* paths : {&pack.recorded, &pack.tracked}) {
        for (const auto& [path, id] : *paths)
            text += "T " + hex(id) + " " + path + "\n";
    }
    for (const git_oid& id : pack.copied)
        text += "M " + hex(id) + "\n";
    writeWholeFile(osPath(packRecord()), text);
}

// What the record of a cleanup of `game` that ended early names.
void readRecord(const std::string& game, PackFiles& pack)
{
    std::string bytes;
    try {
        if (!existsAt(packRecord()))
            return;
        bytes = readBytes(packRecord());
    } catch (const std::exception&) {
        return;
    }
    const std::vector<std::string_view> lines = splitLines(bytes);
    if (lines.empty() || lines.front() != game)
        return;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        git_oid id;
        if (line.size() < 2 + GIT_OID_HEXSZ || line[1] != ' '
            || git_oid_fromstrn(&id, line.data() + 2, GIT_OID_HEXSZ) < 0)
            continue;
        if (line[0] == 'M')
            pack.copied.push_back(id);
        else if (line[0] == 'T' && line.size() > 3 + GIT_OID_HEXSZ)
            pack.recorded.emplace(std::string(line.substr(3 + GIT_OID_HEXSZ)), id);
    }
}

// `packRepository`: whether the game folder's ".git" is the addon pack's; a
// repository the player keeps there names no pack file.
PackFiles packFiles(const std::string& game, bool packRepository)
{
    gitInit();
    PackFiles pack;
    readRecord(game, pack);
    if (packRepository)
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
        else if (!(kind == EntryKind::File && isPartFileName(gitPath(path.filename())))
                 && !pack.holds(path, path.lexically_relative(game).generic_string()))
            found.push_back(path);
    }
}

// Copies into a dated backup what the cleanup is about to remove of the
// player's: on Yes the addon settings, their own addons and fonts, and a
// repository of their own in the game folder. Throws when any of it cannot
// be copied. Returns what the cleanup knows of the packs' files.
PackFiles backUp(Backup& backup, const std::string& game, bool settings)
{
    const fs::path base = osPath(game);
    std::vector<fs::path> keep;
    if (settings && accountWalkable(game))
        findSavedVariables(osPath(game + "/WTF/Account"), keep);
    const bool packRepository = isPackRepository(game + "/.git", "classic");
    if (!packRepository && existsAt(game + "/.git"))
        keep.push_back(osPath(game + "/.git"));
    PackFiles pack = packFiles(game, packRepository);
    for (const char* part : {"/Interface", "/Fonts"}) {
        const fs::path folder = osPath(game + part);
        if (entryKind(folder) == EntryKind::Folder)
            findOwnFiles(base, folder, pack, keep);
    }
    for (const fs::path& p : keep)
        backup.copyIn(base, p);
    return pack;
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
    Backup backup(osPath(backupFolder()), BackupKind::Copied);
    PackFiles pack;
    try {
        pack = backUp(backup, game, answer == Answer::Yes);
    } catch (const std::exception&) {
        // A part copy beside whole originals only misleads.
        backup.discard();
        showError("备份插件配置和自有文件失败，未清理任何文件！");
        return;
    }
    // Said before the removal, which a restart may end.
    tellBackup(backup);
    // Kept until everything is gone: a cleanup that ends before knows the
    // packs' files by it once their repositories are gone.
    try {
        writeRecord(game, pack);
    } catch (const std::exception&) {
        diagnostic("记录插件包文件失败！");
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
    bool allGone = true;
    for (const auto& [part, message] : parts) {
        const fs::path p = osPath(game + part);
        if (existsAt(p))
            removeOrRestart(p, message);
        allGone = allGone && !existsAt(p);
    }
    if (allGone) {
        try {
            forceRemove(osPath(packRecord()));
        } catch (const std::exception&) {
            diagnostic("清理插件包记录失败！");
        }
    }

}

} // namespace tarnwick
