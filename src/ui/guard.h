#pragma once
// The one guard at the window's entry points: the controls' handlers and the
// start-up steps. An error that escapes an action ends that action only; the
// window stays and the program goes on.

#include "app/diagnostic.h"

#include <exception>
#include <utility>

namespace tarnwick {

template <class F>
void guarded(F&& action) noexcept
{
    try {
        std::forward<F>(action)();
    } catch (const std::exception& e) {
        diagnostic("操作出错，已中止！");
        diagnostic(e.what());
    } catch (...) {
        diagnostic("操作出错，已中止！");
    }
}

// `action` as a handler for a signal of any arguments, run under the guard.
template <class F>
auto guard(F action)
{
    return [action = std::move(action)](auto&&...) { guarded(action); };
}

} // namespace tarnwick
