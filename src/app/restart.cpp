#include "app/restart.h"

#include "app/batch.h"
#include "app/diagnostic.h"
#include "app/toolkit.h"
#include "fs/filetree.h"
#include "fs/pending_writes.h"
#include "platform/log.h"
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
    logLine("restart through the script " + file);
    std::unique_lock lock(scriptMutex());
    if (!clearScript(file)) {
        logLine("no restart: the leftover script " + file + " cannot be removed");
        return;
    }

    bool written = false;
    try {
        writeScript(file, restartScript(platform().ownFolder(), file));
        written = waitUntilPresent(file);
    } catch (const std::exception&) {
        logLine("writing the restart script failed: " + failureInFlight());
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
