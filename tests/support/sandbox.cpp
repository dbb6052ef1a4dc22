// Starts the program against local stand-ins for everything it talks to: an
// HTTPS server holding sample addon and font packs on both mirrors, an update
// log and a manifest that offers no new version, and a throwaway Wine prefix
// whose registry names a sample game folder.
//
//   tarnwick-sandbox PROGRAM CA_OUT PORT FOLDER [RELEASE_KEY]
//
// PROGRAM is a build whose settings point at https://localhost:PORT and whose
// CA file setting is CA_OUT; FOLDER is made afresh for the sandbox's files.
// With RELEASE_KEY (a private key's PEM file, whose public half the build
// carries), the update server serves the manifest's signature.

#include "app/globals.h"
#include "selfupdate/digest.h"
#include "support/git_fixture.h"
#include "support/https_server.h"
#include "support/release_key.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace fs = std::filesystem;
using namespace tarnwick::test;

namespace {

const char* systemReg = R"(WINE REGISTRY Version 2
;; All keys relative to \\Machine

#arch=win64

[Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\World of Warcraft Classic] 1600000000
"DisplayName"="World of Warcraft Classic"
"DisplayIcon"="C:\\Games\\World of Warcraft\\_classic_\\WowClassic.exe"
)";

const char* updateLog = "2020.1.18 插件包更新：\r\n"
                        "1. 新增 TarnwickUI 界面插件\r\n"
                        "2. 修正战斗字体在部分系统上不显示的问题\r\n"
                        "\r\n"
                        "这是本机沙盒里的示例日志。\r\n";

pid_t child = 0;

void forward(int signal)
{
    if (child > 0)
        ::kill(child, signal);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: tarnwick-sandbox PROGRAM CA_OUT PORT FOLDER [RELEASE_KEY]\n");
        return 2;
    }
    const fs::path program = fs::absolute(argv[1]);
    const fs::path caOut = fs::absolute(argv[2]);
    const int port = std::atoi(argv[3]);
    const fs::path folder = fs::absolute(argv[4]);

    std::error_code ec;
    fs::remove_all(folder, ec);
    const fs::path prefix = folder / "prefix";
    fs::create_directories(prefix / "dosdevices");
    fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
    writeFile(prefix / "drive_c" / "Games" / "World of Warcraft" / "_classic_" / "WowClassic.exe", "the game");
    writeFile(prefix / "system.reg", systemReg);

    const fs::path server = folder / "server";
    addonPack(server, folder / "work");
    fontPack(server, folder / "work");
    const std::string build = "a build of the program";
    writeFile(server / "files" / "tarnwick.exe", build);
    writeFile(server / "files" / "log.txt", updateLog);
    const std::string manifest = "tarnwick#zurivovizizudov#" + tarnwick::version + "#https://localhost:"
        + std::to_string(port) + "/tarnwick.exe#" + tarnwick::md5Upper(build) + "#sha256=" + tarnwick::sha256Lower(build);
    writeFile(server / "files" / "updater.txt", manifest);
    if (argc == 6)
        writeFile(server / "files" / "updater.sig", ReleaseKey::fromPemFile(argv[5]).sign(manifest) + "\n");
    fs::create_directories(caOut.parent_path());
    fs::copy_file(testCa().caFile, caOut, fs::copy_options::overwrite_existing);

    HttpsServer mirrors(server, Certificate::Trusted, port);
    std::printf("sandbox: mirrors and update server on https://localhost:%d, Wine prefix %s\n", port,
                prefix.c_str());
    std::fflush(stdout);

    ::setenv("WINEPREFIX", prefix.c_str(), 1);
    const std::string path = program.string();
    char* args[] = {const_cast<char*>(path.c_str()), nullptr};
    if (posix_spawn(&child, path.c_str(), nullptr, nullptr, args, environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", path.c_str());
        return 1;
    }
    std::signal(SIGTERM, forward);
    std::signal(SIGINT, forward);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
