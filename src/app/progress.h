#pragma once
// How far a long run is, shown on its disabled button ("下载中 37%",
// "复制中 12%"). Reports are thinned to a few a second and handed to
// the toolkit, which never makes the reporting thread wait; the button's own
// text comes back when the report ends, on every way out of the run.

#include "app/toolkit.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace tarnwick {

class ProgressReport {
public:
    explicit ProgressReport(GameButton button) : button_(button) {}
    ~ProgressReport() { end(); }
    ProgressReport(const ProgressReport&) = delete;
    ProgressReport& operator=(const ProgressReport&) = delete;

    // `total` 0: not known yet.
    void downloading(std::uint64_t done, std::uint64_t total);
    void copying(std::uint64_t done, std::uint64_t total);
    // Gives the button its own text back, before a box says how the run went.
    void end();

    // The least time between two texts of the same step.
    static constexpr std::chrono::milliseconds interval{250};

private:
    void show(std::string text);

    GameButton button_;
    std::string shown_;
    std::chrono::steady_clock::time_point last_{};
};

} // namespace tarnwick
