/*
 * Keeps one atomic flag per job kind, indexed by Job's value; a fourth kind needs a larger array.
 */
#include "app/jobs.h"

#include <atomic>

namespace tarnwick {

namespace {
std::atomic<bool> running[3];
}

bool beginJob(Job job)
{
    bool expected = false;
    // Test and set in one step, so two simultaneous claims cannot both succeed.
    return running[static_cast<int>(job)].compare_exchange_strong(expected, true);
}

void endJob(Job job) { running[static_cast<int>(job)].store(false); }

bool jobRunning(Job job) { return running[static_cast<int>(job)].load(); }

std::mutex& fontFilesMutex()
{
    static std::mutex m;
    return m;
}

} // namespace tarnwick
