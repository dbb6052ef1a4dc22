#include "ui/select_path.h"

#include "app/globals.h"
#include "app/startup.h"
#include "app/toolkit.h"
#include "platform/platform.h"
#include "sync/addon.h"

#include <exception>
#include <filesystem>

namespace tarnwick {

namespace {

// The game folder for a picked folder, or empty text when it holds no game.
std::string gameFolderFor(const std::string& answer)
{
    if (answer.empty())
        return {};
    if (reachableAt(answer + "/WowClassic.exe"))
        return answer;
    // Joined as the answer writes paths: a Windows form from the Linux
    // pickers stays all backslashes, as start-up finds it.
    const bool backslashes = answer.find('/') == std::string::npos && answer.find('\\') != std::string::npos;
    const std::string classic = backslashes ? "\\_classic_" : "/_classic_";
    if (reachableAt(answer + classic + "/WowClassic.exe"))
        return answer + classic;
    return {};
}

} // namespace

void selectPath()
{
    const std::string game = gameFolderFor(toolkit().pickFolder());
    if (game.empty()) {
        // Forgotten for this run only; the stored folder stays stored.
        gamepath.clear();
        path.set("");
        showError("文件夹错误，请重新选择！");
        setGameButtonsEnabled(false);
        return;
    }
    gamepath = game;
    path.set(game);
    try {
        savePath();
    } catch (const std::exception&) {
        // The folder is in use for this run, but not kept: the choice ends
        // here, the buttons as they were.
        showError("保存游戏目录失败，请检查磁盘或重新选择！");
        return;
    }
    checkUpdate();
    setGameButtonsEnabled(true);
}

} // namespace tarnwick
