#include "tools/cleanup.h"

#include "app/globals.h"
#include "app/jobs.h"
#include "app/restart.h"
#include "fs/filetree.h"
#include "platform/native_fs.h"
#include "platform/platform.h"
#include "ui/toolkit.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <vector>

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

// The subfolders of `folder`, listed before it may be removed, as a walk from
// the top down lists them; links are never entered. nullopt when the folder
// cannot be listed: the walk passes it over.
std::optional<std::vector<fs::path>> subfolders(const fs::path& folder)
{
    std::vector<fs::path> found;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (entryKind(it->path()) == EntryKind::Folder)
            found.push_back(it->path());
    }
    if (ec)
        return std::nullopt;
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
    const fs::path account = osPath(game + "/WTF/Account");
    std::error_code ec;
    if (!fs::exists(account, ec))
        return;
    try {
        walkSavedVariables(account);
    } catch (const fs::filesystem_error&) {
        restartAfter("清理插件配置失败，更新器将重启！");
    }
}

} // namespace

bool isSavedVariables(const std::string& folder)
{
    const auto cut = folder.find_last_of("/\\");
    return folder.substr(cut == std::string::npos ? 0 : cut + 1) == "SavedVariables";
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
    const std::string game = gamepath;

    const Answer answer =
        toolkit().ask(Question::YesNoCancel, "是否同时清理插件配置(不含游戏设置)？", BoxParent::MainWindow);
    if (answer != Answer::Yes && answer != Answer::No)
        return;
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
