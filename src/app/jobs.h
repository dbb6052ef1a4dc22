#pragma once
// Long runs that work in the game folder, claimed while they run, so that a
// second run of the same kind is refused instead of racing the first. A claim
// never waits: the user-interface thread is never held up by a worker.

#include "app/diagnostic.h"
#include "diag/log.h"

#include <exception>
#include <mutex>

namespace tarnwick {

enum class Job { Addon, Fonts, Cleanup };

// Claims `job`; false when a run of that kind is already under way.
bool beginJob(Job job);
void endJob(Job job);
bool jobRunning(Job job);

// Held by a worker while it writes font files in the game's Fonts folder (the
// font update's distribution, the addon run's DCT/DEX restore), so those
// writes never interleave. Never held across a message box.
std::mutex& fontFilesMutex();

// Runs one write to the Fonts folder under fontFilesMutex; false when it
// failed, so the caller can show its box with the lock released.
template <class F>
bool fontWrite(F&& write)
{
    std::lock_guard lock(fontFilesMutex());
    try {
        write();
        return true;
    } catch (const std::exception&) {
        logLine("font file write failed: " + failureInFlight());
        return false;
    }
}

// Ends the claim when the run's scope ends, on every way out.
class JobClaim {
public:
    explicit JobClaim(Job job) : job_(job) {}
    JobClaim(const JobClaim&) = delete;
    JobClaim& operator=(const JobClaim&) = delete;
    ~JobClaim() { endJob(job_); }

private:
    Job job_;
};

} // namespace tarnwick
