// Stands in for the program in the single-instance test: it claims the data
// folder (of its Wine prefix, on Linux) as the program does at start, then writes
// "running" to standard output and waits until its standard input closes;
// a start that finds the folder held prints the notice it shows and ends.

#include "app/single_instance.h"
#include "app/toolkit.h"
#include "console_toolkit.h"

#include <cstdio>

#ifdef _WIN32
#include "platform/windows_platform.h"

#include <windows.h>
#else
#include "platform/wine_platform.h"

#include <unistd.h>
#endif

namespace {

// Whether standard input gave a byte; false once it is closed.
bool readByte()
{
    char c;
#ifdef _WIN32
    DWORD got = 0;
    return ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr) && got == 1;
#else
    return ::read(0, &c, 1) > 0;
#endif
}

} // namespace

int main()
{
#ifdef _WIN32
    tarnwick::WindowsPlatform system;
#else
    tarnwick::WinePlatform system;
#endif
    tarnwick::setPlatform(system);
    tarnwick::test::ConsoleToolkit console;
    tarnwick::setToolkit(console);
    if (!tarnwick::claimDataFolder())
        return 0;
    std::puts("running");
    std::fflush(stdout);
    while (readByte()) {
    }
    return 0;
}
