#include "platform/native_fs.h"

#include <vector>

namespace tarnwick {

namespace {

// CreateDirectoryW's limit, the lowest of Win32's: MAX_PATH (260) less 12,
// the room an 8.3 name needs.
constexpr std::size_t shortestRefused = 248;

bool separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The text up to the next separator from `at`, which then stands past it.
std::wstring_view nextSegment(std::wstring_view path, std::size_t& at)
{
    const std::size_t start = at;
    while (at < path.size() && !separator(path[at]))
        ++at;
    const std::wstring_view segment = path.substr(start, at - start);
    if (at < path.size())
        ++at;
    return segment;
}

} // namespace

std::wstring longPathName(std::wstring_view path)
{
    if (path.size() < shortestRefused)
        return std::wstring(path);
    std::wstring root;
    std::size_t at = 0;
    const bool drive = path.size() >= 3 && ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'))
                       && path[1] == L':' && separator(path[2]);
    if (drive) {
        root = std::wstring(L"\\\\?\\") + path[0] + L":";
        at = 3;
    } else if (separator(path[0]) && separator(path[1])) {
        // \\?\ and \\.\ are long and device names already.
        if (path.size() > 3 && (path[2] == L'?' || path[2] == L'.') && separator(path[3]))
            return std::wstring(path);
        at = 2;
        const std::wstring_view server = nextSegment(path, at);
        const std::wstring_view share = nextSegment(path, at);
        if (server.empty() || share.empty())
            return std::wstring(path);
        root = L"\\\\?\\UNC\\" + std::wstring(server) + L"\\" + std::wstring(share);
    } else {
        return std::wstring(path); // relative, or rooted on the current drive
    }

    std::vector<std::wstring_view> segments;
    while (at < path.size()) {
        const std::wstring_view segment = nextSegment(path, at);
        if (segment.empty() || segment == L".")
            continue;
        if (segment == L"..") {
            // Above the root is the root, as Win32 has it.
            if (!segments.empty())
                segments.pop_back();
            continue;
        }
        segments.push_back(segment);
    }
    std::wstring result = root;
    for (const std::wstring_view segment : segments)
        result.append(L"\\").append(segment);
    if (segments.empty())
        result += L"\\";
    // Resolved, it may fit after all: then Win32 takes it as it stands.
    const std::size_t prefix = drive ? 4 : 8; // \\?\ or \\?\UNC\ in place of \\ .
    if (result.size() - prefix + (drive ? 0 : 2) < shortestRefused)
        return std::wstring(path);
    return result;
}

} // namespace tarnwick
