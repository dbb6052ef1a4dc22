// Stands in for the program in the Windows script tests, as tarnwick.exe.
// Its first start restarts through the real restart script; beside a marker
// file "update" it writes the real update script for the download already in
// the data folder and starts it; beside a marker file "selfupdate" it runs the
// whole self-update against the mirror named by TARNWICK_TEST_MIRROR and
// agrees to it. The start after that (the script's) records itself in
// "restarted" and ends. Boxes go to "boxes".
// With the argument "wait" it runs until it is ended, for the scripts'
// taskkill; with "exit" it ends at once as the program does, with
// detach_marker.dll loaded. Under any other file name it stands in for the
// game launcher and records in "shown" how it was asked to show its window.
// Every record is put in place whole, so that a test never reads half of one.

#include "app/batch.h"
#include "app/globals.h"
#include "app/restart.h"
#include "app/settings.h"
#include "app/startup.h"
#include "app/toolkit.h"
#include "platform/windows_platform.h"
#include "selfupdate/check_version.h"
#include "win_mirror.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

namespace {

namespace fs = std::filesystem;

fs::path ownFile()
{
    std::wstring name(32768, L'\0');
    name.resize(GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size())));
    return name;
}

class FileToolkit final : public tarnwick::Toolkit {
public:
    void showMessage(tarnwick::BoxKind kind, const std::string& text, tarnwick::BoxParent) override
    {
        std::ofstream(ownFile().parent_path() / L"boxes", std::ios::app | std::ios::binary)
            << tarnwick::boxTitle(kind) << ": " << text << "\n";
    }
    tarnwick::Answer ask(tarnwick::Question, const std::string&, tarnwick::BoxParent) override
    {
        return fs::exists(ownFile().parent_path() / L"selfupdate") ? tarnwick::Answer::Ok : tarnwick::Answer::Cancel;
    }
    std::string pickFolder() override { return {}; }
    std::string pickFile() override { return {}; }
    void setButtonEnabled(tarnwick::GameButton, bool) override {}
};

void record(const fs::path& file, const std::string& text)
{
    const fs::path part = fs::path(file) += L".part";
    std::ofstream(part, std::ios::binary) << text;
    fs::rename(part, file);
}

std::string utf8(const fs::path& p)
{
    const std::u8string text = p.u8string();
    return std::string(text.begin(), text.end());
}

// The pid, then the program file this instance runs from and its size.
std::string whoAmI()
{
    const fs::path self = ownFile();
    return std::to_string(GetCurrentProcessId()) + "\n" + utf8(self) + "\n"
        + std::to_string(fs::file_size(self));
}

// The tail of the self-update: the download is in place, the script replaces
// the program. Returns only when the script could not be put in place.
void update(tarnwick::Platform& system)
{
    const std::string script = tarnwick::scriptPath();
    std::unique_lock lock(tarnwick::scriptMutex());
    if (tarnwick::clearScript(script)) {
        try {
            const std::string folder = system.ownFolder();
            tarnwick::writeScript(script, tarnwick::updateScript(folder, tarnwick::datafolder + "/tarnwick.new", script,
                                                                 tarnwick::folderNaming(folder)));
            if (system.startScriptHidden("\"" + script + "\""))
                system.exitProcess(0);
        } catch (const std::exception& e) {
            std::printf("update script: %s\n", e.what());
        }
    }
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    tarnwick::WindowsPlatform system;
    tarnwick::setPlatform(system);
    FileToolkit boxes;
    tarnwick::setToolkit(boxes);

    const fs::path self = ownFile().parent_path();
    if (argc > 1 && argv[1] == std::wstring(L"exit")) {
        // Ends as the program does, with a DLL loaded that notes its shutdown.
        if (!LoadLibraryW((self / L"detach_marker.dll").c_str()))
            return 2;
        system.exitProcess(7);
    }
    if (argc == 5 && argv[1] == std::wstring(L"hold")) {
        // Holds a file open without sharing it for a moment, as an antivirus
        // scan or the search indexer does; the marker says it holds it.
        const HANDLE held = CreateFileW(argv[2], GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (held == INVALID_HANDLE_VALUE)
            return 2;
        record(argv[3], "holding");
        Sleep(static_cast<DWORD>(std::wcstoul(argv[4], nullptr, 10)));
        CloseHandle(held);
        return 0;
    }
    if (argc > 1 && argv[1] == std::wstring(L"wait")) {
        record(self / L"waiting", whoAmI());
        Sleep(INFINITE);
        return 0;
    }
    if (_wcsicmp(ownFile().filename().c_str(), L"tarnwick.exe") != 0) {
        STARTUPINFOW si{};
        GetStartupInfoW(&si);
        const int show = (si.dwFlags & STARTF_USESHOWWINDOW) ? si.wShowWindow : -1;
        record(self / L"shown", std::to_string(show));
        return 0;
    }

    if (fs::exists(self / L"started")) {
        record(self / L"restarted", whoAmI());
        return 0;
    }
    record(self / L"started", whoAmI());
    tarnwick::checkPath();
    if (fs::exists(self / L"update")) {
        update(system);
        return 4;
    }
    if (fs::exists(self / L"selfupdate")) {
        tarnwick::wintest::useMirror();
        // The marker holds the release key the program carries, if any.
        std::ifstream marker(self / L"selfupdate");
        std::string key;
        if (marker >> key)
            tarnwick::settings().updateKeys = {key};
        tarnwick::checkVersion();
        return 5; // only a failed update gets here
    }
    tarnwick::reStart();
    return 3; // only a leftover that cannot be removed gets here
}
