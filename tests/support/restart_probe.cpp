// Stands in for the program in the restart test: its first start restarts
// itself through the real restart script; the start that follows records
// that it ran and ends.

#include "app/restart.h"
#include "app/single_instance.h"
#include "app/startup.h"
#include "app/toolkit.h"
#include "platform/wine_platform.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

class ConsoleToolkit final : public tarnwick::Toolkit {
public:
    void showMessage(tarnwick::BoxKind kind, const std::string& text, tarnwick::BoxParent) override
    {
        std::printf("box %s: %s\n", tarnwick::boxTitle(kind), text.c_str());
    }
    tarnwick::Answer ask(tarnwick::Question, const std::string&, tarnwick::BoxParent) override
    {
        return tarnwick::Answer::Cancel;
    }
    std::string pickFolder() override { return {}; }
    std::string pickFile() override { return {}; }
    void setButtonEnabled(tarnwick::GameButton, bool) override {}
};

} // namespace

int main()
{
    tarnwick::WinePlatform system;
    tarnwick::setPlatform(system);
    ConsoleToolkit console;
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
