#pragma once
// Writes of the player's files that must not be cut short by the process
// ending: a restart or the closing window waits a little for those under way.

#include <chrono>

namespace tarnwick {

// Counts one write as under way for its lifetime.
class PendingWrite {
public:
    PendingWrite();
    ~PendingWrite();
    PendingWrite(const PendingWrite&) = delete;
    PendingWrite& operator=(const PendingWrite&) = delete;
};

// Waits until no write is under way, at most `bound`; false when one still is.
bool waitForPendingWrites(std::chrono::milliseconds bound);

// How long the process waits for a write under way before it ends.
inline constexpr std::chrono::milliseconds pendingWriteBound{5000};

} // namespace tarnwick
