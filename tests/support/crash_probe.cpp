// Starts as the program does (the log, the crash handlers, the run marker in
// the data folder) and then, with the argument "crash", dies of a bad memory
// access; with "end", ends as intended; with "start", only starts. On Linux
// the data folder is in $WINEPREFIX, on Windows it is the real one.

#include "app/diagnostic.h"
#include "diag/crash_report.h"
#include "diag/log.h"
#include "platform/platform.h"

#ifdef _WIN32
#include "platform/windows_platform.h"
#else
#include "platform/wine_platform.h"
#endif

#include <cstring>
#include <cwchar>

namespace {

// Through a volatile pointer, so the compiler keeps the access as written.
int* volatile nowhere = nullptr;

int probe(const char* mode)
{
#ifdef _WIN32
    tarnwick::WindowsPlatform system;
#else
    tarnwick::WinePlatform system;
#endif
    tarnwick::setPlatform(system);
    tarnwick::startLog();
    tarnwick::noteRunStart();
    if (std::strcmp(mode, "crash") == 0) {
        tarnwick::logLine("probe: crashing now");
        *nowhere = 1;
    }
    if (std::strcmp(mode, "end") == 0)
        tarnwick::endRun();
    return 0;
}

} // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv)
{
    return probe(argc > 1 && std::wcscmp(argv[1], L"crash") == 0 ? "crash"
                 : argc > 1 && std::wcscmp(argv[1], L"end") == 0 ? "end"
                                                                  : "start");
}
#else
int main(int argc, char** argv) { return probe(argc > 1 ? argv[1] : "start"); }
#endif
