// A DLL that notes when it is unloaded at process exit: the file named by
// TARNWICK_DETACH_MARKER is written from DLL_PROCESS_DETACH. A process ended
// by TerminateProcess unloads nothing, so the file never appears.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_DETACH) {
        wchar_t file[MAX_PATH];
        const DWORD length = GetEnvironmentVariableW(L"TARNWICK_DETACH_MARKER", file, MAX_PATH);
        if (length > 0 && length < MAX_PATH) {
            const HANDLE h = CreateFileW(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h != INVALID_HANDLE_VALUE)
                CloseHandle(h);
        }
    }
    return TRUE;
}
