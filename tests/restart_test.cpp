/*
 * Tests reStart(), which writes a batch script into the data folder, has it started and ends the
 * process. With the fake platform the end arrives as a ProcessExited exception and started scripts
 * are recorded, so a test can look at the script, the starts and the message boxes afterwards.
 * Further cases run restarts from several threads, beside a pending file write or an open box. The
 * last test uses real processes and waits for a new instance to appear.
 */
#include "app/globals.h"
#include "app/restart.h"
#include "fs/pending_writes.h"
#include "platform/native_fs.h"
#include "support/fake_platform.h"
#include "support/on_windows.h"
#include "support/scripted_toolkit.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <thread>

#ifndef _WIN32
#include "support/child_process.h"

#include <sys/wait.h>
#endif

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace test;

// The script expected for the fake platform's default folder. Its lines end in CRLF except the
// last, and the deletion stands last because it removes the very script that is running.
const std::string restartLines = "@echo off\r\n"
                                 "taskkill /f /t /IM tarnwick.exe\r\n"
                                 "ping -n 1 127.0>nul\r\n"
                                 "start \"\" \"C:\\Program Files\\tarnwick\\tarnwick.exe\"\r\n"
                                 "del /f/q \"C:\\ProgramData\\tarnwick\\tarnwick.bat\"";

class Restart : public testing::Test {
protected:
    void SetUp() override
    {
        setPlatform(fake);
        setToolkit(boxes);
        resetGlobals();
        // reStart() does not create this folder; without it the script cannot be written, which a
        // test below relies on.
        fs::create_directories(data);
    }

    // Runs reStart and tells whether it ended the process (with status 0).
    bool restartEnds()
    {
        try {
            reStart();
        } catch (const ProcessExited& e) {
            EXPECT_EQ(e.status, 0);
            return true;
        }
        return false;
    }

    // Declared first because the members below build their paths from it; it is also destroyed
    // last, after everything that uses the folder.
    TempDir tmp;
    FakePlatform fake{tmp.path()};
    ScriptedToolkit boxes;
    fs::path data = tmp / "drive_c" / "ProgramData" / "tarnwick";
    fs::path script = data / "tarnwick.bat";
};

TEST_F(Restart, WritesTheScriptStartsItAndEnds)
{
    EXPECT_TRUE(restartEnds());
    EXPECT_EQ(readFile(script), restartLines);
    // The path is passed in quotes and with forward slashes, unlike the backslashes inside the
    // script.
    EXPECT_EQ(fake.scripts(), std::vector<std::string>{"\"C:/ProgramData/tarnwick/tarnwick.bat\""});
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(Restart, WaitsForAFileWriteUnderWay)
{
    // The other worker is writing a game font when this one restarts.
    auto write = std::make_unique<PendingWrite>();
    std::atomic<bool> ended{false};
    std::thread restarting([&] {
        EXPECT_TRUE(restartEnds());
        ended = true;
    });
    // Long enough for a restart that did not wait to have finished. The thread should be held up
    // by the pending write all this time.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(ended) << "the process ended while a file was half written";
    EXPECT_TRUE(fake.scripts().empty());
    // Ending the write is what lets the restart go on; joining before this would hang.
    write.reset();
    restarting.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(fake.scripts().size(), 1u);
}

TEST_F(Restart, OwnFolderAtADriveRoot)
{
    fake.setOwnFolder("D:\\");
    EXPECT_TRUE(restartEnds());
    // A drive root already ends in a backslash, so no second one may appear between it and the
    // file name.
    EXPECT_NE(readFile(script).find("\r\nstart \"\" \"D:\\tarnwick.exe\"\r\n"), std::string::npos);
}

TEST_F(Restart, OwnFolderOutsideTheCodePageIsNamedThroughAVariable)
{
    // A Chinese folder on a Western Windows: the interpreter's code page
    // cannot hold the name, so the script takes it from its environment.
    fake.setUnrepresentable({"程序"});
    // The name also holds & and %, which have a meaning of their own in batch text. The script
    // names only the variable, so neither character appears in it.
    fake.setOwnFolder("C:\\程序 & 100%");
    EXPECT_TRUE(restartEnds());
    EXPECT_NE(readFile(script).find("\r\nstart \"\" \"%TARNWICK_FOLDER%\\tarnwick.exe\"\r\n"), std::string::npos)
        << readFile(script);
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(Restart, ReplacesLeftovers)
{
    writeFile(script, "old");
    setReadOnly(script, true);
    EXPECT_TRUE(restartEnds());
    EXPECT_EQ(readFile(script), restartLines);

    fs::remove(script);
    // Now the leftover is a folder with content, so removing a single entry is not enough.
    writeFile(script / "inside" / "file", "x");
    EXPECT_TRUE(restartEnds());
    EXPECT_EQ(readFile(script), restartLines);
}

TEST_F(Restart, LeftoverThatCannotBeRemovedReturns)
{
    writeFile(script, "held");
    if (!setImmutable(script, true))
        GTEST_SKIP() << "the file system here cannot mark an entry immutable";
    testing::internal::CaptureStdout();
    const bool ended = restartEnds();
    const std::string out = testing::internal::GetCapturedStdout();
    // Lifted before the checks, so that the temporary folder can be deleted at the end.
    setImmutable(script, false);
    // This failure makes reStart() return and the program keeps running; a script that cannot be
    // written or started ends the process after a message.
    EXPECT_FALSE(ended);
    EXPECT_EQ(out, "清理遗留批处理失败！\n");
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_TRUE(fake.scripts().empty());
}

TEST_F(Restart, ScriptThatCannotBeWrittenOrStarted)
{
    const std::function<void()> faults[] = {
        [&] { fs::remove_all(data); },                    // the data folder is missing
        [&] { fake.failStarts(true); },                    // the script does not start
    };
    for (const auto& fault : faults) {
        // Brings back the data folder that the first fault removes, so the second one meets only
        // its own failure.
        fs::create_directories(data);
        fault();
        boxes.clear();
        EXPECT_TRUE(restartEnds());
        EXPECT_EQ(boxes.boxes(), std::vector<Box>{error("更新器自动重启失败，请手动重启！")});
        EXPECT_FALSE(fs::exists(script)) << "no partial script is left behind";
        // Undoes the faults, so that none carries over into the next round.
        fake.failStarts(false);
        fake.setUnrepresentable({});
        fake.setOwnFolder("C:\\Program Files\\tarnwick");
    }
}

// A toolkit whose first box stays open until the test closes it.
class HeldToolkit final : public Toolkit {
public:
    // Only the first call blocks: held_ is 0 then, and later calls see a higher count and return
    // at once. Waiting on the condition variable releases the mutex, so close() and a second box
    // can still take it.
    void showMessage(BoxKind, const std::string&, BoxParent) override
    {
        std::unique_lock lock(m_);
        if (held_++ > 0)
            return;
        open_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return closed_; });
    }
    Answer ask(Question, const std::string&, BoxParent) override { return Answer::Cancel; }
    std::string pickFolder() override { return {}; }
    std::string pickFile() override { return {}; }
    void setButtonEnabled(GameButton, bool) override {}

    void waitOpen()
    {
        std::unique_lock lock(m_);
        // Tests the flag and not just the signal, so a box that opened before this call is noticed
        // too.
        cv_.wait(lock, [&] { return open_; });
    }
    void close()
    {
        std::lock_guard lock(m_);
        closed_ = true;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int held_ = 0;
    bool open_ = false, closed_ = false;
};

TEST_F(Restart, WorkerWaitingForItsBoxDoesNotBlockAnotherRestart)
{
    HeldToolkit held;
    setToolkit(held);
    fake.failStarts(true);
    std::thread worker([&] {
        try {
            reStart();
        } catch (const ProcessExited&) {
        }
    });
    // The starts may work again only once the box is open. Earlier, the worker's own start could
    // succeed, no box would appear and this wait would never end.
    held.waitOpen();
    fake.failStarts(false);
    EXPECT_TRUE(restartEnds()) << "the second restart went through while the first box was open";
    EXPECT_EQ(readFile(script), restartLines);
    // The worker sits in showMessage until now, so the box has to be closed before the join.
    held.close();
    worker.join();
}

TEST_F(Restart, ConcurrentRestartsNeverMixTheirScripts)
{
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            for (int k = 0; k < 20; ++k) {
                try {
                    reStart();
                } catch (const ProcessExited&) {
                }
            }
        });
    }
    for (auto& t : threads)
        t.join();
    // The whole text is compared, so a line left over from another thread's writing would show.
    EXPECT_EQ(readFile(script), restartLines);
    // 8 threads with 20 restarts each make 160 starts, so none was lost or doubled.
    EXPECT_EQ(fake.scripts().size(), 160u);
    EXPECT_TRUE(boxes.boxes().empty());
}

// The real thing on Linux: the probe restarts itself through tarnwick-cmd.
TEST(RealRestart, EndsWithStatusZeroAndStartsANewInstance)
{
    TARNWICK_SKIP_ON_WINDOWS(linuxProbes);
#ifndef _WIN32
    TempDir tmp;
    // The space and the Chinese characters put the quoting and the encoding of the path to the
    // test.
    const fs::path bin = tmp / u8"程序 folder";
    fs::create_directories(bin);
    fs::copy_file(TARNWICK_RESTART_PROBE, bin / "tarnwick");
    fs::copy_file(TARNWICK_CMD_RUNNER, bin / "tarnwick-cmd");

    const pid_t pid = test::spawnInPrefix({(bin / "tarnwick").string()}, tmp / "prefix");
    ASSERT_GT(pid, 0);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // True only for a normal exit; a process killed by a signal has no exit status to compare.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const fs::path script = tmp / "prefix" / "drive_c" / "ProgramData" / "tarnwick" / "tarnwick.bat";
    // The new instance and the script's deletion come at their own time after the first process
    // has ended, so both are awaited, for up to 1000 times 10 ms, about 10 seconds.
    for (int i = 0; i < 1000 && (!fs::exists(bin / "restarted") || fs::exists(script)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(fs::exists(bin / "refused")) << "the data folder was still held for the new instance";
    ASSERT_TRUE(fs::exists(bin / "restarted")) << "the new instance did not start";
    // The contents must differ, so a copy of what the first instance wrote would not pass as a new
    // start.
    EXPECT_NE(readFile(bin / "restarted"), readFile(bin / "started"));
    EXPECT_FALSE(fs::exists(script)) << "the script deletes itself";
#endif
}

} // namespace
} // namespace tarnwick
