/*
 * Runs Windows batch commands natively on Linux and checks what they do to real files and
 * processes. The first tests call the parser and the percent expansion directly. The others pass
 * one line to runCommand or a CRLF-joined script to runScript, along with a Wine prefix directory
 * whose drive_c stands for C:. Those tests work in a temporary directory of their own, and
 * windowsPathOf turns host paths into the form the commands take.
 */
#include "cmd/cmd_runner.h"
#include "app/batch.h"
#include "platform/native_fs.h"
#include "platform/wine_paths.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <thread>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::spawnInPrefix;
using test::TempDir;
using test::writeFile;

// Reduces arguments to standard pairs that EXPECT_EQ can compare. The quoted flag is kept because
// it alone shows that an empty argument was written as "".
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
    // The redirection to nul ends the word 127.0 and leaves no argument behind.
    EXPECT_EQ(flat(*splitCommand("ping -n 1 127.0>nul")),
              (Args{{"ping", false}, {"-n", false}, {"1", false}, {"127.0", false}}));
    // Inside quotes, spaces and operator characters are plain text, and the empty title still
    // counts as an argument.
    EXPECT_EQ(flat(*splitCommand("start \"\" \"Z:\\a (b) & c^d\\tarnwick.exe\"")),
              (Args{{"start", false}, {"", true}, {"Z:\\a (b) & c^d\\tarnwick.exe", true}}));
    // Joined switches stay one word, so the command itself has to take /f/q apart.
    EXPECT_EQ(flat(*splitCommand("del /f/q \"C:\\x y\\tarnwick.bat\"")),
              (Args{{"del", false}, {"/f/q", false}, {"C:\\x y\\tarnwick.bat", true}}));
}

TEST(CmdRunner, RefusesOperatorsOutsideQuotes)
{
    // Redirection to a real file is refused, unlike the >nul accepted above.
    for (const char* line : {"del x & calc", "del x | more", "start \"\" a(b)", "copy a b > c", "del ^x", "del <x"})
        EXPECT_FALSE(splitCommand(line)) << line;
}

TEST(CmdRunner, PercentSignsAsInABatchFile)
{
    ::setenv("TARNWICK_TEST_VAR", "value", 1);
    // A doubled sign yields one literal percent, while an unset variable expands to nothing.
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
    // The name combines spaces, operators and a percent sign, so quoting and percent doubling are
    // both exercised.
    const fs::path bin = tmp / "a (b) & c^d 100%";
    writeFile(data / "tarnwick.new", "new build");
    writeFile(bin / "tarnwick.exe", "old build");
    setReadOnly(bin / "tarnwick.exe", true);
    writeFile(data / "tarnwick.bat", "script");

    // Script text goes through percent expansion, so 100% must be written as 100%%. A single sign
    // would be dropped and the path would name another directory.
    const std::string doubled = inBatch(windowsPathOf(bin));
    runScript("@echo off\r\n"
              "del /f/q \"" + doubled + "\\tarnwick.exe\"\r\n"
              "copy /y \"C:\\ProgramData\\tarnwick\\tarnwick.new\" \"" + doubled + "\\tarnwick.exe\"\r\n"
              "del /f/q \"C:\\ProgramData\\tarnwick\\tarnwick.new\"\r\n"
              "del /f/q \"C:\\ProgramData\\tarnwick\\tarnwick.bat\"",
              prefix);
    EXPECT_EQ(readFile(bin / "tarnwick.exe"), "new build");
    EXPECT_FALSE(fs::exists(data / "tarnwick.new"));
    // The script's last line deletes the script file and has no line ending, yet it must still
    // run.
    EXPECT_FALSE(fs::exists(data / "tarnwick.bat"));
}

TEST(CmdRunner, DelWithoutForceKeepsReadOnlyFiles)
{
    TempDir tmp;
    writeFile(tmp / "ro", "x");
    setReadOnly(tmp / "ro", true);
    // Linux lets a file be unlinked whatever its own mode, so the refusal has to come from the
    // runner checking the read-only state.
    EXPECT_FALSE(runCommand("del \"" + windowsPathOf(tmp / "ro") + "\"", false, tmp / "prefix"));
    EXPECT_TRUE(fs::exists(tmp / "ro"));
}

TEST(CmdRunner, StartRunsTheLinuxBuildBesideAnExeName)
{
    TempDir tmp;
    writeFile(tmp / "bin" / "tool", "#!/bin/sh\necho ran > \"$(dirname \"$0\")/ran\"\n");
    fs::permissions(tmp / "bin" / "tool", fs::perms::owner_all);
    // Only "tool" exists, so the .exe suffix must be dropped to find it.
    ASSERT_TRUE(runCommand("start \"\" \"" + windowsPathOf(tmp / "bin" / "tool.exe") + "\"", false, tmp / "prefix"));
    // The started program may still be running when runCommand returns, so wait up to 500 x 10 ms,
    // or 5 seconds, for its marker file.
    for (int i = 0; i < 500 && !fs::exists(tmp / "bin" / "ran"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(readFile(tmp / "bin" / "ran"), "ran\n");
}

TEST(CmdRunner, TaskkillEndsOnlyTheImageInTheScriptsOwnPrefix)
{
    TempDir tmp;
    // A copy under a distinctive name keeps the kill by image name away from unrelated sleep
    // processes.
    fs::copy_file("/bin/sleep", tmp / "tarnwick-victim");
    const std::string program = (tmp / "tarnwick-victim").string();
    const pid_t ours = spawnInPrefix({program, "30"}, tmp / "prefix");
    // Same program and arguments as the first process, so only the prefix can tell them apart.
    const pid_t theirs = spawnInPrefix({program, "30"}, tmp / "another prefix");
    ASSERT_GT(ours, 0);
    ASSERT_GT(theirs, 0);
    // The prefix is named the way the runner was given it, not necessarily canonically.
    EXPECT_TRUE(runCommand("taskkill /f /t /IM tarnwick-victim.exe", false, tmp / "x" / ".." / "prefix"));
    int status = 0;
    ASSERT_EQ(waitpid(ours, &status, 0), ours);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    // With WNOHANG, 0 means the child exists but has not changed state. It is then killed and
    // reaped so that it does not outlive the test.
    EXPECT_EQ(waitpid(theirs, &status, WNOHANG), 0) << "a program of another prefix was ended";
    ::kill(theirs, SIGKILL);
    waitpid(theirs, &status, 0);
}

TEST(CmdRunner, StartWithoutTheLinuxBuildFailsInsteadOfCallingWine)
{
    TempDir tmp;
    fs::create_directories(tmp / "bin");
    EXPECT_FALSE(runCommand("start \"\" \"" + windowsPathOf(tmp / "bin" / "tarnwick.exe") + "\"", false, tmp / "prefix"));
    // The prefix directory never existed beforehand, so its absence shows that the failed start
    // created nothing there.
    EXPECT_FALSE(fs::exists(tmp / "prefix")) << "no Wine prefix was set up";
}

TEST(CmdRunner, ErrorLevelDecidesConditionalLines)
{
    TempDir tmp;
    writeFile(tmp / "a", "a");
    const std::string a = windowsPathOf(tmp / "a");
    const std::string b = windowsPathOf(tmp / "b");
    const std::string c = windowsPathOf(tmp / "c");
    // A failed copy sets the error level: the move after it does not run.
    runScript("copy /y \"" + windowsPathOf(tmp / "missing") + "\" \"" + b + "\"\r\n"
              "if not errorlevel 1 move /y \"" + a + "\" \"" + c + "\"\r\n"
              "if errorlevel 1 copy /y \"" + a + "\" \"" + b + "\"",
              tmp / "prefix");
    // "errorlevel 1" holds for levels of 1 or more. The skipped move must leave the level
    // unchanged, since the third line still depends on it to copy a to b.
    EXPECT_TRUE(fs::exists(tmp / "a"));
    EXPECT_FALSE(fs::exists(tmp / "c"));
    EXPECT_EQ(readFile(tmp / "b"), "a");
    // A good one clears it: the move replaces its destination.
    writeFile(tmp / "c", "old");
    // Here b already exists from the first script, so /y has to overwrite it before the move
    // carries it to c.
    runScript("copy /y \"" + a + "\" \"" + b + "\"\r\n"
              "if not errorlevel 1 move /y \"" + b + "\" \"" + c + "\"",
              tmp / "prefix");
    EXPECT_FALSE(fs::exists(tmp / "b"));
    EXPECT_EQ(readFile(tmp / "c"), "a");
}

TEST(CmdRunner, UnknownCommandsFail)
{
    TempDir tmp;
    EXPECT_FALSE(runCommand("format c:", false, tmp.path()));
    // attrib succeeds even though nothing was created at that path, whereas an unknown command
    // reports failure.
    EXPECT_TRUE(runCommand("attrib \"C:\\x\\.git\" +h", false, tmp.path()));
}

} // namespace
} // namespace tarnwick
