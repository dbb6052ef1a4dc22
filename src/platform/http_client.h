#pragma once
// HTTPS for the whole program on libcurl: the update server through httpGet,
// and git (sync/git_http) through the same handle set-up, so both verify
// certificates against one CA setting and both give up on a silent server.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <curl/curl.h>

namespace tarnwick {

// Default time-outs. A mirror or update server that accepts a connection and
// then says nothing must not hang an update forever: the connect time-out
// covers TCP and the TLS handshake, the stall time-out any stretch without a
// byte once connected. Tests shorten them with setNetworkTimeouts.
inline constexpr std::chrono::seconds connectTimeout{15};
inline constexpr std::chrono::seconds stallTimeout{60};

// Applies to transfers started afterwards. Safe to call from any thread.
void setNetworkTimeouts(std::chrono::seconds connect, std::chrono::seconds stall);

struct HttpResponse {
    bool ok = false;   // the transfer completed, whatever the HTTP status
    long status = 0;   // HTTP status code when ok
    std::string body;  // bytes as received (not checked for UTF-8)
    std::string error; // why the transfer failed when !ok
};

// GET `url`: the body whatever the HTTP status. The certificate is always
// verified (settings().caFile when set, else the system's); redirects are
// followed to https only. ok=false on any transport failure: no connection,
// certificate refused, connect time-out, no byte for the stall time-out, or a
// body cut short.
HttpResponse httpGet(const std::string& url);

// The request nonce: the whole Unix time in seconds in decimal, then a random
// number 0..99999 as exactly five digits with leading zeros.
std::string requestNonce();
std::string requestNonce(std::int64_t unixSeconds, int random);

namespace curl {

struct EasyDeleter {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// A handle for `url` with what every request of the program shares:
// curl_global_init done once, certificate verification against the CA
// setting read now, the current time-outs, no signals (threads), http and
// https only, redirects followed to https only and at most a few (callers
// that must not follow switch it off), and `errorBuffer` (CURL_ERROR_SIZE bytes) for curl's own message.
// Null when curl cannot make a handle.
Easy newEasy(const std::string& url, char* errorBuffer);

// Whether `code` means the server's certificate was not accepted.
bool isCertificateError(CURLcode code);

// curl's message for a failed transfer: the error buffer when it says
// something, else the generic text for `code`.
std::string describe(CURLcode code, const char* errorBuffer);

} // namespace curl

} // namespace tarnwick
