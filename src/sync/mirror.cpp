#include "sync/mirror.h"

#include "app/diagnostic.h"
#include "app/globals.h"
#include "app/settings_file.h"
#include "platform/platform.h"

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

void detectSource()
{
    if (gamepath.empty())
        return;
    const std::string config = gamepath + "/.git/config";
    std::error_code ec;
    if (!fs::exists(osPath(config), ec))
        return;

    std::string bytes;
    try {
        bytes = readBytes(config);
    } catch (const std::exception&) {
        diagnostic("读取git配置失败！");
        return;
    }
    // Line by line, so that the lines before an undecodable one still count.
    std::string_view rest = bytes;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view raw = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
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
