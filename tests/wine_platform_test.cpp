/*
 * Checks how Windows and Linux paths map onto each other inside a Wine prefix, how values are read
 * from Wine's registry text, and how a command line's first argument is found. Two of the path
 * tests ask first without drive links and then with them, since the links change the answers. The
 * registry tests share one sample text, parsed directly and also read from system.reg through the
 * platform object.
 */
#include "platform/wine_paths.h"
#include "platform/wine_platform.h"
#include "platform/wine_registry.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;

TEST(WinePaths, PickedPathsInWindowsForm)
{
    TempDir tmp;
    const fs::path prefix = fs::canonical(tmp.path()) / "prefix";
    const fs::path games = fs::canonical(tmp.path()) / "games";
    fs::create_directories(prefix / "drive_c" / "Program Files");
    fs::create_directories(games / "World of Warcraft");
    const WinePlatform wine(prefix);
    struct Case {
        fs::path picked;
        std::string held;
    };
    // Before dosdevices exists, drive_c alone stands for C:, and a folder outside the prefix is
    // held as windowsPathOf names it, under Z:.
    const Case withoutLinks[] = {
        {prefix / "drive_c", "C:\\"},
        {prefix / "drive_c/Program Files", "C:\\Program Files"},
        {games / "World of Warcraft", windowsPathOf(games / "World of Warcraft")},
    };
    for (const Case& c : withoutLinks)
        EXPECT_EQ(wine.heldPath(c.picked.string()), c.held) << c.picked;
    EXPECT_EQ(wine.heldPath("X:\\Games"), "X:\\Games") << "a Windows path stays";
    EXPECT_EQ(wine.pickerFolder(""), prefix / "drive_c");

    // The prefix's drive links decide, the deepest one winning.
    fs::create_directories(prefix / "dosdevices");
    fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
    fs::create_directory_symlink(games, prefix / "dosdevices" / "d:");
    fs::create_directory_symlink(games / "World of Warcraft", prefix / "dosdevices" / "e:");
    fs::create_directory_symlink("/", prefix / "dosdevices" / "z:");
    // E: points inside D:'s folder and Z: covers everything, so several drives fit one path. The
    // _classic_ folder is never created: a path need not exist to be held. The last case goes in
    // through the d: link and still comes out as E:.
    const Case withLinks[] = {
        {prefix / "drive_c/Program Files", "C:\\Program Files"},
        {games, "D:\\"},
        {games / "World of Warcraft" / "_classic_", "E:\\_classic_"},
        {prefix / "dosdevices/d:/World of Warcraft", "E:\\"},
    };
    for (const Case& c : withLinks)
        EXPECT_EQ(wine.heldPath(c.picked.string()), c.held) << c.picked;
    EXPECT_EQ(wine.pickerFolder("D:\\World of Warcraft"), prefix / "dosdevices/d:/World of Warcraft");
    // A folder that does not exist falls back to C:, now named through its link instead of
    // drive_c.
    EXPECT_EQ(wine.pickerFolder("D:\\gone"), prefix / "dosdevices/c:");
}

TEST(WinePaths, LetterCaseDoesNotCount)
{
    TempDir tmp;
    const fs::path prefix = tmp / "prefix";
    const fs::path game = prefix / "drive_c/Games/_classic_";
    fs::create_directories(game / "Interface/AddOns/Core");
    fs::create_directories(game / "Fonts");
    fs::create_directories(game / "WTF/Account/ME/SavedVariables");
    // ME and me can lie side by side only where file names differ by case. "M" (0x4d) sorts before
    // "m" (0x6d), so "Me", which matches neither exactly, resolves to ME.
    fs::create_directories(game / "WTF/Account/me");
    struct Case {
        std::string text;
        fs::path expected;
    };
    // Parts that exist take their spelling from the disk, and from the first missing part on the
    // text stays as typed: fonts/Missing/ARKai_T.ttf gives Fonts/Missing/ARKai_T.ttf.
    const Case cases[] = {
        {"C:\\Games\\_classic_/Interface/Addons", game / "Interface/AddOns"},
        {"c:\\games\\_CLASSIC_\\interface\\addons\\core\\New.lua", game / "Interface/AddOns/Core/New.lua"},
        {"C:\\Games\\_classic_/fonts/Missing/ARKai_T.ttf", game / "Fonts/Missing/ARKai_T.ttf"},
        // The exact name wins over another case; otherwise the first in name order.
        {"C:\\Games\\_classic_/WTF/Account/me", game / "WTF/Account/me"},
        {"C:\\Games\\_classic_/WTF/Account/Me", game / "WTF/Account/ME"},
        {(game / "INTERFACE").string(), game / "Interface"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(winePath(prefix, c.text), c.expected) << c.text;
}

TEST(WinePaths, DrivePathsMapIntoThePrefix)
{
    TempDir tmp;
    const fs::path prefix = tmp / "prefix";
    struct Case {
        std::string text;
        fs::path expected;
    };
    // Without links, C: is drive_c, Z: is the Linux root, and X: becomes a lower-case dosdevices
    // entry even though none is there. A bare drive must give no trailing separator, or the
    // fs::path comparison fails.
    const Case withoutDrives[] = {
        {"C:/ProgramData/tarnwick", prefix / "drive_c/ProgramData/tarnwick"},
        {"c:\\ProgramData/tarnwick\\gamepath", prefix / "drive_c/ProgramData/tarnwick/gamepath"},
        {"C:", prefix / "drive_c"},
        {"C:\\", prefix / "drive_c"},
        {"Z:\\opt\\game", "/opt/game"},
        {"X:\\Games\\_classic_", prefix / "dosdevices/x:/Games/_classic_"},
        {"/home/player/魔兽 世界", "/home/player/魔兽 世界"},
    };
    for (const Case& c : withoutDrives)
        EXPECT_EQ(winePath(prefix, c.text), c.expected) << c.text;

    // The prefix's own drive links win once they exist.
    fs::create_directories(prefix / "dosdevices");
    fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
    // The answer goes by way of the link and is not resolved, so it differs from
    // drive_c/ProgramData though both name one folder.
    EXPECT_EQ(winePath(prefix, "C:/ProgramData"), prefix / "dosdevices/c:/ProgramData");
}

TEST(WinePaths, LinuxPathsAsWineNamesThem)
{
    EXPECT_EQ(windowsPathOf("/opt/tarnwick"), "Z:\\opt\\tarnwick");
    EXPECT_EQ(windowsPathOf("/"), "Z:\\");
}

TEST(WinePlatform, OwnFolderMapsBackToTheProgram)
{
    TempDir tmp;
    WinePlatform wine(tmp.path());
    const std::string own = wine.ownFolder();
    EXPECT_TRUE(own.starts_with("Z:\\")) << own;
    EXPECT_NE(own.back(), '\\');
    // /proc/self/exe links to the running program, so this closes the round trip from Linux folder
    // to Z: form and back.
    EXPECT_EQ(wine.toPath(own), fs::canonical("/proc/self/exe").parent_path());
}

TEST(WinePlatform, CodePageIsUtf8)
{
    TempDir tmp;
    WinePlatform wine(tmp.path());
    struct Case {
        std::string bytes;
        bool valid;
    };
    // The overlong pair c0 af would decode to 2f, ed a0 80 to U+D800 and f4 90 80 80 to U+110000.
    // Empty text is valid, so it must give a value and not nullopt.
    const Case cases[] = {
        {"", true},
        {"X:\\魔兽 世界", true},
        {"\xf0\x9f\x8e\xae", true},
        {"\xff", false},
        {"\xc0\xaf", false},         // overlong "/"
        {"\xed\xa0\x80", false},     // a surrogate
        {"\xe4\xb8", false},         // cut short
        {"\xf4\x90\x80\x80", false}, // beyond U+10FFFF
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wine.fromAnsi(c.bytes).has_value(), c.valid) << testing::PrintToString(c.bytes);
        EXPECT_EQ(wine.toAnsi(c.bytes).has_value(), c.valid);
    }
}

// The raw string keeps the file's own escapes, and the backslash that carries a hex value onto a
// second line. The Classic key's name extends the one before it and is extended by the Sub key
// after it, so matching only the beginning of a name would pick up wrong values.
const char* systemReg = R"(WINE REGISTRY Version 2
;; All keys relative to \\Machine

#arch=win64

[Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\World of Warcraft] 1600000000
"DisplayIcon"="C:\\Retail\\Wow.exe"

[Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\World of Warcraft Classic] 1600000000
#time=1d6b1f7b8c4e2a0
"Binary"=hex:01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\
  16,17,18,19
"Count"=dword:00000003
"DisplayIcon"="X:\\\x9b54\x517d \"Games\"\\_classic_\\WowClassic.exe"
"Expand"=str(2):"%ProgramFiles%\\x"
"Multi"=str(7):"a\0b\0"
@="default"
"Emoji"="\xd83c\xdfae"

[Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\World of Warcraft Classic\\Sub] 1600000000
"Later"="not in the key"
)";

TEST(WineRegistry, ReadsTheKeysValuesInOrder)
{
    const std::vector<std::string> key = {"SOFTWARE",       "WOW6432Node", "Microsoft", "Windows",
                                          "CurrentVersion", "Uninstall",   "World of Warcraft Classic"};
    const auto values = wineRegistryValues(systemReg, key);
    ASSERT_TRUE(values);
    std::vector<std::pair<std::string, std::optional<std::string>>> got;
    for (const auto& v : *values)
        got.emplace_back(v.name, v.text);
    // Values of other kinds than strings keep their place without text, @ has an empty name, and
    // %ProgramFiles% stays unexpanded. The pair d83c dfae joins to 0x10000 + 0x3c * 0x400 + 0x3ae
    // = 0x1f3ae, four bytes in UTF-8.
    const std::vector<std::pair<std::string, std::optional<std::string>>> expected = {
        {"Binary", std::nullopt},
        {"Count", std::nullopt},
        {"DisplayIcon", "X:\\魔兽 \"Games\"\\_classic_\\WowClassic.exe"},
        {"Expand", "%ProgramFiles%\\x"},
        {"Multi", std::nullopt},
        {"", "default"},
        {"Emoji", "\xf0\x9f\x8e\xae"},
    };
    EXPECT_EQ(got, expected);
}

TEST(WineRegistry, LoneSurrogatesBecomeReplacementCharacters)
{
    // A registry escape takes four hex digits at most, so the b after de00 stays a letter.
    const auto values = wineRegistryValues("[K]\n\"Low\"=\"a\\xde00b\"\n\"High\"=\"a\\xd83cb\"\n", {"K"});
    ASSERT_TRUE(values);
    ASSERT_EQ(values->size(), 2u);
    // ef bf bd is U+FFFD. The literal is split because C++ would read the b as one more digit of
    // the last escape.
    EXPECT_EQ((*values)[0].text, "a\xef\xbf\xbd" "b");
    EXPECT_EQ((*values)[1].text, "a\xef\xbf\xbd" "b");
}

TEST(WineRegistry, MissingKeysAndFiles)
{
    EXPECT_FALSE(wineRegistryValues(systemReg, {"Software", "Nothing"}));
    EXPECT_FALSE(wineRegistryValues(systemReg, {"Software", "Wow6432Node"})) << "a parent is not the key";
    EXPECT_FALSE(wineRegistryValues("", {"Software"}));
    // A file cut off in the middle of a value reads without harm.
    const std::string cut = std::string(systemReg).substr(0, std::string(systemReg).find("_classic_"));
    EXPECT_NO_THROW(wineRegistryValues(cut, {"Software", "Wow6432Node", "Microsoft", "Windows", "CurrentVersion",
                                             "Uninstall", "World of Warcraft Classic"}));

    TempDir tmp;
    // Nothing is created at this path, so a prefix without system.reg answers like a missing key.
    WinePlatform noPrefix(tmp / "no prefix");
    EXPECT_FALSE(noPrefix.registryValues({"Software"}));
    writeFile(tmp / "prefix" / "system.reg", systemReg);
    WinePlatform wine(tmp / "prefix");
    const auto values = wine.registryValues({"software", "wow6432node", "microsoft", "windows", "currentversion",
                                             "uninstall", "world of warcraft"});
    ASSERT_TRUE(values);
    ASSERT_EQ(values->size(), 1u);
    EXPECT_EQ((*values)[0].text, "C:\\Retail\\Wow.exe");
}

TEST(CommandLines, FirstArgument)
{
    // Quotes are dropped and the blanks inside them kept; without quotes the first blank ends the
    // argument.
    EXPECT_EQ(firstArgument("\"C:/ProgramData/tarnwick/tarnwick.bat\""), "C:/ProgramData/tarnwick/tarnwick.bat");
    EXPECT_EQ(firstArgument("\"C:\\Program Files\\Battle.net\\Battle.net Launcher.exe\""),
              "C:\\Program Files\\Battle.net\\Battle.net Launcher.exe");
    EXPECT_EQ(firstArgument("attrib x +h"), "attrib");
}

} // namespace
} // namespace tarnwick
