// WindowsPlatform against the real Windows services: registry values written
// by `reg add` in the 64-bit view, the ANSI code page of a Chinese system,
// a program started with its window shown, and the hidden "attrib" command.
// The registry values and the code page are set up by scripts/test-windows.sh.

#include "app/batch.h"
#include "app/globals.h"
#include "app/settings_file.h"
#include "app/startup.h"
#include "fs/filetree.h"
#include "platform/native_fs.h"
#include "win_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <system_error>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace wintest;

// Checks the platform layer through effects that Windows itself reports: registry contents, bytes
// in the settings file, a started process and file attributes. The registry tests only read what
// was prepared beforehand. The WinAnsi tests run init and the settings file functions on fixed
// paths, so they clear their leftovers before and after. The WinStart tests launch real commands
// from temporary folders whose names hold characters a command line would treat specially.
const std::vector<std::string> uninstallKey = {"SOFTWARE", "WOW6432Node", "Microsoft", "Windows", "CurrentVersion",
                                               "Uninstall", "World of Warcraft Classic"};
const std::vector<std::string> launcherKey = {"SOFTWARE", "WOW6432Node", "Blizzard Entertainment", "Battle.net",
                                              "Capabilities"};
const std::string gameExe = "C:\\tarnwick-test\\魔兽世界\\_classic_\\WowClassic.exe";
// The quotes and the ",0" icon index are part of the stored text and must come back unchanged.
const std::string launcherIcon = "\"C:\\Program Files (x86)\\Battle.net\\Battle.net Launcher.exe\",0";
const char* const setUpBy = " (the test script writes it with reg add)";

std::map<std::string, std::optional<std::string>> byName(const std::vector<RegistryValue>& values)
{
    // A name mapped to nullopt is a value that exists but is not text, whereas a missing name
    // makes at() throw and fails the test.
    std::map<std::string, std::optional<std::string>> out;
    for (const auto& v : values)
        out[v.name] = v.text;
    return out;
}

TEST(WinRegistry, ReadsTheGameAndLauncherEntries)
{
    const auto game = windows().registryValues(uninstallKey);
    ASSERT_TRUE(game) << "the uninstall entry is missing" << setUpBy;
    const auto values = byName(*game);
    EXPECT_EQ(values.at("DisplayIcon"), gameExe);
    EXPECT_EQ(values.at("DisplayName"), "魔兽世界怀旧服");
    EXPECT_EQ(values.at("EstimatedSize"), std::nullopt) << "a number is not text";
    EXPECT_EQ(values.at("InstallLocation"), "%ProgramFiles%\\魔兽世界") << "expandable text stays as stored";

    const auto launcher = windows().registryValues(launcherKey);
    ASSERT_TRUE(launcher) << "the launcher's capabilities are missing" << setUpBy;
    EXPECT_EQ(byName(*launcher).at("ApplicationIcon"), launcherIcon);
}

TEST(WinRegistry, NonTextValuesMissingKeysAndTheView)
{
    const auto notText = windows().registryValues({"SOFTWARE", "WOW6432Node", "tarnwick-test", "NotText"});
    ASSERT_TRUE(notText) << setUpBy;
    const auto values = byName(*notText);
    // Both values must be listed even though neither has text; dropping them would hide that they
    // exist.
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values.at("DisplayIcon"), std::nullopt);
    EXPECT_EQ(values.at("ApplicationIcon"), std::nullopt);

    // A missing key gives no list at all, which differs from a key with an empty list.
    EXPECT_EQ(windows().registryValues({"SOFTWARE", "WOW6432Node", "tarnwick-test", "Missing"}), std::nullopt);

    // The process's own 64-bit view: a path naming WOW6432Node reaches what
    // 32-bit programs see, and one without it does not.
    const auto own = windows().registryValues({"SOFTWARE", "tarnwick-test", "View"});
    const auto wow = windows().registryValues({"SOFTWARE", "WOW6432Node", "tarnwick-test", "View"});
    ASSERT_TRUE(own && wow) << setUpBy;
    // Both keys hold a value of the same name, so its text alone shows which view was reached.
    EXPECT_EQ(byName(*own).at("Which"), "64");
    EXPECT_EQ(byName(*wow).at("Which"), "32");
}

// The settings files on a Chinese system: code page 936 (GBK).
class WinAnsi : public testing::Test {
protected:
    void SetUp() override
    {
        windows();
        boxes();
        // The code page is fixed when the process starts, so a test cannot switch it. Failing here
        // skips the test body, but TearDown still runs.
        ASSERT_EQ(GetACP(), 936u) << "the test script runs this under a Chinese locale (LC_ALL=zh_CN.UTF-8)";
        resetGlobals();
        checkPath();
        // A stored path left by an earlier run would keep init from having to search the registry.
        forceRemove(osPath(datafolder + "/gamepath"));
    }
    void TearDown() override
    {
        forceRemove(osPath(datafolder + "/gamepath"));
        // The registry entry names this fixed path, so the folder cannot be a temporary one.
        forceRemove(osPath("C:/tarnwick-test"));
        resetGlobals();
    }
    const std::string file = datafolder + "/gamepath";
};

TEST_F(WinAnsi, GameFolderFoundInTheRegistryIsStoredInTheCodePage)
{
    const std::string game = "C:\\tarnwick-test\\魔兽世界\\_classic_";
    // This is gameExe without "\WowClassic.exe". Only the folder is created, so init has to accept
    // it without the program file.
    fs::create_directories(osPath(game));

    init();
    EXPECT_EQ(gamepath, game);
    EXPECT_EQ(fileBytes(osPath(file)), std::string("C:\\tarnwick-test\\\xC4\xA7\xCA\xDE\xCA\xC0\xBD\xE7\\_classic_"))
        << "GBK bytes, no line end, no byte-order mark";

    resetGlobals();
    init();
    EXPECT_EQ(gamepath, game) << "read back from the settings file";
}

TEST_F(WinAnsi, TextOutsideTheCodePageIsRefusedAndNothingIsLost)
{
    writeSettingsFile(file, "C:\\游戏");
    // Two bytes per character: D3 CE and CF B7 after "C:\" make 7 bytes, where UTF-8 would take 9.
    EXPECT_EQ(fileBytes(osPath(file)), "C:\\\xD3\xCE\xCF\xB7");
    EXPECT_EQ(readSettingsFile(file), "C:\\游戏");

    // Hangul has no GBK bytes: no "?" is written in its place.
    EXPECT_THROW(writeSettingsFile(file, "C:\\한국\\_classic_"), std::system_error);
    EXPECT_EQ(fileBytes(osPath(file)), "C:\\\xD3\xCE\xCF\xB7") << "the stored value is kept";

    writeBytes(osPath(file), "C:\\\x81"); // a lead byte without its second byte
    EXPECT_THROW(readSettingsFile(file), std::system_error);
}

TEST(WinStart, ProgramStartsWithItsWindowShown)
{
    TempFolder tmp;
    // The space, "&", parentheses and "%PATH%" would be split or expanded if the path went through
    // a command shell.
    const fs::path launcher = tmp / L"Battle.net (x86) & 100%PATH%" / L"Battle.net Launcher.exe";
    fs::create_directories(launcher.parent_path());
    // Under a name other than tarnwick.exe the probe acts as the launcher and writes "shown"
    // beside itself.
    fs::copy_file(ownFolder() / L"probe" / L"tarnwick.exe", launcher);

    ASSERT_TRUE(windows().startProgram("\"" + utf8(launcher) + "\""));
    const fs::path shown = launcher.parent_path() / L"shown";
    // startProgram does not wait for the program to finish. The probe renames its record into
    // place, so once the file exists it is complete.
    ASSERT_TRUE(waitFor([&] { return fs::exists(shown); })) << "the program did not start";
    // The probe writes -1 when it was started without a show request, so this also proves that one
    // was passed.
    EXPECT_EQ(fileBytes(shown), std::to_string(SW_SHOWNORMAL));

    EXPECT_FALSE(windows().startProgram("\"" + utf8(tmp / L"missing.exe") + "\""));
}

TEST(WinStart, HideStepTakesNamesLiterally)
{
    windows();
    TempFolder tmp;
    const fs::path control = tmp / L"control";
    fs::create_directories(control);
    SetFileAttributesW(control.c_str(), FILE_ATTRIBUTE_HIDDEN);
    // Without this trial, a file system that drops the attribute would look like a failing
    // command.
    if ((GetFileAttributesW(control.c_str()) & FILE_ATTRIBUTE_HIDDEN) == 0)
        GTEST_SKIP() << "this file system cannot hold the hidden attribute";

    ASSERT_TRUE(SetEnvironmentVariableW(L"TW_DECOY", L"decoy"));
    const std::wstring names[] = {L"game %TW_DECOY% x", L"a & b (c) ^d 100%", L"%PATH%", L"魔兽 世界"};
    // The decoy is what "game %TW_DECOY% x" becomes if the variable is expanded. Its .git exists,
    // so hiding the wrong folder would succeed and be noticed at the end.
    fs::create_directories(tmp / L"game decoy x" / L".git");
    for (const auto& name : names) {
        const fs::path git = tmp / name / L".git";
        fs::create_directories(git);
        // Must start out visible, or the check after the command would prove nothing.
        ASSERT_EQ(GetFileAttributesW(git.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u)
            << "names beginning with \".\" show as hidden: the test script turns Wine's ShowDotFiles on";
        // The game folder text as found, with "/.git" appended.
        const std::string repoDir = utf8(tmp / name) + "/.git";
        ASSERT_TRUE(windows().runCommandHidden(hideCommand(repoDir)));
        // Checked apart from the return value, since a command can report success without having
        // changed this folder.
        EXPECT_NE(GetFileAttributesW(git.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u) << repoDir;
    }
    EXPECT_EQ(GetFileAttributesW((tmp / L"game decoy x" / L".git").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u)
        << "a variable in the name reached another folder";
}

} // namespace
} // namespace tarnwick
