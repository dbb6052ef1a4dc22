/*
 * Plugs a ProgressReport into libgit2's C callbacks: each setter stores a function and the
 * report's bare address in the options, and libgit2 hands that address back at each step, so the
 * report must outlive the operation.
 */
#include "sync/git_progress.h"

namespace tarnwick {

namespace {

int onTransfer(const git_indexer_progress* stats, void* payload)
{
    // Objects arrive first, then their deltas are resolved: one count for both.
    const std::uint64_t done = std::uint64_t{stats->received_objects} + stats->indexed_deltas;
    const std::uint64_t total = std::uint64_t{stats->total_objects} + stats->total_deltas;
    static_cast<ProgressReport*>(payload)->downloading(done, total);
    // A negative result here would cancel the transfer.
    return 0;
}

void onCheckout(const char*, std::size_t completed, std::size_t total, void* payload)
{
    static_cast<ProgressReport*>(payload)->copying(completed, total);
}

} // namespace

void reportTransfer(git_remote_callbacks& callbacks, ProgressReport& report)
{
    callbacks.transfer_progress = onTransfer;
    callbacks.payload = &report;
}

void reportCheckout(git_checkout_options& options, ProgressReport& report)
{
    options.progress_cb = onCheckout;
    options.progress_payload = &report;
}

} // namespace tarnwick
