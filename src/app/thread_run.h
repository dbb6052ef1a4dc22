#pragma once

#include <functional>
#include <thread>
#include <utility>

namespace tarnwick {

// Runs f(args...) on a new background thread and returns at once. The thread
// is not waited for; an error that escapes f ends the thread silently.
template <class F, class... Args>
void thread_run(F&& f, Args&&... args)
{
    std::thread([fn = std::forward<F>(f), ... a = std::forward<Args>(args)]() mutable {
        try {
            std::invoke(std::move(fn), std::move(a)...);
        } catch (...) {
        }
    }).detach();
}

} // namespace tarnwick
