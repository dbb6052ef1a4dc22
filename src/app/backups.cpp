/*
 * Shows the user which folder holds a backup, then records it as shown and prunes the backup
 * folder. One function handles a backup passed in, the other those still untold, and both show the
 * notice before marking.
 */
#include "app/backups.h"

#include "app/batch.h"
#include "app/diagnostic.h"
#include "app/globals.h"
#include "app/toolkit.h"
#include "platform/platform.h"

#include <exception>

namespace tarnwick {

std::string backupFolder() { return datafolder + "/backup"; }

std::string backupNotice(BackupKind kind, const std::string& name)
{
    const std::string folder = backslashed(backupFolder() + "/" + name);
    if (kind == BackupKind::Copied)
        return "插件配置和自有插件、字体已备份到：\n" + folder;
    return "你的部分文件与插件包冲突，已移入备份文件夹：\n" + folder;
}

void tellBackup(Backup& backup)
{
    if (!backup.used())
        return;
    showNotice(backupNotice(backup.kind(), backup.name()));
    // Marking and pruning share this try, so a failed mark also skips the pruning.
    try {
        backup.markShown();
        pruneBackups(osPath(backupFolder()), backup.name());
    } catch (const std::exception&) {
        diagnostic("清理旧备份失败！");
    }
}

void tellUntoldBackups()
{
    const auto root = osPath(backupFolder());
    const std::vector<UntoldBackup> untold = untoldBackups(root);
    // With nothing untold, pruning is skipped too.
    if (untold.empty())
        return;
    for (const UntoldBackup& backup : untold) {
        showNotice(backupNotice(backup.kind, backup.folder.filename().string()));
        // Caught per backup, so one failed mark doesn't stop the remaining notices or the pruning.
        try {
            markBackupShown(backup.folder);
        } catch (const std::exception&) {
            diagnostic("记录备份提示失败！");
        }
    }
    try {
        pruneBackups(root, {});
    } catch (const std::exception&) {
        diagnostic("清理旧备份失败！");
    }
}

} // namespace tarnwick
