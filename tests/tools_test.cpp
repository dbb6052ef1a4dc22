#include "tools/cleanup.h"
#include "tools/launcher.h"

#include "app/jobs.h"
#include "app/startup.h"
#include "fs/backup.h"
#include "fs/filetree.h"
#include "platform/native_fs.h"
#include "app/settings.h"
#include "sync/mirror.h"
#include "support/app_fixture.h"
#include "support/git_fixture.h"
#include "support/on_windows.h"
#include "support/snapshot.h"
#include "support/unprivileged.h"

#include <algorithm>
#include <functional>
#include <map>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace test;

// The registry key as its successive path parts; a test that never sets it runs as if the key were
// missing.
const std::vector<std::string> capabilities = {"SOFTWARE", "WOW6432Node", "Blizzard Entertainment", "Battle.net",
                                               "Capabilities"};
const std::string bnFolder = "C:\\Program Files (x86)\\Battle.net";
const std::string bnLauncher = bnFolder + "\\Battle.net Launcher.exe";
// The path to use stands between the first two double quotes; the icon index and the second quoted
// name after them play no part. From this text the launcher is expected beside the client:
// `Battle.net.exe` becomes `Battle.net Launcher.exe`.
const std::string iconValue = "\"" + bnFolder + "\\Battle.net.exe\",0 \"Battle.net.exe\"";
const std::string notFound = "未找到战网客户端，请手动选择安装目录。";
const std::string wrongFolder = "文件夹错误，请重新选择！";

class Launcher : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        // Both programs must exist: the registry names the client, but what gets started is the
        // launcher, and a path that leads to nothing is turned down.
        writeFile(at(bnFolder) / "Battle.net.exe", "client");
        writeFile(at(bnFolder) / "Battle.net Launcher.exe", "launcher");
    }

    // Gives the raw content, so a line end or stray blank in the settings file would fail a
    // comparison.
    std::string stored() const { return readFile(data / "bnclient"); }
    // The started command line carries the quotes because the path has spaces in it, while
    // `bnclient` and the settings file hold it without them.
    static std::string quoted(const std::string& text) { return "\"" + text + "\""; }

    // Runs one press; returns what it wrote to standard output.
    std::string press()
    {
        // Only one capture of standard output can be open at a time, so each press closes its own
        // before returning.
        testing::internal::CaptureStdout();
        selectBNClient();
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(Launcher, RegistryLeadsToTheLauncherWhichIsRememberedAndStartedDirectlyAfterwards)
{
    // Two decoys precede the real value: one whose name differs only in letter case, one without
    // text. Taking the first would lead to a path that does not exist and so to a message box,
    // which the test rules out.
    fake.setRegistry(capabilities, {{"applicationicon", "\"C:\\elsewhere\\Battle.net.exe\""},
                                    {"Other", std::nullopt},
                                    {"ApplicationIcon", iconValue}});
    // The game folder has to exist for this press, because the folder layout is created below it.
    writeFile(at("X:\\Games\\World of Warcraft\\_classic_") / "WowClassic.exe", "game");
    gamepath = "X:\\Games\\World of Warcraft\\_classic_";

    EXPECT_EQ(press(), "");
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_EQ(fake.programs(), std::vector<std::string>{quoted(bnLauncher)});
    EXPECT_EQ(bnclient, bnLauncher);
    EXPECT_EQ(stored(), bnLauncher);
    EXPECT_TRUE(fs::is_directory(at(gamepath) / "tarnwick" / "Addon")) << "the folder layout is made on the way";

    // The second press reads no registry: a changed value plays no part.
    fake.setRegistry(capabilities, {{"ApplicationIcon", "\"C:\\elsewhere\\Battle.net.exe\""}});
    // The new registry value points to nothing, so a second lookup would show the not-found
    // message. Silence proves that the remembered path was used.
    EXPECT_EQ(press(), "");
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_EQ(fake.programs(), (std::vector<std::string>{quoted(bnLauncher), quoted(bnLauncher)}));
}

TEST_F(Launcher, RegistryTextsThatNameTheLauncher)
{
    // Each pair is a registry text and the path expected from it. The last one names the folder
    // itself and comes out unchanged, with no launcher name added.
    const std::pair<std::string, std::string> cases[] = {
        {iconValue, bnLauncher},
        {"\"" + bnFolder + "\\Battle.net.exe", bnLauncher}, // no closing double quote: to the end
        {"icon of \"" + bnFolder + "\\Battle.net.exe\"", bnLauncher},
        {"\"" + bnFolder + "\"", bnFolder}, // an existing folder counts too
    };
    for (const auto& [icon, launcher] : cases) {
        SCOPED_TRACE(icon);
        // The path from the previous case still exists and would be started without a lookup, so
        // it has to be forgotten before each case.
        bnclient.clear();
        fake.setRegistry(capabilities, {{"ApplicationIcon", icon}});
        press();
        EXPECT_TRUE(boxes.boxes().empty());
        // The list of started programs grows over the loop; the last entry belongs to this case.
        EXPECT_EQ(fake.programs().back(), quoted(launcher));
        EXPECT_EQ(stored(), launcher);
    }
}

TEST_F(Launcher, RegistryThatLeadsNowhereGoesToTheManualChoice)
{
    // In the last case the second value would lead to the launcher, yet the search ends at the
    // first value of that name, even though its path is gone.
    const std::vector<RegistryValue> cases[] = {
        {},
        {{"ApplicationIcon", std::nullopt}},                                // not text
        {{"ApplicationIcon", bnFolder + "\\Battle.net.exe"}},               // no double quote
        {{"ApplicationIcon", "\"C:\\Gone\\Battle.net.exe\""}},              // leads to nothing
        {{"ApplicationIcon", "\"\""}},                                      // empty path
        {{"ApplicationIcon", "\"C:\\Gone\\Battle.net.exe\""}, {"ApplicationIcon", iconValue}}, // only the first counts
    };
    for (const auto& values : cases) {
        SCOPED_TRACE(values.empty() ? "no value" : values[0].text.value_or("(not text)"));
        fake.setRegistry(capabilities, values);
        boxes.clear();
        EXPECT_EQ(press(), "") << "no diagnostic line when the key opens";
        // No folder was queued for the chooser, so the not-found message is followed by the
        // wrong-folder one and nothing is remembered.
        EXPECT_EQ(boxes.boxes(), (std::vector<Box>{error(notFound), error(wrongFolder)}));
        EXPECT_EQ(bnclient, "");
    }
    // Checked after the loop, so one start or one stored path in whichever case fails here.
    EXPECT_TRUE(fake.programs().empty());
    EXPECT_FALSE(fs::exists(data / "bnclient"));
}

TEST_F(Launcher, ManualChoice)
{
    // No key at all: a diagnostic line, then the choice.
    boxes.pick("C:/Program Files (x86)/Battle.net");
    EXPECT_EQ(press(), "读取注册表内战网客户端路径失败！\n");
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{error(notFound)});
    // The launcher's name is joined with a forward slash and the chooser's spelling is kept, so
    // this text differs from `bnLauncher` although both name the same file.
    const std::string chosen = "C:/Program Files (x86)/Battle.net/Battle.net Launcher.exe";
    EXPECT_EQ(fake.programs(), std::vector<std::string>{quoted(chosen)});
    EXPECT_EQ(stored(), chosen);

    // The launcher disappears: the next press forgets it, asks again, and a
    // folder without the launcher (or a cancelled chooser) stores nothing.
    fs::remove(at(chosen));
    // The first folder exists but holds no launcher; the empty text stands for a cancelled
    // chooser. Both must end in the same two messages.
    for (const std::string& pick : {std::string("C:/Program Files (x86)"), std::string()}) {
        SCOPED_TRACE(pick.empty() ? "cancelled" : pick);
        boxes.clear();
        boxes.pick(pick);
        press();
        EXPECT_EQ(boxes.boxes(), (std::vector<Box>{error(notFound), error(wrongFolder)}));
        EXPECT_EQ(bnclient, "");
        EXPECT_EQ(stored(), chosen) << "the settings file is never emptied";
        // The one start counted here is that of the first press, before the launcher was removed.
        EXPECT_EQ(fake.programs().size(), 1u);
    }
}

TEST_F(Launcher, StoredPathWithALineEndIsLookedUpAgain)
{
    // Loading does not trim the text, as the check after `init()` shows. With the line end
    // attached the path names no file, so the press falls back to the registry and overwrites the
    // settings file with the bare path.
    writeFile(data / "bnclient", bnLauncher + "\r\n");
    init();
    ASSERT_EQ(bnclient, bnLauncher + "\r\n");
    fake.setRegistry(capabilities, {{"ApplicationIcon", iconValue}});
    press();
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_EQ(fake.programs(), std::vector<std::string>{quoted(bnLauncher)});
    EXPECT_EQ(stored(), bnLauncher);
}

TEST_F(Launcher, FailuresToStoreOrStartAreShown)
{
    fake.setRegistry(capabilities, {{"ApplicationIcon", iconValue}});
    // A folder with an entry in it takes the place of the settings file, so the path cannot be
    // written there.
    fs::create_directories(data / "bnclient" / "in the way");
    press();
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{error("保存战网客户端路径失败！")});
    // Storing comes before starting, and a failure to store ends the press.
    EXPECT_TRUE(fake.programs().empty());
    EXPECT_EQ(bnclient, bnLauncher) << "kept for this run";

    boxes.clear();
    // The path is still in `bnclient` from the press before, so this one goes straight to the
    // start. That is why the storing error does not come again although the folder is still in the
    // way.
    fake.failStarts(true);
    press();
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{error("启动战网客户端失败！")});
}

// --- data cleanup ---

const std::string question = "是否同时清理插件配置(不含游戏设置)？";

// Sets up a game folder with three groups of files. `gameFiles` must survive whatever the answer,
// `packFiles` go on Yes and No, and `savedVariables` go on Yes only. Nearly all hold the text "x",
// so tests that need a file of the player's own give it other content.
class Cleanup : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        fs::create_directories(data);
        for (const char* file : gameFiles)
            writeFile(at(game) / file, "x");
        // Kept apart from the rest of the set-up because a test that cleans twice has to install
        // the packs again in between.
        makePacks();
        for (const char* file : savedVariables)
            writeFile(at(game) / file, "x");
        writeFile(tmp / "outside" / "keep.lua", "x");
#ifndef _WIN32 // noLinksOnWindows
        // A link named like a settings folder, to something that is not the game's.
        fs::create_directories(at(game) / "WTF/Account/ME/Linked");
        // The link must survive as an entry and the file behind it must stay, even when the
        // settings folders are removed.
        fs::create_directory_symlink(tmp / "outside", at(game) / "WTF/Account/ME/Linked/SavedVariables");
#endif
        gamepath = game;
    }

    // The packs as installed: the game folder's repository tracks the addon,
    // the font pack's cache the master font, which the font update copied.
    void makePacks()
    {
        git(at(game), {"init", "-q"});
        // Gives the repository the origin it would have after a clone from the first source host.
        git(at(game), {"config", "remote.origin.url", cloneAddress(settings().sourcehosts[0], "classic")});
        for (const char* file : packFiles)
            writeFile(at(game) / file, "x");
        // Only this file is added, so another addon placed beside it later is untracked and counts
        // as the player's own.
        git(at(game), {"add", "Interface/AddOns/TarnwickCore/Core.lua"});
        // `--allow-empty` matters when the packs are made again over an unchanged repository:
        // without it git would refuse the commit as having nothing in it.
        git(at(game), {"commit", "-q", "--allow-empty", "-m", "pack"});
        git(at(game) / "tarnwick/Fonts/github", {"init", "-q"});
        // The master font is tracked here. `Fonts/FRIZQT__.ttf` in the game folder has the same
        // content, which makes it a copy of that font and not one the player chose.
        git(at(game) / "tarnwick/Fonts/github", {"add", "-A"});
        git(at(game) / "tarnwick/Fonts/github", {"commit", "-q", "--allow-empty", "-m", "fonts"});
        // Done last, since git still has to write below `.git` in the steps above. The cleanup
        // must get past a read-only file inside a read-only folder.
        setReadOnly(at(game) / ".git/objects/ab/cdef", true);
        setReadOnly(at(game) / ".git/objects/ab", true);
    }

    // The one dated backup folder.
    fs::path backupFolder() const
    {
        // Stays empty when there is no backup. With several folders the result depends on the
        // order of the directory listing, so callers make sure there is one at most.
        fs::path found;
        if (fs::exists(data / "backup")) {
            for (const auto& e : fs::directory_iterator(data / "backup"))
                found = e.path();
        }
        return found;
    }
    Box backupNotice() const
    {
        // The name is read from disk, so this can be called only after the cleanup has made its
        // folder. The message shows the Windows spelling of the path.
        return notice("插件配置和自有插件、字体已备份到：\nC:\\ProgramData\\tarnwick\\backup\\"
                      + backupFolder().filename().string());
    }

    // Every file left below the game folder, sorted, with "/" separators.
    std::vector<std::string> left() const
    {
        std::vector<std::string> files;
        // The iterator does not descend into linked folders, but `is_directory()` looks through a
        // link. The extra symlink test therefore lists a linked folder as one entry. Empty folders
        // are not listed at all.
        for (auto it = fs::recursive_directory_iterator(at(game)); it != fs::recursive_directory_iterator(); ++it) {
            if (!it->is_directory() || it->is_symlink())
                files.push_back(it->path().lexically_relative(at(game)).generic_string());
        }
        std::sort(files.begin(), files.end());
        return files;
    }
    static std::vector<std::string> sorted(std::vector<std::string> files)
    {
        std::sort(files.begin(), files.end());
        return files;
    }

    // True when the cleanup ended the process for a restart, which arrives here as an exception;
    // false when it returned normally. A restart must exit with status 0.
    bool ends()
    {
        try {
            cleanData();
        } catch (const ProcessExited& e) {
            EXPECT_EQ(e.status, 0);
            return true;
        }
        return false;
    }

    // Near misses of the settings folders: another letter case, a file with the folder's name, and
    // a folder of that name outside the account folder.
    static constexpr const char* gameFiles[] = {
        "WowClassic.exe",
        "WTF/Config.wtf",
        "WTF/Account/ME/config-cache.wtf",
#ifndef _WIN32 // where names ignore letter case, this is the SavedVariables folder itself
        "WTF/Account/ME/savedvariables/lower.lua",   // other letter case
#endif
        "WTF/Account/ME/Other/SavedVariables",       // a file, not a folder
        "WTF/Account/ME/Realm/Hero/config-cache.wtf",
        "WTF/SavedVariables/outside-account.lua",    // not below the account folder
    };
    static constexpr const char* packFiles[] = {
        ".git/objects/ab/cdef",
        "tarnwick/Addon/gitee/.git/HEAD",
        "tarnwick/Fonts/github/Fonts/ARKai_T.ttf",
        "Interface/AddOns/TarnwickCore/Core.lua",
        "Fonts/ARKai_T.ttf",
        "Fonts/FRIZQT__.ttf",
    };
    // Settings folders at different depths, one of them nested in another. Removing the outer
    // folder takes the inner one along and must not count as a failure.
    static constexpr const char* savedVariables[] = {
        "WTF/Account/ME/SavedVariables/Core.lua",
        "WTF/Account/ME/Realm/Hero/SavedVariables/Hero.lua",
        "WTF/Account/ME/Realm/Hero/SavedVariables/SavedVariables/nested.lua",
        "WTF/Account/YOU/Deep/er/still/SavedVariables/Deep.lua",
#ifdef _WIN32 // the system's letter case: the settings folder itself
        "WTF/Account/YOU/Realm/savedvariables/lower.lua",
#endif
    };
    std::vector<std::string> gameOnly() const
    {
        std::vector<std::string> files(std::begin(gameFiles), std::end(gameFiles));
#ifndef _WIN32
        // The link itself is part of what stays, listed as a single entry.
        files.push_back("WTF/Account/ME/Linked/SavedVariables");
#endif
        return sorted(files);
    }
};

TEST_F(Cleanup, CancelOrClosingTheQuestionRemovesNothing)
{
    // Taken before the first question, so even a partial removal in either round shows as a
    // difference.
    const auto before = left();
    for (const bool close : {true, false}) {
        if (!close)
            boxes.answer(Answer::Cancel);
        boxes.clear();
        EXPECT_FALSE(ends());
        EXPECT_EQ(boxes.boxes(), std::vector<Box>{notice(question)});
        EXPECT_EQ(left(), before);
    }
}

TEST_F(Cleanup, NoKeepsTheAddonSettings)
{
    boxes.answer(Answer::No);
    EXPECT_FALSE(ends());
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{notice(question)}) << "no message of success";
    // The packs are gone while both other groups remain. There is no backup notice either: the
    // settings stay in place and the fixture has no files of the player's own, so nothing needs
    // saving.
    auto expected = gameOnly();
    expected.insert(expected.end(), std::begin(savedVariables), std::end(savedVariables));
    EXPECT_EQ(left(), sorted(expected));
    EXPECT_EQ(boxes.button(GameButton::Clean), -1) << "the buttons stay as they were";
}

TEST_F(Cleanup, YesRemovesEverySettingsFolderWhicheverSeparatorTheGameFolderUses)
{
    for (const std::string spelling : {"X:\\Games\\World of Warcraft\\_classic_", "X:/Games/World of Warcraft/_classic_"}) {
        SCOPED_TRACE(spelling);
        // The first round finds the packs already in place; the second needs them again, along
        // with the settings files, because the first removed them.
        makePacks();
        for (const char* file : savedVariables)
            writeFile(at(game) / file, "x");
        gamepath = spelling;
        boxes.clear();
        boxes.answer(Answer::Yes);
        EXPECT_FALSE(ends());
        EXPECT_EQ(boxes.boxes(), (std::vector<Box>{notice(question), backupNotice()}));
        // Must follow the comparison above, which reads the folder's name. Removing it lets the
        // next round find its own backup alone.
        forceRemove(data / "backup");
        EXPECT_EQ(left(), gameOnly());
        EXPECT_EQ(readFile(tmp / "outside" / "keep.lua"), "x") << "a link is never followed";
    }
}

TEST_F(Cleanup, YesWithoutAnAccountFolder)
{
    // With this folder gone there are no settings to save or remove. The packs must go all the
    // same, leaving the game program alone.
    fs::remove_all(at(game) / "WTF");
    boxes.answer(Answer::Yes);
    EXPECT_FALSE(ends());
    EXPECT_EQ(left(), std::vector<std::string>{"WowClassic.exe"});
}

TEST_F(Cleanup, NothingWithoutAGameFolder)
{
    const auto before = left();
    gamepath.clear();
    // This answer would let the cleanup go ahead, so unchanged files prove that it stopped before
    // asking.
    boxes.answer(Answer::No);
    EXPECT_FALSE(ends());
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_EQ(left(), before);
}

TEST_F(Cleanup, RefusedWhileAnAddonRunOrAFontUpdateWorks)
{
    const auto before = left();
    for (Job job : {Job::Addon, Job::Fonts}) {
        ASSERT_TRUE(beginJob(job));
        boxes.clear();
        // The queued answer would permit the removal; the refusal has to come before the question
        // is even shown.
        boxes.answer(Answer::No);
        EXPECT_FALSE(ends());
        endJob(job);
        EXPECT_EQ(boxes.boxes(), std::vector<Box>{notice("插件或字体正在更新，请稍后再清理！")});
        EXPECT_EQ(left(), before);
    }
    // Once they are done it goes ahead, and its own claim is released afterwards.
    boxes.clear();
    boxes.answer(Answer::No);
    EXPECT_FALSE(ends());
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{notice(question)});
    EXPECT_FALSE(jobRunning(Job::Cleanup));
}

TEST_F(Cleanup, LinksAreRemovedAsLinksNeverFollowed)
{
    TARNWICK_SKIP_ON_WINDOWS(noLinksOnWindows);
    // The account folder and the addon folder lead elsewhere.
    writeFile(tmp / "elsewhere/Account/OTHER/SavedVariables/Theirs.lua", "not this game's");
    writeFile(tmp / "elsewhere/Interface/AddOns/Theirs/Theirs.lua", "not this game's");
    const Snapshot before = snapshot(tmp / "elsewhere");
    // The fixture's real folder makes room for a link of the same name; likewise for `Interface`
    // below.
    fs::remove_all(at(game) / "WTF/Account");
    fs::create_directory_symlink(tmp / "elsewhere/Account", at(game) / "WTF/Account");
    fs::remove_all(at(game) / "Interface");
    fs::create_directory_symlink(tmp / "elsewhere/Interface", at(game) / "Interface");

    boxes.answer(Answer::Yes);
    EXPECT_FALSE(ends()) << "no restart: the link is no obstacle";
    // The missing backup notice shows that settings and addons reachable only through these links
    // are not taken for this game's own.
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{notice(question)});
    EXPECT_EQ(snapshot(tmp / "elsewhere"), before);
    // `symlink_status` looks at the link itself, so a link left behind would be noticed even if
    // its target had gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(at(game) / "Interface")));
    EXPECT_FALSE(fs::exists(at(game) / "Fonts"));
}

// Root ignores permissions; a player meets them. Folders without write
// permission are made writable before their entries go.
TEST_F(Cleanup, FoldersWithoutWritePermissionAreNoObstacle)
{
    // Removing an entry needs write permission on the folder that holds it. The list below
    // therefore includes `Hero`, the parent of a settings folder, as well as folders whose own
    // files must go.
    const auto readOnly = fs::perms::owner_read | fs::perms::owner_exec;
    for (const char* folder : {"Interface/AddOns/TarnwickCore", "Interface/AddOns", "Fonts",
                               "WTF/Account/ME/SavedVariables", "WTF/Account/ME/Realm/Hero"})
        fs::permissions(at(game) / folder, readOnly);
    const std::string why = asPlayer(tmp.path(), [&] {
        boxes.answer(Answer::Yes);
        EXPECT_FALSE(ends()) << "a restart for ever";
        EXPECT_EQ(boxes.boxes(), (std::vector<Box>{notice(question), backupNotice()}));
        EXPECT_EQ(left(), gameOnly());
    });
    // A text returned here says why the body could not run without root's rights, and becomes the
    // reason for skipping.
    if (!why.empty())
        GTEST_SKIP() << why;
}

// Before anything is removed, what the packs do not track is copied into a
// dated backup: the addon settings (on Yes), the player's own addons and fonts.
TEST_F(Cleanup, ThePlayersOwnFilesAreBackedUpFirst)
{
    writeFile(at(game) / "Interface/AddOns/Mine/Mine.lua", "the player's own addon");
    writeFile(at(game) / "Fonts/Fight.bak", "the player's DCT/DEX font");
    writeFile(at(game) / "Fonts/ZYHei.ttf", "a font the player chose");
    // A read-only file and, next, a settings folder without write permission: both have to be
    // copied and then removed in spite of it.
    ageAndProtect(at(game) / "Fonts/ZYHei.ttf", fs::perms::owner_read);
    ageAndProtect(at(game) / "WTF/Account/ME/SavedVariables", fs::perms::owner_read | fs::perms::owner_exec);
    // Paths relative to the game folder, which are also their places in the backup. A folder in
    // the list is compared with everything below it.
    std::vector<std::string> kept = {"WTF/Account/ME/SavedVariables",
                                     "WTF/Account/ME/Realm/Hero/SavedVariables",
                                     "WTF/Account/YOU/Deep/er/still/SavedVariables",
#ifdef _WIN32
                                     "WTF/Account/YOU/Realm/savedvariables",
#endif
                                     "Interface/AddOns/Mine/Mine.lua",
                                     "Fonts/Fight.bak",
                                     "Fonts/ZYHei.ttf"};
#ifndef _WIN32 // noLinksOnWindows
    fs::create_symlink(tmp / "outside", at(game) / "Interface/AddOns/Linked");
    kept.push_back("Interface/AddOns/Linked");
#endif
    // Taken before the cleanup, because afterwards the originals no longer exist to compare with.
    std::map<std::string, Snapshot> before;
    for (const std::string& rel : kept)
        before[rel] = snapshot(at(game) / rel);
    // Five older backups: the oldest goes.
    for (const char* old : {"2020-01-01_00-00-00", "2020-01-02_00-00-00", "2020-01-03_00-00-00",
                            "2020-01-04_00-00-00", "2020-01-05_00-00-00"})
        fs::create_directories(data / "backup" / old);

    boxes.answer(Answer::Yes);
    EXPECT_FALSE(ends());
    fs::path backup;
    // The names begin with the year and have fixed widths, so the greatest path is the latest
    // date: the folder this run made.
    for (const auto& e : fs::directory_iterator(data / "backup"))
        backup = std::max(backup, e.path());
    EXPECT_FALSE(fs::exists(data / "backup/2020-01-01_00-00-00"));
    // Five older folders and the new one make six. Five are kept, so the one of 2020-01-01 had to
    // go.
    EXPECT_EQ(std::distance(fs::directory_iterator(data / "backup"), fs::directory_iterator()), 5);
    EXPECT_EQ(boxes.boxes(), (std::vector<Box>{notice(question), notice("插件配置和自有插件、字体已备份到：\nC:\\ProgramData\\tarnwick\\backup\\" + backup.filename().string())}));
    for (const std::string& rel : kept)
        EXPECT_EQ(snapshot(backup / rel), before[rel]) << rel;
    // What the packs brought is not kept: the addon, the master font and its copies.
    for (const char* rel : {"Interface/AddOns/TarnwickCore", "Fonts/ARKai_T.ttf", "Fonts/FRIZQT__.ttf", "WTF/Config.wtf"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(backup / rel))) << rel;
    EXPECT_EQ(left(), gameOnly());
}

// A clock years behind names the new backup older than every other; the
// order the program made them in decides, so it survives, and so does a
// backup the player was never told of (its run ended before the notice).
TEST_F(Cleanup, ABackupMadeWithTheClockBehindSurvivesNewerNamedOnes)
{
    writeFile(at(game) / "Interface/AddOns/Mine/Mine.lua", "the player's own addon");
    writeFile(tmp / "earlier.txt", "an earlier backup");
    std::vector<std::string> earlier;
    for (int n = 1; n <= 6; ++n) {
        Backup made(data / "backup");
        made.copyIn(tmp.path(), tmp / "earlier.txt");
        // The first backup stays unmarked, as one whose run ended before its notice would.
        if (n > 1)
            made.markShown();
        earlier.push_back("2099-01-0" + std::to_string(n) + "_00-00-00");
        // The new names lie in 2099, later than this run's own. Creation order and name order thus
        // disagree about which backup is the newest.
        fs::rename(made.folder(), data / "backup" / earlier.back());
    }

    boxes.answer(Answer::Yes);
    EXPECT_FALSE(ends());
    std::vector<std::string> kept;
    for (const auto& e : fs::directory_iterator(data / "backup"))
        kept.push_back(e.path().filename().string());
    std::sort(kept.begin(), kept.end());
    // Six earlier backups and the new one make seven. The unmarked first does not count towards
    // the limit of five, which leaves six that do, so the oldest of those, `earlier[1]`, goes and
    // six folders remain.
    ASSERT_EQ(kept.size(), 6u);
    const fs::path made = data / "backup" / kept.front();
    EXPECT_LT(kept.front(), "2099") << "this run's folder";
    EXPECT_EQ(readFile(made / "WTF/Account/ME/SavedVariables/Core.lua"), "x");
    EXPECT_EQ(readFile(made / "Interface/AddOns/Mine/Mine.lua"), "the player's own addon");
    // The oldest shown one went; the one never shown stays.
    EXPECT_EQ((std::vector<std::string>(kept.begin() + 1, kept.end())),
              (std::vector<std::string>{earlier[0], earlier[2], earlier[3], earlier[4], earlier[5]}));
    EXPECT_EQ(left(), gameOnly());
}

TEST_F(Cleanup, FailedBackupRemovesNothing)
{
    writeFile(at(game) / "Interface/AddOns/Mine/Mine.lua", "the player's own addon");
    // A plain file under that name keeps the backup folder from being created.
    writeFile(data / "backup", "a file where the backup folder belongs");
    const auto before = left();
    // No still needs a backup here because of the player's own addon, so the failure must stop
    // this run too.
    boxes.answer(Answer::No);
    EXPECT_FALSE(ends());
    EXPECT_EQ(boxes.boxes(), (std::vector<Box>{notice(question), error("备份插件配置和自有文件失败，未清理任何文件！")}));
    EXPECT_EQ(left(), before);
}

TEST_F(Cleanup, HeldFileShowsItsMessageAndRestarts)
{
    const fs::path held = at(game) / "Interface/AddOns/TarnwickCore/Core.lua";
    if (!setImmutable(held, true))
        GTEST_SKIP() << "the file system here cannot mark an entry immutable";
    boxes.answer(Answer::No);
    EXPECT_TRUE(ends());
    // Cleared at once, because the second cleanup below has to be able to remove the file.
    setImmutable(held, false);
    EXPECT_EQ(boxes.boxes(), (std::vector<Box>{notice(question), error("清理插件目录失败，更新器将重启！")}));
    EXPECT_EQ(fake.scripts().size(), 1u);
    // The parts go in a fixed order: both repositories were removed before the addon folder
    // failed, and the fonts were not reached. The next run therefore cannot ask git which files
    // belong to the packs.
    EXPECT_FALSE(fs::exists(at(game) / ".git"));
    EXPECT_FALSE(fs::exists(at(game) / "tarnwick"));
    EXPECT_TRUE(fs::exists(at(game) / "Fonts/ARKai_T.ttf")) << "the restart ended the cleanup";
    EXPECT_FALSE(jobRunning(Job::Cleanup));

    // The next cleanup still knows the packs' files, their repositories gone:
    // it keeps only the player's own, and what is left of the packs goes.
    writeFile(at(game) / "Interface/AddOns/Mine/Mine.lua", "the player's own addon");
    // The name is one the packs used but the content is new, so it now counts as the player's font
    // and must be saved.
    writeFile(at(game) / "Fonts/FRIZQT__.ttf", "a font the player chose since");
    writeFile(at(game) / "Fonts/.ARIALN.ttf.tarnwick-part", "what a write cut short left");
    boxes.clear();
    boxes.answer(Answer::No);
    EXPECT_FALSE(ends());
    EXPECT_EQ(boxes.boxes(), (std::vector<Box>{notice(question), backupNotice()}));
    std::vector<std::string> kept;
    for (auto it = fs::recursive_directory_iterator(backupFolder()); it != fs::recursive_directory_iterator(); ++it) {
        // The stamp is the backup's own bookkeeping and not a saved file.
        if (it->is_regular_file() && it->path().filename() != backupStampName)
            kept.push_back(it->path().lexically_relative(backupFolder()).generic_string());
    }
    // `Core.lua` and `ARKai_T.ttf` were also left over, but they are still known as pack files,
    // and the part file is no font of the player's. None of the three is saved.
    EXPECT_EQ(sorted(kept), sorted({"Fonts/FRIZQT__.ttf", "Interface/AddOns/Mine/Mine.lua"}));
    EXPECT_FALSE(fs::exists(at(game) / "Interface"));
    EXPECT_FALSE(fs::exists(at(game) / "Fonts"));
    EXPECT_FALSE(fs::exists(data / "cleanup-packs.txt")) << "the record goes with the last of the packs";
}

TEST_F(Cleanup, WhenTheRestartReturnsTheCleanupGoesOn)
{
    // A leftover restart script that cannot be removed makes every restart return.
    writeFile(data / "tarnwick.bat", "held");
    // One held file among the settings and one among the addons, so that two separate steps fail
    // in the same run.
    const fs::path heldSettings = at(game) / "WTF/Account/ME/Realm/Hero/SavedVariables/Hero.lua";
    const fs::path heldAddon = at(game) / "Interface/AddOns/TarnwickCore/Core.lua";
    if (!setImmutable(data / "tarnwick.bat", true) || !setImmutable(heldSettings, true)
        || !setImmutable(heldAddon, true))
        GTEST_SKIP() << "the file system here cannot mark an entry immutable";
    boxes.answer(Answer::Yes);
    // What the failed restarts print is swallowed and not compared.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ends());
    testing::internal::GetCapturedStdout();
    setImmutable(heldSettings, false);
    setImmutable(heldAddon, false);
    // The order of the messages is that of the steps: the backup is finished and announced before
    // the first removal is tried, then come the settings, then the addon folder.
    EXPECT_EQ(boxes.boxes(), (std::vector<Box>{notice(question), backupNotice(), error("清理插件配置失败，更新器将重启！"),
                                               error("清理插件目录失败，更新器将重启！")}));
    // Only the two held files are left besides the game's own. The fonts are gone as well, unlike
    // after a restart that really ends the process.
    auto expected = gameOnly();
    expected.push_back("Interface/AddOns/TarnwickCore/Core.lua");
    expected.push_back("WTF/Account/ME/Realm/Hero/SavedVariables/Hero.lua");
    EXPECT_EQ(left(), sorted(expected)) << "every other settings folder and part is gone";
    EXPECT_TRUE(fake.scripts().empty());
}

} // namespace
} // namespace tarnwick
