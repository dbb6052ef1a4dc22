// Serves the Windows tests that run under Wine from this side of the machine:
// both mirrors with the addon and font packs, and the update server's files,
// over HTTPS with a CA made now. The Windows side reaches FOLDER through its
// Z: drive.
//
//   tarnwick-wine-mirror FOLDER
//
// Writes FOLDER/ca.pem and then FOLDER/port, and serves until its standard
// input ends. The update server's files are FOLDER/server/files/<name>: a test
// may put its own there. A file FOLDER/advance asks for one more commit of the
// addon pack on both mirrors; it is removed once that commit is served. The
// addon pack holds one more file than the tests' usual one, nested deep.

#include "support/git_fixture.h"
#include "support/https_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <exception>

namespace fs = std::filesystem;
using namespace tarnwick::test;

namespace {

const char* deepAddon = "Interface/AddOns/TarnwickDeep/Libs/AceConfig-3.0/AceConfigDialog-3.0/widgets/"
                        "AceGUIContainer-BlizOptionsGroup/Locales/zhCN/Deep.lua";

const char* updateLog = "2020.1.18 插件包更新：\r\n1. 新增 TarnwickUI 界面插件\r\n";

// Whether standard input is still open, waiting up to `ms` for it to close.
bool inputOpen(int ms)
{
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (::poll(&in, 1, ms) <= 0)
        return true;
    char byte;
    return ::read(STDIN_FILENO, &byte, 1) > 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: tarnwick-wine-mirror FOLDER\n");
        return 2;
    }
    try {
        const fs::path folder = fs::absolute(argv[1]);
        const fs::path server = folder / "server";
        PackRepo addons = addonPack(server, folder / "work");
        // An addon nested as deep as real collections nest theirs: below a
        // game folder of 153 characters its path passes 260.
        addons.write(std::string(deepAddon), "deep");
        addons.commit("deep addon");
        fontPack(server, folder / "work");
        writeFile(server / "files" / "log.txt", updateLog);
        fs::copy_file(testCa().caFile, folder / "ca.pem", fs::copy_options::overwrite_existing);

        HttpsServer mirrors(server);
        // Written last and whole: its presence says the server listens.
        writeFile(folder / "port.part", std::to_string(mirrors.port()));
        fs::rename(folder / "port.part", folder / "port");

        int commits = 0;
        while (inputOpen(100)) {
            if (!fs::exists(folder / "advance"))
                continue;
            ++commits;
            addons.write("Interface/AddOns/TarnwickNew/New.lua", "news " + std::to_string(commits));
            addons.write("Interface/AddOns/TarnwickCore/Core.lua", "version " + std::to_string(commits + 1));
            addons.commit("news " + std::to_string(commits));
            fs::remove(folder / "advance");
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarnwick-wine-mirror: %s\n", e.what());
        return 1;
    }
}
