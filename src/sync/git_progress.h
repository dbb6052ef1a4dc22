#pragma once
// libgit2's progress, shown on a run's button: the transfer of a clone or
// fetch as a download, a clone's checkout as the copy of its files.

#include "app/progress.h"

#include <git2.h>

namespace tarnwick {

void reportTransfer(git_remote_callbacks& callbacks, ProgressReport& report);
void reportCheckout(git_checkout_options& options, ProgressReport& report);

} // namespace tarnwick
