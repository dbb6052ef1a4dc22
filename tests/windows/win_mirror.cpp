/*
 * Finds the local mirror's folder through the environment and points the program's settings at it,
 * with the port read from a file in that folder.
 */
#include "win_mirror.h"

#include "app/settings.h"
#include "net/http_client.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tarnwick::wintest {

namespace fs = std::filesystem;

fs::path mirrorFolder()
{
    const wchar_t* folder = _wgetenv(L"TARNWICK_TEST_MIRROR");
    return folder ? fs::path(folder) : fs::path();
}

std::string useMirror()
{
    const fs::path folder = mirrorFolder();
    std::ifstream in(folder / L"port");
    std::string port;
    // An unset variable leaves the folder empty; the throw comes before any setting is changed.
    if (folder.empty() || !(in >> port))
        throw std::runtime_error("no mirror: TARNWICK_TEST_MIRROR names no folder with a port file");
    const std::u8string ca = (folder / L"ca.pem").u8string();
    setCaFile(std::string(ca.begin(), ca.end()));
    settings().updateServer = "https://localhost:" + port;
    settings().sourcehosts = {"gitee.localhost:" + port, "github.localhost:" + port};
    return port;
}

} // namespace tarnwick::wintest
