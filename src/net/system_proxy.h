#pragma once
// The proxy a player set for the whole system, as libcurl takes it. On Linux
// libcurl reads the usual environment itself; on Windows the proxy lives in
// the Internet settings that WinHTTP and the browsers share.

#include <string>

namespace tarnwick {

struct ProxySetting {
    std::string proxy;   // CURLOPT_PROXY; empty: connect directly
    std::string noProxy; // CURLOPT_NOPROXY; empty: no exceptions
};

// Windows' proxy list ("host:port", or "http=host:port;https=host:port")
// and bypass list ("<local>;*.example.com") as libcurl's settings for HTTPS.
ProxySetting proxyFromWindows(const std::string& proxyList, const std::string& bypassList);

#ifdef _WIN32
// The player's static proxy from WinHTTP's reading of the Internet settings,
// read once. Automatic configuration scripts are not followed.
const ProxySetting& systemProxy();
#endif

} // namespace tarnwick
