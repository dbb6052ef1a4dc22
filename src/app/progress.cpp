#include "app/progress.h"

#include <algorithm>

namespace tarnwick {

void ProgressReport::end()
{
    if (!shown_.empty())
        toolkit().showProgress(button_, "");
    shown_.clear();
}

namespace {

// A percentage: a count such as 1234/8000 does not fit the window's buttons.
std::string howFar(const char* step, std::uint64_t done, std::uint64_t total)
{
    if (total == 0)
        return step;
    return std::string(step) + " " + std::to_string(std::min(done, total) * 100 / total) + "%";
}

} // namespace

void ProgressReport::downloading(std::uint64_t done, std::uint64_t total) { show(howFar("下载中", done, total)); }

void ProgressReport::copying(std::uint64_t done, std::uint64_t total) { show(howFar("复制中", done, total)); }

void ProgressReport::show(std::string text)
{
    // A new step ("下载中" to "复制中") shows at once, the same step's count
    // no more often than the interval.
    const auto step = [](const std::string& t) { return t.substr(0, t.find(' ')); };
    const auto now = std::chrono::steady_clock::now();
    if (text == shown_ || (step(text) == step(shown_) && now - last_ < interval))
        return;
    last_ = now;
    shown_ = std::move(text);
    toolkit().showProgress(button_, shown_);
}

} // namespace tarnwick
