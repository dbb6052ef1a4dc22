#include "platform/http_client.h"

#include "app/settings.h"
#include "platform/system_proxy.h"

#include <atomic>
#include <cstdio>
#include <new>
#include <random>

namespace tarnwick {

namespace {

std::atomic<long> connectSeconds{connectTimeout.count()};
std::atomic<long> stallSeconds{stallTimeout.count()};

constexpr long maxRedirects = 5;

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

size_t appendBody(char* data, size_t size, size_t count, void* target)
{
    try {
        static_cast<std::string*>(target)->append(data, size * count);
        return size * count;
    } catch (const std::bad_alloc&) {
        return 0; // curl ends the transfer with a write error
    }
}

} // namespace

void setNetworkTimeouts(std::chrono::seconds connect, std::chrono::seconds stall)
{
    connectSeconds = static_cast<long>(connect.count());
    stallSeconds = static_cast<long>(stall.count());
}

namespace curl {

Easy newEasy(const std::string& url, char* errorBuffer)
{
    if (!curlReady())
        return {};
    Easy easy(curl_easy_init());
    if (!easy)
        return easy;
    CURL* h = easy.get();
    errorBuffer[0] = '\0';
    // Read when the transfer starts, so a changed setting applies to the next request.
    const std::string caFile = settings().caFile;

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

std::string describe(CURLcode code, const char* errorBuffer)
{
    std::string text = errorBuffer && errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

} // namespace curl

HttpResponse httpGet(const std::string& url)
{
    HttpResponse response;
    char errorBuffer[CURL_ERROR_SIZE];
    const curl::Easy easy = curl::newEasy(url, errorBuffer);
    if (!easy) {
        response.error = "cannot set up an HTTPS transfer";
        return response;
    }
    CURL* h = easy.get();
    if (curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBody) != CURLE_OK
        || curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body) != CURLE_OK
        || curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "") != CURLE_OK) {
        response.error = "cannot set up an HTTPS transfer";
        return response;
    }
    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        response.body.clear();
        response.error = curl::describe(code, errorBuffer);
        if (curl::isCertificateError(code))
            response.error = "certificate not accepted: " + response.error;
        return response;
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    response.ok = true;
    return response;
}

std::string requestNonce(std::int64_t unixSeconds, int random)
{
    random %= 100000;
    if (random < 0)
        random += 100000;
    char digits[8];
    std::snprintf(digits, sizeof digits, "%05d", random);
    return std::to_string(unixSeconds) + digits;
}

std::string requestNonce()
{
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, 99999);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return requestNonce(static_cast<std::int64_t>(now.count()), pick(generator));
}

} // namespace tarnwick
