/*
 * Keeps one mutex-guarded count of writes under way: each PendingWrite raises it for its lifetime,
 * and the last to end wakes whoever waits for zero.
 */
#include "fs/pending_writes.h"

#include <condition_variable>
#include <mutex>

namespace tarnwick {

namespace {

std::mutex mutex;
std::condition_variable idle;
int underWay = 0;

} // namespace

PendingWrite::PendingWrite()
{
    std::lock_guard lock(mutex);
    ++underWay;
}

PendingWrite::~PendingWrite()
{
    std::lock_guard lock(mutex);
    if (--underWay == 0)
        idle.notify_all();
}

bool waitForPendingWrites(std::chrono::milliseconds bound)
{
    std::unique_lock lock(mutex);
    return idle.wait_for(lock, bound, [] { return underWay == 0; });
}

} // namespace tarnwick
