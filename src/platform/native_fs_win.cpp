#include "platform/native_fs.h"

#include <windows.h>

#include <vector>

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

constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What p points to, through any link; folders too.
HANDLE openTarget(const fs::path& p, DWORD access)
{
    return CreateFileW(p.c_str(), access, shareAll, nullptr, OPEN_EXISTING,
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

} // namespace

bool isReadOnly(const fs::path& p)
{
    const DWORD attributes = GetFileAttributesW(p.c_str());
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
    const DWORD attributes = GetFileAttributesW(p.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        fail("read-only attribute", p);
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        const DWORD wanted = withReadOnly(attributes, readOnly);
        if (wanted != attributes && !SetFileAttributesW(p.c_str(), wanted))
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
    Handle in(CreateFileW(from.c_str(), GENERIC_READ, shareAll, nullptr, OPEN_EXISTING,
                          FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!in.valid())
        fail("copy", from, to);
    // OPEN_ALWAYS and then emptying: CREATE_ALWAYS refuses an existing hidden or
    // system file. A new file gets no attributes of the source.
    Handle out(CreateFileW(to.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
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
        std::vector<char> buffer(1 << 20);
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(in.h, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
                fail("copy", from, to);
            if (got == 0)
                break;
            for (DWORD done = 0; done < got;) {
                DWORD written = 0;
                if (!WriteFile(out.h, buffer.data() + done, got - done, &written, nullptr))
                    fail("copy", from, to);
                done += written;
            }
        }
        const HANDLE h = out.h;
        out.h = INVALID_HANDLE_VALUE;
        if (!CloseHandle(h))
            fail("copy", from, to);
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
            DeleteFileW(to.c_str());
        throw;
    }
}

bool isLink(const fs::path& p) noexcept
{
    const DWORD attributes = GetFileAttributesW(p.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return false;
    // Only name surrogates (symbolic links, junctions and their kin) lead
    // elsewhere; a cloud placeholder or a deduplicated file is an ordinary entry.
    Handle self(CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES, shareAll, nullptr, OPEN_EXISTING,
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
    const DWORD attributes = GetFileAttributesW(p.c_str());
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
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? RemoveDirectoryW(p.c_str()) : DeleteFileW(p.c_str());
    };
    const DWORD attributes = GetFileAttributesW(p.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        fail("remove link", p);
    if (remove(attributes))
        return;
    // SetFileAttributesW on a reparse point changes the link itself.
    if ((attributes & FILE_ATTRIBUTE_READONLY) == 0
        || !SetFileAttributesW(p.c_str(), withReadOnly(attributes, false)) || !remove(attributes))
        fail("remove link", p);
}

// The caller's share: quotas count.
std::uintmax_t freeSpace(const fs::path& p)
{
    fs::path at = p;
    std::error_code ec;
    while (!fs::exists(at, ec) && at.has_relative_path())
        at = at.parent_path();
    if (!fs::is_directory(at, ec))
        at = at.parent_path();
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(at.c_str(), &available, nullptr, nullptr))
        throw fs::filesystem_error("free space", at,
                                   std::error_code(static_cast<int>(GetLastError()), std::system_category()));
    return available.QuadPart;
}

} // namespace tarnwick
