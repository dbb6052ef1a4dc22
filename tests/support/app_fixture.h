#pragma once
// A fresh program state over a throwaway prefix: C: is <tmp>/drive_c and the
// game lives on X: (<tmp>/dosdevices/x:).

#include "app/globals.h"
#include "app/settings.h"
#include "platform/http_client.h"
#include "support/fake_platform.h"
#include "support/https_server.h"
#include "support/scripted_toolkit.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "sync/git_http.h"

#include <gtest/gtest.h>

namespace tarnwick::test {

class AppTest : public testing::Test {
protected:
    void SetUp() override
    {
        setPlatform(fake);
        setToolkit(boxes);
        resetGlobals();
        std::filesystem::create_directories(tmp / "dosdevices" / "x:");
    }

    // Both mirrors and the update server on the local server, trusted through
    // the test CA, with git over the program's own transport.
    void useServer(const HttpsServer& server)
    {
        installGitTransport();
        setCaFile(testCa().caFile.string());
        settings().sourcehosts = {server.host("gitee"), server.host("github")};
        settings().updateServer = server.url();
    }

    // The native path of a Windows path text.
    std::filesystem::path at(const std::string& text) const { return fake.toPath(text); }

    TempDir tmp;
    FakePlatform fake{tmp.path()};
    ScriptedToolkit boxes;
    std::filesystem::path data = tmp / "drive_c" / "ProgramData" / "tarnwick";
};

} // namespace tarnwick::test
