#include "app/restart.h"

#include "app/batch.h"
#include "app/toolkit.h"
#include "fs/filetree.h"
#include "fs/pending_writes.h"
#include "platform/platform.h"

#include <exception>
#include <filesystem>

namespace tarnwick {

namespace fs = std::filesystem;

void reStart()
{
    // A font or settings file being written by the other worker is finished
    // first (for a few seconds at most): the script ends this process.
    waitForPendingWrites(pendingWriteBound);
    const std::string file = scriptPath();
    std::unique_lock lock(scriptMutex());
    if (!clearScript(file))
        return;

    bool written = false;
    try {
        const std::string folder = platform().ownFolder();
        writeScript(file, restartScript(folder, file, folderNaming(folder)));
        written = waitUntilPresent(file);
    } catch (const std::exception&) {
    }
    if (!written)
        abandonScript(lock, file);
    startScriptAndEnd(lock, file);
}

void restartAfter(const std::string& message)
{
    showError(message);
    reStart();
}

void removeOrRestart(const fs::path& p, const std::string& message)
{
    try {
        forceRemove(p);
    } catch (const std::exception&) {
        restartAfter(message);
    }
}

} // namespace tarnwick
