// The diagnostic log: whole lines from many threads, a bound it never passes,
// no stop when it cannot be written; the causes it names; and what a crash
// leaves in it for the next start.

#include "diag/crash_report.h"
#include "diag/log.h"
#include "support/temp_dir.h"
#ifndef _WIN32
#include "support/child_process.h"
#endif

#include <gtest/gtest.h>

#include <cerrno>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>
#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace test;

std::vector<std::string> linesOf(const fs::path& file)
{
    std::vector<std::string> lines;
    if (!fs::exists(file))
        return lines;
    std::istringstream in(readFile(file));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') // lines end in CR LF on Windows
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

class LogTest : public testing::Test {
protected:
    void TearDown() override { closeLog(); }
    TempDir tmp;
    fs::path file = tmp / "tarnwick.log";
};

// Eight threads write as fast as they can into a log of 64 KiB: every line in
// either file is whole, neither file passes the bound, and the newest lines survive.
TEST_F(LogTest, ManyThreadsWriteWholeLinesWithinTheBound)
{
    constexpr std::uint64_t bound = 64 * 1024;
    openLog(file, bound);
    constexpr int threads = 8;
    constexpr int perThread = 3000;
    static const char* const names[threads] = {"w0", "w1", "w2", "w3", "w4", "w5", "w6", "w7"};
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([t] {
            setLogThreadName(names[t]);
            for (int i = 0; i < perThread; ++i)
                logLine("line " + std::to_string(i) + " " + std::string(40, static_cast<char>('a' + t)));
        });
    }
    for (std::thread& w : writers)
        w.join();

    const std::regex whole(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[w(\d)\] line \d+ ([a-h])\2{39})");
    for (const fs::path& f : {file, olderLogFile(file)}) {
        ASSERT_TRUE(fs::exists(f)) << f;
        EXPECT_LE(fs::file_size(f), bound) << f;
        for (const std::string& line : linesOf(f)) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(line, m, whole)) << "torn line: " << line;
            EXPECT_EQ(m[2].str()[0] - 'a', m[1].str()[0] - '0') << line;
        }
    }
    EXPECT_EQ(olderLogFile(file).filename(), "tarnwick.old.log");
    const auto last = linesOf(file);
    ASSERT_FALSE(last.empty());
    EXPECT_NE(last.back().find("line " + std::to_string(perThread - 1) + " "), std::string::npos);
}

// Outside text cannot forge a line or fill the log with one answer.
TEST_F(LogTest, LineEndsBecomeSpacesAndLongLinesAreCut)
{
    openLog(file);
    logLine("one\r\nforged 2026-01-01 00:00:00.000 [UI] line\x1b[31m");
    logLine(std::string(100 * 1024, 'x'));
    logLine("中文" + std::string(logLineLimit, 'y'));
    const auto lines = linesOf(file);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("one  forged 2026-01-01 00:00:00.000 [UI] line [31m"), std::string::npos);
    EXPECT_LT(lines[1].size(), logLineLimit + 64);
    EXPECT_NE(lines[2].find("中文"), std::string::npos);
    EXPECT_LT(lines[2].size(), logLineLimit + 64);
}

// No folder to write in, or a folder where the file should be: lines are
// dropped and the program goes on; once the folder is there, the log begins.
TEST_F(LogTest, ALogThatCannotBeWrittenStopsNothing)
{
    openLog(tmp / "missing" / "tarnwick.log");
    logLine("lost");
    logFromCrash("lost too");
    EXPECT_TRUE(logFile().empty());
    fs::create_directories(tmp / "missing");
    logLine("kept");
    ASSERT_EQ(linesOf(tmp / "missing" / "tarnwick.log").size(), 1u);
    EXPECT_NE(linesOf(tmp / "missing" / "tarnwick.log")[0].find("kept"), std::string::npos);

    fs::create_directories(tmp / "folder.log");
    openLog(tmp / "folder.log");
    logLine("nowhere");
    EXPECT_TRUE(logFile().empty());
}

TEST(PlayerCause, NamesWhatThePlayerCanDo)
{
    const struct {
        int error;
        const char* words; // empty: no cause of the player's
    } rows[] = {
        {ENOSPC, "the disk is full"},
        {EACCES, "no permission to write"},
        {EPERM, "no permission to write"},
        {EROFS, "no permission to write"},
        {ETXTBSY, "held by another program"},
        {EBUSY, "held by another program"},
        {ECONNRESET, ""},
        {ENOENT, ""},
    };
    for (const auto& row : rows) {
        const std::error_code ec(row.error, std::generic_category());
        const std::string cause = playerCause(ec);
        if (*row.words) {
            EXPECT_NE(cause.find(row.words), std::string::npos) << row.error << ": " << cause;
            EXPECT_NE(describeError(ec).find(row.words), std::string::npos);
        } else {
            EXPECT_EQ(cause, "") << row.error;
        }
        EXPECT_NE(describeError(ec).find(std::to_string(row.error)), std::string::npos);
        EXPECT_NE(describeError(ec).find(ec.message()), std::string::npos);
    }
}

// The probe starts as the program does in a prefix of its own and dies of a
// bad memory access: the log names the signal, and the next start says the
// last run ended abnormally; a run that ends as intended leaves no such note.
TEST(CrashReport, AFatalSignalIsLoggedAndTheNextStartNotesIt)
{
#if defined(_WIN32)
    GTEST_SKIP() << "Windows has no signals: crash_win_test checks the minidump and the note of the next start";
#else
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps the fatal signals for its own report; the normal build runs this";
#endif
    TempDir prefix;
    const fs::path data = prefix / "drive_c/ProgramData/tarnwick";
    const fs::path log = data / "tarnwick.log";
    const auto run = [&](const char* mode) {
        const pid_t pid = spawnInPrefix({TARNWICK_CRASH_PROBE, mode}, prefix.path());
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        return status;
    };
    const std::string abnormal = "the last run ended abnormally";

    const int crashed = run("crash");
    ASSERT_TRUE(WIFSIGNALED(crashed)) << "the probe should have died of its signal, status " << crashed;
    EXPECT_EQ(WTERMSIG(crashed), SIGSEGV);
    std::string text = readFile(log);
    EXPECT_NE(text.find("probe: crashing now"), std::string::npos) << text;
    EXPECT_NE(text.find("[crash] fatal signal 11 (SIGSEGV): the program ends"), std::string::npos) << text;
    EXPECT_EQ(text.find(abnormal), std::string::npos);

    EXPECT_EQ(run("end"), 0);
    text = readFile(log);
    EXPECT_NE(text.find(abnormal), std::string::npos) << text;

    fs::remove(log);
    EXPECT_EQ(run("end"), 0);
    EXPECT_EQ(readFile(log).find(abnormal), std::string::npos) << "a clean end was taken for a crash";
#endif
}

TEST(CrashReport, KeepsOnlyTheNewestDumps)
{
    TempDir folder;
    for (int i = 0; i < keptDumps + 3; ++i)
        writeFile(folder / ("tarnwick-2026010" + std::to_string(i) + "-120000-1.dmp"), "dump");
    writeFile(folder / "other.dmp", "not ours");
    pruneMinidumps(folder.path());
    const auto left = minidumps(folder.path());
    ASSERT_EQ(left.size(), static_cast<std::size_t>(keptDumps - 1));
    EXPECT_EQ(left.front().filename(), "tarnwick-20260104-120000-1.dmp");
    EXPECT_TRUE(fs::exists(folder / "other.dmp"));
}

} // namespace
} // namespace tarnwick
