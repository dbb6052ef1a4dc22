#include "diag/crash_report.h"

#include "diag/log.h"
#include "diag/number_text.h"
#include "platform/native_fs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#include <dbghelp.h>
#else
#include <csignal>
#include <cstring>
#endif

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

std::mutex markerMutex;
fs::path runMarker; // guarded by markerMutex

// An uncaught C++ exception ends the process through std::terminate; its text
// is what tells a crash from a bug.
[[noreturn]] void onTerminate()
{
    std::string text = "the program ends on an uncaught exception";
    if (const std::exception_ptr e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            text += std::string(": ") + x.what();
        } catch (...) {
        }
    }
    logLine(text);
    std::abort();
}

#ifdef _WIN32

using WriteDump = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                                PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION);

WriteDump writeDump = nullptr;
// The dump folder with a trailing "\", ready at crash time without allocating.
wchar_t dumpPrefix[MAX_PATH];
std::size_t dumpPrefixLength = 0;
volatile LONG crashed = 0;

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* info)
{
    // A second thread crashing meanwhile only waits to be ended with the first.
    if (InterlockedExchange(&crashed, 1) != 0) {
        Sleep(INFINITE);
        return EXCEPTION_EXECUTE_HANDLER;
    }
    const EXCEPTION_RECORD* record = info ? info->ExceptionRecord : nullptr;
    char line[256];
    char* out = putText(line, "unhandled exception 0x");
    out = putNumber(out, record ? record->ExceptionCode : 0, 16, 8);
    out = putText(out, " at 0x");
    out = putNumber(out, record ? reinterpret_cast<unsigned long long>(record->ExceptionAddress) : 0, 16);
    out = putText(out, " in thread ");
    out = putDecimal(out, GetCurrentThreadId());
    *out = '\0';
    logFromCrash(line);

    // "tarnwick-YYYYMMDD-HHMMSS-<pid>.dmp": newest last by name.
    wchar_t name[MAX_PATH + 64];
    wchar_t* w = name;
    for (std::size_t i = 0; i < dumpPrefixLength; ++i)
        *w++ = dumpPrefix[i];
    SYSTEMTIME t;
    GetLocalTime(&t);
    for (const wchar_t* p = L"tarnwick-"; *p; ++p)
        *w++ = *p;
    w = putNumber(w, t.wYear, 10, 4);
    w = putNumber(w, t.wMonth, 10, 2);
    w = putNumber(w, t.wDay, 10, 2);
    *w++ = L'-';
    w = putNumber(w, t.wHour, 10, 2);
    w = putNumber(w, t.wMinute, 10, 2);
    w = putNumber(w, t.wSecond, 10, 2);
    *w++ = L'-';
    w = putNumber(w, GetCurrentProcessId(), 10, 1);
    for (const wchar_t* p = L".dmp"; *p; ++p)
        *w++ = *p;
    *w = L'\0';

    out = line;
    if (!writeDump || dumpPrefixLength == 0) {
        out = putText(out, "no minidump: dbghelp.dll could not be loaded");
    } else {
        HANDLE file = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            out = putText(out, "no minidump: the file could not be created, Windows error ");
            out = putDecimal(out, GetLastError());
        } else {
            MINIDUMP_EXCEPTION_INFORMATION exception{GetCurrentThreadId(), info, FALSE};
            const auto type = static_cast<MINIDUMP_TYPE>(MiniDumpNormal | MiniDumpWithThreadInfo
                                                         | MiniDumpWithIndirectlyReferencedMemory);
            const BOOL written = writeDump(GetCurrentProcess(), GetCurrentProcessId(), file, type,
                                           info ? &exception : nullptr, nullptr, nullptr);
            const DWORD error = GetLastError();
            CloseHandle(file);
            if (written) {
                out = putText(out, "minidump written: ");
                // The name is ASCII past the folder.
                for (const wchar_t* p = name + dumpPrefixLength; *p; ++p)
                    *out++ = static_cast<char>(*p);
            } else {
                DeleteFileW(name);
                out = putText(out, "no minidump: MiniDumpWriteDump failed, Windows error ");
                out = putDecimal(out, error);
            }
        }
    }
    *out = '\0';
    logFromCrash(line);
    return EXCEPTION_EXECUTE_HANDLER; // the process ends with the exception's code
}

#else

const int fatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

// Room for the handler when the crash is a stack overflow.
alignas(16) char alternateStack[64 * 1024];

void onFatalSignal(int sig)
{
    // Only async-signal-safe work here: fixed text, the log's open descriptor, write(2).
    char line[128];
    char* out = putText(line, "fatal signal ");
    out = putDecimal(out, sig);
    out = putText(out, " (");
    out = putText(out, sig == SIGSEGV ? "SIGSEGV"
                       : sig == SIGBUS ? "SIGBUS"
                       : sig == SIGFPE ? "SIGFPE"
                       : sig == SIGILL ? "SIGILL"
                       : sig == SIGABRT ? "SIGABRT"
                       : sig == SIGTRAP ? "SIGTRAP"
                                        : "SIGSYS");
    out = putText(out, "): the program ends");
    *out = '\0';
    logFromCrash(line);
    // The handler was reset on entry: the signal, raised again, ends the
    // process as it would have (a core where the system keeps one).
    raise(sig);
}

#endif

} // namespace

std::vector<fs::path> minidumps(const fs::path& folder)
{
    std::vector<fs::path> found;
    try {
        for (const auto& [path, kind] : listFolder(folder)) {
            const std::string name = path.filename().string();
            if (name.starts_with("tarnwick-") && name.ends_with(".dmp") && kind == EntryKind::File)
                found.push_back(path);
        }
    } catch (const fs::filesystem_error&) {
        // A folder that cannot be listed holds no dump to keep or prune.
    }
    std::sort(found.begin(), found.end());
    return found;
}

void pruneMinidumps(const fs::path& folder)
{
    const std::vector<fs::path> dumps = minidumps(folder);
    for (std::size_t i = 0; i + (keptDumps - 1) < dumps.size(); ++i) {
        removeEntry(dumps[i]);
    }
}

void installCrashHandler(const fs::path& dumpFolder)
{
    std::set_terminate(onTerminate);
    pruneMinidumps(dumpFolder);

#ifdef _WIN32
    // Part of every Windows; from the system folder only, never one planted beside the program.
    if (HMODULE dbghelp = LoadLibraryExW(L"dbghelp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32))
        writeDump = reinterpret_cast<WriteDump>(reinterpret_cast<void*>(GetProcAddress(dbghelp, "MiniDumpWriteDump")));
    if (!writeDump)
        logLine("crash reports: dbghelp.dll or MiniDumpWriteDump not available, no minidumps");
    std::wstring prefix = dumpFolder.wstring();
    std::replace(prefix.begin(), prefix.end(), L'/', L'\\');
    if (!prefix.empty() && prefix.back() != L'\\')
        prefix += L'\\';
    if (prefix.size() < MAX_PATH) {
        std::copy(prefix.begin(), prefix.end(), dumpPrefix);
        dumpPrefixLength = prefix.size();
    }
    SetUnhandledExceptionFilter(onUnhandledException);
#else
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    sigaltstack(&stack, nullptr);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onFatalSignal;
    action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int sig : fatalSignals)
        sigaction(sig, &action, nullptr);
#endif
}

bool beginRun(const fs::path& marker)
{
    std::lock_guard lock(markerMutex);
    const bool left = entryKind(marker) != EntryKind::None;
    runMarker = marker;
    if (!left) {
        // An empty file says enough; it is only ever looked for.
        FILE* f = nullptr;
#ifdef _WIN32
        f = _wfopen(longPathName(marker.native()).c_str(), L"wb");
#else
        f = std::fopen(marker.c_str(), "wb");
#endif
        if (f)
            std::fclose(f);
    }
    return left;
}

void endRun()
{
    std::lock_guard lock(markerMutex);
    if (runMarker.empty())
        return;
    removeEntry(runMarker);
    runMarker.clear();
}

} // namespace tarnwick
