#pragma once
// A fresh program state over a throwaway prefix: C: is <tmp>/drive_c and the
// game lives on X: (<tmp>/dosdevices/x:, or .../x on Windows).

#include "app/globals.h"
#include "app/settings.h"
#include "diag/log.h"
#include "net/http_client.h"
#include "support/fake_platform.h"
#include "support/https_server.h"
#include "support/scripted_toolkit.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "sync/git_http.h"

#include <gtest/gtest.h>

namespace tarnwick::test {

// The game folder the updates work on: on X:, with a space in its path.
inline const std::string game = "X:\\Games\\World of Warcraft\\_classic_";

class AppTest : public testing::Test {
protected:
    void SetUp() override
    {
        setPlatform(fake);
        setToolkit(boxes);
        resetGlobals();
        savedSettings = settings();
        savedCaFile = currentCaFile();
        std::filesystem::create_directories(at("X:\\"));
        // Each test logs into its own data folder, as the program does into its own.
        openLog(data / "tarnwick.log");
    }

    // What a test changed for the whole process goes back, so that no test
    // leaves its settings to the next.
    void TearDown() override
    {
        setNetworkTimeouts(connectTimeout, stallTimeout);
        setTransferBounds(minimumSpeed, smallAnswerGrace);
        settings() = savedSettings;
        setCaFile(savedCaFile);
        resetGlobals();
        closeLog();
    }

    // What the log holds so far.
    std::string logText() const
    {
        std::error_code ec;
        return std::filesystem::exists(data / "tarnwick.log", ec) ? readFile(data / "tarnwick.log") : std::string();
    }

    // The update server on the local server, trusted through the test CA.
    void useUpdateServer(const HttpsServer& server)
    {
        setCaFile(testCa().caFile.string());
        settings().updateServer = server.url();
    }

    // Both mirrors and the update server on the local server, with git over
    // the program's own transport.
    void useServer(const HttpsServer& server)
    {
        installGitTransport();
        useUpdateServer(server);
        settings().sourcehosts = {server.host("gitee"), server.host("github")};
    }

    // The game at `game`, the folder in use.
    void placeGame()
    {
        writeFile(at(game) / "WowClassic.exe", "game");
        gamepath = game;
    }

    // The native path of a Windows path text.
    std::filesystem::path at(const std::string& text) const { return fake.toPath(text); }

    TempDir tmp;
    FakePlatform fake{tmp.path()};
    ScriptedToolkit boxes;
    std::filesystem::path data = tmp / "drive_c" / "ProgramData" / "tarnwick";

private:
    Settings savedSettings;
    std::string savedCaFile;
};

// The game at `game`, the folder in use, and the mirrors and the update server
// on a local server that serves tmp/server: the packs a test makes there with
// addonPack and fontPack, and the update server's files under tmp/server/files.
class GameTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        useServer(server);
        placeGame();
    }

    // The game and what the player keeps beside it: an addon of their own,
    // settings, and the DCT/DEX font with its backup.
    void writePlayerFiles()
    {
        writeFile(at(game) / "WowClassic.exe", "game");
        writeFile(at(game) / "Interface/AddOns/Mine/Mine.lua", "player's own addon");
        writeFile(at(game) / "WTF/Config.wtf", "SET gxWindow \"1\"\n");
        writeFile(at(game) / "WTF/Account/ME/SavedVariables/Core.lua", "player settings");
        writeFile(at(game) / "Fonts/Fight.bak", "player's DCT/DEX font");
        writeFile(at(game) / "Fonts/Fight.ttf", "player's DCT/DEX font");
    }

    // The restart script in the way and impossible to remove: the restart returns;
    // false where the file system cannot hold a file so.
    bool restartReturns()
    {
        writeFile(data / "tarnwick.bat", "held");
        return setImmutable(data / "tarnwick.bat", true);
    }

    HttpsServer server{tmp / "server"};
};

} // namespace tarnwick::test
