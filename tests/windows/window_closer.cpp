// Drives a started program's window from outside, as a player would:
//   window_closer wait TITLE   waits (up to 120 s) until a visible window of that title shows
//   window_closer close TITLE  closes the windows of that window's process that a
//                              player could close, message boxes before their owner,
//                              until the process ends (up to 60 s);
//                              its status is the program's exit status
// Status 10: no such window; 11: the program did not end.

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

HWND findShown(const std::wstring& title)
{
    const HWND window = FindWindowW(nullptr, title.c_str());
    return window && IsWindowVisible(window) ? window : nullptr;
}

struct Search {
    DWORD pid;
    std::vector<HWND> windows;
};

BOOL CALLBACK collect(HWND window, LPARAM data)
{
    auto* search = reinterpret_cast<Search*>(data);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    // A window under an open message box is disabled: a player can close only the box.
    if (pid == search->pid && IsWindowVisible(window) && IsWindowEnabled(window))
        search->windows.push_back(window);
    return TRUE;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: window_closer wait|close TITLE\n");
        return 2;
    }
    const std::wstring command = argv[1];
    const std::wstring title = argv[2];

    HWND window = nullptr;
    for (int i = 0; i < 1200 && !(window = findShown(title)); ++i)
        Sleep(100);
    if (!window) {
        std::fprintf(stderr, "window_closer: no window shows that title\n");
        return 10;
    }
    if (command == L"wait")
        return 0;

    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    const HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return 10;
    // As a player would: whatever can be closed now, message boxes before their owner.
    for (int round = 0; round < 120 && WaitForSingleObject(process, 500) == WAIT_TIMEOUT; ++round) {
        Search search{pid, {}};
        EnumWindows(collect, reinterpret_cast<LPARAM>(&search));
        for (const HWND w : search.windows)
            PostMessageW(w, WM_CLOSE, 0, 0);
    }
    DWORD status = 11;
    if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0 || !GetExitCodeProcess(process, &status))
        status = 11;
    CloseHandle(process);
    return static_cast<int>(status);
}
