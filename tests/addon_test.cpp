#include "app/jobs.h"
#include "app/startup.h"
#include "fs/backup.h"
#include "fs/filetree.h"
#include "net/http_client.h"
#include "platform/native_fs.h"
#include "support/app_fixture.h"
#include "support/git_fixture.h"
#include "support/https_server.h"
#include "support/on_windows.h"
#include "support/snapshot.h"
#include "support/test_ca.h"
#include "sync/addon.h"
#include "sync/git_handles.h"
#include "sync/git_http.h"
#include "sync/mirror.h"
#include "sync/pull.h"

#include "app/settings.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace test;
using namespace std::chrono_literals;

class Addon : public GameTest {
protected:
    void SetUp() override
    {
        GameTest::SetUp();
        // The player's own files.
        writeFile(at(game) / "WTF" / "Account" / "ME" / "SavedVariables" / "Core.lua", "player settings");
        writeFile(at(game) / "Interface" / "AddOns" / "Mine" / "Mine.lua", "player's own addon");
    }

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

    // The one dated backup folder, or "" when none was made.
    fs::path backupFolder() const
    {
        fs::path found;
        if (fs::exists(data / "backup")) {
            for (const auto& e : fs::directory_iterator(data / "backup")) {
                EXPECT_TRUE(found.empty()) << "a second backup folder " << e.path();
                found = e.path();
            }
        }
        return found;
    }
    Box backupNotice() const
    {
        return notice("你的部分文件与插件包冲突，已移入备份文件夹：\nC:\\ProgramData\\tarnwick\\backup\\"
                      + backupFolder().filename().string());
    }
    std::string head() const { return revParse("HEAD"); }
    std::string revParse(const std::string& rev) const { return git(at(game), {"rev-parse", rev}).substr(0, 40); }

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

TEST_F(Addon, FirstInstallWritesEveryFileOfALargerPack)
{
    // Enough files in enough folders for the checkout and the copy-over to
    // share them out between threads.
    std::vector<std::string> written;
    for (int addon = 0; addon < 12; ++addon) {
        for (int file = 0; file < 25; ++file) {
            const std::string path = "Interface/AddOns/Pack" + std::to_string(addon) + "/Part" + std::to_string(file % 3)
                                     + "/File" + std::to_string(file) + ".lua";
            pack.write(path, path + std::string(static_cast<std::size_t>(file * 97), 'x'));
            written.push_back(path);
        }
    }
    pack.commit("a larger pack");
    run();
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{success("插件下载完毕！")});
    for (const std::string& path : written)
        ASSERT_EQ(file(path), readFile(pack.workTree() / path)) << path;
    const fs::path cache = at(game) / "tarnwick/Addon/gitee";
    for (const fs::path& repo : {at(game), cache}) {
        // Every file's stat data is recorded, so the next update looks at
        // none (asked first: git status would record what is missing).
        EXPECT_EQ(git(repo, {"ls-files", "--debug"}).find("size: 0\t"), std::string::npos) << repo;
        EXPECT_EQ(git(repo, {"status", "--porcelain", "--untracked-files=no"}), "") << repo;
        EXPECT_EQ(git(repo, {"diff", "--cached", "--name-only", "HEAD"}), "") << repo;
    }
    EXPECT_EQ(git(cache, {"status", "--porcelain"}), "");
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

// The reset before the fetch puts back every tracked file that was changed,
// cut short or removed since the last run; the player's untracked files stay.
TEST_F(Addon, UpdatePutsBackEveryTrackedFileThatChanged)
{
    install();
    const std::string core = "Interface/AddOns/TarnwickCore/Core.lua";
    const std::string toc = "Interface/AddOns/TarnwickCore/Core.toc";
    const std::string ui = "Interface/AddOns/TarnwickUI/UI.lua";
    const std::map<std::string, std::string> shipped = {{core, file(core)}, {toc, file(toc)}, {ui, file(ui)}};
    writeFile(at(game) / core, "edited by hand");
    writeFile(at(game) / toc, shipped.at(toc).substr(0, 5)); // cut short
    fs::remove(at(game) / ui);

    for (const bool news : {false, true}) {
        if (news) {
            writeFile(at(game) / toc, "edited again");
            pack.write("Interface/AddOns/TarnwickNew/New.lua", "new addon");
            pack.commit("news");
        }
        run();
        EXPECT_EQ(boxes.boxes(), std::vector<Box>{success("插件更新完毕！")});
        boxes.clear();
        for (const auto& [rel, text] : shipped)
            EXPECT_EQ(file(rel), text) << rel;
        EXPECT_EQ(git(at(game), {"status", "--porcelain", "--untracked-files=no"}), "");
        EXPECT_EQ(file("Interface/AddOns/Mine/Mine.lua"), "player's own addon");
    }
    EXPECT_EQ(head(), pack.head());
}

// The pack changes so that it would overwrite or remove what the player has
// untracked; whatever it would destroy is moved to the backup first, byte for
// byte with mode and time, and the update goes on.
struct InTheWayCase {
    const char* name;
    std::function<void(const fs::path& game)> player;   // the player's files
    std::function<void(PackRepo& pack)> change;          // committed by the case
    std::vector<std::string> setAside;                   // paths below the game folder
    std::function<void(const fs::path& game)> after;     // the pack's files in place
    bool checkFirst = false; // the start-up check fetched the change: the reset meets it
};

void PrintTo(const InTheWayCase& c, std::ostream* os) { *os << c.name; }

class AddonInTheWay : public Addon, public testing::WithParamInterface<InTheWayCase> {};

TEST_P(AddonInTheWay, IsSetAsideAndTheUpdateGoesOn)
{
    const InTheWayCase& c = GetParam();
    if (std::string_view(c.name) == "TrackedFolderBecameALinkOutside")
        TARNWICK_SKIP_ON_WINDOWS(test::noLinksOnWindows);
    install();
    c.player(at(game));
    std::map<std::string, Snapshot> before;
    for (const std::string& rel : c.setAside)
        before[rel] = snapshot(at(game) / rel);
    const std::string mine = readFile(at(game) / "Interface/AddOns/Mine/Mine.lua");
    c.change(pack);
    if (c.checkFirst) {
        checkUpdate(); // Cancel: the news is fetched, not applied
        boxes.clear();
    }

    run();
    const fs::path backup = backupFolder();
    ASSERT_FALSE(backup.empty()) << "nothing was set aside";
    EXPECT_EQ(boxes.boxes(), (std::vector<Box>{success("插件更新完毕！"), backupNotice()}));
    EXPECT_EQ(head(), pack.head());
    for (const std::string& rel : c.setAside)
        EXPECT_EQ(snapshot(backup / rel), before[rel]) << rel;
    c.after(at(game));
    EXPECT_EQ(file("WowClassic.exe"), "game");
    if (std::find(c.setAside.begin(), c.setAside.end(), "Interface/AddOns/Mine/Mine.lua") == c.setAside.end()) {
        EXPECT_EQ(file("Interface/AddOns/Mine/Mine.lua"), mine);
    }
}

const InTheWayCase inTheWayCases[] = {
    {"PackGainsAFileNamedWTF",
     [](const fs::path& g) {
         writeFile(g / "WTF/Config.wtf", "SET gxWindow \"1\"\n");
         ageAndProtect(g / "WTF/Config.wtf", fs::perms::owner_read | fs::perms::group_read);
         ageAndProtect(g / "WTF/Account/ME/SavedVariables/Core.lua", fs::perms::owner_read | fs::perms::owner_write);
     },
     [](PackRepo& p) {
         p.write("WTF", "a file where the player has a folder");
         p.commit("WTF");
     },
     {"WTF"}, [](const fs::path& g) { EXPECT_EQ(readFile(g / "WTF"), "a file where the player has a folder"); }},
    {"PackShipsAnAddonThePlayerInstalledByHand",
     [](const fs::path& g) { ageAndProtect(g / "Interface/AddOns/Mine/Mine.lua", fs::perms::owner_read); },
     [](PackRepo& p) {
         p.write("Interface/AddOns/Mine/Mine.lua", "the pack's Mine");
         p.write("Interface/AddOns/Mine/Mine.toc", "## Title: Mine");
         p.commit("Mine joins the pack");
     },
     {"Interface/AddOns/Mine/Mine.lua"},
     [](const fs::path& g) { EXPECT_EQ(readFile(g / "Interface/AddOns/Mine/Mine.lua"), "the pack's Mine"); }},
    {"ForcePushedHistoryTracksConfigWtf",
     [](const fs::path& g) { writeFile(g / "WTF/Config.wtf", "the player's settings"); },
     [](PackRepo& p) {
         p.write("WTF/Config.wtf", "the pack's settings");
         p.rewrite("history rewritten");
     },
     {"WTF/Config.wtf"},
     [](const fs::path& g) {
         EXPECT_EQ(readFile(g / "WTF/Config.wtf"), "the pack's settings");
         EXPECT_EQ(readFile(g / "WTF/Account/ME/SavedVariables/Core.lua"), "player settings");
     },
     true},
    {"FontsBecomesALink",
     [](const fs::path& g) {
         writeFile(g / "Fonts/Fight.bak", "the player's DCT/DEX font");
         writeFile(g / "Fonts/MyOwn.ttf", "the player's own font");
     },
     [](PackRepo& p) {
         p.remove("Fonts");
         p.link("Fonts", "/tmp");
         p.commit("Fonts elsewhere");
     },
     {"Fonts/Fight.bak", "Fonts/MyOwn.ttf"},
     [](const fs::path& g) {
         EXPECT_FALSE(fs::is_symlink(g / "Fonts")) << "a link in the pack is checked out as a file";
         EXPECT_EQ(readFile(g / "Fonts"), "/tmp");
     }},
    // Paths the pack keeps tracking, where the player changed what is there:
    // the update looks at them one by one, not by listing the folders.
    {"TrackedFileBecameThePlayersFolder",
     [](const fs::path& g) {
         fs::remove(g / "Interface/AddOns/TarnwickCore/Core.lua");
         writeFile(g / "Interface/AddOns/TarnwickCore/Core.lua/notes.txt", "the player's notes");
     },
     [](PackRepo& p) {
         p.write("Interface/AddOns/TarnwickCore/More.lua", "more");
         p.commit("more");
     },
     {"Interface/AddOns/TarnwickCore/Core.lua"},
     [](const fs::path& g) { EXPECT_TRUE(fs::is_regular_file(g / "Interface/AddOns/TarnwickCore/Core.lua")); }},
    {"TrackedFolderBecameALinkOutside",
     [](const fs::path& g) {
         const fs::path outside = g.parent_path() / "outside";
         writeFile(outside / "Core.lua", "outside, never written");
         fs::remove_all(g / "Interface/AddOns/TarnwickCore");
         fs::create_directory_symlink(outside, g / "Interface/AddOns/TarnwickCore");
     },
     [](PackRepo& p) {
         p.write("Interface/AddOns/TarnwickCore/Core.lua", "the pack's new Core");
         p.commit("new Core");
     },
     {"Interface/AddOns/TarnwickCore"},
     [](const fs::path& g) {
         EXPECT_FALSE(fs::is_symlink(g / "Interface/AddOns/TarnwickCore"));
         EXPECT_EQ(readFile(g / "Interface/AddOns/TarnwickCore/Core.lua"), "the pack's new Core");
         EXPECT_EQ(readFile(g.parent_path() / "outside/Core.lua"), "outside, never written");
     }},
};

INSTANTIATE_TEST_SUITE_P(Table, AddonInTheWay, testing::ValuesIn(inTheWayCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Addon, FirstInstallSetsAsideWhatTheCopyWouldOverwrite)
{
    pack.write("WTF", "a file where the player has a folder");
    // The same addon under other letter case: one folder on Windows.
    pack.write("Interface/AddOns/MINE/mine.lua", "the pack's Mine");
    // A file the player has with the pack's content loses nothing.
    pack.write("Interface/AddOns/Same/Same.lua", "same bytes");
    pack.commit("conflicts");
    writeFile(at(game) / "Interface/AddOns/Same/Same.lua", "same bytes");
    ageAndProtect(at(game) / "Interface/AddOns/Mine/Mine.lua", fs::perms::owner_read);
    const Snapshot wtf = snapshot(at(game) / "WTF");
    const Snapshot mine = snapshot(at(game) / "Interface/AddOns/Mine/Mine.lua");

    run();
    const fs::path backup = backupFolder();
    ASSERT_FALSE(backup.empty());
    EXPECT_EQ(boxes.boxes(), (std::vector<Box>{success("插件下载完毕！"), backupNotice()}));
    EXPECT_EQ(snapshot(backup / "WTF"), wtf);
    EXPECT_EQ(snapshot(backup / "Interface/AddOns/Mine/Mine.lua"), mine);
    EXPECT_FALSE(fs::exists(backup / "Interface/AddOns/Same"));
    EXPECT_EQ(file("WTF"), "a file where the player has a folder");
    EXPECT_EQ(file("Interface/AddOns/MINE/mine.lua"), "the pack's Mine");
    EXPECT_EQ(head(), pack.head());
#ifndef _WIN32 // git runs on the Linux side, where MINE and Mine are two folders; Windows sees one
    EXPECT_EQ(git(at(game), {"status", "--porcelain", "--untracked-files=no"}), "");
#endif
}

TEST_F(Addon, FirstInstallAppliesThePacksAttributes)
{
    // A pack that asks for conversions gets them; a pack that asks for none
    // arrives byte for byte (every other test).
    pack.write(".gitattributes", "*.lua ident\n*.txt eol=crlf\n");
    pack.write("Interface/AddOns/Stamp/Stamp.lua", "-- $Id$\n");
    pack.write("Interface/AddOns/Stamp/readme.txt", "one\ntwo\n");
    pack.commit("attributes");

    run();
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{success("插件下载完毕！")});
    const std::string stamp = file("Interface/AddOns/Stamp/Stamp.lua");
    EXPECT_EQ(stamp.rfind("-- $Id: ", 0), 0u) << stamp;
    EXPECT_EQ(file("Interface/AddOns/Stamp/readme.txt"), "one\r\ntwo\r\n");
    EXPECT_EQ(git(at(game), {"status", "--porcelain", "--untracked-files=no"}), "");
}

// An update the process ended under: it had fetched, set the player's files
// aside and begun to write the new commit's files, one whole, one cut short,
// beside a temporary pack of its fetch. The next run takes what it left for
// the pack's: nothing is set aside and the update completes.
TEST_F(Addon, APartlyAppliedUpdateIsThePacksNotThePlayers)
{
    install();
    const std::string whole(4096, 'n');
    const std::string big(256 * 1024, 'b');
    pack.write("Interface/AddOns/TarnwickNew/New.lua", whole);
    pack.write("Interface/AddOns/TarnwickNew/Big.lua", big);
    pack.write("Interface/AddOns/TarnwickCore/Core.lua", "version 2");
    const std::string news = pack.commit("news");
    git(at(game), {"fetch", "-q", pack.bare("gitee").string(), "master:refs/remotes/origin/master"});
    {
        const Repository repo = openRepository(game + "/.git");
        git_oid id;
        ASSERT_EQ(git_oid_fromstr(&id, news.c_str()), 0);
        CheckoutUnderWay underWay(repo.get(), id); // never done
    }
    writeFile(at(game) / "Interface/AddOns/TarnwickNew/New.lua", whole);
    writeFile(at(game) / "Interface/AddOns/TarnwickNew/Big.lua", big.substr(0, 1000));
    const fs::path temporary = at(game) / ".git/objects/pack/pack_git2_x7y8z9";
    writeFile(temporary, "half a pack");
    writeFile(at(game) / ".git/index.lock", "half an index");

    run();
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{success("插件更新完毕！")});
    EXPECT_TRUE(backupFolder().empty());
    EXPECT_EQ(head(), news);
    EXPECT_EQ(file("Interface/AddOns/TarnwickNew/Big.lua"), big);
    EXPECT_EQ(file("Interface/AddOns/Mine/Mine.lua"), "player's own addon");
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_FALSE(fs::exists(at(game) / ".git/index.lock"));
    EXPECT_FALSE(fs::exists(at(game) / ".git/tarnwick-checkout"));

    // Without the note, a file where the pack brings one is the player's.
    pack.write("Interface/AddOns/TarnwickNew/Later.lua", "later");
    pack.commit("later");
    writeFile(at(game) / "Interface/AddOns/TarnwickNew/Later.lua", "the player's");
    boxes.clear();
    run();
    EXPECT_EQ(boxes.boxes(), (std::vector<Box>{success("插件更新完毕！"), backupNotice()}));
    EXPECT_EQ(readFile(backupFolder() / "Interface/AddOns/TarnwickNew/Later.lua"), "the player's");
}

// The window closed while the run's box stood open, after it had set the
// player's files aside: the notice naming the backup was never shown. The
// next start shows it, once, and then keeps the newest five backups.
TEST_F(Addon, ANoticeNeverShownComesAtTheNextStart)
{
    install();
    writeFile(tmp / "earlier.txt", "an earlier backup");
    for (int n = 0; n < 5; ++n) {
        Backup earlier(data / "backup");
        earlier.copyIn(tmp.path(), tmp / "earlier.txt");
        earlier.markShown();
        fs::rename(earlier.folder(), data / "backup" / ("2020-01-0" + std::to_string(n + 1)));
    }
    pack.write("Interface/AddOns/Mine/Mine.lua", "the pack's own Mine");
    pack.commit("ships Mine");
    boxes.whileShowing("插件更新完毕！", [&] { fake.exitProcess(0); });
    EXPECT_THROW(run(), ProcessExited);
    ASSERT_EQ(boxes.boxes(), std::vector<Box>{success("插件更新完毕！")});

    fs::path made;
    for (const auto& e : fs::directory_iterator(data / "backup"))
        made = std::max(made, e.path());
    ASSERT_EQ(readFile(made / "Interface/AddOns/Mine/Mine.lua"), "player's own addon");
    boxes.clear();
    tellUntoldBackups();
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{notice("你的部分文件与插件包冲突，已移入备份文件夹：\nC:\\ProgramData\\tarnwick\\backup\\"
                                                     + made.filename().string())});
    EXPECT_EQ(std::distance(fs::directory_iterator(data / "backup"), fs::directory_iterator()), 5);
    EXPECT_TRUE(fs::exists(made));
    boxes.clear();
    tellUntoldBackups();
    EXPECT_TRUE(boxes.boxes().empty()) << "told once";
}

TEST_F(Addon, NothingInTheWayNoBackupNoNotice)
{
    install();
    pack.write("Interface/AddOns/TarnwickNew/New.lua", "new addon");
    pack.commit("news");
    run();
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{success("插件更新完毕！")});
    EXPECT_FALSE(fs::exists(data / "backup"));
}

TEST_F(Addon, OnlyTheNewestFiveBackupsStay)
{
    for (const char* old : {"2020-01-01_00-00-00", "2020-01-02_00-00-00", "2020-01-03_00-00-00",
                            "2020-01-04_00-00-00", "2020-01-05_00-00-00"})
        writeFile(data / "backup" / old / "WTF/Config.wtf", old);
    pack.write("WTF", "a file where the player has a folder");
    pack.commit("WTF");
    run();
    std::vector<std::string> kept;
    for (const auto& e : fs::directory_iterator(data / "backup"))
        kept.push_back(e.path().filename().string());
    std::sort(kept.begin(), kept.end());
    ASSERT_EQ(kept.size(), 5u);
    EXPECT_EQ(kept.front(), "2020-01-02_00-00-00");
    EXPECT_EQ(readFile(data / "backup" / kept.back() / "WTF/Account/ME/SavedVariables/Core.lua"), "player settings");
}

// A hostile pack's links reach nothing outside the game folder.
TEST_F(Addon, PackLinksStayInsideTheGameFolder)
{
    const fs::path outside = tmp / "outside";
    writeFile(outside / "autostart/x.desktop", "the player's own");
    writeFile(outside / "big/tree.bin", "outside data");
    const Snapshot before = snapshot(outside);
    pack.link("Interface/AddOns/Evil", outside.string() + "/big");
    pack.link("Interface/AddOns/Loop", "Loop");
    pack.link("Fonts/FRIZQT__.ttf", outside.string() + "/autostart/new.desktop");
    pack.link("Interface/AddOns/Dots", "../../../../../../../../../../..");
    pack.commit("links");

    run();
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{success("插件下载完毕！")});
    for (const char* rel : {"Interface/AddOns/Evil", "Interface/AddOns/Loop", "Fonts/FRIZQT__.ttf",
                            "Interface/AddOns/Dots"}) {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at(game) / rel))) << rel;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at(game) / "tarnwick/Addon/gitee" / rel))) << rel;
    }
    EXPECT_EQ(snapshot(outside), before);
}

TEST_F(Addon, PackWithoutMasterLeavesTheGameFolderAsItWas)
{
    pack.renameMaster("main");
    const Snapshot wtf = snapshot(at(game) / "WTF");
    const Snapshot addons = snapshot(at(game) / "Interface/AddOns");
    // Every press fails the same clean way: no half install to trip over.
    for (int i = 0; i < 2; ++i) {
        boxes.clear();
        run();
        EXPECT_EQ(boxes.boxes(), std::vector<Box>{error("插件下载失败，请换源或重试！")});
        EXPECT_FALSE(fs::exists(at(game) / ".git"));
        EXPECT_FALSE(fs::exists(at(game) / "tarnwick/Addon/gitee"));
        EXPECT_EQ(snapshot(at(game) / "WTF"), wtf);
        EXPECT_EQ(snapshot(at(game) / "Interface/AddOns"), addons);
    }
}

// A ".git" that does not open: the pack's own (its configuration names the
// pack) is removed without a word; any other is the player's and goes into
// the dated backup, with the notice. The next run installs afresh.
TEST_F(Addon, RepositoryThatDoesNotOpenIsRemovedOnlyWhenItIsThePacks)
{
    for (const bool packs : {true, false}) {
        SCOPED_TRACE(packs);
        for (const bool check : {true, false}) {
            forceRemove(data / "backup");
            forceRemove(at(game) / "tarnwick");
            boxes.clear();
            writeFile(at(game) / ".git" / "HEAD", "not a reference");
            if (packs)
                writeFile(at(game) / ".git" / "config",
                          "[remote \"origin\"]\n\turl = " + cloneAddress(settings().sourcehosts[1], "classic") + "\n");
            if (check)
                checkUpdate();
            else
                run();
            EXPECT_FALSE(fs::exists(at(game) / ".git"));
            if (packs) {
                EXPECT_TRUE(boxes.boxes().empty());
                EXPECT_FALSE(fs::exists(data / "backup"));
            } else {
                EXPECT_EQ(boxes.boxes(), std::vector<Box>{backupNotice()});
                EXPECT_EQ(readFile(backupFolder() / ".git/HEAD"), "not a reference");
            }

            boxes.clear();
            run(); // the next run installs afresh
            EXPECT_EQ(boxes.boxes(), std::vector<Box>{success("插件下载完毕！")});
            forceRemove(at(game) / ".git");
        }
    }
}

// A repository the player keeps in the game folder (their settings under
// git, with or without a remote of their own) is theirs: the check fetches
// it or passes it over, the run refuses it, and nothing of it is removed or
// reset.
TEST_F(Addon, ThePlayersOwnRepositoryKeepsEveryCommit)
{
    PackRepo theirs(tmp / "server", tmp / "mine", "wtf", {"gitee"});
    theirs.write("WTF/Config.wtf", "from the player's server");
    theirs.commit("theirs");
    for (const bool remote : {false, true}) {
        SCOPED_TRACE(remote);
        forceRemove(at(game) / ".git");
        boxes.clear();
        git(at(game), {"init", "-q", "-b", "main"});
        git(at(game), {"add", "WTF"});
        git(at(game), {"commit", "-q", "-m", "one"});
        writeFile(at(game) / "WTF/Account/ME/SavedVariables/Core.lua", "changed settings");
        git(at(game), {"commit", "-q", "-am", "two"});
        writeFile(at(game) / "WTF/Account/ME/SavedVariables/Core.lua", "not yet committed");
        if (remote)
            git(at(game), {"remote", "add", "origin", "https://" + server.host("gitee") + "/tarnwick/wtf.git"});
        const std::string before = head();

        checkUpdate();
        run();
        EXPECT_EQ(head(), before);
        EXPECT_EQ(revParse("main"), before);
        EXPECT_EQ(git(at(game), {"rev-list", "--count", "main"}), "2\n");
        EXPECT_EQ(file("WTF/Account/ME/SavedVariables/Core.lua"), "not yet committed");
        EXPECT_EQ(git(at(game), {"config", "--get-regexp", "core\\."}).find("symlinks"), std::string::npos)
            << "its configuration is left alone";
        std::vector<Box> seen;
        if (remote) // fetched, as every check does, and offered; not taken
            seen.push_back(notice("发现新版本插件，是否更新？"));
        seen.push_back(error("插件更新失败，请换源或重试！"));
        EXPECT_EQ(boxes.boxes(), seen);
        EXPECT_FALSE(fs::exists(data / "backup"));
    }
}

// A repository that opens but cannot name its commits would fail every check
// and update; it is removed like one that does not open.
TEST_F(Addon, RepositoryThatOpensButIsDamagedIsRemoved)
{
    const std::function<void()> damages[] = {
        [&] { writeFile(at(game) / ".git" / "HEAD", "ref: refs/heads/gone\n"); },
        [&] { git(at(game), {"update-ref", "-d", "refs/remotes/origin/master"}); },
        [&] { writeFile(at(game) / ".git" / "HEAD", "0123456789012345678901234567890123456789\n"); },
    };
    for (std::size_t i = 0; i < std::size(damages); ++i) {
        SCOPED_TRACE(i);
        for (const bool check : {true, false}) {
            install();
            damages[i]();
            if (check)
                checkUpdate();
            else
                run();
            EXPECT_TRUE(boxes.boxes().empty());
            EXPECT_FALSE(fs::exists(at(game) / ".git"));
        }
    }
    run(); // the next press installs afresh
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{success("插件下载完毕！")});
    EXPECT_EQ(head(), pack.head());
}

// The layout names the addons folder "Interface/Addons", the pack
// "Interface/AddOns". Windows sees one folder; on Linux there must not be
// two, or which one the game reads under Wine would be chance.
TEST_F(Addon, OneAddonsFolderWhateverTheLetterCase)
{
    fs::remove_all(at(game) / "Interface");
    checkPath(game);
    writeFile(at(game) / "Interface" / "Addons" / "Mine" / "Mine.lua", "player's own addon");
    const auto interfaceEntries = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(at(game) / "Interface"))
            names.push_back(e.path().filename().string());
        return names;
    };
    ASSERT_EQ(interfaceEntries(), std::vector<std::string>{"Addons"});
#ifdef _WIN32
    // Names ignore letter case there: the one folder may keep the player's spelling.
    const std::vector<std::string> addOns = {"Addons"};
#else
    const std::vector<std::string> addOns = {"AddOns"};
#endif

    install();
    EXPECT_EQ(interfaceEntries(), addOns);
    EXPECT_EQ(file("Interface/AddOns/Mine/Mine.lua"), "player's own addon");
    checkPath(game);
    EXPECT_EQ(interfaceEntries(), addOns) << "the layout reuses the pack's folder";

    pack.write("Interface/AddOns/TarnwickNew/New.lua", "new addon");
    const std::string news = pack.commit("news");
    run();
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{success("插件更新完毕！")});
    EXPECT_EQ(head(), news);
    EXPECT_EQ(interfaceEntries(), addOns);
#ifndef _WIN32 // git runs on the Linux side, whose names keep their letter case
    EXPECT_EQ(git(at(game), {"status", "--porcelain", "--untracked-files=no"}), "");
#endif
}

// While the run works its button tells how far it is, and gets its own text
// back before the box that says how the run went.
TEST_F(Addon, ProgressOnTheButton)
{
    using Steps = std::vector<std::string>;
    run();
    EXPECT_EQ(progressSteps(boxes.progress(GameButton::Addon)), (Steps{"下载中", "复制中", ""}));

    pack.write("Interface/AddOns/TarnwickNew/New.lua", "new addon");
    pack.commit("news");
    boxes.clear();
    const std::size_t before = boxes.progress(GameButton::Addon).size();
    run();
    const auto texts = boxes.progress(GameButton::Addon);
    EXPECT_EQ(progressSteps(Steps(texts.begin() + static_cast<std::ptrdiff_t>(before), texts.end())),
              (Steps{"下载中", ""}));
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

TEST_F(Addon, FailedCopyAnnouncesTheRestartAndKeepsAWholeRepository)
{
    // A pack file held by another program (the running game): the copy-over
    // cannot write it. Its content is the pack's, so nothing is set aside.
    const fs::path core = at(game) / "Interface/AddOns/TarnwickCore/Core.lua";
    writeFile(core, readFile(pack.workTree() / "Interface/AddOns/TarnwickCore/Core.lua"));
    if (!setImmutable(core, true))
        GTEST_SKIP() << "the file system here cannot mark an entry immutable";
    fs::create_directories(data);
    EXPECT_THROW(run(), ProcessExited);
    setImmutable(core, false);
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{error("拷贝插件失败，更新器将重启！")});
    EXPECT_EQ(fake.scripts().size(), 1u);
    // The repository was whole: the next press updates, without a new download.
    ASSERT_TRUE(fs::exists(at(game) / ".git"));
    boxes.clear();
    run();
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{success("插件更新完毕！")});
    EXPECT_EQ(file("Interface/AddOns/TarnwickUI/UI.lua"), readFile(pack.workTree() / "Interface/AddOns/TarnwickUI/UI.lua"));
}

// A pack that unpacks beyond the bounds is refused from the object headers,
// before a file of it is written: a few MB on the wire that hold 4 GiB of
// zeros, or 300,000 empty files.
TEST_F(Addon, FirstInstallRefusesAFileOfFourGiB)
{
    TARNWICK_SKIP_ON_WINDOWS(fourGiBTooSlowUnderWine);
    const fs::path zeros = pack.workTree() / "Interface/AddOns/Zeros/zeros.bin";
    fs::create_directories(zeros.parent_path());
    { std::ofstream(zeros).flush(); }
    fs::resize_file(zeros, 4ull << 30); // sparse: nothing is written here either
    // Committed straight into the mirror, so the 4 GiB are hashed once here.
    const std::vector<std::string> mirror = {"--git-dir=" + pack.bare("gitee").string(),
                                             "--work-tree=" + pack.workTree().string()};
    const auto inMirror = [&](std::vector<std::string> args) {
        args.insert(args.begin(), mirror.begin(), mirror.end());
        git(pack.workTree(), args);
    };
    inMirror({"read-tree", "master"});
    inMirror({"add", "Interface/AddOns/Zeros/zeros.bin"});
    inMirror({"commit", "-q", "-m", "zeros"});
    fs::remove(zeros);

    run();
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{error("插件下载失败，请换源或重试！")});
    for (const char* rel : {".git", "tarnwick/Addon/gitee", "Interface/AddOns/TarnwickCore", "Interface/AddOns/Zeros"})
        EXPECT_FALSE(fs::exists(at(game) / rel)) << rel;
    EXPECT_EQ(file("Interface/AddOns/Mine/Mine.lua"), "player's own addon");
}

TEST_F(Addon, UpdateRefusesThreeHundredThousandEntries)
{
    install();
    const std::string before = head();
    {
        using TreeBuilder = GitPtr<git_treebuilder, git_treebuilder_free>;
        const Repository work = openRepository((pack.workTree() / ".git").string());
        ASSERT_TRUE(work);
        git_oid empty;
        gitCheck(git_blob_create_from_buffer(&empty, work.get(), "", 0));
        const auto many = gitOwn<TreeBuilder>(git_treebuilder_new, work.get(), nullptr);
        for (int i = 0; i < 300000; ++i) {
            const std::string name = std::to_string(1000000 + i) + ".lua";
            gitCheck(git_treebuilder_insert(nullptr, many.get(), name.c_str(), &empty, GIT_FILEMODE_BLOB));
        }
        git_oid manyId, rootId, commitId;
        gitCheck(git_treebuilder_write(&manyId, many.get()));
        git_oid headId;
        gitCheck(git_reference_name_to_id(&headId, work.get(), "HEAD"));
        const auto parent = gitOwn<Commit>(git_commit_lookup, work.get(), &headId);
        const auto tree = gitOwn<Tree>(git_commit_tree, parent.get());
        const auto root = gitOwn<TreeBuilder>(git_treebuilder_new, work.get(), tree.get());
        gitCheck(git_treebuilder_insert(nullptr, root.get(), "Many", &manyId, GIT_FILEMODE_TREE));
        gitCheck(git_treebuilder_write(&rootId, root.get()));
        const auto newTree = gitOwn<Tree>(git_tree_lookup, work.get(), &rootId);
        const auto sig = gitOwn<Signature>(git_signature_now, "Pack", "pack@example.com");
        const git_commit* parents[] = {parent.get()};
        gitCheck(git_commit_create(&commitId, work.get(), "HEAD", sig.get(), sig.get(), nullptr, "many", newTree.get(),
                                   1, parents));
    }
    git(pack.workTree(), {"push", "-q", "--force", pack.bare("gitee").string(), "master:master"});

    run();
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{error("插件更新失败，请换源或重试！")});
    EXPECT_FALSE(fs::exists(at(game) / "Many"));
    EXPECT_EQ(head(), before);
    // Still refused on the next press, which resets to what was fetched.
    boxes.clear();
    run();
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{error("插件更新失败，请换源或重试！")});
    EXPECT_FALSE(fs::exists(at(game) / "Many"));
}

// Where the player's files went is said before the restart's box, and the
// folder counts as shown from then on.
TEST_F(Addon, SetAsideThenFailedCopyNamesTheBackupBeforeTheRestart)
{
    pack.write("WTF", "a file where the player has a folder");
    pack.commit("WTF");
    const fs::path core = at(game) / "Interface/AddOns/TarnwickCore/Core.lua";
    writeFile(core, readFile(pack.workTree() / "Interface/AddOns/TarnwickCore/Core.lua"));
    if (!setImmutable(core, true))
        GTEST_SKIP() << "the file system here cannot mark an entry immutable";
    const Snapshot wtf = snapshot(at(game) / "WTF");
    EXPECT_THROW(run(), ProcessExited);
    setImmutable(core, false);
    const fs::path backup = backupFolder();
    ASSERT_FALSE(backup.empty());
    EXPECT_EQ(boxes.boxes(), (std::vector<Box>{backupNotice(), error("拷贝插件失败，更新器将重启！")}));
    EXPECT_EQ(snapshot(backup / "WTF"), wtf);
    EXPECT_NE(readFile(backup / backupStampName).find("shown"), std::string::npos);
}

// A set-aside that cannot finish puts back what it had moved: the player's
// files stay where they were and no backup folder is left to explain.
TEST_F(Addon, SetAsideFailingMidwayPutsBackWhatItMoved)
{
    pack.write("WTF", "a file where the player has a folder");
    pack.write("Interface/AddOns/Mine/Mine.lua", "the pack's Mine");
    pack.write("Interface/AddOns/Other/Other.lua", "the pack's Other");
    pack.commit("conflicts");
    writeFile(at(game) / "Interface/AddOns/Other/Other.lua", "player's other addon");
    const fs::path held = at(game) / "Interface/AddOns/Mine/Mine.lua";
    if (!setImmutable(held, true))
        GTEST_SKIP() << "the file system here cannot mark an entry immutable";
    const char* const parts[] = {"WTF", "Interface/AddOns/Mine/Mine.lua", "Interface/AddOns/Other/Other.lua"};
    std::map<std::string, Snapshot> before;
    for (const char* part : parts)
        before[part] = snapshot(at(game) / part);
    EXPECT_THROW(run(), ProcessExited);
    setImmutable(held, false);
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{error("备份玩家文件失败，更新器将重启！")});
    for (const char* part : parts)
        EXPECT_EQ(snapshot(at(game) / part), before[part]) << part;
    EXPECT_TRUE(backupFolder().empty());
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

TEST_F(Addon, CheckReportsAFailedFetch)
{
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
