#pragma once
// How the runs in the game folder start: on the user-interface thread, which
// owns the globals, each takes its snapshot and its claim, then its worker.

#include "app/jobs.h"
#include "app/toolkit.h"
#include "sync/mirror.h"

#include <string>

namespace tarnwick {

// Starts `run` on a worker as `job`, with the snapshot taken now. `button`
// is disabled before the worker exists, so the run's re-enabling always
// comes after. A second run of the kind while one is under way is refused
// with the notice `busy`. Nothing starts without a game folder.
void startRun(Job job, GameButton button, const std::string& busy, void (*run)(const RunSnapshot&));

} // namespace tarnwick
