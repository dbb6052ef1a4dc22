#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace tarnwick {

// Ends the process and has the program started again through the restart
// script. Returns only when a leftover script cannot be removed.
void reStart();

// A notice the player must read before any restart ends the process (where
// a run set the player's files aside), from whichever thread restarts. Shown
// once: by tell(), or by the first restart while it is armed.
class RestartNotice {
public:
    RestartNotice();
    ~RestartNotice();
    RestartNotice(const RestartNotice&) = delete;
    RestartNotice& operator=(const RestartNotice&) = delete;

    // `text` is shown and then `shown` runs; both must hold only values.
    void arm(std::string text, std::function<void()> shown);
    void disarm();
    // Shows it now unless it was already shown.
    void tell();

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Shows `message` (ending in "更新器将重启！") and restarts; returns only when
// the restart does, and the caller goes on with its next step.
void restartAfter(const std::string& message);

// Force-removes `p`; when that fails, restartAfter(message).
void removeOrRestart(const std::filesystem::path& p, const std::string& message);
// A path as held goes through osPath first.
void removeOrRestart(const std::string& held, const std::string& message) = delete;

} // namespace tarnwick
