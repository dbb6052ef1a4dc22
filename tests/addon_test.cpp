#include "app/jobs.h"
#include "fs/filetree.h"
#include "platform/http_client.h"
#include "platform/native_fs.h"
#include "sync/addon.h"
#include "sync/git_handles.h"
#include "sync/git_http.h"
#include "sync/mirror.h"
#include "sync/pull.h"
#include "support/app_fixture.h"
#include "support/git_fixture.h"
#include "support/https_server.h"
#include "support/test_ca.h"

#include "app/settings.h"

#include <chrono>
#include <thread>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace test;
using namespace std::chrono_literals;

const std::string game = "X:\\Games\\World of Warcraft\\_classic_";

class Addon : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        useServer(server);

        // The game's own files, and the player's.
        writeFile(at(game) / "WowClassic.exe", "game");
        writeFile(at(game) / "WTF" / "Account" / "ME" / "SavedVariables" / "Core.lua", "player settings");
        writeFile(at(game) / "Interface" / "AddOns" / "Mine" / "Mine.lua", "player's own addon");
        gamepath = game;
    }

    void TearDown() override { setNetworkTimeouts(15s, 60s); }

    void run(const std::string& mirror = "gitee")
    {
        const std::size_t id = mirror == "gitee" ? 0 : 1;
        updateAddon({game, mirror, settings().sourcehosts[id]});
    }

    void install()
    {
        run();
        ASSERT_EQ(boxes.boxes(), std::vector<Box>{success("插件下载完毕！")});
        boxes.clear();
    }

    std::string file(const std::string& rel) const { return readFile(at(game) / rel); }
    std::string head() const { return revParse("HEAD"); }
    std::string revParse(const std::string& rev) const { return git(at(game), {"rev-parse", rev}).substr(0, 40); }

    HttpsServer server{tmp / "server"};
    PackRepo pack = addonPack(tmp / "server", tmp / "work");
};

TEST_F(Addon, FirstInstallMakesTheGameFolderTheWorkingTree)
{
    run();
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{success("插件下载完毕！")});
    EXPECT_EQ(head(), pack.head());
    EXPECT_EQ(file("Interface/AddOns/TarnwickCore/Core.lua"), readFile(pack.workTree() / "Interface/AddOns/TarnwickCore/Core.lua"));
    EXPECT_TRUE(fs::exists(at(game) / "tarnwick/Addon/gitee/.git"));
    EXPECT_FALSE(fs::exists(at(game) / "tarnwick/Addon/github"));
    // The game and the player's files stay, untracked.
    EXPECT_EQ(file("WowClassic.exe"), "game");
    EXPECT_EQ(file("Interface/AddOns/Mine/Mine.lua"), "player's own addon");
    EXPECT_NE(git(at(game), {"status", "--porcelain", "--untracked-files=all"}).find("?? WowClassic.exe"),
              std::string::npos);
    EXPECT_EQ(fake.commands(), std::vector<std::string>{"attrib \"" + game + "/.git\" +h"});
    EXPECT_EQ(boxes.button(GameButton::Addon), 1);
}

TEST_F(Addon, UpdateBringsNewsAndKeepsUntrackedFiles)
{
    install();
    pack.write("Interface/AddOns/TarnwickCore/Core.lua", "version 2");
    pack.remove("Interface/AddOns/TarnwickUI/UI.lua");
    pack.write("Interface/AddOns/TarnwickNew/New.lua", "new addon");
    const std::string news = pack.commit("news");

    run();
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{success("插件更新完毕！")});
    EXPECT_EQ(head(), news);
    EXPECT_EQ(revParse("refs/heads/master"), news);
    EXPECT_EQ(file("Interface/AddOns/TarnwickCore/Core.lua"), "version 2");
    EXPECT_FALSE(fs::exists(at(game) / "Interface/AddOns/TarnwickUI/UI.lua"));
    EXPECT_EQ(file("Interface/AddOns/TarnwickNew/New.lua"), "new addon");
    EXPECT_EQ(file("Interface/AddOns/Mine/Mine.lua"), "player's own addon");
    EXPECT_EQ(file("WTF/Account/ME/SavedVariables/Core.lua"), "player settings");
}

TEST_F(Addon, UpdateWithNothingNew)
{
    install();
    run();
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{success("插件更新完毕！")});
    EXPECT_EQ(head(), pack.head());
}

TEST_F(Addon, MirrorDownStillResetsAndAsksForAnotherMirror)
{
    install();
    writeFile(at(game) / "Interface/AddOns/TarnwickCore/Core.lua", "edited by hand");
    server.setFault(Fault::Down);
    run();
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{error("插件更新失败，请换源或重试！")});
    EXPECT_EQ(file("Interface/AddOns/TarnwickCore/Core.lua"),
              readFile(pack.workTree() / "Interface/AddOns/TarnwickCore/Core.lua"));
    EXPECT_EQ(boxes.button(GameButton::Addon), 1);
}

TEST_F(Addon, UntrackedFileInTheWayOfTheUpdate)
{
    install();
    writeFile(at(game) / "Interface/AddOns/TarnwickNew/New.lua", "the player's file");
    pack.write("Interface/AddOns/TarnwickNew/New.lua", "the pack's file");
    const std::string before = head();
    pack.commit("adds a file the player has");

    run();
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{error("插件更新失败，请换源或重试！")});
    EXPECT_EQ(file("Interface/AddOns/TarnwickNew/New.lua"), "the player's file");
    EXPECT_EQ(head(), before);
}

TEST_F(Addon, DamagedRepositoryIsRemovedSilently)
{
    writeFile(at(game) / ".git" / "HEAD", "not a reference");
    run();
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_FALSE(fs::exists(at(game) / ".git"));
    EXPECT_EQ(boxes.button(GameButton::Addon), 1);

    run(); // the next run installs afresh
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{success("插件下载完毕！")});
}

TEST_F(Addon, StaleCacheIsReplaced)
{
    writeFile(at(game) / "tarnwick/Addon/gitee/leftover.txt", "old");
    run();
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{success("插件下载完毕！")});
    EXPECT_FALSE(fs::exists(at(game) / "tarnwick/Addon/gitee/leftover.txt"));
    EXPECT_EQ(head(), pack.head());
}

TEST_F(Addon, DownloadFailures)
{
    HttpsServer untrusted{tmp / "server", Certificate::Untrusted};
    setNetworkTimeouts(2s, 3s);
    const std::function<void()> faults[] = {
        [&] { settings().sourcehosts[0] = untrusted.host("gitee"); },
        [&] { server.setFault(Fault::Down); },
        [&] { server.setFault(Fault::ErrorPage); },
        [&] { server.setFault(Fault::StallBeforeFirstByte); },
        [&] { server.setFault(Fault::StallMidTransfer); },
    };
    for (const auto& fault : faults) {
        boxes.clear();
        fault();
        run();
        EXPECT_EQ(boxes.boxes(), std::vector<Box>{error("插件下载失败，请换源或重试！")});
        EXPECT_FALSE(fs::exists(at(game) / ".git"));
        EXPECT_EQ(file("WowClassic.exe"), "game");
        server.setFault(Fault::None);
        settings().sourcehosts[0] = server.host("gitee");
        forceRemove(at(game) / "tarnwick/Addon/gitee");
    }
}

TEST_F(Addon, PlayersOwnDctDexFontComesBackOnEveryPath)
{
    writeFile(at(game) / "Fonts/Fight.bak", "player's font");
    setReadOnly(at(game) / "Fonts/Fight.bak", true);
    server.setFault(Fault::Down);
    run(); // a failed download
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{error("插件下载失败，请换源或重试！")});
    EXPECT_EQ(file("Fonts/Fight.ttf"), "player's font");
    EXPECT_TRUE(isReadOnly(at(game) / "Fonts/Fight.ttf")) << "the backup's attribute comes along";

    setReadOnly(at(game) / "Fonts/Fight.ttf", false);
    setReadOnly(at(game) / "Fonts/Fight.bak", false);
    server.setFault(Fault::None);
    boxes.clear();
    install();
    EXPECT_EQ(file("Fonts/Fight.ttf"), "player's font");
    run(); // an update resets the pack's font first
    EXPECT_EQ(file("Fonts/Fight.ttf"), "player's font");
}

TEST_F(Addon, FailedCopyAnnouncesTheRestart)
{
    // A pack file held by another program: the copy-over cannot write it.
    writeFile(at(game) / "Interface/AddOns/TarnwickCore/Core.lua", "held");
    if (!setImmutable(at(game) / "Interface/AddOns/TarnwickCore/Core.lua", true))
        GTEST_SKIP() << "the file system here cannot mark an entry immutable";
    fs::create_directories(data);
    EXPECT_THROW(run(), ProcessExited);
    setImmutable(at(game) / "Interface/AddOns/TarnwickCore/Core.lua", false);
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{error("拷贝插件失败，更新器将重启！")});
    EXPECT_EQ(fake.scripts().size(), 1u);
    EXPECT_FALSE(fs::exists(at(game) / ".git")) << "no half-copied repository stays behind";
}

// Waits until the addon worker has ended.
void waitForRun()
{
    for (int i = 0; i < 3000 && jobRunning(Job::Addon); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(jobRunning(Job::Addon));
}

TEST_F(Addon, CheckSaysCurrentOrOffersTheUpdate)
{
    install();
    checkUpdate();
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{notice("插件包已是最新版本！")});

    const std::string news = (pack.write("Interface/AddOns/TarnwickCore/Core.lua", "v2"), pack.commit("v2"));
    boxes.clear();
    checkUpdate(); // Cancel: only the remote-tracking reference moves
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{notice("发现新版本插件，是否更新？")});
    EXPECT_EQ(revParse("refs/remotes/origin/master"), news);
    EXPECT_NE(head(), news);

    boxes.clear();
    boxes.answer(Answer::Ok);
    checkUpdate();
    waitForRun();
    EXPECT_EQ(boxes.boxes(), (std::vector<Box>{notice("发现新版本插件，是否更新？"), success("插件更新完毕！")}));
    EXPECT_EQ(head(), news);
    EXPECT_EQ(boxes.button(GameButton::Addon), 1);
}

TEST_F(Addon, CheckRemovesADamagedRepositoryAndReportsAFailedFetch)
{
    writeFile(at(game) / ".git" / "HEAD", "garbage");
    checkUpdate();
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_FALSE(fs::exists(at(game) / ".git"));

    install();
    server.setFault(Fault::Down);
    checkUpdate();
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{error("检查插件更新失败，请换源或重试！")});
}

TEST_F(Addon, SwitchedMirrorIsUsedByTheNextUpdate)
{
    install();
    source.set("github");
    switchSource();
    server.clearRequests();
    run("github");
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{success("插件更新完毕！")});
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    for (const std::string& r : requests)
        EXPECT_NE(r.find(" github.localhost:"), std::string::npos) << r;
    EXPECT_FALSE(fs::exists(at(game) / "tarnwick/Addon/github"));
}

TEST_F(Addon, SecondRunIsRefused)
{
    ASSERT_TRUE(beginJob(Job::Addon));
    thread_updateAddon();
    endJob(Job::Addon);
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{notice("插件正在更新，请稍候！")});
    EXPECT_EQ(boxes.button(GameButton::Addon), -1) << "the running run keeps its button";

    boxes.clear();
    install();
    ASSERT_TRUE(beginJob(Job::Addon));
    checkUpdate(); // a folder choice during a run
    endJob(Job::Addon);
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{notice("插件正在更新，请稍候！")});
}

TEST_F(Addon, NoGameFolderNoWork)
{
    gamepath.clear();
    checkUpdate();
    thread_updateAddon();
    updateAddon({"", "gitee", settings().sourcehosts[0]});
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_EQ(boxes.button(GameButton::Addon), -1);
}

} // namespace
} // namespace tarnwick
