/*
 * Runs HTTP GETs through libcurl and turns each outcome into a response that holds an answer or an
 * error text, logged on the way. httpGet gets its handle from curl::newEasy, which applies the
 * shared time-outs, CA file and certificate checks; curl then passes body blocks to receive, which
 * fills the response or the caller's sink and enforces the size limit. The shared settings are
 * atomics or guarded by a mutex, so another thread may change them at any time.
 */
#include "net/http_client.h"

#include "diag/log.h"
#include "net/system_proxy.h"

#include <openssl/x509_vfy.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <new>
#include <optional>
#include <random>

namespace tarnwick {

namespace {

// Read when a transfer is set up: a change leaves a running one with what it was given.
std::atomic<long> connectSeconds{connectTimeout.count()};
std::atomic<long> stallSeconds{stallTimeout.count()};
std::atomic<long> minimumBytesPerSecond{minimumSpeed};
std::atomic<long> graceSeconds{smallAnswerGrace.count()};

std::mutex caFileMutex;
std::string caFilePath; // guarded by caFileMutex

// The build's day, "YYYY-MM-DD", set by the build.
std::chrono::system_clock::time_point buildDay()
{
    const std::string day = TARNWICK_BUILD_DAY;
    const int y = std::stoi(day.substr(0, 4));
    const unsigned m = static_cast<unsigned>(std::stoi(day.substr(5, 2)));
    const unsigned d = static_cast<unsigned>(std::stoi(day.substr(8, 2)));
    return std::chrono::sys_days(std::chrono::year(y) / std::chrono::month(m) / std::chrono::day(d));
}

// certificateCause takes a clock behind this for wrong. A raw tick count, so that setClockFloor
// can swap it in one atomic step.
std::atomic<std::chrono::system_clock::rep> clockFloorTicks{buildDay().time_since_epoch().count()};

std::string dayOf(std::chrono::system_clock::time_point t)
{
    const std::chrono::year_month_day ymd(std::chrono::floor<std::chrono::days>(t));
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return text;
}

constexpr long maxRedirects = 5;

// A failure is remembered too: newEasy then gives an empty handle for the rest of the run. The
// choice of SSL backend has to come before curl_global_init, which fixes it.
bool curlReady()
{
    // Once per process; the global state lives until exit.
    static const bool ready = [] {
#ifdef _WIN32
        // The Windows libcurl carries Schannel beside OpenSSL; OpenSSL is
        // the one whose checks are tested, whatever CURL_SSL_BACKEND says.
        if (curl_global_sslset(CURLSSLBACKEND_OPENSSL, nullptr, nullptr) != CURLSSLSET_OK)
            return false;
#endif
        return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    }();
    return ready;
}

// Where the body of one request goes, and what stops it.
struct Receiver {
    const GetOptions& options;
    HttpResponse& response;
    CURL* handle = nullptr;
    bool manualRedirects = false; // a redirect's own body is not the answer
    std::uint64_t received = 0;
    // curl reports a refused block only as a write error; this tells httpGet that the limit was
    // the reason.
    bool overLimit = false;
};

// curl's write callback. Returning n lets the transfer go on; 0 for a block makes curl stop with
// CURLE_WRITE_ERROR, which httpGet explains from the flags set here.
size_t receive(char* data, size_t size, size_t count, void* target)
{
    auto& r = *static_cast<Receiver*>(target);
    const size_t n = size * count;
    if (r.manualRedirects) {
        // A redirect's body is swallowed before it can count towards the limit or reach the sink,
        // which could not give it back.
        long status = 0;
        curl_easy_getinfo(r.handle, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 300 && status < 400)
            return n;
    }
    size_t take = n;
    if (r.received + n > r.options.limit) {
        if (!r.options.cutAtLimit) {
            r.overLimit = true;
            return 0; // curl ends the transfer with a write error
        }
        // With a limit of 100, 90 bytes received and a block of 25, the first 10 are taken and the
        // answer is marked cut. A body of exactly 100 is not cut.
        take = static_cast<size_t>(r.options.limit - r.received);
        r.response.cut = true;
    }
    try {
        if (r.options.sink) {
            if (take > 0 && !r.options.sink(data, take)) {
                r.response.sinkFailed = true;
                return 0;
            }
        } else {
            r.response.body.append(data, take);
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }
    r.received += take;
    // After a cut the 0 ends the transfer early, though the bytes were kept; httpGet counts that
    // write error as success.
    return r.response.cut ? 0 : n;
}

// "scheme://host:port" of an address, the port filled in; nullopt when it is no address.
std::optional<std::string> originOf(const std::string& url)
{
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    std::string parts[3];
    const CURLUPart which[3] = {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT};
    for (int i = 0; i < 3; ++i) {
        char* text = nullptr;
        // The default is asked for the port alone, so an https address without one yields 443 and
        // equals the same address with it spelled out.
        if (curl_url_get(u.get(), which[i], &text, i == 2 ? CURLU_DEFAULT_PORT : 0) != CURLUE_OK)
            return std::nullopt;
        parts[i] = text;
        curl_free(text);
        for (char& c : parts[i])
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return parts[0] + "://" + parts[1] + ":" + parts[2];
}

bool isHttps(const std::string& url)
{
    const auto origin = originOf(url);
    return origin && origin->starts_with("https://");
}

} // namespace

void setNetworkTimeouts(std::chrono::seconds connect, std::chrono::seconds stall)
{
    connectSeconds = static_cast<long>(connect.count());
    stallSeconds = static_cast<long>(stall.count());
}

// The speed is for requests that are not Pace::Short. Short ones get a total time: connecting 10 s
// and grace 20 s make 30 s.
void setTransferBounds(long bytesPerSecond, std::chrono::seconds smallGrace)
{
    minimumBytesPerSecond = bytesPerSecond;
    graceSeconds = static_cast<long>(smallGrace.count());
}

void setCaFile(const std::string& path)
{
    std::lock_guard lock(caFileMutex);
    caFilePath = path;
}

std::string currentCaFile()
{
    std::lock_guard lock(caFileMutex);
    return caFilePath;
}

// Returns the floor that was in force, so that a caller can put it back.
std::chrono::system_clock::time_point setClockFloor(std::chrono::system_clock::time_point floor)
{
    return std::chrono::system_clock::time_point(
        std::chrono::system_clock::duration(clockFloorTicks.exchange(floor.time_since_epoch().count())));
}

std::string shownUrl(const std::string& url)
{
    const auto scheme = url.find("://");
    if (scheme == std::string::npos)
        return url;
    const auto hostStart = scheme + 3;
    const auto pathStart = url.find_first_of("/?#", hostStart);
    const auto authorityEnd = pathStart == std::string::npos ? url.size() : pathStart;
    // The last '@' before the path counts, so a password holding one goes completely: after the
    // scheme, user:a@b@host/x becomes host/x. In host/x@y it lies past the search and stays.
    const auto at = url.rfind('@', authorityEnd);
    if (at == std::string::npos || at < hostStart)
        return url;
    return url.substr(0, hostStart) + url.substr(at + 1);
}

std::chrono::seconds currentStallTimeout() { return std::chrono::seconds(stallSeconds.load()); }
long currentMinimumSpeed() { return minimumBytesPerSecond.load(); }

namespace curl {

// Returns an empty handle on failure. `errorBuffer` needs CURL_ERROR_SIZE bytes and must outlive
// the handle, as curl writes into it during the transfer. The first address may be http, a
// redirect leads only to https. The limit of 1 byte per second catches a stalled transfer.
Easy newEasy(const std::string& url, char* errorBuffer)
{
    if (!curlReady())
        return {};
    Easy easy(curl_easy_init());
    if (!easy)
        return easy;
    CURL* h = easy.get();
    errorBuffer[0] = '\0';
    const std::string caFile = currentCaFile();

    // Every option matters (a missing one could mean no verification or no
    // time-out), so a libcurl that refuses any of them gets no handle.
    bool ok = curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer) == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_MAXREDIRS, maxRedirects) == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, connectSeconds.load()) == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, stallSeconds.load()) == CURLE_OK;
    if (ok && !caFile.empty()) {
        // CAINFO alone keeps the distribution's default CA folder trusted too.
        ok = curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str()) == CURLE_OK
            && curl_easy_setopt(h, CURLOPT_CAPATH, nullptr) == CURLE_OK;
    }
#ifdef _WIN32
    if (ok && caFile.empty()) {
        // A Windows libcurl on OpenSSL has no CA bundle of its own: use the system store.
        ok = curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA))
            == CURLE_OK;
    }
    // The player's proxy, as the browsers and WinHTTP use it.
    if (const ProxySetting& proxy = systemProxy(); ok && !proxy.proxy.empty()) {
        ok = curl_easy_setopt(h, CURLOPT_PROXY, proxy.proxy.c_str()) == CURLE_OK
            && (proxy.noProxy.empty() || curl_easy_setopt(h, CURLOPT_NOPROXY, proxy.noProxy.c_str()) == CURLE_OK);
    }
#endif
    if (!ok)
        easy.reset();
    return easy;
}

bool isCertificateError(CURLcode code)
{
    return code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE
        || code == CURLE_SSL_ISSUER_ERROR;
}

// Call it after the transfer and before the handle is freed: the verify result, an OpenSSL X509
// code, is read from it.
std::string certificateCause(CURL* handle)
{
    long verify = 0;
    if (curl_easy_getinfo(handle, CURLINFO_SSL_VERIFYRESULT, &verify) != CURLE_OK)
        verify = 0;
    const auto now = std::chrono::system_clock::now();
    const std::chrono::system_clock::time_point floor{std::chrono::system_clock::duration(clockFloorTicks.load())};
    // The clock is blamed only for a certificate refused over its dates: with an untrusted issuer,
    // even a clock behind the floor gets the issuer's message.
    const bool dated = verify == X509_V_ERR_CERT_NOT_YET_VALID || verify == X509_V_ERR_CERT_HAS_EXPIRED;
    if (dated && now < floor) {
        return "the PC's clock is wrong: it shows " + dayOf(now) + ", before this program was even built ("
            + dayOf(floor) + "), so every certificate looks out of date. Set the right date and time in Windows "
              "and try again (系统时间不正确，请校正电脑的日期和时间)";
    }
    if (verify == X509_V_ERR_CERT_NOT_YET_VALID)
        return "the server's certificate is not valid yet by the PC's clock (" + dayOf(now)
            + "): check the date and time, or switch the mirror";
    if (verify == X509_V_ERR_CERT_HAS_EXPIRED)
        return "the server's certificate has expired by the PC's clock (" + dayOf(now)
            + "): check the date and time, or switch the mirror";
    if (verify != 0)
        return "the server's certificate is not trusted (" + std::string(X509_verify_cert_error_string(verify))
            + "): a network that intercepts HTTPS, or a wrong server; switch the mirror";
    return "the server's certificate is not trusted";
}

std::string describe(CURLcode code, const char* errorBuffer)
{
    std::string text = errorBuffer && errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

} // namespace curl

namespace {

// Bridges curl's C callback to the std::function in GetOptions. The total is 0 while curl does not
// know the size.
int onTransfer(void* progress, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t)
{
    using Progress = decltype(GetOptions::progress);
    (*static_cast<const Progress*>(progress))(static_cast<std::uint64_t>(received),
                                              static_cast<std::uint64_t>(total));
    return 0;
}

} // namespace

HttpResponse httpGet(const std::string& url) { return httpGet(url, GetOptions{}); }

// Each pass of the loop is one transfer with a fresh handle and response. Without sameOrigin one
// pass is enough, as curl follows redirects itself; with it, each accepted redirect starts
// another, checked here first.
HttpResponse httpGet(const std::string& url, const GetOptions& options)
{
    HttpResponse response;
    if (options.httpsOnly && !isHttps(url)) {
        response.error = "not an https address: " + shownUrl(url);
        logLine("GET refused: " + response.error);
        return response;
    }
    const auto home = originOf(url);
    const auto started = std::chrono::steady_clock::now();
    logLine("GET " + shownUrl(url));
    const auto whole = std::chrono::seconds(connectSeconds.load() + graceSeconds.load());

    std::string current = url;
    for (long hop = 0;; ++hop) {
        response = HttpResponse{};
        // Declared before the handle, and so destroyed after it: the handle keeps a pointer to
        // this buffer.
        char errorBuffer[CURL_ERROR_SIZE];
        const curl::Easy easy = curl::newEasy(current, errorBuffer);
        if (!easy) {
            response.error = "cannot set up an HTTPS transfer";
            logLine("GET " + shownUrl(current) + " failed: " + response.error);
            return response;
        }
        CURL* h = easy.get();
        Receiver receiver{options, response, h, options.sameOrigin};
        bool ok = curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, receive) == CURLE_OK
            && curl_easy_setopt(h, CURLOPT_WRITEDATA, &receiver) == CURLE_OK
            && curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "") == CURLE_OK;
        if (ok && options.sameOrigin)
            ok = curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
        if (ok && options.pace == Pace::Short) {
            // The whole request, redirects included, within one bound.
            const auto left = whole - (std::chrono::steady_clock::now() - started);
            // To curl 0 means no time limit, so a used-up bound becomes 1 ms. Of 30 s, a first hop
            // of 12.5 s leaves 17500 ms; after 31 s, -1000 becomes 1.
            const long ms = static_cast<long>(
                std::max<long long>(1, std::chrono::duration_cast<std::chrono::milliseconds>(left).count()));
            ok = curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, ms) == CURLE_OK;
        } else if (ok) {
            // No total time here: a long download may go on while it keeps this speed, and fails
            // once it stays below it for newEasy's stall time.
            ok = curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, minimumBytesPerSecond.load()) == CURLE_OK;
        }
        if (ok && options.progress)
            ok = curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onTransfer) == CURLE_OK
                && curl_easy_setopt(h, CURLOPT_XFERINFODATA, &options.progress) == CURLE_OK
                && curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
        if (!ok) {
            response.error = "cannot set up an HTTPS transfer";
            logLine("GET " + shownUrl(current) + " failed: " + response.error);
            return response;
        }

        const CURLcode code = curl_easy_perform(h);
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
        // A write error with `cut` set is receive's own stop at the limit, and the shortened body
        // is the answer.
        if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && response.cut)) {
            // A partial body must not pass for an answer. What a sink has already taken stays with
            // the sink.
            response.body.clear();
            response.cut = false;
            if (receiver.overLimit)
                response.error = "the answer is larger than " + std::to_string(options.limit) + " bytes";
            else if (response.sinkFailed)
                response.error = "the body could not be stored";
            else if (curl::isCertificateError(code))
                response.error = "certificate not accepted: " + curl::describe(code, errorBuffer);
            else
                response.error = curl::describe(code, errorBuffer);
            logLine("GET " + shownUrl(current) + " failed after " + elapsedSince(started) + ", "
                    + std::to_string(receiver.received) + " bytes: " + response.error + " (curl error "
                    + std::to_string(code) + (response.status ? ", HTTP " + std::to_string(response.status) : "")
                    + ")" + (curl::isCertificateError(code) ? "; " + curl::certificateCause(h) : ""));
            // Cleared only after the log line, which still names the HTTP status the broken
            // transfer had reached.
            response.status = 0;
            return response;
        }
        char* location = nullptr;
        if (options.sameOrigin && response.status >= 300 && response.status < 400
            && curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
            // Copied because the text belongs to the handle, which is freed at the end of this
            // pass.
            const std::string next = location;
            // Scheme, host and port must all match those of the first address: from https to http
            // on one host is refused.
            if (!home || originOf(next) != home) {
                response = HttpResponse{};
                response.error = "redirect to another server refused: " + shownUrl(next);
                logLine("GET " + shownUrl(current) + " failed: " + response.error);
                return response;
            }
            // At hop 4 the fifth redirect is still followed; at hop 5, 6 > 5 refuses the sixth.
            if (hop + 1 > maxRedirects) {
                response = HttpResponse{};
                response.error = "too many redirects";
                logLine("GET " + shownUrl(current) + " failed: " + response.error);
                return response;
            }
            current = next;
            continue;
        }
        // Says that an answer arrived, whatever its status: a 404 gets here too, for the caller to
        // judge.
        response.ok = true;
        logLine("GET " + shownUrl(current) + ": HTTP " + std::to_string(response.status) + ", "
                + std::to_string(receiver.received) + " bytes" + (response.cut ? " (cut at the limit)" : "") + ", "
                + elapsedSince(started));
        return response;
    }
}

std::string requestNonce(std::int64_t unixSeconds, int random)
{
    // The remainder keeps its sign: -7 stays -7, then becomes 99993. Padding keeps five digits, so
    // second 1000 with 42 gives 100000042.
    random %= 100000;
    if (random < 0)
        random += 100000;
    char digits[8];
    std::snprintf(digits, sizeof digits, "%05d", random);
    return std::to_string(unixSeconds) + digits;
}

std::string requestNonce()
{
    // One generator per thread needs no lock. Two nonces of the same second differ by the random
    // part alone, and can coincide.
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, 99999);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return requestNonce(static_cast<std::int64_t>(now.count()), pick(generator));
}

} // namespace tarnwick
