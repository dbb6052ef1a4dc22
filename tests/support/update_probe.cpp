// Stands in for the program in the self-update test. Started with the update
// server's address, a CA file and the release key it carries, it runs the self-update and agrees to it,
// writing each box it shows to "boxes" beside itself; the update script then
// puts the new build in its place and starts it, and that start records the
// digest of the program file it runs from in "updated" and ends.

#include "app/settings.h"
#include "app/settings_file.h"
#include "app/startup.h"
#include "app/toolkit.h"
#include "net/http_client.h"
#include "platform/wine_platform.h"
#include "selfupdate/check_version.h"
#include "selfupdate/digest.h"

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

const fs::path self = fs::canonical("/proc/self/exe");

class ProbeToolkit final : public tarnwick::Toolkit {
public:
    void showMessage(tarnwick::BoxKind kind, const std::string& text, tarnwick::BoxParent) override
    {
        record(tarnwick::boxTitle(kind), text);
    }
    tarnwick::Answer ask(tarnwick::Question, const std::string& text, tarnwick::BoxParent) override
    {
        record(tarnwick::boxTitle(tarnwick::BoxKind::Notice), text);
        return tarnwick::Answer::Ok;
    }
    std::string pickFolder() override { return {}; }
    std::string pickFile() override { return {}; }
    void setButtonEnabled(tarnwick::GameButton, bool) override {}

private:
    static void record(const char* title, const std::string& text)
    {
        std::ofstream(self.parent_path() / "boxes", std::ios::app) << title << ": " << text << '\n';
    }
};

} // namespace

int main(int argc, char** argv)
{
    tarnwick::WinePlatform system;
    tarnwick::setPlatform(system);
    ProbeToolkit probe;
    tarnwick::setToolkit(probe);

    if (argc == 4) {
        tarnwick::settings().updateServer = argv[1];
        tarnwick::setCaFile(argv[2]);
        tarnwick::settings().updateKeys = {argv[3]};
        tarnwick::checkPath();
        tarnwick::checkVersion();
        return 3; // the update did not end the process
    }
    // Put in place whole, so that the test never reads it half-written.
    const fs::path record = self.parent_path() / "updated";
    std::ofstream(fs::path(record) += ".part") << tarnwick::md5Upper(tarnwick::readBytes(self.string()));
    fs::rename(fs::path(record) += ".part", record);
    return 0;
}
