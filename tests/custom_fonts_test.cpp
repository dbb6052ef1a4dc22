/*
 * Tests the font dialog of the updater: beginCustomFonts lays out the folders and empties three
 * global slots, the select functions fill them from a file picker, confimFont writes the chosen
 * files into the game's Fonts folder, and defaultFont puts the packs' fonts back. The larger tests
 * snapshot that folder with fonts(), edit the snapshot into the expected state, run one call and
 * compare the whole map, so a stray write fails as surely as a lost one. Folder contents are
 * prepared before the slots are set, and the snapshot is taken before the call under test. The
 * tables cover success, a failure that ends the process, and a failure whose restart returns.
 */
#include "app/globals.h"
#include "app/jobs.h"
#include "app/settings.h"
#include "fonts/custom_fonts.h"
#include "fonts/font_update.h"
#include "platform/native_fs.h"
#include "sync/addon.h"
#include "sync/git_http.h"
#include "support/app_fixture.h"
#include "support/git_fixture.h"
#include "support/https_server.h"
#include "support/on_windows.h"
#include "support/test_ca.h"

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

// Ends in a backslash so that a file name can be appended. The colon at index 1 is what the chosen
// lambdas below use to tell such a path from one below the game folder.
const std::string mine = "X:\\My Fonts\\";

// The names the combat slot writes. notCombat() compares them by exact spelling, so a name in
// another case would stay among the main slot's names.
const std::vector<std::string> combat = {"ARKai_C.ttf", "bKAI00M.ttf", "SKURRI.ttf"};

// The names of mainfontslist that the main font slot writes.
std::vector<std::string> notCombat()
{
    std::vector<std::string> names;
    for (const std::string& name : mainfontslist) {
        if (std::find(combat.begin(), combat.end(), name) == combat.end())
            names.push_back(name);
    }
    return names;
}

// Content and read-only state of every file under a folder, by relative name.
using Files = std::map<std::string, std::string>;

// Folds the read-only flag into the text, so that comparing two Files maps also catches a flag
// gained or lost. The player's main font reads as "player's main font (read-only)".
std::string describe(const fs::path& file)
{
    return readFile(file) + (isReadOnly(file) ? " (read-only)" : "");
}

// The states build on one another: prepare() stops early for Empty, and AfterFontUpdate first
// writes all that GameFonts has.
enum class Start {
    Empty,           // a Fonts folder without a font of the fifteen names
    GameFonts,       // some of the names, the master font and the DCT/DEX font with its backup
    AfterFontUpdate, // a real font update ran over GameFonts
};

// Both pack repositories are made by member initialisers, before SetUp runs, so a test can
// download from them at once. The boxes and closedAfter are the shared record that the tests
// check.
class CustomFonts : public GameTest {
protected:
    // A fatal failure in here keeps the test body from running, so each test starts with the
    // folders laid out and the slots empty.
    void SetUp() override
    {
        GameTest::SetUp();
        // The player's own fonts, somewhere else; the main font is read-only.
        writeFile(at(mine + "Main.ttf"), "player's main font");
        // Copies are expected to carry this flag along: Confirm describes the chosen file, flag
        // included, and expects the same text under each name written.
        setReadOnly(at(mine + "Main.ttf"), true);
        // The mixed-case extensions here and on the next line make sure that confirming copes with
        // more than a lower-case ".ttf".
        writeFile(at(mine + "Combat.TTF"), "player's combat font");
        writeFile(at(mine + "dctdex.Ttf"), "player's DCT/DEX font");
        ASSERT_TRUE(beginCustomFonts());
    }

    void prepare(Start start)
    {
        // Written for Empty too: it is not one of the fifteen names, so the main slot must leave
        // it alone.
        writeFile(font("Fight.ttf"), "pack's Fight.ttf");
        if (start == Start::Empty)
            return;
        writeFile(font("ARKai_T.ttf"), "player's old main font");
        // Two of these names belong to the main slot and SKURRI.ttf to the combat slot, so a test
        // can tell whether one slot touches the other's files.
        for (const char* name : {"FRIZQT__.ttf", "ARIALN.ttf", "SKURRI.ttf"})
            writeFile(font(name), "game's " + std::string(name));
        // A read-only game font must still be replaced. The same goes for the read-only backup
        // below.
        setReadOnly(font("FRIZQT__.ttf"), true);
        writeFile(font("Fight.bak"), "player's old DCT/DEX font");
        setReadOnly(font("Fight.bak"), true);
#ifndef _WIN32 // noLinksOnWindows
        // A second path to the master font, outside the game folder. Comparing path texts would
        // not show that choosing it means choosing a file about to be removed.
        fs::create_symlink(font("ARKai_T.ttf"), at(mine + "link.ttf"));
#endif
        if (start == Start::AfterFontUpdate) {
            updateFonts({game, "gitee", settings().sourcehosts[0]});
            ASSERT_EQ(boxes.boxes(), std::vector<Box>{success("字体下载完毕！")});
            // closer() records how many boxes came before it, so the box of this preparation must
            // go or the expected count of 0 would be off by one.
            boxes.clear();
        }
    }

    // What the addon run's first install leaves: the addon pack cache.
    void installAddon()
    {
        // Run this before prepare(), which then overwrites Fight.ttf; the copy in the addon cache
        // is what defaultFont is later expected to use.
        updateAddon({game, "gitee", settings().sourcehosts[0]});
        ASSERT_EQ(boxes.boxes(), std::vector<Box>{success("插件下载完毕！")});
        boxes.clear();
    }

    // Caches as the two pack runs leave them, written by hand.
    void fakeCaches()
    {
        // Both paths are under "gitee", the mirror in use in these tests unless sourceid is
        // changed.
        writeFile(at(game) / "tarnwick/Fonts/gitee/Fonts/ARKai_T.ttf", "cached master font");
        writeFile(at(game) / "tarnwick/Addon/gitee/Fonts/Fight.ttf", "cached Fight.ttf");
    }

    // Keys are relative paths with forward slashes, the same on each platform. Folders are left
    // out, so an empty one goes unnoticed, and a missing Fonts folder makes the iterator throw.
    Files fonts() const
    {
        Files files;
        const fs::path folder = at(game) / "Fonts";
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (!entry.is_directory())
                files[fs::relative(entry.path(), folder).generic_string()] = describe(entry.path());
        }
        return files;
    }

    // The dialog's closing: when it came, counted in boxes shown before it.
    std::function<void()> closer()
    {
        // One entry is added per call, so comparing closedAfter checks the number of closings as
        // well as the moment: {0} is one closing before any box, and an empty vector means the
        // dialog stayed open.
        return [this] { closedAfter.push_back(boxes.boxes().size()); };
    }

    fs::path font(const std::string& name) const { return at(game) / "Fonts" / name; }

    PackRepo fontsPack = fontPack(tmp / "server", tmp / "work");
    PackRepo addons = addonPack(tmp / "server", tmp / "work");
    std::vector<std::size_t> closedAfter;
};

TEST_F(CustomFonts, OpeningLaysOutTheGameFolderAndEmptiesTheSlots)
{
    // A filled slot, so that the check for "" below proves that opening empties it.
    mainFont.set(mine + "Main.ttf");
    fs::remove_all(at(game) / "Fonts");
    ASSERT_TRUE(beginCustomFonts());
    EXPECT_TRUE(fs::is_directory(at(game) / "Fonts"));
    EXPECT_TRUE(fs::is_directory(at(game) / "tarnwick/Fonts"));
    EXPECT_EQ(mainFont.get(), "");
    EXPECT_TRUE(boxes.boxes().empty());

    fs::remove_all(at(game) / "tarnwick");
    // A plain file under this name means that no "tarnwick/Fonts" folder can be created below it,
    // even by a privileged user.
    writeFile(at(game) / "tarnwick", "a file where the caches belong");
    EXPECT_FALSE(beginCustomFonts());
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{error("创建字体文件夹失败，请检查游戏目录！")});

    boxes.clear();
    // Without a game path the opening fails silently, unlike the folder failure above, which is
    // why the boxes are cleared first.
    gamepath.clear();
    EXPECT_FALSE(beginCustomFonts());
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(CustomFonts, ChoosingAFont)
{
    struct Step {
        std::string picked; // "" : the picker was cancelled
        std::string slot;   // the slot's value afterwards
        bool refused;
    };
    // The order matters, as each row starts from the slot the row before left. A cancelled picker
    // and a path without any dot keep the old value and show nothing; another extension shows the
    // box and empties the slot. So after "font.otf" the slot is "", and the next choice fills it
    // from empty.
    const Step steps[] = {
        {mine + "font.TTF", mine + "font.TTF", false},
        {mine + "font.Ttf", mine + "font.Ttf", false}, // a second choice replaces the first
        {"", mine + "font.Ttf", false},
        {mine + "no extension", mine + "font.Ttf", false},
        {mine + "font.otf", "", true},
        {mine + "font.ttf", mine + "font.ttf", false},
        {"X:\\a.b\\font", "", true}, // the folder's "." counts
        {mine + "fonts.ttf.zip", "", true},
        {"/home/player/fonts/Brush.ttf", "/home/player/fonts/Brush.ttf", false},
    };
    struct Slot {
        void (*select)();
        TextVariable& value;
    };
    for (const Slot& slot : {Slot{selectMainFont, mainFont}, Slot{selectFightFont, fightFont},
                             Slot{selectDCTDEXFont, dctdexFont}}) {
        // Empties the slots again, since the pass before left its last path, Brush.ttf, in its own
        // slot and that would count below.
        ASSERT_TRUE(beginCustomFonts());
        for (const Step& step : steps) {
            boxes.clear();
            boxes.pick(step.picked);
            slot.select();
            EXPECT_EQ(slot.value.get(), step.slot) << step.picked;
            EXPECT_EQ(boxes.boxes(), step.refused ? std::vector<Box>{error("请选择TTF字体！")} : std::vector<Box>{})
                << step.picked;
        }
        // Each comparison adds 0 or 1. The last step leaves a path in the slot under test, so a
        // button that also filled another slot would give 2.
        const int filled = !mainFont.get().empty() + !fightFont.get().empty() + !dctdexFont.get().empty();
        EXPECT_EQ(filled, 1) << "each button fills its own slot";
    }
}

// "确定修改": which names each slot writes and which it leaves, and the
// player's chosen font surviving where it is one of the files written.
struct ConfirmCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores, and
    // must be unique in its table.
    const char* name;
    Start start;
    std::string main, fight, dctdex; // the slots; below the game folder when relative
    std::vector<std::string> asMain, asFight, asDCTDEX;
};

// GoogleTest finds this by argument lookup and prints the name in place of the struct's raw bytes.
void PrintTo(const ConfirmCase& c, std::ostream* os) { *os << c.name; }

class Confirm : public CustomFonts, public testing::WithParamInterface<ConfirmCase> {};

TEST_P(Confirm, WritesEachSlotsNames)
{
    const ConfirmCase& c = GetParam();
    // prepare() makes no link on Windows, so this case has to leave before it would choose a
    // missing file.
    if (c.main == mine + "link.ttf")
        TARNWICK_SKIP_ON_WINDOWS(noLinksOnWindows);
    prepare(c.start);
    // Empty stays empty and "X:\..." stays as it is, while "/Fonts/Fight.bak" gets the game folder
    // put in front. The empty test comes first, so no character of an empty text is looked at.
    const auto chosen = [](const std::string& text) { return text.empty() || text[1] == ':' ? text : game + text; };
    mainFont.set(chosen(c.main));
    fightFont.set(chosen(c.fight));
    dctdexFont.set(chosen(c.dctdex));

    Files expected = fonts();
    const auto becomes = [&](const std::vector<std::string>& names, const std::string& text) {
        if (!names.empty()) {
            // Reads the chosen file from disk before confimFont runs, not from expected, which an
            // earlier slot may have changed. In NameAsDCTDEXWhileMainChanges, FRIENDS.ttf becomes
            // the player's main font, yet Fight.ttf must get what FRIENDS.ttf held before.
            const std::string was = describe(at(chosen(text)));
            for (const std::string& name : names)
                expected[name] = was;
        }
    };
    becomes(c.asMain, c.main);
    becomes(c.asFight, c.fight);
    becomes(c.asDCTDEX, c.dctdex);

    confimFont(closer());
    EXPECT_EQ(fonts(), expected);
    const bool any = !c.main.empty() || !c.fight.empty() || !c.dctdex.empty();
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{notice(any ? "字体修改完毕！" : "字体未修改！")});
    EXPECT_EQ(closedAfter, std::vector<std::size_t>{0}) << "closed before the notice";
    // A chosen font that is about to be overwritten is set aside in this folder first; only the
    // cache folders may remain once the dialog is done.
    for (const auto& entry : fs::directory_iterator(at(game) / "tarnwick"))
        EXPECT_TRUE(entry.is_directory()) << entry.path() << " left behind";
}

std::vector<std::string> withMaster(std::vector<std::string> names)
{
    names.insert(names.begin(), "ARKai_T.ttf");
    return names;
}

// The master font and the fifteen names.
std::vector<std::string> allNames()
{
    return withMaster(std::vector<std::string>(mainfontslist.begin(), mainfontslist.end()));
}

// The main slot writes the master font in any case but the other names only where a file exists.
// After GameFonts those are these two; SKURRI.ttf exists as well but is the combat slot's.
const std::vector<std::string> mainNamesOfGameFonts = {"ARKai_T.ttf", "FRIZQT__.ttf", "ARIALN.ttf"};
// The chosen font goes to both files: the game loads the first, and the second lets a later addon
// run bring the choice back.
const std::vector<std::string> fightFiles = {"Fight.ttf", "Fight.bak"};

// The three MainOnly rows differ only in the start, and show the main slot skipping missing names.
// The combat rows start with SKURRI.ttf alone and still expect all three names, so that slot
// creates what is missing.
INSTANTIATE_TEST_SUITE_P(
    CustomFonts, Confirm,
    testing::Values(
        ConfirmCase{"NothingChosen", Start::GameFonts, "", "", "", {}, {}, {}},
        ConfirmCase{"CombatOnly", Start::GameFonts, "", mine + "Combat.TTF", "", {}, combat, {}},
        ConfirmCase{"MainOnly", Start::GameFonts, mine + "Main.ttf", "", "", mainNamesOfGameFonts, {}, {}},
        ConfirmCase{"MainOnlyWithoutNames", Start::Empty, mine + "Main.ttf", "", "", {"ARKai_T.ttf"}, {}, {}},
        ConfirmCase{"MainOnlyAfterFontUpdate", Start::AfterFontUpdate, mine + "Main.ttf", "", "",
                    withMaster(notCombat()), {}, {}},
        ConfirmCase{"DCTDEXOnly", Start::GameFonts, "", "", mine + "dctdex.Ttf", {}, {}, fightFiles},
        ConfirmCase{"AllThreeAfterFontUpdate", Start::AfterFontUpdate, mine + "Main.ttf", mine + "Combat.TTF",
                    mine + "dctdex.Ttf", withMaster(notCombat()), combat, fightFiles},
        // The chosen font is one of the files its own steps remove first.
        ConfirmCase{"MasterFontAsMain", Start::GameFonts, "/Fonts/ARKai_T.ttf", "", "", mainNamesOfGameFonts, {}, {}},
        ConfirmCase{"LinkToTheMasterFontAsMain", Start::GameFonts, mine + "link.ttf", "", "", mainNamesOfGameFonts,
                    {}, {}},
        ConfirmCase{"NameAsMain", Start::AfterFontUpdate, "/Fonts/ZYHei.ttf", "", "", withMaster(notCombat()), {},
                    {}},
        ConfirmCase{"CombatFileAsCombat", Start::GameFonts, "", "/Fonts/SKURRI.ttf", "", {}, combat, {}},
        ConfirmCase{"BackupAsDCTDEX", Start::GameFonts, "", "", "/Fonts/Fight.bak", {}, {}, fightFiles},
        ConfirmCase{"DCTDEXFontAsDCTDEX", Start::GameFonts, "", "", "/Fonts/Fight.ttf", {}, {}, fightFiles},
        // ... or one that an earlier slot writes.
        ConfirmCase{"MasterFontAsCombatWhileMainChanges", Start::GameFonts, mine + "Main.ttf", "/Fonts/ARKai_T.ttf",
                    "", mainNamesOfGameFonts, combat, {}},
        ConfirmCase{"NameAsDCTDEXWhileMainChanges", Start::AfterFontUpdate, mine + "Main.ttf", "",
                    "/Fonts/FRIENDS.ttf", withMaster(notCombat()), {}, fightFiles}),
    [](const testing::TestParamInfo<ConfirmCase>& c) { return std::string(c.param.name); });

TEST_F(CustomFonts, ChosenFontsAcrossPackUpdates)
{
    installAddon();
    // Taken before prepare() overwrites the file. It is also older than the font committed below,
    // so the later check against it expects the cache to hold what the first install put there.
    const std::string packFight = readFile(font("Fight.ttf"));
    prepare(Start::AfterFontUpdate);
    const std::string master = readFile(font("ARKai_T.ttf"));
    mainFont.set(mine + "Main.ttf");
    fightFont.set(mine + "Combat.TTF");
    dctdexFont.set(mine + "dctdex.Ttf");
    confimFont(closer());
    EXPECT_EQ(readFile(font("Fight.bak")), "player's DCT/DEX font");

    // An addon run writes the pack's DCT/DEX font, then brings the player's back.
    addons.write("Fonts/Fight.ttf", "pack's new DCT/DEX font");
    addons.commit("new DCT/DEX font");
    boxes.clear();
    updateAddon({game, "gitee", settings().sourcehosts[0]});
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{success("插件更新完毕！")});
    EXPECT_EQ(readFile(font("Fight.ttf")), "player's DCT/DEX font");

    // A font update puts the master font back everywhere but keeps the DCT/DEX font.
    boxes.clear();
    updateFonts({game, "gitee", settings().sourcehosts[0]});
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{success("字体更新完毕！")});
    for (const std::string& name : allNames())
        EXPECT_EQ(readFile(font(name)), master) << name;
    EXPECT_EQ(readFile(font("Fight.ttf")), "player's DCT/DEX font");

    // "恢复默认" drops the backup, so addon runs keep the pack's font from then on;
    // a read-only DCT/DEX font (the player's choice carried its attribute) is replaced.
    setReadOnly(font("Fight.ttf"), true);
    boxes.clear();
    defaultFont(closer());
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{notice("已恢复为插件包默认字体！")});
    EXPECT_EQ(readFile(font("Fight.ttf")), packFight) << "from the addon pack cache";
    EXPECT_FALSE(fs::exists(font("Fight.bak")));
    boxes.clear();
    updateAddon({game, "gitee", settings().sourcehosts[0]});
    EXPECT_EQ(readFile(font("Fight.ttf")), "pack's new DCT/DEX font");
}

// "恢复默认" with the font pack cache of the mirror in use, and after a switch
// to a mirror that has none.
class Restore : public CustomFonts, public testing::WithParamInterface<bool> {};

TEST_P(Restore, PutsTheDefaultsBack)
{
    const bool cacheInUse = GetParam();
    // Both caches must exist: this run leaves the addon pack's, and the font update inside
    // prepare() leaves the font pack's.
    installAddon();
    prepare(Start::AfterFontUpdate);
    // Read now, because the loop below overwrites the master font along with the other names.
    const std::string master = readFile(font("ARKai_T.ttf"));
    // The player's fonts, some names missing, and the DCT/DEX backup.
    for (const std::string& name : allNames())
        writeFile(font(name), "player's " + name);
    // Removed before the snapshot, so these names and the extra folder must stay missing:
    // restoring replaces what is there and does not add names.
    fs::remove(font("ZYHei.ttf"));
    fs::remove(font("ARKai_C.ttf"));
    fs::remove_all(font("extra"));
    writeFile(font("Fight.ttf"), "player's DCT/DEX font");
    writeFile(font("Fight.bak"), "player's DCT/DEX font");
    if (!cacheInUse)
        sourceid = 1;

    Files expected = fonts();
    expected.erase("Fight.bak");
    // With the cache, each name present goes back to the master font; without it, the name is
    // deleted. Fight.ttf is not in this list, so without a cache the player's copy stays, though
    // its backup goes in both cases.
    for (const std::string& name : allNames()) {
        if (!expected.contains(name))
            continue;
        if (cacheInUse)
            expected[name] = master;
        else
            expected.erase(name);
    }
    if (cacheInUse)
        expected["Fight.ttf"] = readFile(at(game) / "tarnwick/Addon/gitee/Fonts/Fight.ttf");

    defaultFont(closer());
    EXPECT_EQ(fonts(), expected);
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{notice("已恢复为插件包默认字体！")});
    EXPECT_EQ(closedAfter, std::vector<std::size_t>{0});
}

INSTANTIATE_TEST_SUITE_P(CustomFonts, Restore, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& c) {
                             return std::string(c.param ? "WithTheCacheInUse" : "AfterASwitchToAMirrorWithout");
                         });

// A write that fails gives its box and restarts, with the dialog still open.
struct FailCase {
    const char* name;
    bool restore; // "恢复默认", else "确定修改"
    std::string main, fight, dctdex;
    // May be a file or a folder, or nullptr for none. Holding "tarnwick" leaves no place to set
    // the chosen master font aside.
    const char* held;     // below the game folder, made immutable
    const char* readOnly; // below the game folder
    std::string box;
    std::vector<std::string> kept; // game fonts still as they were
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class Failure : public CustomFonts, public testing::WithParamInterface<FailCase> {};

TEST_P(Failure, GivesItsBoxAndRestarts)
{
    const FailCase& c = GetParam();
    prepare(Start::GameFonts);
    fakeCaches();
    // prepare() writes only SKURRI.ttf of the combat names; CombatFileHeld needs this one to exist
    // before it can be held.
    writeFile(font("bKAI00M.ttf"), "game's bKAI00M.ttf");
    const auto chosen = [](const std::string& text) { return text.empty() || text[1] == ':' ? text : game + text; };
    mainFont.set(chosen(c.main));
    fightFont.set(chosen(c.fight));
    dctdexFont.set(chosen(c.dctdex));
    if (c.readOnly)
        setReadOnly(at(game) / c.readOnly, true);
    if (c.held && !setImmutable(at(game) / c.held, true))
        GTEST_SKIP() << "the file system here cannot mark an entry immutable";
    const Files before = fonts();

    // ProcessExited is how the end of the process shows up here. The first failed step must end
    // the run, hence exactly one box and one script below.
    EXPECT_THROW(c.restore ? defaultFont(closer()) : confimFont(closer()), ProcessExited);
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{error(c.box)});
    EXPECT_EQ(fake.scripts(), std::vector<std::string>{"\"C:/ProgramData/tarnwick/tarnwick.bat\""});
    EXPECT_TRUE(closedAfter.empty());
    // at() throws for an absent name, so a name listed in kept has to exist both before and after.
    const Files after = fonts();
    for (const std::string& name : c.kept)
        EXPECT_EQ(after.at(name), before.at(name)) << name;
}

// Each row blocks one step and expects that step's own message. kept lists what must survive: in
// RestoreNameHeld the later SKURRI.ttf is untouched because the run ended at ARIALN.ttf, while
// MainFontGone promises nothing about the master font.
INSTANTIATE_TEST_SUITE_P(
    CustomFonts, Failure,
    testing::Values(
        FailCase{"MasterFontHeld", false, mine + "Main.ttf", "", "", "Fonts/ARKai_T.ttf", nullptr,
                 "清理主字体失败，更新器将重启！", {"ARKai_T.ttf", "FRIZQT__.ttf"}},
        FailCase{"MainFontGone", false, mine + "Gone.ttf", "", "", nullptr, nullptr,
                 "拷贝主字体失败，更新器将重启！", {"FRIZQT__.ttf"}},
        FailCase{"NameHeld", false, mine + "Main.ttf", "", "", "Fonts/ARIALN.ttf", nullptr,
                 "清理字体失败，更新器将重启！", {"ARIALN.ttf"}},
        FailCase{"MasterFontChosenAndNoRoomToSetItAside", false, "/Fonts/ARKai_T.ttf", "", "", "tarnwick", nullptr,
                 "拷贝主字体失败，更新器将重启！", {"ARKai_T.ttf", "FRIZQT__.ttf"}},
        FailCase{"CombatFileHeld", false, "", mine + "Combat.TTF", "", "Fonts/bKAI00M.ttf", nullptr,
                 "清理战斗字体失败，更新器将重启！", {"bKAI00M.ttf"}},
        FailCase{"CombatFontGone", false, "", mine + "Gone.ttf", "", nullptr, nullptr,
                 "拷贝战斗字体失败，更新器将重启！", {"ARKai_T.ttf"}},
        FailCase{"DCTDEXFontHeld", false, "", "", mine + "dctdex.Ttf", "Fonts/Fight.ttf", nullptr,
                 "清理自定义字体失败，更新器将重启！", {"Fight.ttf", "Fight.bak"}},
        FailCase{"DCTDEXFontGone", false, "", "", mine + "Gone.ttf", nullptr, nullptr,
                 "拷贝自定义字体失败，更新器将重启！", {"Fight.bak"}},
        FailCase{"BackupHeld", false, "", "", mine + "dctdex.Ttf", "Fonts/Fight.bak", nullptr,
                 "清理自定义字体备份失败，更新器将重启！", {"Fight.bak"}},
        FailCase{"RestoreMasterFontHeld", true, "", "", "", "Fonts/ARKai_T.ttf", nullptr,
                 "清理主字体失败，更新器将重启！", {"ARKai_T.ttf", "FRIZQT__.ttf"}},
        FailCase{"RestoreNameHeld", true, "", "", "", "Fonts/ARIALN.ttf", nullptr, "清理字体失败，更新器将重启！",
                 {"ARIALN.ttf", "SKURRI.ttf"}},
        FailCase{"RestoreOverHeldDCTDEXFont", true, "", "", "", "Fonts/Fight.ttf", nullptr,
                 "拷贝自定义字体失败，更新器将重启！", {"Fight.ttf", "Fight.bak"}},
        FailCase{"RestoreBackupHeld", true, "", "", "", "Fonts/Fight.bak", nullptr,
                 "清理自定义字体备份失败，更新器将重启！", {"Fight.bak"}}),
    [](const testing::TestParamInfo<FailCase>& c) { return std::string(c.param.name); });

// When the restart returns, each loop goes on in its own way: a name whose
// removal failed is skipped by the main font and by "恢复默认", while the
// combat font copies all the same; missing names are created for the combat
// font alone.
struct GoOnCase {
    const char* name;
    bool restore;
    bool caches;
    std::string main, fight, dctdex;
    std::vector<Box> boxes;
    Files changed; // game fonts whose content changed
};

void PrintTo(const GoOnCase& c, std::ostream* os) { *os << c.name; }

class GoOn : public CustomFonts, public testing::WithParamInterface<GoOnCase> {};

TEST_P(GoOn, AfterARestartThatReturns)
{
    const GoOnCase& c = GetParam();
    prepare(Start::GameFonts);
    setReadOnly(font("Fight.bak"), false); // Windows removes no read-only file
    // With no backup there is nothing to clean up, so the DCTDEX and Restore rows list no box for
    // a failed backup removal.
    fs::remove(font("Fight.bak"));
    setReadOnly(font("FRIZQT__.ttf"), false);
    setReadOnly(at(mine + "Main.ttf"), false);
    if (c.caches)
        fakeCaches();
    // Used without the game folder in front, so a row must give a full path or leave the slot
    // empty.
    mainFont.set(c.main);
    fightFont.set(c.fight);
    dctdexFont.set(c.dctdex);
    // A Fonts folder whose entries cannot be added or removed. A font is
    // written beside the old file and renamed over it, so no write succeeds
    // there and every font stays whole; each step is still tried.
    if (!restartReturns() || !setImmutable(at(game) / "Fonts", true))
        GTEST_SKIP() << "the file system here cannot mark an entry immutable";

    Files expected = fonts();
    for (const auto& [name, content] : c.changed)
        expected[name] = content;
    c.restore ? defaultFont(closer()) : confimFont(closer());
    // Lifted before the checks, because an immutable folder would also keep its entries from being
    // deleted when the test is cleaned up.
    setImmutable(at(game) / "Fonts", false);
    EXPECT_EQ(boxes.boxes(), c.boxes);
    EXPECT_EQ(fonts(), expected);
    EXPECT_TRUE(fake.scripts().empty());
    // The dialog closes after the last error and before the closing notice. Main shows 3 boxes, so
    // 2 came before the closing; Combat shows 5, so 4 did.
    EXPECT_EQ(closedAfter, std::vector<std::size_t>{c.boxes.size() - 1});
}

// Combat has one failed removal, for the only combat file present, then three failed copies, one
// per name, and the notice: 5 boxes. RestoreWithoutTheCache has three failed name removals, for
// FRIZQT__, ARIALN and SKURRI. Main and RestoreWithTheCache expect no box for single names once
// the master font's copy has failed.
INSTANTIATE_TEST_SUITE_P(
    CustomFonts, GoOn,
    testing::Values(
        GoOnCase{"Main", false, false, mine + "Main.ttf", "", "",
                 {error("清理主字体失败，更新器将重启！"), error("拷贝主字体失败，更新器将重启！"),
                  notice("字体修改完毕！")},
                 {}},
        GoOnCase{"Combat", false, false, "", mine + "Combat.TTF", "",
                 {error("清理战斗字体失败，更新器将重启！"), error("拷贝战斗字体失败，更新器将重启！"),
                  error("拷贝战斗字体失败，更新器将重启！"), error("拷贝战斗字体失败，更新器将重启！"),
                  notice("字体修改完毕！")},
                 {}},
        GoOnCase{"DCTDEX", false, false, "", "", mine + "dctdex.Ttf",
                 {error("清理自定义字体失败，更新器将重启！"), error("拷贝自定义字体失败，更新器将重启！"),
                  error("备份自定义字体失败，更新器将重启！"), notice("字体修改完毕！")},
                 {}},
        GoOnCase{"RestoreWithTheCache", true, true, "", "", "",
                 {error("清理主字体失败，更新器将重启！"), error("拷贝主字体失败，更新器将重启！"),
                  error("拷贝自定义字体失败，更新器将重启！"), notice("已恢复为插件包默认字体！")},
                 {}},
        GoOnCase{"RestoreWithoutTheCache", true, false, "", "", "",
                 {error("清理主字体失败，更新器将重启！"), error("清理字体失败，更新器将重启！"),
                  error("清理字体失败，更新器将重启！"), error("清理字体失败，更新器将重启！"),
                  notice("已恢复为插件包默认字体！")},
                 {}}),
    [](const testing::TestParamInfo<GoOnCase>& c) { return std::string(c.param.name); });

TEST_F(CustomFonts, RefusedWhileAnotherRunWritesTheFonts)
{
    prepare(Start::GameFonts);
    const Files before = fonts();
    mainFont.set(mine + "Main.ttf");
    for (const auto& [job, text] : {std::pair{Job::Fonts, "字体正在更新，请稍候！"},
                                    std::pair{Job::Addon, "插件正在更新，请稍候！"}}) {
        boxes.clear();
        // Must be paired with endJob below, as the next pass starts another job and all three
        // calls are refused only while one is running.
        ASSERT_TRUE(beginJob(job));
        EXPECT_FALSE(beginCustomFonts());
        confimFont(closer());
        defaultFont(closer());
        endJob(job);
        // One box per call, in call order. The opening has no dialog yet, so its notice differs
        // from the other two, which belong to the open font dialog.
        EXPECT_EQ(boxes.boxes(), (std::vector<Box>{notice(text), {"提示", text, BoxParent::FontDialog},
                                                   {"提示", text, BoxParent::FontDialog}}));
    }
    EXPECT_EQ(fonts(), before);
    EXPECT_TRUE(closedAfter.empty()) << "the dialog stays open";
    // A refused opening must not empty the slots, or the player's choice in the open dialog would
    // be lost.
    EXPECT_EQ(mainFont.get(), mine + "Main.ttf");
}

TEST_F(CustomFonts, WritesWaitWhileTheFontsFolderIsHeld)
{
    prepare(Start::GameFonts);
    mainFont.set(mine + "Main.ttf");
    // Locked before the thread starts, so confimFont cannot get to its first write ahead of the
    // test.
    std::unique_lock held(fontFilesMutex());
    std::atomic<bool> done = false;
    std::thread dialog([&] {
        confimFont(closer());
        done = true;
    });
    std::this_thread::sleep_for(100ms);
    // Expectations that go on after a failure are needed here: leaving early would destroy a
    // thread not yet joined, which terminates the program.
    EXPECT_FALSE(done);
    EXPECT_EQ(readFile(font("ARKai_T.ttf")), "player's old main font");
    // Has to come before the join, since the thread is waiting for this mutex and the two would
    // otherwise wait for each other forever.
    held.unlock();
    dialog.join();
    EXPECT_EQ(readFile(font("ARKai_T.ttf")), "player's main font");
}

} // namespace
} // namespace tarnwick
