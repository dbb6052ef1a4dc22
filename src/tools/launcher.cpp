#include "tools/launcher.h"

#include "app/diagnostic.h"
#include "app/globals.h"
#include "app/settings_file.h"
#include "app/startup.h"
#include "app/toolkit.h"
#include "platform/platform.h"
#include "text/split.h"

#include <exception>
#include <filesystem>

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

// Takes `found` as the launcher: remembered for this run at once, stored for
// the next start. false when it could not be stored; the player is told.
bool remember(const std::string& found)
{
    bnclient = found;
    try {
        checkPath();
        writeSettingsFile(datafolder + "/bnclient", bnclient);
    } catch (const std::exception&) {
        showError("保存战网客户端路径失败！");
        return false;
    }
    return true;
}

void startLauncher()
{
    if (!platform().startProgram("\"" + bnclient + "\""))
        showError("启动战网客户端失败！");
}

// The registry's launcher, when it names one that exists; empty otherwise.
std::string launcherFromRegistry()
{
    const auto values =
        platform().registryValues({"SOFTWARE", "WOW6432Node", "Blizzard Entertainment", "Battle.net", "Capabilities"});
    if (!values) {
        diagnostic("读取注册表内战网客户端路径失败！");
        return {};
    }
    for (const RegistryValue& value : *values) {
        if (value.name != "ApplicationIcon")
            continue;
        // Only the first such value counts, whether or not it leads anywhere.
        const auto launcher = launcherFromIcon(value.text);
        return launcher && reachableAt(*launcher) ? *launcher : std::string();
    }
    return {};
}

} // namespace

std::optional<std::string> launcherFromIcon(const std::optional<std::string>& icon)
{
    if (!icon)
        return std::nullopt;
    const auto open = icon->find('"');
    if (open == std::string::npos)
        return std::nullopt;
    const auto close = icon->find('"', open + 1);
    std::string launcher = icon->substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);

    // The icon belongs to Battle.net.exe; the launcher stands beside it.
    replaceAll(launcher, "Battle.net.exe", "Battle.net Launcher.exe");
    return launcher;
}

void selectBNClient()
{
    if (!bnclient.empty()) {
        if (reachableAt(bnclient)) {
            startLauncher();
            return;
        }
        // Gone since it was stored: look again in this same press.
        bnclient.clear();
    }

    if (const std::string found = launcherFromRegistry(); !found.empty()) {
        if (remember(found))
            startLauncher();
        return;
    }

    showError("未找到战网客户端，请手动选择安装目录。");
    const std::string folder = toolkit().pickFolder();
    const std::string launcher = folder + "/Battle.net Launcher.exe";
    // A cancelled chooser gives empty text, which must not name a launcher at the drive's root.
    if (folder.empty() || !reachableAt(launcher)) {
        bnclient.clear();
        showError("文件夹错误，请重新选择！");
        return;
    }
    if (remember(launcher))
        startLauncher();
}

} // namespace tarnwick
