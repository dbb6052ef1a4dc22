#pragma once
// A fixed line on standard output for a failure not worth a message box.
// The windowed program has no console; the lines serve whoever runs it from one.

#include <cstdio>

namespace tarnwick {

inline void diagnostic(const char* line)
{
    std::puts(line);
    std::fflush(stdout);
}

} // namespace tarnwick
