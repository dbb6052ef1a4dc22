// The three big writes (a first install, a font distribution, a self-update
// download) against a disk that gets in the way: a read-only file or folder,
// a destination another program holds, and a disk that fills up on the way.
// Each ends with its own message, and the player's files stay as they were.

#include "app/globals.h"
#include "app/settings.h"
#include "fonts/font_update.h"
#include "net/http_client.h"
#include "platform/native_fs.h"
#include "selfupdate/check_version.h"
#include "selfupdate/digest.h"
#include "support/app_fixture.h"
#include "support/git_fixture.h"
#include "support/https_server.h"
#include "support/small_disk.h"
#include "support/test_ca.h"
#include "sync/addon.h"
#include "sync/git_http.h"

#include <algorithm>
#include <map>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace test;

const std::string offer = "发现新版本更新器，是否更新？";
constexpr std::size_t MiB = 1024 * 1024;

enum class Work { FirstInstall, FontDistribution, SelfUpdateDownload };
enum class Obstacle { ReadOnlyFile, ReadOnlyFolder, HeldDestination, DiskFull, NoRoomToCheckOut };

struct Case {
    const char* name;
    Work work;
    Obstacle obstacle;
    std::vector<Box> boxes;
    bool restarts; // the message announced a restart, and the process ended for it
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::string copyAddons = "拷贝插件失败，更新器将重启！";

// The free space a message asks for depends on the file system's blocks and
// the pack's compression: it is compared as "*".
std::string spaceNeeded(const std::string& step) { return "磁盘空间不足，" + step + "需要 * 可用空间，请清理磁盘后重试！"; }
std::vector<Box> sizesHidden(std::vector<Box> boxes)
{
    const std::string from = "需要 ", to = " 可用空间";
    for (Box& b : boxes) {
        const auto a = b.text.find(from);
        const auto z = b.text.find(to);
        if (b.text.rfind("磁盘空间不足", 0) == 0 && a != std::string::npos && z != std::string::npos && a < z)
            b.text.replace(a + from.size(), z - a - from.size(), "*");
    }
    return boxes;
}

const Case cases[] = {
    // A pack file the player made read-only: the copy-over refuses it, as Windows does.
    {"FirstInstall_ReadOnlyFile", Work::FirstInstall, Obstacle::ReadOnlyFile, {error(copyAddons)}, true},
    // A read-only attribute on a folder guards nothing on Windows.
    {"FirstInstall_ReadOnlyFolder", Work::FirstInstall, Obstacle::ReadOnlyFolder, {success("插件下载完毕！")}, false},
    {"FirstInstall_HeldDestination", Work::FirstInstall, Obstacle::HeldDestination, {error(copyAddons)}, true},
    // Room for the clone in the cache, none for its copy into the game folder:
    // found before the copy, and the clone goes.
    {"FirstInstall_DiskFull", Work::FirstInstall, Obstacle::DiskFull, {error(spaceNeeded("插件"))}, false},
    // Room for the download, none for its checkout.
    {"FirstInstall_NoRoomToCheckOut", Work::FirstInstall, Obstacle::NoRoomToCheckOut, {error(spaceNeeded("插件"))},
     false},

    // A read-only file of the game's that the pack's Fonts folder also holds.
    {"FontDistribution_ReadOnlyFile", Work::FontDistribution, Obstacle::ReadOnlyFile,
     {success("字体下载完毕！"), error("拷贝主字体失败，更新器将重启！")}, true},
    {"FontDistribution_ReadOnlyFolder", Work::FontDistribution, Obstacle::ReadOnlyFolder, {success("字体下载完毕！")},
     false},
    // A game font the running game holds.
    {"FontDistribution_HeldDestination", Work::FontDistribution, Obstacle::HeldDestination,
     {success("字体下载完毕！"), error("清理字体失败，更新器将重启！")}, true},
    // Room for the cache and the master font, and for one name: no font is
    // replaced before all fit.
    {"FontDistribution_DiskFull", Work::FontDistribution, Obstacle::DiskFull,
     {success("字体下载完毕！"), error(spaceNeeded("字体"))}, false},

    // A read-only leftover download is force-removed like any other.
    {"SelfUpdateDownload_ReadOnlyFile", Work::SelfUpdateDownload, Obstacle::ReadOnlyFile,
     {notice(offer), success("按确定重启")}, false},
    {"SelfUpdateDownload_ReadOnlyFolder", Work::SelfUpdateDownload, Obstacle::ReadOnlyFolder,
     {notice(offer), success("按确定重启")}, false},
    {"SelfUpdateDownload_HeldDestination", Work::SelfUpdateDownload, Obstacle::HeldDestination,
     {notice(offer), error("新版本更新器保存失败！")}, false},
    {"SelfUpdateDownload_DiskFull", Work::SelfUpdateDownload, Obstacle::DiskFull,
     {notice(offer), error("新版本更新器保存失败！")}, false},
};

// What the log names as the cause. A file held by another program stands here
// as an immutable one, which Linux refuses as not permitted; Windows' own
// sharing violation is named as a held file (tests/windows/crash_win_test.cpp).
// Where in `log` its cause for the obstacle is first named. A full disk is
// named as such, or, where the free-space check ends the step before
// anything is written, as too little free space.
std::size_t causeIn(const std::string& log, Obstacle o)
{
    if (o != Obstacle::DiskFull && o != Obstacle::NoRoomToCheckOut)
        return log.find("no permission to write");
    return std::min(log.find("the disk is full"), log.find("not enough free space"));
}

// The player's files: the game, their own addon, their settings, their DCT/DEX font.
const char* const playersFiles[] = {
    "WowClassic.exe",
    "Interface/AddOns/Mine/Mine.lua",
    "WTF/Config.wtf",
    "WTF/Account/ME/SavedVariables/Core.lua",
    "Fonts/Fight.bak",
};

class DiskFixture : public GameTest {
protected:
    void SetUp() override
    {
        GameTest::SetUp();
        fs::create_directories(data);
    }

    // The game folder as the player left it; on the small disk when there is one.
    void writeGame()
    {
        writePlayerFiles();
        // Read-only game fonts are no obstacle to the font update: it removes them first.
        writeFile(at(game) / "Fonts/FRIZQT__.ttf", "game's main font");
        setReadOnly(at(game) / "Fonts/FRIZQT__.ttf", true);
    }

    std::map<std::string, std::string> players() const
    {
        std::map<std::string, std::string> files;
        for (const char* rel : playersFiles)
            files[rel] = readFile(at(game) / rel);
        return files;
    }

    // Puts the obstacle in place. Empty text when done, else why it cannot be here.
    std::string obstruct(const Case& c)
    {
#ifdef _WIN32
        const bool root = true; // the attribute on a folder guards nothing there either
#else
        const bool root = ::geteuid() == 0;
#endif
        switch (c.work) {
        case Work::FirstInstall:
            return obstructInstall(c.obstacle, root);
        case Work::FontDistribution:
            return obstructFonts(c.obstacle, root);
        case Work::SelfUpdateDownload:
            return obstructDownload(c.obstacle, root);
        }
        return "unknown case";
    }

    std::string obstructInstall(Obstacle o, bool root)
    {
        const fs::path core = at(game) / "Interface/AddOns/TarnwickCore";
        switch (o) {
        case Obstacle::DiskFull:
        case Obstacle::NoRoomToCheckOut: {
            // About 6 MiB for the clone (pack and checkout), as much again for
            // the copy; on the smaller disk the download fits, its checkout not.
            if (auto why = disk.mount(at("X:/"), (o == Obstacle::DiskFull ? 8 : 5) * MiB); !why.empty())
                return why;
            addons.write("Interface/AddOns/TarnwickMedia/Media.blp", fakeFont(3 * MiB, 5));
            addons.commit("media");
            writeGame();
            return {};
        }
        case Obstacle::ReadOnlyFile:
            // The pack's own file, left read-only: nothing of the player's to set aside.
            writeGame();
            writeFile(core / "Core.lua", readFile(addons.workTree() / "Interface/AddOns/TarnwickCore/Core.lua"));
            setReadOnly(core / "Core.lua", true);
            return {};
        case Obstacle::ReadOnlyFolder:
            if (!root)
                return "a folder without write permission stops a user who is not root, unlike Windows' attribute";
            writeGame();
            fs::create_directories(core);
            setReadOnly(core, true);
            setReadOnly(at(game) / "Interface/AddOns", true);
            return {};
        case Obstacle::HeldDestination:
            writeGame();
            writeFile(core / "Core.lua", readFile(addons.workTree() / "Interface/AddOns/TarnwickCore/Core.lua"));
            return setImmutable(core / "Core.lua", true) ? "" : "this file system cannot hold a file immutable";
        }
        return "unknown obstacle";
    }

    std::string obstructFonts(Obstacle o, bool root)
    {
        const fs::path fonts = at(game) / "Fonts";
        switch (o) {
        case Obstacle::DiskFull: {
            // 4 MiB for the cache, 2 for the master font, 2 for the first name: the second does not fit.
            if (auto why = disk.mount(at("X:/"), 9 * MiB); !why.empty())
                return why;
            fontPackFiles.write("Fonts/ARKai_T.ttf", fakeFont(2 * MiB, 6));
            fontPackFiles.commit("a large master font");
            writeGame();
            return {};
        }
        case Obstacle::ReadOnlyFile:
            writeGame();
            writeFile(fonts / "extra/Readme.txt", "the player's notes");
            setReadOnly(fonts / "extra/Readme.txt", true);
            return {};
        case Obstacle::ReadOnlyFolder:
            if (!root)
                return "a folder without write permission stops a user who is not root, unlike Windows' attribute";
            writeGame();
            setReadOnly(fonts, true);
            return {};
        case Obstacle::NoRoomToCheckOut:
            return "only the first install is a case of it";
        case Obstacle::HeldDestination:
            writeGame();
            writeFile(fonts / "ARIALN.ttf", "held by the game");
            return setImmutable(fonts / "ARIALN.ttf", true) ? "" : "this file system cannot hold a file immutable";
        }
        return "unknown obstacle";
    }

    std::string obstructDownload(Obstacle o, bool root)
    {
        writeGame();
        std::string build = fakeFont(64 * 1024, 8);
        switch (o) {
        case Obstacle::DiskFull:
            build = fakeFont(2 * MiB, 8);
            if (auto why = disk.mount(data, 1 * MiB); !why.empty())
                return why;
            break;
        case Obstacle::ReadOnlyFile:
            writeFile(data / "tarnwick.new", "an earlier download");
            setReadOnly(data / "tarnwick.new", true);
            break;
        case Obstacle::ReadOnlyFolder:
            if (!root)
                return "a folder without write permission stops a user who is not root, unlike Windows' attribute";
            setReadOnly(data, true);
            break;
        case Obstacle::NoRoomToCheckOut:
            return "only the first install is a case of it";
        case Obstacle::HeldDestination:
            if (!setImmutable(data, true))
                return "this file system cannot hold a folder immutable";
            break;
        }
        writeFile(tmp / "server/files/tarnwick.exe", build);
        writeFile(tmp / "server/files/updater.txt",
                  "tarnwick#zurivovizizudov#2099.1.1.1#" + server.url() + "/tarnwick.exe#" + md5Upper(build));
        expectedBuild = build;
        return {};
    }

    // Runs the work; true when it ended the process.
    bool run(Work w)
    {
        try {
            switch (w) {
            case Work::FirstInstall:
                updateAddon({game, "gitee", settings().sourcehosts[0]});
                break;
            case Work::FontDistribution:
                updateFonts({game, "gitee", settings().sourcehosts[0]});
                break;
            case Work::SelfUpdateDownload:
                boxes.answer(Answer::Ok);
                checkVersion();
                break;
            }
        } catch (const ProcessExited& e) {
            EXPECT_EQ(e.status, 0);
            return true;
        }
        return false;
    }

    PackRepo addons = addonPack(tmp / "server", tmp / "work");
    PackRepo fontPackFiles = fontPack(tmp / "server", tmp / "work");
    SmallDisk disk; // unmounted before the temporary folder goes
    std::string expectedBuild;
};

class DiskFaults : public DiskFixture, public testing::WithParamInterface<Case> {};

TEST_P(DiskFaults, EndsWithItsMessageAndKeepsThePlayersFiles)
{
    const Case& c = GetParam();
    if (const std::string why = obstruct(c); !why.empty())
        GTEST_SKIP() << why;
    const auto before = players();

    const bool ended = run(c.work);

    EXPECT_EQ(sizesHidden(boxes.boxes()), c.boxes);
    EXPECT_EQ(players(), before);
    // An error the player saw has its cause in the log, before its box or on
    // its line; unless the data folder itself is held, where the log lives too.
    const std::string log = logText();
    const bool logHeld = c.work == Work::SelfUpdateDownload && c.obstacle == Obstacle::HeldDestination;
    for (const Box& b : logHeld ? std::vector<Box>{} : boxes.boxes()) {
        const auto box = log.find("box " + b.title + ": " + b.text);
        EXPECT_NE(box, std::string::npos) << b << " not logged:\n" << log;
        if (b.title == "错误") {
            EXPECT_LT(causeIn(log, c.obstacle), log.find('\n', box)) << "no cause for " << b << ":\n" << log;
        }
    }
    if (c.work == Work::SelfUpdateDownload) {
        // Ended for the update script, or gave up with the buttons back.
        EXPECT_EQ(ended, c.boxes.back() == success("按确定重启"));
        if (ended) {
            EXPECT_EQ(readFile(data / "tarnwick.new"), expectedBuild);
        } else {
            EXPECT_EQ(boxes.button(GameButton::Addon), 1);
        }
    } else {
        EXPECT_EQ(ended, c.restarts);
        EXPECT_EQ(fake.scripts().size(), c.restarts ? 1u : 0u) << "a restart for every announced one";
    }
    const bool refusedForSpace = sizesHidden(boxes.boxes()) != boxes.boxes();
    if (c.work == Work::FirstInstall && refusedForSpace) {
        // Nothing of the pack was written: no repository, no cache, no addon.
        for (const char* rel : {".git", "tarnwick/Addon/gitee", "Interface/AddOns/TarnwickCore"})
            EXPECT_FALSE(fs::exists(at(game) / rel)) << rel;
    }
    if (c.work == Work::FontDistribution && refusedForSpace) {
        const std::string master = readFile(fontPackFiles.workTree() / "Fonts/ARKai_T.ttf");
        for (const std::string& name : mainfontslist) {
            if (fs::exists(at(game) / "Fonts" / name)) {
                EXPECT_NE(readFile(at(game) / "Fonts" / name), master) << name;
            }
        }
    }
    if (c.work == Work::FontDistribution && !c.restarts && !refusedForSpace) {
        const std::string master = readFile(fontPackFiles.workTree() / "Fonts/ARKai_T.ttf");
        for (const std::string& name : mainfontslist)
            EXPECT_EQ(readFile(at(game) / "Fonts" / name), master) << name;
    }
    if (c.work == Work::FirstInstall && !c.restarts && !refusedForSpace) {
        EXPECT_EQ(readFile(at(game) / "Interface/AddOns/TarnwickCore/Core.lua"),
                  readFile(addons.workTree() / "Interface/AddOns/TarnwickCore/Core.lua"));
    }
}

INSTANTIATE_TEST_SUITE_P(Writes, DiskFaults, testing::ValuesIn(cases), [](const auto& row) {
    return std::string(row.param.name);
});

using FullDisk = DiskFixture;

// A full disk is found before the first font is written, so the game never
// loads a font cut short by it.
TEST_F(FullDisk, LeavesNoHalfWrittenFont)
{
    if (const std::string why = obstructFonts(Obstacle::DiskFull, true); !why.empty())
        GTEST_SKIP() << why;
    EXPECT_FALSE(run(Work::FontDistribution));
    const std::string master = readFile(fontPackFiles.workTree() / "Fonts/ARKai_T.ttf");
    for (const std::string& name : mainfontslist) {
        const fs::path font = at(game) / "Fonts" / name;
        if (fs::exists(font)) {
            const std::string content = readFile(font);
            EXPECT_TRUE(content == master || content == "game's main font") << name << " is a partial copy";
        }
    }
}

// A volume too small for the copy-over ends the install before it writes, so
// no repository that opens but lacks its objects is left (every later run
// would fail its reset until the player cleaned the data); with room again
// the next press installs afresh.
TEST_F(FullDisk, CutFirstInstallIsInstalledAfreshOnceThereIsRoom)
{
    // The pack's history outweighs its files, so the disk fills inside ".git".
    if (const std::string why = disk.mount(at("X:/"), 6 * MiB); !why.empty())
        GTEST_SKIP() << why;
    for (unsigned v = 0; v < 3; ++v) {
        addons.write("Interface/AddOns/TarnwickMedia/Media.blp", fakeFont(1 * MiB, 10 + v));
        addons.commit("media " + std::to_string(v));
    }
    writeGame();
    const auto before = players();
    EXPECT_FALSE(run(Work::FirstInstall));
    EXPECT_EQ(sizesHidden(boxes.boxes()), std::vector<Box>{error(spaceNeeded("插件"))});
    EXPECT_FALSE(fs::exists(at(game) / ".git"));

    ASSERT_TRUE(disk.grow(64 * MiB));
    boxes.clear();
    run(Work::FirstInstall); // after the restart, with room again
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{success("插件下载完毕！")});
    EXPECT_NO_THROW(git(at(game), {"fsck", "--no-dangling"})) << "the repository lacks objects";
    EXPECT_EQ(readFile(at(game) / "Interface/AddOns/TarnwickMedia/Media.blp"), fakeFont(1 * MiB, 12));
    EXPECT_EQ(players(), before);
}

} // namespace
} // namespace tarnwick
