// Stands in for the program in the single-instance test: it claims the data
// folder of its Wine prefix as the program does at start, then writes
// "running" to standard output and waits until its standard input closes;
// a start that finds the folder held prints the notice it shows and ends.

#include "app/single_instance.h"
#include "app/toolkit.h"
#include "console_toolkit.h"
#include "platform/wine_platform.h"

#include <cstdio>
#include <unistd.h>

int main()
{
    tarnwick::WinePlatform system;
    tarnwick::setPlatform(system);
    tarnwick::test::ConsoleToolkit console;
    tarnwick::setToolkit(console);
    if (!tarnwick::claimDataFolder())
        return 0;
    std::puts("running");
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
}
