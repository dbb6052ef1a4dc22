/*
 * Appends stamped lines to a log file of bounded size, and turns system errors and facts about the
 * machine into text. openLog sets the target in one shared LogState; logLine then builds its line
 * outside the lock and takes the lock to open, rotate and write. A copy of the open handle sits in
 * an atomic, so that logFromCrash can write with neither the lock nor the heap; code that opens or
 * closes the handle must keep that copy in step. On Linux the UTC offset reaches the crash path
 * the same way, refreshed by ordinary lines.
 */
#include "diag/log.h"

#include "diag/number_text.h"
#include "platform/native_fs.h"
#include "text/utf8.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#else
#include "platform/wine_paths.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>
#endif

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
using Handle = HANDLE;
// Not constexpr like the Linux one: INVALID_HANDLE_VALUE is an integer cast to a pointer, which a
// constant expression may not contain.
const Handle noHandle = INVALID_HANDLE_VALUE;
constexpr const char* lineEnd = "\r\n"; // Notepad of older Windows shows a bare LF as nothing
#else
using Handle = int;
constexpr Handle noHandle = -1;
constexpr const char* lineEnd = "\n";
#endif

// The mutex guards the other members. An empty `file` means no log is wanted; a set `file` with
// noHandle means the log is wanted but could not be opened, and logLine tries again.
struct LogState {
    std::mutex mutex;
    fs::path file;
    std::uint64_t bound = logBound;
    // Counted in memory, so that logLine need not ask the system for the file's size before each
    // write.
    std::uint64_t size = 0;
    Handle handle = noHandle;
};

LogState& state()
{
    // Never destroyed: workers may still log while the process ends.
    static LogState* s = new LogState;
    return *s;
}

// The handle a crash handler writes to; it reads it without the lock.
std::atomic<Handle> crashHandle{noHandle};
// Seconds east of UTC, for the crash handler's time (it may not call localtime).
std::atomic<long> utcOffset{0};

// Null until the thread names itself; its lines then say "thread". Just the pointer is stored, not
// the text.
thread_local const char* threadName = nullptr;

// Opens for appending, so each write lands at the current end of the file even when another
// process has written meanwhile. `truncate` empties an existing file; otherwise its lines are
// kept. Returns noHandle on failure.
Handle openAppend(const fs::path& file, bool truncate)
{
#ifdef _WIN32
    // Shared for reading and deleting, so a player can open it while the
    // program runs and the older log can replace it.
    HANDLE h = CreateFileW(longPathName(file.native()).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, truncate ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return h;
#else
    // O_CLOEXEC keeps the descriptor out of programs started by exec, which would otherwise hold
    // the log open.
    return ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0644);
#endif
}

void closeHandle(Handle h)
{
    if (h == noHandle)
        return;
#ifdef _WIN32
    CloseHandle(h);
#else
    ::close(h);
#endif
}

// A size that cannot be read counts as 0, so the file is treated as empty and is not rotated on
// that account. On Linux the seek moves the file offset, which does no harm because O_APPEND
// ignores it when writing.
std::uint64_t sizeOf(Handle h)
{
#ifdef _WIN32
    LARGE_INTEGER size{};
    return GetFileSizeEx(h, &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
#else
    const off_t end = ::lseek(h, 0, SEEK_END);
    return end < 0 ? 0 : static_cast<std::uint64_t>(end);
#endif
}

// One write of the whole line, so lines of two processes never interleave.
bool writeAll(Handle h, const char* data, std::size_t size) noexcept
{
#ifdef _WIN32
    DWORD written = 0;
    return WriteFile(h, data, static_cast<DWORD>(size), &written, nullptr) && written == size;
#else
    // The system may take fewer bytes than asked or be interrupted by a signal: the loop goes on
    // with the rest. A result of 0 ends it as a failure, or it could spin forever.
    while (size > 0) {
        const ssize_t n = ::write(h, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
#endif
}

bool replaceFile(const fs::path& from, const fs::path& to)
{
#ifdef _WIN32
    // Without this flag the move fails when `to` exists, which is the usual case from the second
    // rotation on.
    return MoveFileExW(longPathName(from.native()).c_str(), longPathName(to.native()).c_str(),
                       MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return ::rename(from.c_str(), to.c_str()) == 0;
#endif
}

struct Clock {
    long year, month, day, hour, minute, second, milli;
};

// "2026-12-17 05:20:11.123"
char* putTime(char* out, const Clock& c)
{
    out = putDecimal(out, c.year, 4);
    *out++ = '-';
    out = putDecimal(out, c.month, 2);
    *out++ = '-';
    out = putDecimal(out, c.day, 2);
    *out++ = ' ';
    out = putDecimal(out, c.hour, 2);
    *out++ = ':';
    out = putDecimal(out, c.minute, 2);
    *out++ = ':';
    out = putDecimal(out, c.second, 2);
    *out++ = '.';
    return putDecimal(out, c.milli, 3);
}

// The local time without a library call that may lock or allocate.
Clock crashClock() noexcept
{
#ifdef _WIN32
    SYSTEMTIME t;
    GetLocalTime(&t);
    return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
#else
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // The offset is 0, so the time is UTC, until localClock has run once.
    const long long local = static_cast<long long>(ts.tv_sec) + utcOffset.load();
    long long days = local / 86400;
    long long rest = local % 86400;
    // Division rounds toward zero, so a time before 1970 needs its day moved back: -1 gives day 0
    // and rest -1, which become day -1 and 86399, or 23:59:59.
    if (rest < 0)
        rest += 86400, --days;
    // Days since 1970-01-01 to a civil date (Howard Hinnant's algorithm).
    days += 719468;
    // Years are counted from 1 March, which puts the leap day last, in eras of 400 years (146097
    // days). For 1970-01-01 `days` is now 719468: era 4, day of era 135080, year of era 369, day
    // of year 306.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long doe = days - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months are counted from March as 0. Day of year 306 gives mp 10 and day 1; mp 10 is January,
    // so month is 1 and the year gets one more: 369 + 1600 + 1 = 1970.
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2);
    return {static_cast<long>(year), static_cast<long>(month), static_cast<long>(day), static_cast<long>(rest / 3600),
            static_cast<long>(rest / 60 % 60), static_cast<long>(rest % 60), static_cast<long>(ts.tv_nsec / 1000000)};
#endif
}

Clock localClock()
{
#ifdef _WIN32
    return crashClock();
#else
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&seconds, &tm);
    // Stored with each ordinary line, so a change to or from summer time reaches the crash handler
    // once something has been logged after it.
    utcOffset = tm.tm_gmtoff;
    const auto milli = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    return {tm.tm_year + 1900L, tm.tm_mon + 1L, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long>(milli)};
#endif
}

// Under the lock: the older log takes the current one's place and a new one begins.
void rotate(LogState& s)
{
    // Cleared before the close, so that a crash handler loading it from here on finds noHandle
    // instead of a closed handle whose number may already belong to another file.
    crashHandle = noHandle;
    closeHandle(s.handle);
    // When the older one cannot be replaced, the log starts over instead of growing.
    const bool moved = replaceFile(s.file, olderLogFile(s.file));
    // After a successful move the name is free and this creates an empty file. After a failed one
    // the old lines are still there and are cut away, or each later line would try to rotate
    // again.
    s.handle = openAppend(s.file, !moved);
    s.size = s.handle == noHandle ? 0 : sizeOf(s.handle);
    crashHandle = s.handle;
}

} // namespace

void openLog(const fs::path& file, std::uint64_t bound)
{
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    crashHandle = noHandle;
    closeHandle(s.handle);
    // Kept even when the open below fails: logLine needs the path to try again.
    s.file = file;
    s.bound = bound;
    s.handle = openAppend(file, false);
    s.size = s.handle == noHandle ? 0 : sizeOf(s.handle);
    crashHandle = s.handle;
    (void)localClock(); // the crash handler's UTC offset
}

// Clearing `file` is what makes the close last; with the path still set, the next logLine would
// open the log again.
void closeLog()
{
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    crashHandle = noHandle;
    closeHandle(s.handle);
    s.handle = noHandle;
    s.file.clear();
}

fs::path logFile()
{
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    // The path alone is not enough: it is also set while the file could not be opened.
    return s.handle == noHandle ? fs::path() : s.file;
}

fs::path olderLogFile(const fs::path& file)
{
    fs::path older = file;
    // Joined as native strings, so a non-ASCII name on Windows goes through no narrow code page.
    // Just the last extension is split off: "a.b.log" becomes "a.b.old.log".
    older.replace_filename(file.stem().native() + fs::path(".old").native() + file.extension().native());
    return older;
}

void setLogThreadName(const char* name) { threadName = name; }

void logLine(std::string_view text) noexcept
{
    try {
        std::string body = cutAtCharacter(std::string(text), logLineLimit);
        for (char& c : body) {
            // The cast matters where char is signed: bytes from 0x80 up would be negative there,
            // and every non-ASCII UTF-8 character would turn into spaces.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                c = ' ';
        }
        char stamp[40];
        // The time is taken before the lock, so lines of two threads may stand in the file in a
        // slightly different order than their stamps.
        char* end = putTime(stamp, localClock());
        std::string line(stamp, end);
        line += " [";
        line += threadName ? threadName : "thread";
        line += "] ";
        line += body;
        line += lineEnd;

        LogState& s = state();
        std::lock_guard lock(s.mutex);
        if (s.handle == noHandle && !s.file.empty()) {
            // Its folder may have been made since (the first start makes the data folder).
            s.handle = openAppend(s.file, false);
            s.size = s.handle == noHandle ? 0 : sizeOf(s.handle);
            crashHandle = s.handle;
        }
        if (s.handle == noHandle)
            return;
        // With a bound of 1048576 and 1048500 bytes written, a line of 100 bytes would reach
        // 1048600, so it goes into a new file. An empty file is never rotated: a line longer than
        // the bound would push out the older log for nothing.
        if (s.size > 0 && s.size + line.size() > s.bound)
            rotate(s);
        // Checked again because rotate may have failed to open the new file; the line is then
        // dropped and the next call tries to open it.
        if (s.handle != noHandle && writeAll(s.handle, line.data(), line.size()))
            s.size += line.size();
    } catch (...) {
        // Out of memory or a lock that failed: the line is lost, the program goes on.
    }
}

void logFromCrash(const char* text) noexcept
{
    // Loaded once, so the handle tested is the one written to, whatever other threads store
    // meanwhile.
    const Handle h = crashHandle.load();
    if (h == noHandle)
        return;
    char line[512];
    char* out = putTime(line, crashClock());
    const char tag[] = " [crash] ";
    for (const char* t = tag; *t; ++t)
        *out++ = *t;
    // Keeps room for the line end: text stops at byte 509 of 512 and the longest line end adds
    // two. Longer text is cut, but the line still ends properly.
    char* const last = line + sizeof line - 3;
    for (; *text && out < last; ++text)
        *out++ = *text;
    for (const char* e = lineEnd; *e; ++e)
        *out++ = *e;
    writeAll(h, line, static_cast<std::size_t>(out - line));
}

namespace {

// On Windows the message is fetched as UTF-16 and converted to UTF-8, the encoding of the log's
// other text. Other categories, and codes the system has no text for, fall back to the library's
// message.
std::string systemText(const std::error_code& ec)
{
#ifdef _WIN32
    if (ec.category() == std::system_category()) {
        wchar_t* buffer = nullptr;
        const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                           | FORMAT_MESSAGE_IGNORE_INSERTS,
                                       nullptr, static_cast<DWORD>(ec.value()), 0,
                                       reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        std::string text;
        if (n > 0 && buffer) {
            // The first call measures, the second converts. Passing `n` instead of -1 leaves the
            // terminating zero out of the size.
            const int size = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
            if (size > 0) {
                text.resize(static_cast<std::size_t>(size));
                WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), text.data(), size, nullptr, nullptr);
            }
        }
        if (buffer)
            LocalFree(buffer);
        // System messages end in a line break, which would stand as blanks before the "; " that
        // describeError may add.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
            text.pop_back();
        if (!text.empty())
            return text;
    }
#endif
    return ec.message();
}

// `conditions` are compared by meaning, so they match codes of any category that maps to them.
// `win32` holds raw numbers, which mean something else in other categories and are therefore tried
// for the system category alone.
bool isAny(const std::error_code& ec, std::initializer_list<std::errc> conditions, std::initializer_list<int> win32)
{
    for (const std::errc c : conditions) {
        if (ec == c)
            return true;
    }
#ifdef _WIN32
    if (ec.category() == std::system_category()) {
        for (const int code : win32) {
            if (ec.value() == code)
                return true;
        }
    }
#else
    (void)win32;
#endif
    return false;
}

} // namespace

std::string playerCause(const std::error_code& ec)
{
    // Windows codes: ERROR_HANDLE_DISK_FULL, ERROR_DISK_FULL, ERROR_SHARING_VIOLATION,
    // ERROR_LOCK_VIOLATION, ERROR_USER_MAPPED_FILE, ERROR_ACCESS_DENIED, ERROR_WRITE_PROTECT.
    if (isAny(ec, {std::errc::no_space_on_device}, {39, 112}))
        return "the disk is full: free some space and try again (磁盘已满)";
    if (isAny(ec, {std::errc::text_file_busy, std::errc::device_or_resource_busy}, {32, 33, 1224}))
        return "the file is held by another program, the game perhaps: close it and try again (文件被其他程序占用)";
    if (isAny(ec, {std::errc::permission_denied, std::errc::operation_not_permitted, std::errc::read_only_file_system},
              {5, 19}))
        return "no permission to write here: a read-only file or folder, or one that needs administrator rights "
               "(没有写入权限)";
    return {};
}

std::string describeError(const std::error_code& ec)
{
    // A full disk on Windows gives "system error 112: ", the system's text, then "; " and the
    // player's advice; without a known cause the last part is left out.
    std::string text = std::string(ec.category().name()) + " error " + std::to_string(ec.value()) + ": " + systemText(ec);
    if (const std::string cause = playerCause(ec); !cause.empty())
        text += "; " + cause;
    return text;
}

std::string systemDescription()
{
#ifdef _WIN32
    // GetVersionEx answers what the manifest allows; ntdll tells the truth.
    std::string text = "Windows";
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
    using WineVersion = const char*(CDECL*)();
    if (auto get = ntdll ? reinterpret_cast<GetVersion>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                         : nullptr) {
        OSVERSIONINFOW info{};
        // RtlGetVersion requires the structure's size to be set before the call; it returns 0 on
        // success, and otherwise the text stays plain "Windows".
        info.dwOSVersionInfoSize = sizeof info;
        if (get(&info) == 0) {
            text += ' ';
            text += std::to_string(info.dwMajorVersion);
            text += '.';
            text += std::to_string(info.dwMinorVersion);
            text += " build ";
            text += std::to_string(info.dwBuildNumber);
        }
    }
    // Wine's ntdll exports this function and Windows' own does not, so finding it is also the test
    // for Wine.
    if (auto wine = ntdll ? reinterpret_cast<WineVersion>(reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")))
                          : nullptr)
    {
        text += " (Wine ";
        text += wine();
        text += ")";
    }
    text += ", ANSI code page ";
    text += std::to_string(GetACP());
    text += ", OEM code page ";
    text += std::to_string(GetOEMCP());
    return text;
#else
    std::string text = "Linux";
    utsname name{};
    if (uname(&name) == 0)
        text = std::string(name.sysname) + " " + name.release + " " + name.machine;
    text += ", Wine prefix " + defaultWinePrefix().string();
    // LC_ALL overrides LANG, and an empty variable counts as unset; with neither, the locale is
    // "C".
    const char* locale = std::getenv("LC_ALL");
    if (!locale || !*locale)
        locale = std::getenv("LANG");
    return text + ", locale " + (locale && *locale ? locale : "C") + " (Wine takes the code pages from it)";
#endif
}

std::string elapsedSince(std::chrono::steady_clock::time_point start)
{
    // The steady clock is not moved by changes to the system time. Fractions are dropped: 1.9 ms
    // reads "1 ms".
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return std::to_string(ms.count()) + " ms";
}

} // namespace tarnwick
