#pragma once
// net/: the program's network client, above the diagnostics (it logs every
// failure) and below the file operations and the application core. libgit2's
// transport (sync/git_http) stands on it.
//
// HTTPS for the whole program on libcurl: the update server through httpGet,
// and git (sync/git_http) through the same handle set-up, so both verify
// certificates against one CA setting and both give up on a silent server.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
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
// A download or git transfer fails when it averages less than this over the
// stall time-out: a server that trickles a byte now and then cannot hold it
// open for ever.
inline constexpr long minimumSpeed = 1024; // bytes per second
// A short answer (the update log, the manifest) must be whole this long after
// the connect time-out.
inline constexpr std::chrono::seconds smallAnswerGrace{10};

// Apply to transfers started afterwards. Safe to call from any thread.
void setNetworkTimeouts(std::chrono::seconds connect, std::chrono::seconds stall);
void setTransferBounds(long bytesPerSecond, std::chrono::seconds smallGrace);

// The CA file that verifies every server's certificate (PEM); empty: the
// system's trusted certificates (on Windows its certificate store). Set once
// at start from the settings; applies to transfers started afterwards. Safe
// to call from any thread.
void setCaFile(const std::string& path);
std::string currentCaFile();

// The earliest moment the PC's clock can truly show: the day the program was
// built. A clock set before it (a flat battery, say) makes every certificate
// look expired or not yet valid, and the log names the clock instead.
// Tests move it to stand for a clock set back; returns the floor before.
// Safe to call from any thread.
std::chrono::system_clock::time_point setClockFloor(std::chrono::system_clock::time_point floor);

// The address as the log and messages show it: without user name or password.
std::string shownUrl(const std::string& url);

// The bounds in force now.
std::chrono::seconds currentStallTimeout();
long currentMinimumSpeed();

struct HttpResponse {
    bool ok = false;   // the transfer completed, whatever the HTTP status
    long status = 0;   // HTTP status code when ok
    std::string body;  // bytes as received (not checked for UTF-8)
    std::string error; // why the transfer failed when !ok
    bool cut = false;        // ok, but the body stops at the limit (GetOptions::cutAtLimit)
    bool sinkFailed = false; // the sink refused a piece (a failed write, say)
};

// How long a request may take.
enum class Pace {
    Short, // a short answer: whole within the connect time-out and smallAnswerGrace
    Bulk,  // a download: fails below the minimum speed over the stall time-out
};

struct GetOptions {
    Pace pace = Pace::Bulk;
    // The most bytes the decoded body may hold (after gzip and the like).
    std::uint64_t limit = 16 * 1024 * 1024;
    // Beyond the limit: keep the first `limit` bytes and end well, instead of failing.
    bool cutAtLimit = false;
    // Redirects only to the same scheme, host and port as `url`; any other fails.
    bool sameOrigin = false;
    // The address must be https; an http one fails before anything is sent.
    bool httpsOnly = false;
    // Takes the body piece by piece instead of HttpResponse::body, so that a
    // large one need not be held in memory. Returning false fails the transfer.
    std::function<bool(const char* data, std::size_t size)> sink;
    // Hears the bytes received and the body's announced size (0 while
    // unknown) as they come, on the transfer's thread.
    std::function<void(std::uint64_t received, std::uint64_t total)> progress;
};

// GET `url`: the body whatever the HTTP status. The certificate is always
// verified (the CA file when set, else the system's); redirects are
// followed to https only. ok=false on any transport failure: no connection,
// certificate refused, connect time-out, the pace's time bound, a body cut
// short, one beyond the limit, or a refused redirect.
HttpResponse httpGet(const std::string& url, const GetOptions& options);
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
// file in force now, the current time-outs, no signals (threads), http and
// https only, redirects followed to https only and at most a few (callers
// that must not follow switch it off), and `errorBuffer` (CURL_ERROR_SIZE bytes) for curl's own message.
// Null when curl cannot make a handle.
Easy newEasy(const std::string& url, char* errorBuffer);

// Whether `code` means the server's certificate was not accepted.
bool isCertificateError(CURLcode code);

// Why the server's certificate was refused, in words a player can act on
// (a wrong system clock named as such), from the handle of the failed transfer.
std::string certificateCause(CURL* handle);

// curl's message for a failed transfer: the error buffer when it says
// something, else the generic text for `code`.
std::string describe(CURLcode code, const char* errorBuffer);

} // namespace curl

} // namespace tarnwick
