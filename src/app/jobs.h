#pragma once
// Long runs that work in the game folder, claimed while they run, so that a
// second run of the same kind is refused instead of racing the first. A claim
// never waits: the user-interface thread is never held up by a worker.

namespace tarnwick {

enum class Job { Addon, Fonts, Cleanup };

// Claims `job`; false when a run of that kind is already under way.
bool beginJob(Job job);
void endJob(Job job);
bool jobRunning(Job job);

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
