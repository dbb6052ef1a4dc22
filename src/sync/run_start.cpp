#include "sync/run_start.h"

#include "app/globals.h"
#include "app/thread_run.h"

namespace tarnwick {

void startRun(Job job, GameButton button, const std::string& busy, void (*run)(const RunSnapshot&))
{
    if (gamepath.empty())
        return;
    const RunSnapshot snapshot = takeSnapshot();
    if (!beginJob(job)) {
        showNotice(busy);
        return;
    }
    toolkit().setButtonEnabled(button, false);
    thread_run([job, run, snapshot] {
        JobClaim claim(job);
        run(snapshot);
    });
}

} // namespace tarnwick
