// The refusals that keep runs apart, hammered with real threads: while an
// addon run or a font update works, the player presses everything again and
// again (a second run, the cleanup, the folder choice, the mirror switch), and
// restarts come from a worker and the user-interface thread at once. Every run
// must end whole, and no two runs of a kind may ever work at the same time.

#include "app/globals.h"
#include "app/jobs.h"
#include "app/restart.h"
#include "app/settings.h"
#include "fonts/font_update.h"
#include "net/http_client.h"
#include "support/app_fixture.h"
#include "support/git_fixture.h"
#include "support/https_server.h"
#include "support/test_ca.h"
#include "sync/addon.h"
#include "sync/git_http.h"
#include "sync/mirror.h"
#include "tools/cleanup.h"
#include "ui/select_path.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace test;
using namespace std::chrono_literals;

const std::string gameA = game; // the folder in use at the start
const std::string gameB = "X:\\Other\\World of Warcraft\\_classic_";
const std::string addonBusy = "插件正在更新，请稍候！";
const std::string fontsBusy = "字体正在更新，请稍候！";
const std::string cleanupBusy = "插件或字体正在更新，请稍后再清理！";

// Rounds of each test: enough for the threads to meet in every order, few
// enough for a ThreadSanitizer build.
constexpr int rounds = 8;

// The scripted toolkit, watching the buttons: a run disables its button as it
// starts and enables it as its last step, so a second run of the same kind
// under way at the same time shows as a second disabling before the enabling.
class RunWatch final : public Toolkit {
public:
    explicit RunWatch(ScriptedToolkit& boxes) : boxes_(boxes) {}

    void showMessage(BoxKind kind, const std::string& text, BoxParent parent) override
    {
        boxes_.showMessage(kind, text, parent);
    }
    Answer ask(Question question, const std::string& text, BoxParent parent) override
    {
        return boxes_.ask(question, text, parent);
    }
    std::string pickFolder() override { return boxes_.pickFolder(); }
    std::string pickFile() override { return boxes_.pickFile(); }

    void setButtonEnabled(GameButton button, bool enabled) override
    {
        {
            std::lock_guard lock(mutex_);
            int& running = running_[button];
            if (!enabled) {
                ++started_[button];
                peak_[button] = std::max(peak_[button], ++running);
            } else if (running > 0) {
                --running;
            }
        }
        boxes_.setButtonEnabled(button, enabled);
    }

    // Runs started, and the most ever under way together.
    int started(GameButton b)
    {
        std::lock_guard lock(mutex_);
        return started_[b];
    }
    int peak(GameButton b)
    {
        std::lock_guard lock(mutex_);
        return peak_[b];
    }

private:
    ScriptedToolkit& boxes_;
    std::mutex mutex_;
    std::map<GameButton, int> running_, started_, peak_;
};

class Stress : public GameTest {
protected:
    void SetUp() override
    {
        GameTest::SetUp();
        setToolkit(watch);
        fs::create_directories(data);
        for (const std::string& game : {gameA, gameB}) {
            writeFile(at(game) / "WowClassic.exe", "game");
            writeFile(at(game) / "WTF/Account/ME/SavedVariables/Core.lua", "player settings");
            writeFile(at(game) / "Fonts/Fight.bak", "player's DCT/DEX font");
        }
    }

    // Until no run works any more; false when one never ends.
    static bool settle()
    {
        for (int i = 0; i < 12000; ++i) {
            if (!jobRunning(Job::Addon) && !jobRunning(Job::Fonts))
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // Calls `press` on this thread, the user-interface thread, every
    // millisecond or so while a run works, at least once and at most
    // `limit` times (a press may start a run of its own).
    template <class F>
    static int hammer(F press, int limit = 100000)
    {
        int presses = 0;
        do {
            press();
            ++presses;
            std::this_thread::sleep_for(1ms);
        } while ((jobRunning(Job::Addon) || jobRunning(Job::Fonts)) && presses < limit);
        return presses;
    }

    int count(const Box& box) const
    {
        const auto seen = boxes.boxes();
        return static_cast<int>(std::count(seen.begin(), seen.end(), box));
    }
    int countText(const std::vector<std::string>& texts) const
    {
        int n = 0;
        for (const Box& b : boxes.boxes())
            n += static_cast<int>(std::count(texts.begin(), texts.end(), b.text));
        return n;
    }

    // Every box but the busy notices and the runs' own success boxes, and
    // the log: what a failed count needs to show.
    std::string unexpected() const
    {
        const std::vector<std::string> usual{addonBusy, fontsBusy, "插件下载完毕！", "插件更新完毕！", "字体下载完毕！",
                                             "字体更新完毕！"};
        std::vector<Box> rest;
        for (const Box& b : boxes.boxes())
            if (std::find(usual.begin(), usual.end(), b.text) == usual.end())
                rest.push_back(b);
        return testing::PrintToString(rest) + "\n" + logText();
    }

    std::string head(const std::string& game) const { return git(at(game), {"rev-parse", "HEAD"}).substr(0, 40); }

    RunWatch watch{boxes};
    PackRepo addons = addonPack(tmp / "server", tmp / "work");
    PackRepo fonts = fontPack(tmp / "server", tmp / "work");
};

TEST_F(Stress, SecondRunsOfEitherKindAreRefusedWhileOneWorks)
{
    int presses = 0;
    for (int round = 0; round < rounds; ++round) {
        if (round % 3 == 1) {
            addons.write("Interface/AddOns/TarnwickCore/Core.lua", "version " + std::to_string(round));
            addons.commit("round " + std::to_string(round));
        }
        // A press that comes just after a run has ended starts the next one.
        presses += hammer(
            [] {
                thread_updateAddon();
                thread_updateFonts();
            },
            300);
        ASSERT_TRUE(settle());
    }

    // Every press started a run or was told why not, and every run ended well.
    const int addonRuns = watch.started(GameButton::Addon);
    const int fontRuns = watch.started(GameButton::Font);
    EXPECT_EQ(addonRuns + count(notice(addonBusy)), presses);
    EXPECT_EQ(fontRuns + count(notice(fontsBusy)), presses);
    EXPECT_EQ(countText({"插件下载完毕！", "插件更新完毕！"}), addonRuns) << unexpected();
    EXPECT_EQ(countText({"字体下载完毕！", "字体更新完毕！"}), fontRuns) << unexpected();
    EXPECT_EQ(count(error("插件更新失败，请换源或重试！")) + count(error("字体更新失败，请换源或重试！")), 0);
    EXPECT_EQ(watch.peak(GameButton::Addon), 1);
    EXPECT_EQ(watch.peak(GameButton::Font), 1);
    EXPECT_GE(addonRuns, rounds);
    RecordProperty("presses", presses);

    // The two kinds met in the Fonts folder and left it whole.
    EXPECT_EQ(head(gameA), addons.head());
    const std::string master = readFile(fonts.workTree() / "Fonts/ARKai_T.ttf");
    for (const std::string& name : mainfontslist)
        EXPECT_EQ(readFile(at(gameA) / "Fonts" / name), master) << name;
    EXPECT_EQ(readFile(at(gameA) / "Fonts/Fight.ttf"), "player's DCT/DEX font");
}

TEST_F(Stress, CleanupWaitsForTheRunsAndThenCleans)
{
    for (int round = 0; round < rounds; ++round) {
        if (round % 2)
            thread_updateAddon();
        else
            thread_updateFonts();
        // Refused while a run works; a question, closed, should the run be over.
        const int presses = hammer([] { cleanData(); });
        ASSERT_TRUE(settle());
        EXPECT_EQ(count(notice(cleanupBusy)) + count(notice("是否同时清理插件配置(不含游戏设置)？")), presses);

        // Now it cleans, keeping the addon settings.
        boxes.clear();
        boxes.answer(Answer::No);
        cleanData();
        // The question, then where the player's own fonts went, if any were there.
        const auto shown = boxes.boxes();
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.front(), notice("是否同时清理插件配置(不含游戏设置)？"));
        EXPECT_LE(shown.size(), 2u);
        if (shown.size() == 2) {
            EXPECT_EQ(shown.back().title, "提示");
            EXPECT_TRUE(shown.back().text.starts_with("插件配置和自有插件、字体已备份到：")) << shown.back();
        }
        EXPECT_FALSE(fs::exists(at(gameA) / "tarnwick"));
        EXPECT_EQ(readFile(at(gameA) / "WTF/Account/ME/SavedVariables/Core.lua"), "player settings");
        boxes.clear();
    }
    // Each run, cleaned away or not, had ended whole before the cleanup began.
    EXPECT_EQ(watch.peak(GameButton::Addon), 1);
    EXPECT_EQ(watch.peak(GameButton::Font), 1);
}

TEST_F(Stress, FolderChoicesDuringARunLeaveItItsFolder)
{
    int runs = 0;
    for (int round = 0; round < rounds; ++round) {
        const std::size_t before = boxes.boxes().size();
        thread_updateAddon();
        runs += boxes.boxes().size() == before; // not refused
        // The player picks one folder, then the other, again and again.
        int picks = 0;
        hammer([&] {
            boxes.pick(++picks % 2 ? gameB : gameA);
            selectPath();
        });
        ASSERT_TRUE(settle());
        EXPECT_TRUE(gamepath == gameA || gamepath == gameB);
    }
    EXPECT_EQ(countText({"插件下载完毕！", "插件更新完毕！"}), runs);
    for (const Box& b : boxes.boxes())
        EXPECT_NE(b.title, "错误") << b.text;
    // Each run installed the folder it started with, whole.
    for (const std::string& game : {gameA, gameB}) {
        if (fs::exists(at(game) / ".git")) {
            EXPECT_EQ(head(game), addons.head()) << game;
        }
    }
    EXPECT_TRUE(fs::exists(at(gameA) / ".git"));
}

TEST_F(Stress, MirrorSwitchesDuringFetchesAndInstalls)
{
    int switches = 0;
    for (int round = 0; round < rounds; ++round) {
        // Every other run is a first install, whose copy brings the configuration in.
        if (round % 2 == 0) {
            boxes.answer(Answer::No);
            cleanData();
        }
        boxes.clear();
        thread_updateAddon();
        const int presses = hammer([&] {
            source.set(sourcelist[static_cast<std::size_t>(++switches % 2)]);
            switchSource();
        });
        ASSERT_TRUE(settle());
        // The run's own outcome; a switch refused meanwhile may add notices.
        std::vector<Box> outcome;
        for (const Box& b : boxes.boxes()) {
            if (b.title != "提示")
                outcome.push_back(b);
        }
        ASSERT_EQ(outcome.size(), 1u);
        EXPECT_EQ(outcome[0].title, "成功") << outcome[0].text << " after " << presses << " switches";

        // The configuration is whole and names the mirror chosen last.
        source.set(sourcelist[static_cast<std::size_t>(++switches % 2)]);
        switchSource();
        EXPECT_EQ(git(at(gameA), {"config", "--get", "remote.origin.url"}),
                  cloneAddress(settings().sourcehosts[static_cast<std::size_t>(sourceid)], "classic") + "\n");
    }
    EXPECT_EQ(head(gameA), addons.head());
}

// The switch rewrites the game folder's ".git/config"; under a running addon
// run (which copies, opens or removes that folder) it is refused. Unguarded,
// about one first install in 150 under this hammering left a ".git" holding
// only the configuration.
TEST_F(Stress, SwitchWaitsForTheAddonRun)
{
    thread_updateAddon();
    ASSERT_TRUE(settle());
    const std::string config = readFile(at(gameA) / ".git/config");
    server.setFault(Fault::StallBeforeFirstByte);
    boxes.clear();
    thread_updateAddon(); // its fetch waits on the silent mirror
    const int before = sourceid;
    source.set(sourcelist[static_cast<std::size_t>(1 - before)]);
    switchSource();
    EXPECT_EQ(readFile(at(gameA) / ".git/config"), config) << "rewritten under a running addon run";
    EXPECT_EQ(sourceid, before);
    EXPECT_EQ(source.get(), sourcelist[static_cast<std::size_t>(before)]) << "the selector stays on the switched-to mirror";
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{notice("插件正在更新，请稍后再切换线路！")});
    server.setFault(Fault::None);
    ASSERT_TRUE(settle());
}

TEST_F(Stress, RestartsFromAWorkerAndTheUserInterfaceThreadAtOnce)
{
    // What one restart alone writes.
    EXPECT_THROW(reStart(), ProcessExited);
    const std::string whole = readFile(data / "tarnwick.bat");

    // A pack file the game holds: every first install ends in a restart from its worker.
    writeFile(at(gameA) / "Interface/AddOns/TarnwickCore/Core.lua",
              readFile(addons.workTree() / "Interface/AddOns/TarnwickCore/Core.lua"));
    if (!setImmutable(at(gameA) / "Interface/AddOns/TarnwickCore/Core.lua", true))
        GTEST_SKIP() << "the file system here cannot mark an entry immutable";

    int restarts = 1;
    for (int round = 0; round < rounds; ++round) {
        thread_updateAddon();
        hammer([&] {
            EXPECT_THROW(reStart(), ProcessExited);
            ++restarts;
        });
        ASSERT_TRUE(settle());
        // Whatever the cut copy left, the next run installs afresh.
        fs::remove_all(at(gameA) / ".git");
        fs::remove_all(at(gameA) / "tarnwick/Addon");
    }
    setImmutable(at(gameA) / "Interface/AddOns/TarnwickCore/Core.lua", false);

    const int workerRestarts = watch.started(GameButton::Addon);
    EXPECT_EQ(workerRestarts, rounds);
    EXPECT_EQ(count(error("拷贝插件失败，更新器将重启！")), rounds);
    EXPECT_EQ(static_cast<int>(fake.scripts().size()), restarts + workerRestarts);
    const auto exits = fake.exits();
    EXPECT_TRUE(std::all_of(exits.begin(), exits.end(), [](int s) { return s == 0; }));
    EXPECT_EQ(readFile(data / "tarnwick.bat"), whole) << "two restarts mixed their scripts";
}

} // namespace
} // namespace tarnwick
