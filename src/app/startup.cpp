#include "app/startup.h"

#include "app/diagnostic.h"
#include "app/globals.h"
#include "app/settings_file.h"
#include "fs/filetree.h"
#include "platform/native_fs.h"
#include "platform/platform.h"
#include "sync/mirror.h"

#include <exception>
#include <filesystem>

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

constexpr const char* layout[] = {
    "/tarnwick", "/tarnwick/Addon", "/tarnwick/Fonts", "/Interface", "/Interface/Addons", "/Fonts",
};

void takeGamePath(const std::string& folder)
{
    gamepath = folder;
    path.set(folder);
}

void loadGamePath()
{
    const std::string file = datafolder + "/gamepath";
    if (!existsAt(file))
        return;
    std::string text;
    try {
        text = readSettingsFile(file);
    } catch (const std::exception&) {
        diagnostic("读取游戏路径配置失败！");
        try {
            forceRemove(osPath(file));
        } catch (const std::exception&) {
            diagnostic("清理游戏路径配置失败！");
        }
        return;
    }
    if (reachableAt(text))
        takeGamePath(text);
}

// The uninstall entry's "DisplayIcon" names the game's executable, for
// instance X:\Games\World of Warcraft\_classic_\WowClassic.exe.
void discoverGamePath()
{
    const auto values = platform().registryValues({"SOFTWARE", "WOW6432Node", "Microsoft", "Windows",
                                                   "CurrentVersion", "Uninstall", "World of Warcraft Classic"});
    const RegistryValue* icon = nullptr;
    if (values) {
        for (const RegistryValue& v : *values) {
            if (v.name == "DisplayIcon") {
                icon = &v;
                break;
            }
        }
    }
    if (!icon || !icon->text) {
        diagnostic("读取注册表内游戏路径失败！");
        return;
    }

    // The folder is the text before the last "\"; the name tested is the
    // middle piece of a cut at the last two "\" (or the second of two pieces).
    const std::string& exe = *icon->text;
    const auto last = exe.rfind('\\');
    if (last == std::string::npos)
        return;
    const std::string candidate = exe.substr(0, last);
    const auto before = last == 0 ? std::string::npos : exe.rfind('\\', last - 1);
    const std::string tested =
        before == std::string::npos ? exe.substr(last + 1) : exe.substr(before + 1, last - before - 1);

    if (tested != "_classic_" || !reachableAt(candidate))
        return;
    takeGamePath(candidate);
    try {
        savePath();
    } catch (const std::exception&) {
        // The folder is used for this run; it is looked up again next start.
        diagnostic("保存游戏路径失败！");
    }
}

void loadBNClient()
{
    const std::string file = datafolder + "/bnclient";
    if (!existsAt(file))
        return;
    try {
        bnclient = readSettingsFile(file);
    } catch (const std::exception&) {
        diagnostic("读取战网客户端路径配置失败！");
    }
}

} // namespace

void checkPath() { checkPath(gamepath); }

void checkPath(const std::string& game)
{
    if (reachableAt(game)) {
        for (const char* part : layout) {
            const fs::path folder = osPath(game + part);
            // A link here would lead every write of the program outside the
            // game folder: it goes (as a link) and a folder takes its place.
            if (isLink(folder))
                removeLink(folder);
            if (!existsAt(folder))
                createFolders(folder);
        }
    }
    const fs::path data = osPath(datafolder);
    if (!existsAt(data))
        createFolders(data);
}

void savePath()
{
    checkPath();
    writeSettingsFile(datafolder + "/gamepath", gamepath);
}

void init()
{
    try {
        checkPath();
    } catch (const std::exception&) {
        diagnostic("创建数据文件夹失败！");
    }
    loadGamePath();
    if (gamepath.empty())
        discoverGamePath();
    detectSource();
    loadBNClient();
}

} // namespace tarnwick
