// Stands in for the program in the restart test: its first start restarts
// itself through the real restart script; the start that follows records
// that it ran and ends.

#include "app/restart.h"
#include "app/single_instance.h"
#include "app/startup.h"
#include "app/toolkit.h"
#include "console_toolkit.h"
#include "platform/wine_platform.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

int main()
{
    tarnwick::WinePlatform system;
    tarnwick::setPlatform(system);
    tarnwick::test::ConsoleToolkit console;
    tarnwick::setToolkit(console);

    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe").parent_path();
    // As the program does: the restarted instance must find the data folder free.
    if (!tarnwick::claimDataFolder()) {
        std::ofstream(self / "refused") << ::getpid();
        return 4;
    }
    if (!std::filesystem::exists(self / "started")) {
        std::ofstream(self / "started") << ::getpid();
        tarnwick::checkPath();
        tarnwick::reStart();
        return 3; // only a leftover that cannot be removed gets here
    }
    std::ofstream(self / "restarted") << ::getpid();
    return 0;
}
