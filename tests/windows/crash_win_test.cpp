// The diagnostic log and the crash reports on Windows: a crash of a program
// started as tarnwick starts leaves a minidump and a log line in the data
// folder, and the next start notes it; the log keeps its bound with its file
// open; a file another program holds is named as such.

#include "app/diagnostic.h"
#include "app/globals.h"
#include "diag/crash_report.h"
#include "diag/log.h"
#include "fs/filetree.h"
#include "platform/platform.h"
#include "win_support.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace wintest;

// Runs the crash probe with `mode` and returns its exit code.
DWORD runProbe(const wchar_t* mode)
{
    const fs::path probe = ownFolder() / L"probe" / L"crash_probe.exe";
    std::wstring command = L"\"" + probe.wstring() + L"\" " + mode;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return 0xFFFFFFFF;
    WaitForSingleObject(pi.hProcess, 120 * 1000);
    DWORD code = 0xFFFFFFFE;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

TEST(WinCrash, AnUnhandledExceptionWritesAMinidumpAndTheNextStartNotesIt)
{
    windows();
    const fs::path data = osPath(datafolder);
    const fs::path log = osPath(logFileText());
    std::error_code ec;
    fs::remove(log, ec);
    fs::remove(osPath(runMarkerText()), ec);
    for (const fs::path& dump : minidumps(data))
        fs::remove(dump, ec);

    EXPECT_EQ(runProbe(L"crash"), static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
    const auto dumps = minidumps(data);
    ASSERT_EQ(dumps.size(), 1u) << "no minidump in the data folder";
    EXPECT_GT(fs::file_size(dumps[0]), 1000u);
    EXPECT_EQ(fileBytes(dumps[0]).substr(0, 4), "MDMP");
    std::string text = fileBytes(log);
    EXPECT_NE(text.find("[crash] unhandled exception 0xc0000005"), std::string::npos) << text;
    EXPECT_NE(text.find("[crash] minidump written: " + dumps[0].filename().string()), std::string::npos) << text;
    EXPECT_NE(text.find("Windows"), std::string::npos) << "the start line names the system";

    const std::string abnormal = "the last run ended abnormally";
    EXPECT_EQ(text.find(abnormal), std::string::npos);
    EXPECT_EQ(runProbe(L"end"), 0u);
    text = fileBytes(log);
    EXPECT_NE(text.find(abnormal), std::string::npos) << text;

    for (const fs::path& dump : minidumps(data))
        fs::remove(dump, ec);
}

// The log replaces its older file while a reader holds it open, as Notepad
// or an editor might, and never passes its bound.
TEST(WinLog, KeepsItsBoundWhileAReaderHoldsIt)
{
    TempFolder folder;
    const fs::path file = folder / L"tarnwick.log";
    openLog(file, 4096);
    logLine("first");
    HANDLE reader = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    for (int i = 0; i < 500; ++i)
        logLine("line " + std::to_string(i) + " " + std::string(60, 'x'));
    CloseHandle(reader);
    closeLog();
    EXPECT_LE(fs::file_size(file), 4096u);
    EXPECT_LE(fs::file_size(olderLogFile(file)), 4096u);
    EXPECT_NE(fileBytes(file).find("line 499 "), std::string::npos);
    EXPECT_NE(fileBytes(file).find("\r\n"), std::string::npos) << "Notepad's line ends";
}

// A font the game holds open without sharing: the failed removal is named as
// held by another program, with Windows' own error text.
TEST(WinLog, AHeldFileIsNamedAsSuch)
{
    windows();
    TempFolder folder;
    const fs::path font = folder / L"ARIALN.ttf";
    writeBytes(font, "old");
    HANDLE held = CreateFileW(font.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::string cause;
    try {
        forceRemove(font);
    } catch (const std::system_error& e) {
        cause = describeError(e.code());
    }
    CloseHandle(held);
    EXPECT_NE(cause.find("held by another program"), std::string::npos) << cause;

    const std::string full = describeError(std::error_code(ERROR_DISK_FULL, std::system_category()));
    EXPECT_NE(full.find("the disk is full"), std::string::npos) << full;
    EXPECT_NE(full.find("112"), std::string::npos) << full;
    const std::string denied = describeError(std::error_code(ERROR_ACCESS_DENIED, std::system_category()));
    EXPECT_NE(denied.find("no permission to write"), std::string::npos) << denied;
}

} // namespace
} // namespace tarnwick
