/*
 * Turns the current user's Windows proxy settings into the two strings libcurl takes. On Windows,
 * systemProxy fetches the settings once through readSystemProxy, which converts them to UTF-8 and
 * hands them to proxyFromWindows. That parser is plain string work outside the Windows-only part,
 * so it builds on every platform. An empty result means a direct connection.
 */
#include "net/system_proxy.h"

#include <string_view>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <winhttp.h>
#endif

namespace tarnwick {

namespace {

// The pieces are views into `text`, so the caller's string must outlive them.
std::vector<std::string_view> split(std::string_view text)
{
    std::vector<std::string_view> parts;
    while (!text.empty()) {
        const auto cut = text.find_first_of("; \t");
        const std::string_view part = text.substr(0, cut);
        if (!part.empty())
            parts.push_back(part);
        // Must come before the next step: npos + 1 wraps to 0, nothing would be removed and the
        // loop would never end.
        if (cut == std::string_view::npos)
            break;
        text.remove_prefix(cut + 1);
    }
    return parts;
}

} // namespace

ProxySetting proxyFromWindows(const std::string& proxyList, const std::string& bypassList)
{
    ProxySetting setting;
    // One proxy for every scheme, or one per scheme: the https one, else the http one.
    std::string_view plain, http;
    for (const std::string_view entry : split(proxyList)) {
        const auto equals = entry.find('=');
        if (equals == std::string_view::npos)
            plain = entry;
        else if (entry.substr(0, equals) == "https")
            setting.proxy = entry.substr(equals + 1);
        else if (entry.substr(0, equals) == "http")
            http = entry.substr(equals + 1);
    }
    // For "http=a:80;https=b:81" the proxy is already "b:81" here; for "http=a:80" alone it
    // becomes "a:80".
    if (setting.proxy.empty())
        setting.proxy = !plain.empty() ? plain : http;
    if (setting.proxy.empty())
        return setting;

    for (const std::string_view entry : split(bypassList)) {
        std::string host;
        if (entry == "<local>")
            host = "localhost,127.0.0.1,::1"; // names without a dot have no counterpart in libcurl
        else if (entry.substr(0, 2) == "*.")
            host = entry.substr(1); // ".example.com": the domain and every name below it
        else if (entry.find('*') == std::string_view::npos)
            host = entry;
        // A pattern with a star elsewhere, such as "10.*", matched no branch and is dropped.
        if (host.empty())
            continue;
        if (!setting.noProxy.empty())
            setting.noProxy += ',';
        setting.noProxy += host;
    }
    return setting;
}

#ifdef _WIN32

namespace {

std::string utf8(const wchar_t* text)
{
    if (text == nullptr || *text == L'\0')
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // The size counts the terminating null, so 1 is an empty text and 0 a failed conversion.
    if (size <= 1)
        return {};
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.pop_back();
    return out;
}

ProxySetting readSystemProxy()
{
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config))
        return {};
    const ProxySetting setting = proxyFromWindows(utf8(config.lpszProxy), utf8(config.lpszProxyBypass));
    // The caller owns these strings; they are freed only after utf8 has copied them.
    for (LPWSTR text : {config.lpszAutoConfigUrl, config.lpszProxy, config.lpszProxyBypass})
        if (text != nullptr)
            GlobalFree(text);
    return setting;
}

} // namespace

const ProxySetting& systemProxy()
{
    // A failed read is kept too, as an empty setting.
    static const ProxySetting setting = readSystemProxy();
    return setting;
}

#endif

} // namespace tarnwick
