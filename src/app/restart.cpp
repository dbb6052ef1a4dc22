#include "app/restart.h"

#include "app/batch.h"
#include "app/diagnostic.h"
#include "app/toolkit.h"
#include "diag/log.h"
#include "fs/filetree.h"
#include "fs/pending_writes.h"
#include "platform/platform.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <mutex>
#include <vector>

namespace tarnwick {

namespace fs = std::filesystem;

struct RestartNotice::State {
    std::string text;
    std::function<void()> shown;
    bool armed = false;
};

namespace {

std::mutex noticeMutex;
std::vector<std::shared_ptr<RestartNotice::State>>& armedNotices()
{
    static std::vector<std::shared_ptr<RestartNotice::State>> notices;
    return notices;
}

// Claims the notice under the lock and shows it outside it: the box waits for
// the player on the window's thread, which may itself be restarting.
void tellOnce(const std::shared_ptr<RestartNotice::State>& state)
{
    std::function<void()> shown;
    std::string text;
    {
        std::lock_guard lock(noticeMutex);
        if (!state->armed)
            return;
        state->armed = false;
        text = state->text;
        shown = state->shown;
    }
    showNotice(text);
    try {
        if (shown)
            shown();
    } catch (const std::exception&) {
    }
}

void tellArmedNotices()
{
    std::vector<std::shared_ptr<RestartNotice::State>> notices;
    {
        std::lock_guard lock(noticeMutex);
        notices = armedNotices();
    }
    for (const auto& state : notices)
        tellOnce(state);
}

} // namespace

RestartNotice::RestartNotice() : state_(std::make_shared<State>())
{
    std::lock_guard lock(noticeMutex);
    armedNotices().push_back(state_);
}

RestartNotice::~RestartNotice()
{
    std::lock_guard lock(noticeMutex);
    auto& notices = armedNotices();
    notices.erase(std::remove(notices.begin(), notices.end(), state_), notices.end());
}

void RestartNotice::arm(std::string text, std::function<void()> shown)
{
    std::lock_guard lock(noticeMutex);
    state_->text = std::move(text);
    state_->shown = std::move(shown);
    state_->armed = true;
}

void RestartNotice::disarm()
{
    std::lock_guard lock(noticeMutex);
    state_->armed = false;
}

void RestartNotice::tell() { tellOnce(state_); }

void reStart()
{
    // Where the player's files were set aside is said before anything ends.
    tellArmedNotices();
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
        const std::string folder = platform().ownFolder();
        writeScript(file, restartScript(folder, file, folderNaming(folder)));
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
    tellArmedNotices();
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
