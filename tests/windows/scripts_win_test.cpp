// The restart and update scripts run for real by the command interpreter:
// a stand-in program named tarnwick.exe, in a folder whose name holds the
// characters a batch file could misread, restarts or replaces itself.

#include "app/batch.h"
#include "app/globals.h"
#include "fs/filetree.h"
#include "platform/native_fs.h"
#include "selfupdate/check_version.h"
#include "selfupdate/digest.h"
#include "support/release_key.h"
#include "win_mirror.h"
#include "win_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <sstream>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace wintest;

// Ends a process on every way out, unless it has ended already.
struct Process {
    HANDLE h = nullptr;
    Process() = default;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process()
    {
        if (h) {
            TerminateProcess(h, 99);
            CloseHandle(h);
        }
    }
    bool endsWithin(DWORD milliseconds) const { return WaitForSingleObject(h, milliseconds) == WAIT_OBJECT_0; }
    DWORD exitCode() const
    {
        DWORD code = 0;
        GetExitCodeProcess(h, &code);
        return code;
    }
};

void launch(Process& p, const fs::path& program, const std::wstring& arguments = L"")
{
    std::wstring line = L"\"" + program.wstring() + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                               &pi))
        << "error " << GetLastError();
    CloseHandle(pi.hThread);
    p.h = pi.hProcess;
}

// pid, program file, size: as the probe records itself.
struct Record {
    unsigned long pid = 0;
    std::string program;
    unsigned long long size = 0;
};

Record readRecord(const fs::path& file)
{
    std::istringstream in(fileBytes(file));
    Record r;
    in >> r.pid;
    in.ignore(1);
    std::getline(in, r.program);
    in >> r.size;
    return r;
}

class WinScripts : public testing::Test {
protected:
    void SetUp() override
    {
        windows();
        boxes();
        fs::create_directories(osPath(datafolder));
        forceRemove(osPath(scriptPath()));
        forceRemove(osPath(download));
    }

    // The program in a folder named with "%", "&", "^", "(", ")" and blanks;
    // "%PATH%" is a variable that a batch file would expand.
    fs::path installProgram(const std::wstring& folderName = L"程序 & (测试) ^ 100%PATH% x")
    {
        const fs::path program = tmp / folderName / L"tarnwick.exe";
        fs::create_directories(program.parent_path());
        fs::copy_file(probe, program);
        return program;
    }

    // A running instance, for a taskkill to end.
    void startWaitingInstance(Process& other, const std::wstring& name = L"tarnwick.exe")
    {
        const fs::path copy = tmp / (L"other " + name) / name;
        fs::create_directories(copy.parent_path());
        fs::copy_file(probe, copy);
        launch(other, copy, L"wait");
        ASSERT_TRUE(waitFor([&] { return fs::exists(copy.parent_path() / L"waiting"); }));
    }

    // Runs the program's first start and waits until the script has run;
    // the first start shows `shown` in its boxes.
    void runAndWaitForScript(const fs::path& program, const std::string& shown = "")
    {
        Process first;
        launch(first, program);
        ASSERT_TRUE(first.endsWithin(60000));
        EXPECT_EQ(first.exitCode(), 0u) << "the program ends with status 0";
        const fs::path folder = program.parent_path();
        EXPECT_EQ(fs::exists(folder / L"boxes") ? fileBytes(folder / L"boxes") : "", shown);
        const bool done = waitFor([&] {
            return fs::exists(folder / L"restarted") && !fs::exists(osPath(scriptPath()));
        });
        ASSERT_TRUE(fs::exists(folder / L"restarted")) << "the new instance did not start";
        EXPECT_TRUE(done) << "the script did not delete itself";
    }

    void updates(const fs::path& program);

    TempFolder tmp;
    const fs::path probe = ownFolder() / L"probe" / L"tarnwick.exe";
    const std::string download = datafolder + "/tarnwick.new";
};

TEST_F(WinScripts, RestartStartsTheProgramAgainFromItsFolder)
{
    const fs::path program = installProgram();
    runAndWaitForScript(program);

    const Record started = readRecord(program.parent_path() / L"started");
    const Record restarted = readRecord(program.parent_path() / L"restarted");
    EXPECT_NE(restarted.pid, started.pid);
    EXPECT_TRUE(fs::equivalent(fromUtf8(restarted.program), program)) << restarted.program;
}

// The update of the program at `program`, with its download in the data folder.
void WinScripts::updates(const fs::path& program)
{
    writeBytes(program.parent_path() / L"update", "");
    // The old build may be read-only; the new one differs by a trailer a PE file ignores.
    setReadOnly(program, true);
    const std::string newBuild = fileBytes(probe) + std::string("\0tarnwick 2099.1.1.1", 20);
    writeBytes(osPath(download), newBuild);

    runAndWaitForScript(program);

    EXPECT_TRUE(fileBytes(program) == newBuild) << "the download is not in place of the program";
    const Record restarted = readRecord(program.parent_path() / L"restarted");
    EXPECT_TRUE(fs::equivalent(fromUtf8(restarted.program), program)) << restarted.program;
    EXPECT_EQ(restarted.size, newBuild.size()) << "the new instance runs the new build";
    EXPECT_FALSE(fs::exists(osPath(download))) << "the download stays behind";
}

TEST_F(WinScripts, UpdatePutsTheDownloadInPlaceOfTheProgram)
{
    updates(installProgram());
}

TEST_F(WinScripts, UpdateAtADriveRoot)
{
    // The copy's destination holds two backslashes there: "C:\\tarnwick.exe".
    const fs::path root = L"C:\\";
    const wchar_t* const files[] = {L"tarnwick.exe", L"update", L"started", L"restarted", L"boxes"};
    for (const wchar_t* name : files)
        ASSERT_FALSE(fs::exists(root / name)) << "C:\\ is not free for the program";
    fs::copy_file(probe, root / L"tarnwick.exe");
    updates(root / L"tarnwick.exe");
    for (const wchar_t* name : files)
        forceRemove(root / name);
}

TEST_F(WinScripts, SignedSelfUpdateDownloadsOverHttpsAndReplacesTheProgram)
{
    // The update server offers a new build: the probe with a trailer a PE file ignores.
    const std::string port = useMirror();
    const std::string newBuild = fileBytes(probe) + std::string("\0tarnwick 2099.1.1.1", 20);
    const fs::path files = mirrorFolder() / L"server" / L"files";
    writeBytes(files / L"tarnwick-new.exe", newBuild);
    // Signed with a release key made here, which the program carries.
    const test::ReleaseKey key;
    const std::string manifest = "tarnwick#zurivovizizudov#2099.1.1.1#https://localhost:" + port
        + "/tarnwick-new.exe#" + md5Upper(newBuild) + "#sha256=" + sha256Lower(newBuild);
    writeBytes(files / L"updater.txt", manifest);
    writeBytes(files / L"updater.sig", key.sign(manifest) + "\r\n");

    const fs::path program = installProgram();
    writeBytes(program.parent_path() / L"selfupdate", key.publicKey());
    runAndWaitForScript(program, "成功: 按确定重启\n");

    EXPECT_TRUE(fileBytes(program) == newBuild) << "the download is not in place of the program";
    const Record restarted = readRecord(program.parent_path() / L"restarted");
    EXPECT_EQ(restarted.size, newBuild.size()) << "the new instance runs the new build";
    EXPECT_FALSE(fs::exists(osPath(download))) << "the download stays behind";
}

bool underWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

TEST_F(WinScripts, TaskkillLineEndsTheRunningProgram)
{
    // The scripts' second line, as they hold it.
    const std::string text = updateScript("C:\\x", "C:/x/tarnwick.new", "C:/x/tarnwick.bat");
    const auto first = text.find("\r\n") + 2;
    const std::string line = text.substr(first, text.find("\r\n", first) - first);
    ASSERT_EQ(line, "taskkill /f /t /IM tarnwick.exe");

    Process running, other;
    startWaitingInstance(running);
    startWaitingInstance(other, L"other.exe");
    ASSERT_TRUE(windows().runCommandHidden(line));
    // taskkill returns once it has ended them; the wait covers their exit.
    const bool ended = running.endsWithin(underWine() ? 2000 : 60000);
    if (!ended && underWine()) {
        // Wine's taskkill knows no /t: it prints its usage and ends nothing.
        ASSERT_TRUE(windows().runCommandHidden("taskkill /f /IM tarnwick.exe"));
        EXPECT_TRUE(running.endsWithin(60000)) << "taskkill did not end the running tarnwick.exe";
        EXPECT_FALSE(other.endsWithin(0)) << "a program of another name was ended";
        GTEST_SKIP() << "Wine's taskkill refuses /t, so the line itself ends nothing here; the same line "
                        "without /t ended the running tarnwick.exe";
    }
    EXPECT_TRUE(ended) << "taskkill did not end the running tarnwick.exe";
    EXPECT_FALSE(other.endsWithin(0)) << "a program of another name was ended";
}

TEST_F(WinScripts, ProgramEndsAtOnceWithoutTheDllsShutdown)
{
    // The scripts' taskkill must never meet a program still running its DLLs'
    // shutdown: ending "at once" unloads nothing.
    const fs::path marker = tmp / L"detached";
    ASSERT_TRUE(SetEnvironmentVariableW(L"TARNWICK_DETACH_MARKER", marker.c_str()));
    const fs::path program = installProgram();
    fs::copy_file(probe.parent_path() / L"detach_marker.dll", program.parent_path() / L"detach_marker.dll");
    Process p;
    launch(p, program, L"exit");
    ASSERT_TRUE(p.endsWithin(60000));
    EXPECT_EQ(p.exitCode(), 7u);
    EXPECT_FALSE(fs::exists(marker)) << "the process ran its DLLs' shutdown on the way out";
    SetEnvironmentVariableW(L"TARNWICK_DETACH_MARKER", nullptr);
}

TEST_F(WinScripts, FolderOutsideTheCodePageRestartsAndUpdates)
{
    // Hangul has no bytes in the OEM code page (936 here, 437 on a Western
    // Windows): the scripts name such a folder through the variable they inherit.
    ASSERT_FALSE(windows().toBatch("프로그램")) << "the prefix's OEM code page holds Hangul";
    // No "%" in these names: Wine's cmd expands a variable again inside a
    // variable's value, which Windows' cmd never does.
    const fs::path program = installProgram(L"프로그램 & (1) ^ x");
    runAndWaitForScript(program);
    const Record restarted = readRecord(program.parent_path() / L"restarted");
    EXPECT_TRUE(fs::equivalent(fromUtf8(restarted.program), program)) << restarted.program;

    updates(installProgram(L"업데이트 (2) ^ x"));
}

} // namespace
} // namespace tarnwick
