#include "platform/native_fs.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>
#include <winioctl.h>

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

// Both read the last error before anything else can change it.
[[noreturn]] void fail(const char* what, const fs::path& p)
{
    const std::error_code ec(static_cast<int>(GetLastError()), std::system_category());
    throw fs::filesystem_error(what, p, ec);
}

[[noreturn]] void fail(const char* what, const fs::path& from, const fs::path& to)
{
    const std::error_code ec(static_cast<int>(GetLastError()), std::system_category());
    throw fs::filesystem_error(what, from, to, ec);
}

// Closes a handle on every way out.
struct Handle {
    HANDLE h;
    explicit Handle(HANDLE handle) : h(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle()
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    bool valid() const { return h != INVALID_HANDLE_VALUE; }
};

// Every path handed to Win32 goes through here: past MAX_PATH only the long
// form reaches it where the system's long-path setting is off.
std::wstring win(const fs::path& p) { return longPathName(p.native()); }

constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What p points to, through any link; folders too.
HANDLE openTarget(const fs::path& p, DWORD access)
{
    return CreateFileW(win(p).c_str(), access, shareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// FILE_ATTRIBUTE_NORMAL is valid only alone, and stands for "none" (a 0 would
// mean "leave unchanged" to SetFileInformationByHandle).
DWORD withReadOnly(DWORD attributes, bool readOnly)
{
    attributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_READONLY);
    if (readOnly)
        attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
}

// A failure that says another program holds the entry for a moment, not
// that the step can never work. A read-only entry, or a folder where a file
// is meant, is refused for good and is not waited for.
bool heldBriefly(DWORD error, std::initializer_list<const fs::path*> paths)
{
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
        return true;
    if (error != ERROR_ACCESS_DENIED)
        return false;
    for (const fs::path* p : paths) {
        const DWORD attributes = GetFileAttributesW(win(*p).c_str());
        // No attributes at all: a file whose deletion is pending, which is brief.
        if (attributes != INVALID_FILE_ATTRIBUTES
            && (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0)
            return false;
    }
    return true;
}

// Runs `step`, a Win32 call that sets the last error on failure, again while
// it meets a brief hold on `paths`: about a second in all, the pauses
// doubling. The last error on return is the step's own.
template <class Step>
auto retried(std::initializer_list<const fs::path*> paths, Step step)
{
    static constexpr DWORD pauses[] = {10, 20, 40, 80, 160, 320, 400};
    for (const DWORD pause : pauses) {
        const auto result = step();
        if (result)
            return result;
        const DWORD error = GetLastError();
        if (!heldBriefly(error, paths)) {
            SetLastError(error);
            return result;
        }
        Sleep(pause);
    }
    return step();
}

// CreateFileW, again while the entry is held briefly.
HANDLE openRetried(const fs::path& p, DWORD access, DWORD share, DWORD disposition, DWORD flags)
{
    struct Opened {
        HANDLE h;
        explicit operator bool() const { return h != INVALID_HANDLE_VALUE; }
    };
    return retried({&p}, [&] {
               return Opened{CreateFileW(win(p).c_str(), access, share, nullptr, disposition, flags, nullptr)};
           }).h;
}

std::error_code lastError() { return {static_cast<int>(GetLastError()), std::system_category()}; }

// Writes what is left of `in` to `out`, both open, through a buffer as large
// as the file, up to 1 MiB: a copy-over of thousands of small files asks the
// heap for small blocks only. Not one buffer a thread: mingw's runtime may
// free a thread_local's storage before its destructor runs when the thread
// ends, and the destructor then frees what it reads there (GCC bug 80816),
// which damaged the heap after a run's worker thread ended.
void copyData(const Handle& in, const Handle& out, const fs::path& from, const fs::path& to)
{
    constexpr std::uint64_t most = 1 << 20;
    LARGE_INTEGER size{};
    const std::uint64_t wanted = GetFileSizeEx(in.h, &size) ? static_cast<std::uint64_t>(size.QuadPart) : most;
    const auto length = static_cast<DWORD>(std::clamp<std::uint64_t>(wanted, 4096, most));
    const auto buffer = std::make_unique_for_overwrite<char[]>(length);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(in.h, buffer.get(), length, &got, nullptr))
            fail("copy", from, to);
        if (got == 0)
            return;
        for (DWORD done = 0; done < got;) {
            DWORD written = 0;
            if (!WriteFile(out.h, buffer.get() + done, got - done, &written, nullptr))
                fail("copy", from, to);
            done += written;
        }
    }
}

// copyData, then `out` closed: a close that fails (the data did not reach
// the disk) fails the copy. Where copyData throws, `out` stays open for the
// caller to discard the cut copy.
void copyAndClose(const Handle& in, Handle& out, const fs::path& from, const fs::path& to)
{
    copyData(in, out, from, to);
    const HANDLE h = out.h;
    out.h = INVALID_HANDLE_VALUE;
    if (!CloseHandle(h))
        fail("copy", from, to);
}

} // namespace

bool isReadOnly(const fs::path& p)
{
    const DWORD attributes = GetFileAttributesW(win(p).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        fail("read-only attribute", p);
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    // GetFileAttributesW describes a link itself, not what it points to.
    Handle target(openTarget(p, FILE_READ_ATTRIBUTES));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!target.valid() || !GetFileInformationByHandle(target.h, &info))
        fail("read-only attribute", p);
    return (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
}

void setReadOnly(const fs::path& p, bool readOnly)
{
    const DWORD attributes = GetFileAttributesW(win(p).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        fail("read-only attribute", p);
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        const DWORD wanted = withReadOnly(attributes, readOnly);
        if (wanted != attributes && !SetFileAttributesW(win(p).c_str(), wanted))
            fail("read-only attribute", p);
        return;
    }
    // SetFileAttributesW would change the link; a handle reaches its target.
    Handle target(openTarget(p, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES));
    FILE_BASIC_INFO info{};
    if (!target.valid() || !GetFileInformationByHandleEx(target.h, FileBasicInfo, &info, sizeof info))
        fail("read-only attribute", p);
    FILE_BASIC_INFO change{}; // zero times: left as they are
    change.FileAttributes = withReadOnly(info.FileAttributes, readOnly);
    if (change.FileAttributes != info.FileAttributes
        && !SetFileInformationByHandle(target.h, FileBasicInfo, &change, sizeof change))
        fail("read-only attribute", p);
}

void copyFileContent(const fs::path& from, const fs::path& to)
{
    Handle in(openRetried(from, GENERIC_READ, shareAll, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN));
    if (!in.valid())
        fail("copy", from, to);
    // OPEN_ALWAYS and then emptying: CREATE_ALWAYS refuses an existing hidden or
    // system file. A new file gets no attributes of the source.
    Handle out(openRetried(to, GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!out.valid() || !GetFileInformationByHandle(out.h, &info))
        fail("copy", from, to);
    // Windows refuses the open of a read-only file by itself; Wine run as root
    // does not, so the attribute is checked before anything is emptied.
    if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
        SetLastError(ERROR_ACCESS_DENIED);
        fail("copy", from, to);
    }
    if (!SetEndOfFile(out.h))
        fail("copy", from, to);

    try {
        copyAndClose(in, out, from, to);
    } catch (...) {
        // A file cut short (a full disk) must not stay behind as if it were
        // whole: the game would load half a font. A link keeps its place and
        // the file it names is left empty.
        if (out.valid()) {
            if (isLink(to)) {
                LARGE_INTEGER start{};
                if (SetFilePointerEx(out.h, start, nullptr, FILE_BEGIN))
                    SetEndOfFile(out.h);
            }
            CloseHandle(out.h);
            out.h = INVALID_HANDLE_VALUE;
        }
        if (!isLink(to))
            DeleteFileW(win(to).c_str());
        throw;
    }
}

bool createCopy(const fs::path& from, const fs::path& to)
{
    // The system's own copy, which Windows may offload to the volume; it
    // creates `to` only where nothing is there (a link included).
    const BOOL copied = retried({&from, &to}, [&] {
        return CopyFileExW(win(from).c_str(), win(to).c_str(), nullptr, nullptr, nullptr, COPY_FILE_FAIL_IF_EXISTS);
    });
    if (!copied) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
            return false;
        const DWORD there = GetFileAttributesW(win(to).c_str());
        // A folder answers ERROR_ACCESS_DENIED: the caller's to judge.
        if (there != INVALID_FILE_ATTRIBUTES && (there & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return false;
        // Nothing was at `to` before: what is there now is the cut copy.
        if (there != INVALID_FILE_ATTRIBUTES) {
            SetFileAttributesW(win(to).c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(win(to).c_str());
        }
        SetLastError(error);
        fail("copy", from, to);
    }
    // The copy has every attribute of the source; of those only the
    // read-only one is the pack's to give.
    const DWORD attributes = GetFileAttributesW(win(to).c_str());
    const DWORD wanted = withReadOnly(0, (attributes & FILE_ATTRIBUTE_READONLY) != 0);
    if (attributes != INVALID_FILE_ATTRIBUTES
        && (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0
        && !SetFileAttributesW(win(to).c_str(), wanted))
        fail("read-only attribute", to);
    return true;
}

bool isLink(const fs::path& p) noexcept
{
    const DWORD attributes = GetFileAttributesW(win(p).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return false;
    // Only name surrogates (symbolic links, junctions and their kin) lead
    // elsewhere; a cloud placeholder or a deduplicated file is an ordinary entry.
    Handle self(CreateFileW(win(p).c_str(), FILE_READ_ATTRIBUTES, shareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    FILE_ATTRIBUTE_TAG_INFO info{};
    // Where the tag cannot be read, a link is the safe guess: nothing is followed.
    if (!self.valid() || !GetFileInformationByHandleEx(self.h, FileAttributeTagInfo, &info, sizeof info))
        return true;
    return IsReparseTagNameSurrogate(info.ReparseTag) != 0;
}

EntryKind entryKind(const fs::path& p) noexcept
{
    // Win32 itself, not std::filesystem: with mingw's runtime its
    // symlink_status follows links, so a link to nothing looked like nothing.
    const DWORD attributes = GetFileAttributesW(win(p).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return EntryKind::None;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && isLink(p))
        return EntryKind::Link;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::Folder : EntryKind::File;
}

EntryKind entryKind(const fs::directory_entry& entry) noexcept { return entryKind(entry.path()); }

void removeLink(const fs::path& p)
{
    // A link to a folder and a junction are folders to Win32; a file link is a file.
    const auto remove = [&p](DWORD attributes) {
        return retried({&p}, [&] {
            return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? RemoveDirectoryW(win(p).c_str())
                                                                : DeleteFileW(win(p).c_str());
        });
    };
    const DWORD attributes = GetFileAttributesW(win(p).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        fail("remove link", p);
    if (remove(attributes))
        return;
    // SetFileAttributesW on a reparse point changes the link itself.
    if ((attributes & FILE_ATTRIBUTE_READONLY) == 0
        || !SetFileAttributesW(win(p).c_str(), withReadOnly(attributes, false)) || !remove(attributes))
        fail("remove link", p);
}

std::error_code deleteFile(const fs::path& p) noexcept
{
    if (retried({&p}, [&] { return DeleteFileW(win(p).c_str()); }) || GetLastError() == ERROR_FILE_NOT_FOUND)
        return {};
    return lastError();
}

std::error_code deleteFolder(const fs::path& p) noexcept
{
    if (retried({&p}, [&] { return RemoveDirectoryW(win(p).c_str()); }) || GetLastError() == ERROR_FILE_NOT_FOUND)
        return {};
    return lastError();
}

void renamePath(const fs::path& from, const fs::path& to)
{
    // No MOVEFILE_COPY_ALLOWED: a rename either renames or fails.
    if (!retried({&from, &to}, [&] { return MoveFileExW(win(from).c_str(), win(to).c_str(), MOVEFILE_REPLACE_EXISTING); }))
        fail("rename", from, to);
}

void copyTimeAndMode(const fs::path& from, const fs::path& to)
{
    // FILE_FLAG_BACKUP_SEMANTICS opens folders; attributes may be written to a
    // read-only file, which _wutime64's open for writing is refused.
    constexpr DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
    FILE_BASIC_INFO source{};
    {
        Handle h(openRetried(from, FILE_READ_ATTRIBUTES, shareAll, OPEN_EXISTING, flags));
        if (!h.valid() || !GetFileInformationByHandleEx(h.h, FileBasicInfo, &source, sizeof source))
            fail("copy time", from, to);
    }
    Handle target(openRetried(to, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, shareAll, OPEN_EXISTING, flags));
    FILE_BASIC_INFO current{};
    if (!target.valid() || !GetFileInformationByHandleEx(target.h, FileBasicInfo, &current, sizeof current))
        fail("copy time", from, to);
    FILE_BASIC_INFO change{}; // zero creation and change times: left as they are
    change.LastAccessTime = source.LastAccessTime;
    change.LastWriteTime = source.LastWriteTime;
    change.FileAttributes = withReadOnly(current.FileAttributes, (source.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0);
    if (!SetFileInformationByHandle(target.h, FileBasicInfo, &change, sizeof change))
        fail("copy time", from, to);
}

namespace {

// The part of a symbolic link's or junction's reparse data this program
// reads (winnt.h of mingw-w64 does not carry the structure).
struct ReparseHeader {
    DWORD tag;
    WORD length;
    WORD reserved;
    WORD substituteOffset;
    WORD substituteLength;
    WORD printOffset;
    WORD printLength;
};

// The target a link names, as its reparse data prints it.
std::wstring printedTarget(const std::vector<char>& data)
{
    const auto* header = reinterpret_cast<const ReparseHeader*>(data.data());
    // A symbolic link's buffer has a flags field before its path buffer; a junction's has not.
    const std::size_t buffer = sizeof(ReparseHeader) + (header->tag == IO_REPARSE_TAG_SYMLINK ? sizeof(ULONG) : 0);
    if (buffer + header->printOffset + header->printLength > data.size())
        return {};
    const auto* text = reinterpret_cast<const wchar_t*>(data.data() + buffer + header->printOffset);
    return std::wstring(text, header->printLength / sizeof(wchar_t));
}

} // namespace

void copyLink(const fs::path& from, const fs::path& to)
{
    std::vector<char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD size = 0;
    {
        Handle link(openRetried(from, FILE_READ_ATTRIBUTES, shareAll, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
        if (!link.valid()
            || !DeviceIoControl(link.h, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                                static_cast<DWORD>(data.size()), &size, nullptr))
            fail("copy link", from, to);
    }
    data.resize(size);
    const DWORD attributes = GetFileAttributesW(win(from).c_str());
    const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (folder ? !CreateDirectoryW(win(to).c_str(), nullptr)
               : !Handle(CreateFileW(win(to).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                     nullptr)).valid())
        fail("copy link", from, to);
    DWORD error = ERROR_SUCCESS;
    {
        Handle made(CreateFileW(win(to).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        DWORD unused = 0;
        if (made.valid()
            && DeviceIoControl(made.h, FSCTL_SET_REPARSE_POINT, data.data(), size, nullptr, 0, &unused, nullptr))
            return;
        error = GetLastError();
    }
    if (folder)
        RemoveDirectoryW(win(to).c_str());
    else
        DeleteFileW(win(to).c_str());
    // Making a symbolic link takes a privilege a player may not hold; its
    // target is then kept as text, which is what the backup must not lose.
    if (error != ERROR_PRIVILEGE_NOT_HELD) {
        SetLastError(error);
        fail("copy link", from, to);
    }
    const std::wstring target = printedTarget(data);
    const int n = WideCharToMultiByte(CP_UTF8, 0, target.data(), static_cast<int>(target.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string text(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, target.data(), static_cast<int>(target.size()), text.data(), n, nullptr,
                            nullptr);
    Handle out(CreateFileW(win(to).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (!out.valid() || !WriteFile(out.h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
        fail("copy link", from, to);
}

std::vector<ListedEntry> listFolder(const fs::path& folder)
{
    // The search pattern names a full path, so that a long one gets its long form.
    std::wstring pattern = folder.wstring();
    std::wstring full(pattern.size() + MAX_PATH, L'\0');
    const DWORD length = GetFullPathNameW(pattern.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length > 0 && length < full.size()) {
        full.resize(length);
        pattern = full;
    }
    pattern = longPathName(pattern + (pattern.ends_with(L'\\') ? L"*" : L"\\*"));

    std::vector<ListedEntry> entries;
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                           FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        // An empty folder still lists "." and ".."; only a drive's root may be truly empty.
        if (GetLastError() == ERROR_FILE_NOT_FOUND)
            return entries;
        fail("list", folder);
    }
    do {
        const std::wstring_view name(found.cFileName);
        if (name == L"." || name == L"..")
            continue;
        EntryKind kind = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::Folder : EntryKind::File;
        // For a reparse point the listing carries its tag: only name surrogates lead elsewhere.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(found.dwReserved0))
            kind = EntryKind::Link;
        entries.push_back({folder / std::wstring(name), kind});
    } while (FindNextFileW(search, &found));
    const DWORD error = GetLastError();
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES) {
        SetLastError(error);
        fail("list", folder);
    }
    return entries;
}

// The caller's share: quotas count.
std::uintmax_t freeSpace(const fs::path& p)
{
    fs::path at = p;
    while (targetKind(at) == EntryKind::None && at.has_relative_path())
        at = at.parent_path();
    if (targetKind(at) != EntryKind::Folder)
        at = at.parent_path();
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(win(at).c_str(), &available, nullptr, nullptr))
        fail("free space", at);
    return available.QuadPart;
}

namespace {

// What p names, opened through any link; INVALID_FILE_ATTRIBUTES and the
// last error where nothing can be reached.
DWORD targetAttributes(const fs::path& p, std::uint64_t* size = nullptr)
{
    const DWORD attributes = GetFileAttributesW(win(p).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && !size))
        return attributes;
    // GetFileAttributesW describes a link itself; a handle reaches its target.
    Handle target(openTarget(p, FILE_READ_ATTRIBUTES));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!target.valid() || !GetFileInformationByHandle(target.h, &info))
        return INVALID_FILE_ATTRIBUTES;
    if (size)
        *size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return info.dwFileAttributes;
}

} // namespace

EntryKind targetKind(const fs::path& p) noexcept
{
    const DWORD attributes = targetAttributes(p);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return EntryKind::None;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::Folder : EntryKind::File;
}

std::uintmax_t fileSize(const fs::path& p, std::error_code& ec) noexcept
{
    std::uint64_t size = 0;
    const DWORD attributes = targetAttributes(p, &size);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        ec = lastError();
        return static_cast<std::uintmax_t>(-1);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ec = std::make_error_code(std::errc::is_a_directory);
        return static_cast<std::uintmax_t>(-1);
    }
    ec.clear();
    return size;
}

// A listing shows no pipes or devices on Windows: a file is an ordinary file.
bool isPlainFile(const fs::path& p) noexcept { return entryKind(p) == EntryKind::File; }

std::error_code removeEntry(const fs::path& p) noexcept
{
    const DWORD attributes = GetFileAttributesW(win(p).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return {};
        return lastError();
    }
    // A link to a folder and a junction are folders to Win32 too.
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? deleteFolder(p) : deleteFile(p);
}

bool createFolder(const fs::path& p, std::error_code& ec) noexcept
{
    ec.clear();
    if (CreateDirectoryW(win(p).c_str(), nullptr))
        return true;
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS && targetKind(p) == EntryKind::Folder)
        return false;
    ec = error == ERROR_ALREADY_EXISTS ? std::make_error_code(std::errc::file_exists)
                                       : std::error_code(static_cast<int>(error), std::system_category());
    return false;
}

bool createFolders(const fs::path& p)
{
    if (targetKind(p) == EntryKind::Folder)
        return false;
    const fs::path parent = p.parent_path();
    if (!parent.empty() && parent != p && p.has_relative_path())
        createFolders(parent);
    std::error_code ec;
    const bool made = createFolder(p, ec);
    if (ec)
        throw fs::filesystem_error("create folders", p, ec);
    return made;
}

fs::path resolvedPath(const fs::path& p, std::error_code& ec)
{
    // mingw's canonical resolves no link (its symlink_status follows them).
    ec.clear();
    Handle target(openTarget(p, FILE_READ_ATTRIBUTES));
    if (!target.valid()) {
        ec = lastError();
        return {};
    }
    std::wstring result(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFinalPathNameByHandleW(target.h, result.data(), static_cast<DWORD>(result.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) {
            ec = lastError();
            return {};
        }
        const bool fits = n < result.size();
        result.resize(n); // n counts the terminator when the buffer is short
        if (fits)
            break;
    }
    // The long form is Win32's to need: the program names paths in their usual form.
    if (result.starts_with(L"\\\\?\\UNC\\"))
        return L"\\\\" + result.substr(8);
    if (result.starts_with(L"\\\\?\\"))
        return result.substr(4);
    return result;
}

bool copyFileWithAttribute(const fs::path& from, const fs::path& to)
{
    if (targetKind(to) == EntryKind::Folder)
        return false;
    copyFileContent(from, to);
    setReadOnly(to, isReadOnly(from));
    return true;
}

} // namespace tarnwick
