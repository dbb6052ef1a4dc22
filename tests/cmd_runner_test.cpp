#include "platform/cmd_runner.h"
#include "platform/native_fs.h"
#include "platform/wine_paths.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;

std::vector<std::pair<std::string, bool>> flat(const std::vector<CmdArg>& args)
{
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& a : args)
        out.emplace_back(a.text, a.quoted);
    return out;
}

TEST(CmdRunner, SplitsTheLinesTheProgramWrites)
{
    using Args = std::vector<std::pair<std::string, bool>>;
    EXPECT_EQ(flat(*splitCommand("taskkill /f /t /IM tarnwick.exe")),
              (Args{{"taskkill", false}, {"/f", false}, {"/t", false}, {"/IM", false}, {"tarnwick.exe", false}}));
    EXPECT_EQ(flat(*splitCommand("ping -n 1 127.0>nul")),
              (Args{{"ping", false}, {"-n", false}, {"1", false}, {"127.0", false}}));
    EXPECT_EQ(flat(*splitCommand("start \"\" \"Z:\\a (b) & c^d\\tarnwick.exe\"")),
              (Args{{"start", false}, {"", true}, {"Z:\\a (b) & c^d\\tarnwick.exe", true}}));
    EXPECT_EQ(flat(*splitCommand("del /f/q \"C:\\x y\\tarnwick.bat\"")),
              (Args{{"del", false}, {"/f/q", false}, {"C:\\x y\\tarnwick.bat", true}}));
}

TEST(CmdRunner, RefusesOperatorsOutsideQuotes)
{
    for (const char* line : {"del x & calc", "del x | more", "start \"\" a(b)", "copy a b > c", "del ^x", "del <x"})
        EXPECT_FALSE(splitCommand(line)) << line;
}

TEST(CmdRunner, PercentSignsAsInABatchFile)
{
    ::setenv("TARNWICK_TEST_VAR", "value", 1);
    EXPECT_EQ(expandPercents("100%% sure"), "100% sure");
    EXPECT_EQ(expandPercents("a%TARNWICK_TEST_VAR%b"), "avalueb");
    EXPECT_EQ(expandPercents("a%TARNWICK_UNSET_VAR%b"), "ab");
    EXPECT_EQ(expandPercents("lone % sign"), "lone  sign"); // "% sign" has no closing "%"
}

TEST(CmdRunner, DeletesAndCopiesInThePrefix)
{
    TempDir tmp;
    const fs::path prefix = tmp / "prefix";
    const fs::path data = prefix / "drive_c" / "ProgramData" / "tarnwick";
    const fs::path bin = tmp / "a (b) & c^d 100%";
    writeFile(data / "tarnwick.new", "new build");
    writeFile(bin / "tarnwick.exe", "old build");
    setReadOnly(bin / "tarnwick.exe", true);
    writeFile(data / "tarnwick.bat", "script");

    std::string binText = windowsPathOf(bin);
    std::string doubled;
    for (char c : binText)
        doubled += c == '%' ? std::string("%%") : std::string(1, c);
    runScript("@echo off\r\n"
              "del /f/q \"" + doubled + "\\tarnwick.exe\"\r\n"
              "copy /y \"C:\\ProgramData\\tarnwick\\tarnwick.new\" \"" + doubled + "\\tarnwick.exe\"\r\n"
              "del /f/q \"C:\\ProgramData\\tarnwick\\tarnwick.new\"\r\n"
              "del /f/q \"C:\\ProgramData\\tarnwick\\tarnwick.bat\"",
              prefix);
    EXPECT_EQ(readFile(bin / "tarnwick.exe"), "new build");
    EXPECT_FALSE(fs::exists(data / "tarnwick.new"));
    EXPECT_FALSE(fs::exists(data / "tarnwick.bat"));
}

TEST(CmdRunner, DelWithoutForceKeepsReadOnlyFiles)
{
    TempDir tmp;
    writeFile(tmp / "ro", "x");
    setReadOnly(tmp / "ro", true);
    EXPECT_FALSE(runCommand("del \"" + windowsPathOf(tmp / "ro") + "\"", false, tmp / "prefix"));
    EXPECT_TRUE(fs::exists(tmp / "ro"));
}

TEST(CmdRunner, StartRunsTheLinuxBuildBesideAnExeName)
{
    TempDir tmp;
    writeFile(tmp / "bin" / "tool", "#!/bin/sh\necho ran > \"$(dirname \"$0\")/ran\"\n");
    fs::permissions(tmp / "bin" / "tool", fs::perms::owner_all);
    ASSERT_TRUE(runCommand("start \"\" \"" + windowsPathOf(tmp / "bin" / "tool.exe") + "\"", false, tmp / "prefix"));
    for (int i = 0; i < 500 && !fs::exists(tmp / "bin" / "ran"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(readFile(tmp / "bin" / "ran"), "ran\n");
}

TEST(CmdRunner, TaskkillEndsProcessesByImageName)
{
    TempDir tmp;
    fs::copy_file("/bin/sleep", tmp / "tarnwick-victim");
    const std::string program = (tmp / "tarnwick-victim").string();
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("30"), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    EXPECT_TRUE(runCommand("taskkill /f /t /IM tarnwick-victim.exe", false, tmp / "prefix"));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST(CmdRunner, UnknownCommandsFail)
{
    TempDir tmp;
    EXPECT_FALSE(runCommand("format c:", false, tmp.path()));
    EXPECT_TRUE(runCommand("attrib \"C:\\x\\.git\" +h", false, tmp.path()));
}

} // namespace
} // namespace tarnwick
