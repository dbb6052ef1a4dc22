#include "app/globals.h"
#include "app/jobs.h"
#include "app/settings.h"
#include "fonts/font_update.h"
#include "fs/filetree.h"
#include "net/http_client.h"
#include "platform/native_fs.h"
#include "support/app_fixture.h"
#include "support/git_fixture.h"
#include "support/https_server.h"
#include "support/on_windows.h"
#include "support/snapshot.h"
#include "support/test_ca.h"
#include "sync/git_http.h"

#include <chrono>
#include <thread>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace test;
using namespace std::chrono_literals;

std::string custom(const std::string& name) { return "player's " + name; }

class Fonts : public GameTest {
protected:
    void SetUp() override
    {
        GameTest::SetUp();
        // A few of the game's own fonts, one read-only, and the player's DCT/DEX font.
        for (const char* name : {"FRIZQT__.ttf", "ARIALN.ttf", "SKURRI.ttf"})
            writeFile(font(name), "game's " + std::string(name));
        setReadOnly(font("FRIZQT__.ttf"), true);
        writeFile(font("Fight.ttf"), "player's DCT/DEX font");
    }

    void run(const std::string& mirror = "gitee")
    {
        const std::size_t id = mirror == "gitee" ? 0 : 1;
        updateFonts({game, mirror, settings().sourcehosts[id]});
    }

    void install()
    {
        run();
        ASSERT_EQ(boxes.boxes(), std::vector<Box>{success("字体下载完毕！")});
        boxes.clear();
    }

    // What the custom font dialog would leave: the player's own font in every name.
    void customise()
    {
        for (const std::string& name : mainfontslist) {
            if (fs::exists(font(name)))
                setReadOnly(font(name), false);
            writeFile(font(name), custom(name));
        }
    }

    fs::path font(const std::string& name) const { return at(game) / "Fonts" / name; }
    fs::path cache(const std::string& mirror = "gitee") const { return at(game) / "tarnwick/Fonts" / mirror; }
    std::string master() const { return readFile(pack.workTree() / "Fonts/ARKai_T.ttf"); }

    // The master font and every name hold `content` and carry `readOnly`.
    void expectDistributed(const std::string& content, bool readOnly)
    {
        std::vector<std::string> names = {"ARKai_T.ttf"};
        names.insert(names.end(), mainfontslist.begin(), mainfontslist.end());
        for (const std::string& name : names) {
            ASSERT_TRUE(fs::exists(font(name))) << name;
            EXPECT_EQ(readFile(font(name)), content) << name;
            EXPECT_EQ(isReadOnly(font(name)), readOnly) << name;
        }
    }

    // A repository folder that no longer opens.
    void damage() { fs::remove(cache() / ".git/HEAD"); }

    PackRepo pack = fontPack(tmp / "server", tmp / "work");
};

TEST_F(Fonts, FirstUpdateDownloadsThenReplacesEveryName)
{
    run();
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{success("字体下载完毕！")});
    expectDistributed(master(), false);
    // The rest of the pack's Fonts folder comes along; files outside it stay in the cache.
    EXPECT_EQ(readFile(font("extra/Readme.txt")), readFile(pack.workTree() / "Fonts/extra/Readme.txt"));
    EXPECT_FALSE(fs::exists(font("README.md")));
    EXPECT_TRUE(fs::exists(cache() / ".git"));
    EXPECT_FALSE(fs::exists(cache("github")));
    EXPECT_EQ(readFile(font("Fight.ttf")), "player's DCT/DEX font");
    EXPECT_EQ(readFile(at(game) / "WowClassic.exe"), "game");
    EXPECT_EQ(boxes.button(GameButton::Font), 1);
}

// The game's FRIZQT__.ttf is read-only; the master font replaces it, so the
// pack's own file of that name is no reason to stop.
TEST_F(Fonts, APackFontOfAReplacedNameMeetsAReadOnlyGameFont)
{
    pack.write("Fonts/FRIZQT__.ttf", "the pack's own FRIZQT__");
    pack.write("Fonts/arialn.ttf", "the pack's own, in other letters");
    pack.commit("fonts of replaced names");
    setReadOnly(font("ARIALN.ttf"), true);
    run();
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{success("字体下载完毕！")});
    expectDistributed(master(), false);
}

TEST_F(Fonts, ProgressOnTheButton)
{
    run();
    EXPECT_EQ(progressSteps(boxes.progress(GameButton::Font)), (std::vector<std::string>{"下载中", "复制中", ""}));
}

TEST_F(Fonts, EveryRunRedistributesTheCache)
{
    install();
    customise();
    setReadOnly(font("ARKai_T.ttf"), true);
    setReadOnly(font("ZYHei.ttf"), true);
    setReadOnly(cache() / "Fonts/ARKai_T.ttf", true); // its attribute travels with every copy

    run(); // nothing new
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{success("字体更新完毕！")});
    expectDistributed(master(), true);

    setReadOnly(cache() / "Fonts/ARKai_T.ttf", false);
    pack.write("Fonts/ARKai_T.ttf", fakeFont(7 * 1024, 3));
    const std::string news = pack.commit("new master font");
    boxes.clear();
    run();
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{success("字体更新完毕！")});
    EXPECT_EQ(git(cache(), {"rev-parse", "HEAD"}).substr(0, 40), news);
    expectDistributed(fakeFont(7 * 1024, 3), false);
    EXPECT_EQ(boxes.button(GameButton::Font), 1);
}

// What a run the process ended under leaves: a temporary pack of the fetch
// in the cache's repository, a part file of the distribution beside the game
// fonts. The next run removes both, and nothing else.
TEST_F(Fonts, LeftoversOfARunThatEndedEarlyGo)
{
    install();
    const fs::path temporary = cache() / ".git/objects/pack/pack_git2_a1b2c3";
    writeFile(temporary, std::string(4096, 'p'));
    writeFile(font(".FRIZQT__.ttf.tarnwick-part"), "half a font");
    writeFile(font("mine.tarnwick-part"), "the player's, whatever its name");
    // An addon run may be writing the DCT/DEX font through its own meanwhile.
    writeFile(font(".Fight.ttf.tarnwick-part"), "another run's");

    run();
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{success("字体更新完毕！")});
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_FALSE(fs::exists(font(".FRIZQT__.ttf.tarnwick-part")));
    EXPECT_EQ(readFile(font("mine.tarnwick-part")), "the player's, whatever its name");
    EXPECT_EQ(readFile(font(".Fight.ttf.tarnwick-part")), "another run's");
    expectDistributed(master(), false);
}

TEST_F(Fonts, FailedPullStillDistributesTheCache)
{
    install();
    const std::string before = master();
    pack.write("Fonts/ARKai_T.ttf", fakeFont(7 * 1024, 3));
    pack.commit("not reached");
    customise();
    setNetworkTimeouts(2s, 3s);
    for (Fault fault : {Fault::Down, Fault::ErrorPage, Fault::StallMidTransfer}) {
        boxes.clear();
        server.setFault(fault);
        run();
        EXPECT_EQ(boxes.boxes(), std::vector<Box>{error("字体更新失败，请换源或重试！")});
        expectDistributed(before, false);
        EXPECT_EQ(boxes.button(GameButton::Font), 1);
    }
}

TEST_F(Fonts, FailedFirstDownloadTouchesNoFont)
{
    server.setFault(Fault::Down);
    run();
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{error("字体下载失败，请换源或重试！")});
    EXPECT_FALSE(fs::exists(font("ARKai_T.ttf")));
    EXPECT_EQ(readFile(font("ARIALN.ttf")), "game's ARIALN.ttf");
    EXPECT_FALSE(fs::exists(font("ZYHei.ttf")));
    EXPECT_FALSE(fs::exists(cache()));
    EXPECT_EQ(boxes.button(GameButton::Font), 1);
}

TEST_F(Fonts, StaleCacheIsFetchedAfresh)
{
    install();
    writeFile(cache() / "leftover.txt", "old");
    // The game's Fonts folder lost the master font and some names.
    fs::remove(font("ARKai_T.ttf"));
    fs::remove(font("MORPHEUS.ttf"));
    writeFile(font("ARIALN.ttf"), "game's ARIALN.ttf");

    run();
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{success("字体下载完毕！")});
    EXPECT_FALSE(fs::exists(cache() / "leftover.txt"));
    expectDistributed(master(), false);
}

TEST_F(Fonts, DamagedCacheGoesWholeAndTheNextRunDownloadsAfresh)
{
    install();
    pack.write("Fonts/ARKai_T.ttf", fakeFont(7 * 1024, 3));
    pack.commit("news");
    damage();
    customise();

    run();
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{error("字体更新失败，请重试！")});
    EXPECT_FALSE(fs::exists(cache())) << "a clone into what is left would fail on every later run";
    EXPECT_EQ(readFile(font("ZYHei.ttf")), custom("ZYHei.ttf")) << "nothing is left to distribute";

    // The retry the player is asked for works.
    boxes.clear();
    run();
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{success("字体下载完毕！")});
    expectDistributed(master(), false);
    EXPECT_EQ(boxes.button(GameButton::Font), 1);
}

TEST_F(Fonts, CacheWithoutItsRepositoryIsReplaced)
{
    install();
    forceRemove(cache() / ".git");
    pack.write("Fonts/ARKai_T.ttf", fakeFont(7 * 1024, 4));
    pack.commit("news");
    run();
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{success("字体下载完毕！")});
    expectDistributed(master(), false);
}

// Links in the font pack, or a linked Fonts folder in the game, lead no font
// outside the game folder.
TEST_F(Fonts, NoFontIsWrittenOutsideTheGameFolder)
{
    const fs::path outside = tmp / "outside";
    writeFile(outside / "autostart/x.desktop", "the player's own");
    writeFile(outside / "fonts/FRIZQT__.ttf", "an outside file");
    const Snapshot before = snapshot(outside);
    pack.link("Fonts/FRIZQT__.ttf", outside.string() + "/autostart/FRIZQT__.desktop");
    pack.link("Fonts/extra", outside.string() + "/autostart");
    pack.link("Fonts/ARIALN.ttf", outside.string() + "/fonts/FRIZQT__.ttf");
    pack.commit("links");
#ifndef _WIN32 // noLinksOnWindows: the pack's links alone there
    // An earlier addon pack turned the game's Fonts folder into a link.
    forceRemove(at(game) / "Fonts");
    fs::create_directory_symlink(outside / "fonts", at(game) / "Fonts");
#endif

    run();
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{success("字体下载完毕！")});
    EXPECT_EQ(snapshot(outside), before);
    EXPECT_FALSE(fs::is_symlink(at(game) / "Fonts"));
    expectDistributed(master(), false);
    EXPECT_FALSE(fs::is_symlink(font("extra")));
}

// A file that another program holds open: the step that meets it shows its
// box and restarts; nothing after it is written.
struct HeldCase {
    const char* name;
    const char* held; // below the game folder
    bool staleCache;
    bool damagedRepository;
    std::vector<Box> boxes;
    std::size_t written; // names of mainfontslist rewritten before the restart
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class HeldFile : public Fonts, public testing::WithParamInterface<HeldCase> {};

TEST_P(HeldFile, GivesItsBoxAndRestarts)
{
    const HeldCase& c = GetParam();
    install();
    customise();
    if (c.staleCache)
        fs::remove(font("ARKai_T.ttf"));
    if (c.damagedRepository)
        damage();
    if (!fs::exists(at(game) / c.held))
        writeFile(at(game) / c.held, "held");
    if (!setImmutable(at(game) / c.held, true))
        GTEST_SKIP() << "the file system here cannot mark an entry immutable";

    boxes.setButtonEnabled(GameButton::Font, false); // as the start of the worker leaves it
    EXPECT_THROW(run(), ProcessExited);
    EXPECT_EQ(boxes.boxes(), c.boxes);
    EXPECT_EQ(fake.scripts(), std::vector<std::string>{"\"C:/ProgramData/tarnwick/tarnwick.bat\""});
    for (std::size_t i = 0; i < mainfontslist.size(); ++i) {
        const std::string& name = mainfontslist[i];
        EXPECT_EQ(readFile(font(name)), i < c.written ? master() : custom(name)) << name;
    }
    EXPECT_EQ(boxes.button(GameButton::Font), 0);
    for (const auto& entry : fs::recursive_directory_iterator(at(game) / "Fonts"))
        EXPECT_EQ(entry.path().filename().string().find("tarnwick-part"), std::string::npos) << entry.path();
}

INSTANTIATE_TEST_SUITE_P(
    Fonts, HeldFile,
    testing::Values(
        HeldCase{"StaleCache", "tarnwick/Fonts/gitee/README.md", true, false,
                 {error("清理字体缓存失败，更新器将重启！")}, 0},
        HeldCase{"DamagedRepository", "tarnwick/Fonts/gitee/.git/held", false, true,
                 {error("清理字体缓存失败，更新器将重启！")}, 0},
        HeldCase{"MasterFont", "Fonts/ARKai_T.ttf", false, false,
                 {success("字体更新完毕！"), error("清理主字体失败，更新器将重启！")}, 0},
        HeldCase{"PackFile", "Fonts/extra/Readme.txt", false, false,
                 {success("字体更新完毕！"), error("拷贝主字体失败，更新器将重启！")}, 0},
        HeldCase{"ThirdName", "Fonts/MORPHEUS.ttf", false, false,
                 {success("字体更新完毕！"), error("清理字体失败，更新器将重启！")}, 2}),
    [](const testing::TestParamInfo<HeldCase>& c) { return std::string(c.param.name); });

TEST_F(Fonts, RestartThatReturnsGoesOnWithTheNextStep)
{
    install();
    customise();
    writeFile(font("ARKai_T.ttf"), "player's master font");
    fs::remove(font("ARIALN.ttf"));
    fs::remove(font("ZYHei.ttf"));
    // A Fonts folder whose entries cannot be added or removed. Fonts are
    // written beside the old file and renamed over it, so none can be
    // written there: every step fails, and each is still tried.
    if (!restartReturns() || !setImmutable(at(game) / "Fonts", true))
        GTEST_SKIP() << "the file system here cannot mark an entry immutable";

    run();
    setImmutable(at(game) / "Fonts", false);
    std::vector<Box> expected = {success("字体更新完毕！"), error("清理主字体失败，更新器将重启！"),
                                 error("拷贝主字体失败，更新器将重启！")};
    for (const std::string& name : mainfontslist) {
        if (name == "ARIALN.ttf" || name == "ZYHei.ttf") {
            EXPECT_FALSE(fs::exists(font(name)));
        } else {
            expected.push_back(error("清理字体失败，更新器将重启！"));
            EXPECT_EQ(readFile(font(name)), custom(name)) << "whole, never half rewritten";
        }
        expected.push_back(error("拷贝字体失败，更新器将重启！"));
    }
    EXPECT_EQ(boxes.boxes(), expected);
    EXPECT_EQ(readFile(font("ARKai_T.ttf")), "player's master font");
    EXPECT_TRUE(fake.scripts().empty());
    EXPECT_EQ(boxes.button(GameButton::Font), 1);
}

TEST_F(Fonts, DamagedRepositoryThatStaysIsStillDistributed)
{
    install();
    customise();
    damage();
    writeFile(cache() / ".git/held", "held");
    if (!restartReturns() || !setImmutable(cache() / ".git/held", true))
        GTEST_SKIP() << "the file system here cannot mark an entry immutable";

    run();
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{error("清理字体缓存失败，更新器将重启！")});
    // What the removal left of the cache is distributed.
    if (fs::exists(cache() / "Fonts/ARKai_T.ttf"))
        expectDistributed(master(), false);
    EXPECT_EQ(boxes.button(GameButton::Font), 1);
}

// The process ended while libgit2 wrote the cache's master font: the next
// update gives it back from the repository, pulls, and distributes the whole
// font, never the cut one.
TEST_F(Fonts, CutCacheFontIsRepairedNotDistributed)
{
    install();
    const std::string whole = master();
    fs::resize_file(cache() / "Fonts/ARKai_T.ttf", whole.size() / 2);
    pack.write("Fonts/extra/Readme.txt", "news");
    pack.commit("news");
    run();
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{success("字体更新完毕！")});
    EXPECT_EQ(readFile(cache() / "Fonts/ARKai_T.ttf"), whole);
    EXPECT_EQ(readFile(font("extra/Readme.txt")), "news");
    expectDistributed(whole, false);
}

// The bounds on what a pack unpacks hold for the font pack too: refused as
// a failed download, with nothing of it written.
TEST_F(Fonts, PackBeyondTheBoundsIsRefused)
{
    const Snapshot before = snapshot(at(game) / "Fonts");
    settings().packFileLimit = master().size() - 1;
    run();
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{error("字体下载失败，请换源或重试！")});
    EXPECT_FALSE(fs::exists(cache()));
    EXPECT_EQ(snapshot(at(game) / "Fonts"), before);

    // An installed cache refuses an update beyond them the same way.
    settings().packFileLimit = Settings().packFileLimit;
    boxes.clear();
    install();
    pack.write("Fonts/big.bin", std::string(master().size() + 1, 'x'));
    pack.commit("big");
    settings().packFileLimit = master().size();
    run();
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{error("字体更新失败，请换源或重试！")});
    EXPECT_FALSE(fs::exists(cache() / "Fonts/big.bin"));
    EXPECT_FALSE(fs::exists(font("big.bin")));
}

TEST_F(Fonts, LayoutThatCannotBeMadeEndsTheRun)
{
    writeFile(at(game) / "tarnwick", "a file where the caches belong");
    run();
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{error("创建字体文件夹失败，请检查游戏目录！")});
    EXPECT_FALSE(fs::exists(font("ARKai_T.ttf")));
    EXPECT_EQ(boxes.button(GameButton::Font), 1);
}

// Waits, for a while at most, until the font worker has ended.
void waitForRun()
{
    for (int i = 0; i < 6000 && jobRunning(Job::Fonts); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(jobRunning(Job::Fonts));
}

TEST_F(Fonts, WorkerUsesTheMirrorInUseAndItsOwnCache)
{
    install();
    sourceid = 1;
    server.clearRequests();
    fontLeft();
    waitForRun();
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{success("字体下载完毕！")});
    EXPECT_TRUE(fs::exists(cache("github") / ".git"));
    EXPECT_TRUE(fs::exists(cache("gitee") / ".git")) << "the other mirror's cache stays";
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    for (const std::string& r : requests)
        EXPECT_NE(r.find(" github.localhost:"), std::string::npos) << r;
    expectDistributed(master(), false);
    EXPECT_EQ(boxes.button(GameButton::Font), 1);
}

TEST_F(Fonts, SecondUpdateIsRefused)
{
    ASSERT_TRUE(beginJob(Job::Fonts));
    fontLeft(); // a release after a folder choice enabled the button again
    endJob(Job::Fonts);
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{notice("字体正在更新，请稍候！")});
    EXPECT_EQ(boxes.button(GameButton::Font), -1) << "the running update keeps its button";
    EXPECT_FALSE(fs::exists(at(game) / "tarnwick"));
}

TEST_F(Fonts, NoGameFolderNoWork)
{
    gamepath.clear();
    fontLeft();
    updateFonts({"", "gitee", settings().sourcehosts[0]});
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_EQ(boxes.button(GameButton::Font), -1);
    EXPECT_FALSE(jobRunning(Job::Fonts));
}

} // namespace
} // namespace tarnwick
