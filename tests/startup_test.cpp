/*
 * Runs start-up against an emulated registry and a temporary data folder, and checks what it
 * prints, which globals it sets and what it leaves on disk. A fixture captures the output of
 * init(), which takes the game folder from the stored "gamepath" file or else from the registry,
 * and then reads the launcher path from "bnclient". The globals outlive a single init(), so tests
 * that loop over cases reset them before each start. Later tests call checkPath, the settings file
 * functions and thread_run directly, without init().
 */
#include "app/settings_file.h"
#include "app/startup.h"
#include "app/thread_run.h"
#include "support/app_fixture.h"
#include "support/on_windows.h"

#include <future>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace test;

const std::vector<std::string> uninstallKey = {"SOFTWARE",       "WOW6432Node", "Microsoft", "Windows",
                                               "CurrentVersion", "Uninstall",   "World of Warcraft Classic"};
const std::string classic = "X:\\Games\\World of Warcraft\\_classic_";
// Parents stand before their children. These are the folders expected below the game folder after
// a discovery.
const char* layout[] = {"tarnwick", "tarnwick/Addon", "tarnwick/Fonts", "Interface", "Interface/Addons", "Fonts"};

class Init : public AppTest {
protected:
    // Runs init and returns what it wrote to standard output.
    std::string runInit()
    {
        // GoogleTest allows one capture of standard output at a time, so two calls of runInit()
        // must not overlap.
        testing::internal::CaptureStdout();
        init();
        return testing::internal::GetCapturedStdout();
    }
    void registryIcon(std::optional<std::string> icon)
    {
        // The order matters: a lower-case name with a wrong path comes first, then the value under
        // test, then a good one. A lookup that ignores case would take the first, and one that
        // goes on after a bad value would take the last; either would change the expected results.
        fake.setRegistry(uninstallKey, {{"DisplayName", "World of Warcraft"},
                                        {"displayicon", "X:\\wrong\\case\\name.exe"},
                                        {"DisplayIcon", std::move(icon)},
                                        {"DisplayIcon", classic + "\\WowClassic.exe"}});
    }
};

TEST_F(Init, FirstStartFindsTheGameInTheRegistry)
{
    fs::create_directories(at(classic));
    registryIcon(classic + "\\WowClassic.exe");

    EXPECT_EQ(runInit(), "");
    EXPECT_EQ(gamepath, classic);
    EXPECT_EQ(path.get(), classic);
    EXPECT_EQ(readFile(data / "gamepath"), classic);
    for (const char* part : layout)
        EXPECT_TRUE(fs::is_directory(at(classic) / part)) << part;
}

struct RegistryCase {
    const char* name;
    std::optional<std::string> icon; // nullopt: a value that is not text
    bool keyPresent;
    // Empty means that no folder is accepted, and then no "gamepath" file may appear either.
    std::string expectedGame;
    std::string expectedOutput;
};

// GoogleTest finds this by argument type and uses it to show the parameter; without it the struct
// would be printed as raw bytes.
void PrintTo(const RegistryCase& c, std::ostream* os) { *os << c.name; }

class RegistryDiscovery : public Init, public testing::WithParamInterface<RegistryCase> {};

TEST_P(RegistryDiscovery, Outcome)
{
    const RegistryCase& c = GetParam();
    fs::create_directories(at(classic));
    // The two folders with the wrong name exist on disk, so those cases are turned down for the
    // name and not because the folder is missing.
    fs::create_directories(at("X:\\Games\\World of Warcraft\\_retail_"));
    fs::create_directories(at("X:\\Games\\World of Warcraft\\_Classic_"));
    if (c.keyPresent)
        registryIcon(c.icon);

    EXPECT_EQ(runInit(), c.expectedOutput);
    EXPECT_EQ(gamepath, c.expectedGame);
    EXPECT_EQ(fs::exists(data / "gamepath"), !c.expectedGame.empty());
}

// Only a missing key or a value that is not text prints a failure; a path that does not fit is
// passed over silently. The folder name tested is normally the piece before the file name.
// "X:\_classic_" has just two pieces, "X:" and "_classic_": the second passes the test, and what
// stands before the backslash, "X:", becomes the game folder.
const RegistryCase registryCases[] = {
    {"KeyMissing", "", false, "", "读取注册表内游戏路径失败！\n"},
    {"NotText", std::nullopt, true, "", "读取注册表内游戏路径失败！\n"},
    {"OtherFolderName", "X:\\Games\\World of Warcraft\\_retail_\\WowClassic.exe", true, "", ""},
    {"FolderNameInOtherCase", "X:\\Games\\World of Warcraft\\_Classic_\\Wow.exe", true, "", ""},
    {"FolderGoneAndNoLaterValueRead", "X:\\Gone\\_classic_\\WowClassic.exe", true, "", ""},
    {"NoBackslash", "WowClassic.exe", true, "", ""},
    {"SingleBackslashTestsTheSecondPiece", "X:\\_classic_", true, "X:", ""},
    {"SingleBackslashOtherName", "X:\\WowClassic.exe", true, "", ""},
};

// The case names become part of the test names, so they must be unique and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Table, RegistryDiscovery, testing::ValuesIn(registryCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Init, RegistryKeyWithoutDisplayIcon)
{
    fake.setRegistry(uninstallKey, {{"DisplayName", "World of Warcraft"}});
    EXPECT_EQ(runInit(), "读取注册表内游戏路径失败！\n");
    EXPECT_EQ(gamepath, "");
}

TEST_F(Init, StoredFolderIsTakenWithoutLayoutOrRegistry)
{
    fs::create_directories(at("X:\\My Games\\魔兽"));
    writeFile(data / "gamepath", "X:\\My Games\\魔兽");
    // The registry offers another folder that exists, so consulting it would show in gamepath.
    fake.setRegistry(uninstallKey, {{"DisplayIcon", classic + "\\WowClassic.exe"}});
    fs::create_directories(at(classic));

    EXPECT_EQ(runInit(), "");
    EXPECT_EQ(gamepath, "X:\\My Games\\魔兽");
    EXPECT_EQ(path.get(), gamepath);
    EXPECT_FALSE(fs::exists(at(gamepath) / "tarnwick"));
}

TEST_F(Init, StoredTextThatNamesNothingIsIgnoredAndKept)
{
    fs::create_directories(at(classic));
    // The text is not trimmed: with "\r\n" at its end even the path of an existing folder names
    // nothing. The registry is empty here, so start-up ends without a game folder.
    for (const std::string& stored : {classic + "\r\n", std::string(), std::string("X:\\gone")}) {
        SCOPED_TRACE(stored);
        resetGlobals();
        // The log holds its file open, and Windows removes no folder that
        // holds an open file: it lets go while the folder goes.
        closeLog();
        fs::remove_all(data);
        openLog(data / "tarnwick.log");
        writeFile(data / "gamepath", stored);
        EXPECT_EQ(runInit(), "读取注册表内游戏路径失败！\n");
        EXPECT_EQ(gamepath, "");
        EXPECT_EQ(readFile(data / "gamepath"), stored);
    }
}

TEST_F(Init, StoredTextThatNamesNothingIsOverwrittenByADiscovery)
{
    fs::create_directories(at(classic));
    // The trailing newline makes the stored path name nothing, so the registry is asked; the file
    // then holds the path without the newline.
    writeFile(data / "gamepath", classic + "\n");
    fake.setRegistry(uninstallKey, {{"DisplayIcon", classic + "\\WowClassic.exe"}});
    init();
    EXPECT_EQ(readFile(data / "gamepath"), classic);
}

TEST_F(Init, UnreadableSettingsFileIsRemoved)
{
    const std::function<void()> unreadable[] = {
        [&] { writeFile(data / "gamepath" / "inner" / "file", "x"); }, // a folder in its place
        [&] { writeFile(data / "gamepath", "X:\\\xff\xfe"); },        // not valid text
    };
    for (const auto& make : unreadable) {
        resetGlobals();
        make();
        // Two messages, in this order: the unreadable file is reported and removed, then the
        // search goes on in the registry, which holds nothing. A failed removal would add a third
        // between them.
        EXPECT_EQ(runInit(), "读取游戏路径配置失败！\n读取注册表内游戏路径失败！\n");
        EXPECT_FALSE(fs::exists(data / "gamepath"));
    }
}

// Only a regular file of sane size is read: a pipe would block start-up for
// ever, a device would be read until memory runs out.
TEST_F(Init, SettingsFileThatIsNoPlainFileIsUnreadable)
{
    // Neither mkfifo nor create_symlink makes missing parent folders.
    fs::create_directories(data);
    const struct {
        const char* name;
        std::function<void()> make;
    } cases[] = {
#ifndef _WIN32 // no pipes or devices in Windows folders
        {"pipe", [&] { ASSERT_EQ(::mkfifo((data / "gamepath").c_str(), 0600), 0); }},
        {"endless device", [&] { fs::create_symlink("/dev/zero", data / "gamepath"); }},
#endif
        {"huge file", [&] { writeFile(data / "gamepath", std::string(8 << 20, 'x')); }},
    };
    for (const auto& c : cases) {
        resetGlobals();
        c.make();
        // Start-up runs on another thread so that a blocked read shows as a timeout. The future's
        // get() waits without limit, so a reader still stuck on a pipe has to be released first.
        auto started = std::async(std::launch::async, [&] { return runInit(); });
        if (started.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << c.name << ": start-up still waits";
#ifndef _WIN32
            // Let the blocked reader go: a writer that closes at once ends its wait.
            const int w = ::open((data / "gamepath").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            // With O_NONBLOCK, opening a pipe that has no reader fails at once instead of blocking
            // the test, so a negative result is expected there.
            if (w >= 0)
                ::close(w);
#endif
        }
        EXPECT_EQ(started.get(), "读取游戏路径配置失败！\n读取注册表内游戏路径失败！\n") << c.name;
        // symlink_status looks at the link itself, so even a link left dangling would count as
        // still there.
        EXPECT_FALSE(fs::exists(fs::symlink_status(data / "gamepath"))) << c.name;
    }

#ifndef _WIN32
    resetGlobals();
    ASSERT_EQ(::mkfifo((data / "bnclient").c_str(), 0600), 0);
    auto started = std::async(std::launch::async, [&] { return runInit(); });
    if (started.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "start-up still waits on the launcher path";
        const int w = ::open((data / "bnclient").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (w >= 0)
            ::close(w);
    }
    // No "gamepath" exists in this round, so the registry failure comes first and the launcher
    // path is read after it.
    EXPECT_EQ(started.get(), "读取注册表内游戏路径失败！\n读取战网客户端路径配置失败！\n");
    EXPECT_EQ(bnclient, "");
#endif
}

TEST_F(Init, UnreadableSettingsFileThatCannotBeRemoved)
{
    writeFile(data / "gamepath" / "held", "x");
    if (!setImmutable(data / "gamepath" / "held", true))
        GTEST_SKIP() << "the file system here cannot mark an entry immutable";
    // The output is kept and the mark taken off before the check, because an immutable file would
    // also stop the temporary folder from being removed.
    const std::string out = runInit();
    setImmutable(data / "gamepath" / "held", false);
    EXPECT_EQ(out, "读取游戏路径配置失败！\n清理游戏路径配置失败！\n读取注册表内游戏路径失败！\n");
}

TEST_F(Init, DiscoveredFolderThatCannotBeStoredIsStillUsed)
{
    const std::string chinese = "X:\\游戏\\_classic_";
    fs::create_directories(at(chinese));
    fake.setRegistry(uninstallKey, {{"DisplayIcon", chinese + "\\WowClassic.exe"}});
    // Makes storing the path fail. The failure costs only the file: init() prints a message and
    // keeps the discovered folder for this session.
    fake.setUnrepresentable({"游戏"});
    EXPECT_EQ(runInit(), "保存游戏路径失败！\n");
    EXPECT_EQ(gamepath, chinese);
    EXPECT_FALSE(fs::exists(data / "gamepath"));
}

TEST_F(Init, LauncherPathIsReadUnchanged)
{
    writeFile(data / "bnclient", "C:\\Gone\\Battle.net Launcher.exe\r\n");
    runInit();
    // Neither trimmed nor checked for existence: the line ending stays, and the path names nothing
    // on disk.
    EXPECT_EQ(bnclient, "C:\\Gone\\Battle.net Launcher.exe\r\n");
}

TEST_F(Init, UnreadableLauncherPathStays)
{
    writeFile(data / "bnclient" / "x", "folder");
    EXPECT_EQ(runInit(), "读取注册表内游戏路径失败！\n读取战网客户端路径配置失败！\n");
    EXPECT_EQ(bnclient, "");
    // Unlike an unreadable "gamepath", which is removed, an unreadable "bnclient" is left in
    // place.
    EXPECT_TRUE(fs::is_directory(data / "bnclient"));
}

TEST_F(AppTest, CheckPathStopsAtAFileInTheWay)
{
    gamepath = classic;
    // A file where the first layout folder belongs makes checkPath throw before it gets to the
    // data folder.
    writeFile(at(classic) / "tarnwick", "a file");
    EXPECT_THROW(checkPath(), fs::filesystem_error);
    EXPECT_EQ(readFile(at(classic) / "tarnwick"), "a file");
    EXPECT_FALSE(fs::exists(data)) << "the data folder comes after the layout";
}

TEST_F(AppTest, CheckPathWithoutGameFolderMakesOnlyTheDataFolder)
{
    checkPath();
    EXPECT_TRUE(fs::is_directory(data));
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 2); // drive_c, dosdevices
}

TEST_F(AppTest, SettingsFilesAreBareBytes)
{
    fs::create_directories(data);
    // Non-ASCII text, inner spaces and a trailing space and newline must all come back byte for
    // byte.
    const std::string value = "X:\\魔兽 世界\\_classic_ \n";
    writeSettingsFile(datafolder + "/gamepath", value);
    EXPECT_EQ(readFile(data / "gamepath"), value);
    EXPECT_EQ(readSettingsFile(datafolder + "/gamepath"), value);

    // The new value is much shorter than the old one, so leftover bytes of the old text would
    // show.
    writeSettingsFile(datafolder + "/gamepath", "X:");
    EXPECT_EQ(readFile(data / "gamepath"), "X:") << "earlier content is replaced";

    fake.setUnrepresentable({"魔兽"});
    EXPECT_ANY_THROW(writeSettingsFile(datafolder + "/gamepath", value));
}

TEST_F(AppTest, SettingsFileIsReplacedWholeNeverRewrittenInPlace)
{
#ifdef _WIN32
    GTEST_SKIP() << noReplaceUnderReaderOnWindows;
#else
    fs::create_directories(data);
    writeSettingsFile(datafolder + "/gamepath", "X:\\old\\_classic_");
    // A reader of the old file (a second start of the program) reads it whole:
    // the new value goes to a new file renamed over the old name.
    const int fd = ::open((data / "gamepath").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    writeSettingsFile(datafolder + "/gamepath", "X:");
    char buffer[64] = {};
    // The descriptor still refers to the file opened before the second write. Had that file been
    // truncated and rewritten in place, this would read "X:".
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
    ::close(fd);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "X:\\old\\_classic_");
    EXPECT_EQ(readFile(data / "gamepath"), "X:");
    // A single entry means that the temporary file used for the replacement is gone as well.
    EXPECT_EQ(std::distance(fs::directory_iterator(data), fs::directory_iterator()), 1) << "nothing beside it";
#endif
}

TEST(ThreadRun, RunsInTheBackgroundAndSwallowsErrors)
{
    // The worker runs detached from this function's control, so it shares ownership of the promise
    // instead of pointing at a local variable.
    auto ran = std::make_shared<std::promise<std::thread::id>>();
    auto result = ran->get_future();
    thread_run([ran](int a, const std::string& b) {
        // Both arguments reach the worker: 2 plus the length of "abc", 3, makes 5.
        EXPECT_EQ(a + b.size(), 5u);
        ran->set_value(std::this_thread::get_id());
    }, 2, std::string("abc"));
    EXPECT_NE(result.get(), std::this_thread::get_id());

    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    // The promise is set before the throw, or the wait below would never end. An exception that
    // escaped a std::thread would terminate the whole test program, so thread_run has to catch it.
    thread_run([done] {
        done->set_value();
        throw std::runtime_error("ends only this worker");
    });
    finished.wait();
}

} // namespace
} // namespace tarnwick
