/*
 * Gates and launches a worker run: the calling thread takes the snapshot and the claim and
 * disables the button, then the worker runs on its own copy of the snapshot and logs its start,
 * end or failure.
 */
#include "sync/run_start.h"

#include "app/diagnostic.h"
#include "app/globals.h"
#include "app/thread_run.h"
#include "diag/log.h"

#include <chrono>
#include <exception>

namespace tarnwick {

void startRun(Job job, GameButton button, const std::string& busy, void (*run)(const RunSnapshot&))
{
    if (gamepath.empty())
        return;
    const RunSnapshot snapshot = takeSnapshot();
    // Claimed before the button is touched, so a refused run leaves it as it was.
    if (!beginJob(job)) {
        showNotice(busy);
        return;
    }
    toolkit().setButtonEnabled(button, false);
    thread_run([job, run, snapshot] {
        JobClaim claim(job);
        setLogThreadName(job == Job::Addon ? "addon worker" : "font worker");
        const auto started = std::chrono::steady_clock::now();
        logLine("run starts in " + snapshot.game + ", mirror " + snapshot.mirror + " (" + snapshot.host + ")");
        try {
            run(snapshot);
        } catch (...) {
            logLine("run stopped by an error: " + failureInFlight());
            // Rethrown so the failure still reaches thread_run; the end line below is skipped.
            throw;
        }
        logLine("run ends after " + elapsedSince(started));
    });
}

} // namespace tarnwick
