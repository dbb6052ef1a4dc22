// Two programs on one data folder would install, clean and update over each
// other: a second start on the same folder tells the player and ends.

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include "support/child_process.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

#ifdef _WIN32

// The probe, built into "probe" beside this test; its standard input stays
// open (it waits on it) until the probe is let go. Windows has one data
// folder per machine, so `prefix` names nothing here.
class Instance {
public:
    explicit Instance(const fs::path&)
    {
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        HANDLE childInput = nullptr, childOutput = nullptr;
        if (!CreatePipe(&childInput, &input_, &inherited, 0) || !CreatePipe(&output_, &childOutput, &inherited, 0))
            throw std::runtime_error("CreatePipe failed");
        // Only the child's ends go to the child.
        SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = childInput;
        si.hStdOutput = childOutput;
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        std::wstring self(32768, L'\0');
        self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
        std::wstring command = L"\"" + (fs::path(self).parent_path() / L"probe" / L"instance_probe.exe").wstring() + L"\"";
        PROCESS_INFORMATION pi{};
        const BOOL started =
            CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
        CloseHandle(childInput);
        CloseHandle(childOutput);
        if (!started)
            throw std::runtime_error("cannot start the probe");
        CloseHandle(pi.hThread);
        process_ = pi.hProcess;
    }
    ~Instance()
    {
        letGo();
        CloseHandle(output_);
        if (process_)
            crash();
    }

    // Its first line of output, waiting at most 10 s.
    std::string firstLine()
    {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            DWORD waiting = 0;
            if (!PeekNamedPipe(output_, nullptr, 0, nullptr, &waiting, nullptr))
                break;
            if (waiting == 0) {
                Sleep(50);
                continue;
            }
            char buffer[256];
            DWORD n = 0;
            if (!ReadFile(output_, buffer, sizeof buffer < waiting ? sizeof buffer : waiting, &n, nullptr) || n == 0)
                break;
            line.append(buffer, n);
        }
        line = line.substr(0, line.find('\n'));
        if (line.ends_with('\r')) // the C runtime's text mode
            line.pop_back();
        return line;
    }

    // Its exit status once it ends by itself, waiting at most 10 s; -1 if it does not.
    int exitStatus()
    {
        DWORD code = 0;
        if (WaitForSingleObject(process_, 10000) != WAIT_OBJECT_0 || !GetExitCodeProcess(process_, &code))
            return -1;
        CloseHandle(process_);
        process_ = nullptr;
        return static_cast<int>(code);
    }

    void crash()
    {
        TerminateProcess(process_, 137);
        WaitForSingleObject(process_, INFINITE);
        CloseHandle(process_);
        process_ = nullptr;
    }

    void letGo()
    {
        if (input_)
            CloseHandle(input_);
        input_ = nullptr;
    }

private:
    HANDLE process_ = nullptr;
    HANDLE input_ = nullptr;
    HANDLE output_ = nullptr;
};

#else

// The probe started in a Wine prefix; its standard input stays open (it
// waits on it) until the probe is let go.
class Instance {
public:
    explicit Instance(const fs::path& prefix)
    {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        pid_ = test::spawnInPrefix({TARNWICK_INSTANCE_PROBE}, prefix, &actions);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
        if (pid_ <= 0)
            throw std::runtime_error("cannot start the probe");
    }
    ~Instance()
    {
        letGo();
        ::close(output_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // Its first line of output, waiting at most 10 s.
    std::string firstLine()
    {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{output_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buffer[256];
            const ssize_t n = ::read(output_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            line.append(buffer, static_cast<size_t>(n));
        }
        return line.substr(0, line.find('\n'));
    }

    // Its exit status once it ends by itself, waiting at most 10 s; -1 if it does not.
    int exitStatus()
    {
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            ::usleep(10000);
        }
        return -1;
    }

    void crash()
    {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    void letGo()
    {
        if (input_ >= 0)
            ::close(input_);
        input_ = -1;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
};

#endif

TEST(SingleInstance, SecondStartOnTheSameDataFolderIsToldAndEnds)
{
    TempDir tmp;
    Instance first(tmp / "prefix");
    ASSERT_EQ(first.firstLine(), "running");

    Instance second(tmp / "prefix");
    EXPECT_EQ(second.firstLine(), "提示: 更新器已在运行！");
    EXPECT_EQ(second.exitStatus(), 0);

#ifndef _WIN32 // one data folder per machine there
    // Another prefix is another data folder.
    Instance elsewhere(tmp / "other prefix");
    EXPECT_EQ(elsewhere.firstLine(), "running");
#endif

    // A program that ends, by a crash too, leaves nothing that holds the folder.
    first.crash();
    Instance third(tmp / "prefix");
    EXPECT_EQ(third.firstLine(), "running");
    third.letGo();
    EXPECT_EQ(third.exitStatus(), 0);
    Instance fourth(tmp / "prefix");
    EXPECT_EQ(fourth.firstLine(), "running");
}

} // namespace
} // namespace tarnwick
