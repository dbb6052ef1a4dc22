#include "app/single_instance.h"

#include "app/diagnostic.h"
#include "app/globals.h"
#include "app/toolkit.h"
#include "platform/instance_lock.h"
#include "platform/native_fs.h"
#include "platform/platform.h"

#include <filesystem>
#include <system_error>

namespace tarnwick {

bool claimDataFolder()
{
    const std::filesystem::path folder = osPath(datafolder);
    try {
        createFolders(folder);
    } catch (const std::filesystem::filesystem_error&) {
        // Holding it then fails, and says so.
    }
    switch (holdDataFolder(folder)) {
    case Hold::Taken:
        return true;
    case Hold::HeldElsewhere:
        // Two programs on one data folder would install, clean and update
        // over each other.
        showNotice("更新器已在运行！");
        return false;
    case Hold::Unavailable:
        break;
    }
    diagnostic("锁定数据文件夹失败！");
    return true;
}

} // namespace tarnwick
