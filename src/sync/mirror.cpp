#include "sync/mirror.h"

#include "app/diagnostic.h"
#include "app/globals.h"
#include "app/jobs.h"
#include "app/settings.h"
#include "app/settings_file.h"
#include "app/toolkit.h"
#include "fs/write_file.h"
#include "platform/native_fs.h"
#include "platform/platform.h"
#include "text/split.h"

#include <exception>
#include <filesystem>
#include <string_view>

namespace tarnwick {

namespace fs = std::filesystem;

int findSource(const std::string& text)
{
    for (std::size_t i = 0; i < sourcelist.size(); ++i) {
        if (!sourcelist[i].empty() && text.find(sourcelist[i]) != std::string::npos)
            return static_cast<int>(i);
    }
    return -1;
}

RunSnapshot takeSnapshot()
{
    const auto& hosts = settings().sourcehosts;
    const std::size_t id = static_cast<std::size_t>(sourceid);
    return {gamepath, sourcelist.at(id), id < hosts.size() ? hosts[id] : std::string()};
}

std::string cloneAddress(const std::string& host, const std::string& pack)
{
    return "https://" + host + "/tarnwick/" + pack + ".git";
}

bool rewriteConfig(const std::string& config, const std::string& mirror)
{
    std::string bytes;
    try {
        bytes = readBytes(config);
    } catch (const std::exception&) {
        return false;
    }
    std::string rewritten;
    const std::vector<std::string_view> lines = splitLines(bytes);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto line = platform().fromAnsi(std::string(lines[i]));
        if (!line)
            return false;
        for (const std::string& name : sourcelist) {
            if (!name.empty())
                replaceAll(*line, name, mirror);
        }
        const auto encoded = platform().toAnsi(*line);
        if (!encoded)
            return false;
        rewritten += *encoded;
        // Each line keeps whether it had a line end.
        if (i + 1 < lines.size() || bytes.ends_with('\n'))
            rewritten += "\r\n";
    }

    // A reader finds the old file or the new one, never none.
    try {
        writeWholeFile(osPath(config), rewritten);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

void switchSource()
{
    // An addon run copies, opens and may remove the game folder's repository;
    // a rewrite of its configuration in the middle could leave a ".git"
    // holding only that file. The run keeps the mirror it started with.
    if (jobRunning(Job::Addon)) {
        source.set(sourcelist[static_cast<std::size_t>(sourceid)]);
        showNotice("插件正在更新，请稍后再切换线路！");
        return;
    }
    if (const int chosen = findSource(source.get()); chosen >= 0)
        sourceid = chosen;
    if (gamepath.empty())
        return;
    if (targetKind(osPath(gamepath + "/.git")) != EntryKind::Folder
        || targetKind(osPath(gamepath + "/.git/config")) == EntryKind::None)
        return;
    rewriteConfig(gamepath + "/.git/config", sourcelist[static_cast<std::size_t>(sourceid)]);
}

void detectSource()
{
    if (gamepath.empty())
        return;
    const std::string config = gamepath + "/.git/config";
    if (targetKind(osPath(config)) == EntryKind::None)
        return;

    std::string bytes;
    try {
        bytes = readBytes(config);
    } catch (const std::exception&) {
        diagnostic("读取git配置失败！");
        return;
    }
    // Line by line, so that the lines before an undecodable one still count.
    for (const std::string_view raw : splitLines(bytes)) {
        const auto line = platform().fromAnsi(std::string(raw));
        if (!line) {
            diagnostic("读取git配置失败！");
            return;
        }
        if (int found = findSource(*line); found >= 0)
            sourceid = found;
    }
}

} // namespace tarnwick
