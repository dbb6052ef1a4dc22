#pragma once
// The player's side of the dated backups: where they are, how the player is
// told of one, and the telling at start-up of those a run never got to.

#include "fs/backup.h"

#include <string>

namespace tarnwick {

// The folder in the data folder that takes the player's files set aside, as held.
std::string backupFolder();

// The notice that names the dated folder `name` as Windows names it.
std::string backupNotice(BackupKind kind, const std::string& name);

// When `backup` holds anything: tells the player where, records that they
// were told, and prunes the backups to the newest few.
void tellBackup(Backup& backup);

// Tells the player of every dated folder a run made but ended before telling
// of (the window closed, the process was ended), oldest first, then prunes
// the backups to the newest few. At start-up, before any run.
void tellUntoldBackups();

} // namespace tarnwick
