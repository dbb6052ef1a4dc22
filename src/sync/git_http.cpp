#include "sync/git_http.h"

#include "app/settings.h"
#include "diag/log.h"
#include "net/http_client.h"
#include "sync/git_handles.h"
#include "sync/sideband.h"

#include <git2.h>
#include <git2/sys/transport.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cctype>
#include <cstring>
#include <optional>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

namespace tarnwick {

namespace {

// Smart-HTTP servers (GitHub among them) expect a git-like agent.
constexpr const char* userAgent = "git/2.0 (tarnwick)";

// Received bytes libgit2 has not read yet, at most (plus one curl write);
// beyond it the transfer pauses until libgit2 catches up.
constexpr size_t bufferLimit = 256 * 1024;

struct Service {
    const char* suffix;      // appended to the repository address
    const char* contentType; // the only response type a smart server sends
    bool post;
};

const Service advertisement{"/info/refs?service=git-upload-pack",
                            "application/x-git-upload-pack-advertisement", false};
const Service uploadPack{"/git-upload-pack", "application/x-git-upload-pack-result", true};

struct SlistDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

int gitFail(int errorClass, const std::string& message)
{
    git_error_set_str(errorClass, message.c_str());
    return -1;
}

// "Application/X-Foo; charset=x" -> "application/x-foo"
std::string mediaType(const char* contentType)
{
    std::string type = contentType ? contentType : "";
    type = type.substr(0, type.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t'))
        type.pop_back();
    std::transform(type.begin(), type.end(), type.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return type;
}

bool endsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class Subtransport;

// One HTTP request of the smart protocol. The response is handed to libgit2
// as it arrives, through a buffer of bounded size: never the whole pack.
class Stream {
public:
    Stream(Subtransport& owner, const Service& service, std::string repository, std::string url);
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    git_smart_subtransport_stream* git() { return &c_.parent; }
    static Stream& of(git_smart_subtransport_stream* s) { return *reinterpret_cast<Wrapper*>(s)->self; }

    int read(char* out, size_t size, size_t* got);
    int write(const char* data, size_t length);

private:
    // Standard layout, so libgit2's pointer converts back to ours.
    struct Wrapper {
        git_smart_subtransport_stream parent;
        Stream* self;
    };

    // Where the request is. The response's status and type are checked with
    // the first byte of its body, or at its end when it has none.
    enum class Phase {
        Writing,   // libgit2 writes the request; sent on the first read
        Failed,    // the transfer could not be set up
        Awaiting,  // sent, no byte of the body yet
        Receiving, // the response is checked; the body arrives
        Paused,    // the buffer is full: curl holds the next piece until libgit2 reads
        EndedBare, // the transfer ended before any byte of a body: unchecked yet
        Ended,     // the transfer ended
    };
    bool transferring() const { return phase_ == Phase::Awaiting || phase_ == Phase::Receiving; }

    int start();
    int failed(int errorClass, const std::string& why);
    int pump(bool wait);
    int finish();
    bool checkResponse();
    static size_t onData(char* data, size_t size, size_t count, void* self);

    Wrapper c_{};
    Subtransport& owner_;
    const Service& service_;
    std::string repository_; // as libgit2 named it, to remember a redirect by
    std::string url_;
    std::string request_; // what libgit2 wrote; sent on the first read
    std::shared_ptr<void> multi_;
    Slist headers_;
    curl::Easy easy_;
    Phase phase_ = Phase::Writing;
    CURLcode result_ = CURLE_OK;
    std::uint64_t received_ = 0;
    // The body on its way to libgit2; made when the request is sent, since
    // only a request for side-band-64k allows packets of full size.
    std::optional<SidebandMerger> body_;
    int failureClass_ = GIT_ERROR_NET;
    std::string failure_;
    char errorBuffer_[CURL_ERROR_SIZE] = {};
    // The pace check: pack data (or, without side-band, any data) counted
    // over windows of the stall time-out. Progress messages do not count, so
    // a server that keeps saying "counting objects" without sending any
    // cannot hold the transfer open.
    std::chrono::steady_clock::time_point started_;
    bool logged_ = false; // the end is logged once, however often libgit2 reads past it
    std::chrono::steady_clock::time_point windowStart_;
    std::uint64_t windowBytes_ = 0;
    std::chrono::seconds window_{stallTimeout};
    long minimumSpeed_ = minimumSpeed;
    std::uint64_t limit_ = 0;
};

class Subtransport {
public:
    Subtransport()
    {
        c_.parent.action = action;
        c_.parent.close = close;
        c_.parent.free = free;
        c_.self = this;
    }
    Subtransport(const Subtransport&) = delete;
    Subtransport& operator=(const Subtransport&) = delete;

    git_smart_subtransport* git() { return &c_.parent; }

    // One multi handle per remote connection, so the advertisement and the
    // pack requests reuse one TLS connection. Streams hold a share, which
    // keeps it alive until the last of them is gone.
    std::shared_ptr<void> multi()
    {
        if (!multi_) {
            CURLM* m = curl_multi_init();
            if (m)
                multi_.reset(m, [](void* p) { curl_multi_cleanup(p); });
        }
        return multi_;
    }

    // Counts `n` more bytes of this clone or fetch; the total so far.
    std::uint64_t count(std::uint64_t n) { return received_ += n; }

    // A redirected advertisement moves the following requests of the same
    // repository too, as git does.
    void redirected(const std::string& from, const std::string& to) { redirectFrom_ = from, redirectTo_ = to; }

private:
    struct Wrapper {
        git_smart_subtransport parent;
        Subtransport* self;
    };
    static Subtransport& of(git_smart_subtransport* s) { return *reinterpret_cast<Wrapper*>(s)->self; }

    static int action(git_smart_subtransport_stream** out, git_smart_subtransport* transport,
                      const char* url, git_smart_service_t action);
    static int close(git_smart_subtransport* transport);
    static void free(git_smart_subtransport* transport);

    Wrapper c_{};
    std::shared_ptr<void> multi_;
    std::uint64_t received_ = 0;
    std::string redirectFrom_;
    std::string redirectTo_;
};

Stream::Stream(Subtransport& owner, const Service& service, std::string repository, std::string url)
    : owner_(owner), service_(service), repository_(std::move(repository)), url_(std::move(url))
{
    c_.parent.subtransport = owner.git();
    c_.parent.read = [](git_smart_subtransport_stream* s, char* out, size_t size, size_t* got) {
        *got = 0;
        try {
            return of(s).read(out, size, got);
        } catch (const std::bad_alloc&) {
            git_error_set_oom();
            return -1;
        }
    };
    c_.parent.write = [](git_smart_subtransport_stream* s, const char* data, size_t length) {
        try {
            return of(s).write(data, length);
        } catch (const std::bad_alloc&) {
            git_error_set_oom();
            return -1;
        }
    };
    c_.parent.free = [](git_smart_subtransport_stream* s) { delete &of(s); };
    c_.self = this;
}

Stream::~Stream()
{
    if (phase_ != Phase::Writing && phase_ != Phase::Failed)
        curl_multi_remove_handle(multi_.get(), easy_.get());
}

int Stream::write(const char* data, size_t length)
{
    if (!service_.post)
        return gitFail(GIT_ERROR_NET, "the ref advertisement takes no request body");
    if (phase_ != Phase::Writing)
        return gitFail(GIT_ERROR_NET, "write after the request was sent");
    request_.append(data, length);
    return 0;
}

int Stream::start()
{
    phase_ = Phase::Failed; // until the transfer is under way
    started_ = windowStart_ = std::chrono::steady_clock::now();
    logLine(std::string("git ") + (service_.post ? "POST " : "GET ") + shownUrl(url_));
    window_ = currentStallTimeout();
    minimumSpeed_ = currentMinimumSpeed();
    limit_ = settings().gitTransferLimit;
    multi_ = owner_.multi();
    easy_ = curl::newEasy(url_, errorBuffer_);
    if (!multi_ || !easy_)
        return gitFail(GIT_ERROR_NET, "cannot set up an HTTPS transfer");

    const char* const getHeaders[] = {"Pragma: no-cache", nullptr};
    const char* const postHeaders[] = {"Content-Type: application/x-git-upload-pack-request",
                                       "Accept: application/x-git-upload-pack-result",
                                       "Expect:", // no 100-continue round trip
                                       nullptr};
    for (const char* const* h = service_.post ? postHeaders : getHeaders; *h; ++h) {
        curl_slist* list = curl_slist_append(headers_.get(), *h);
        if (!list)
            throw std::bad_alloc();
        (void)headers_.release();
        headers_.reset(list);
    }

    CURL* h = easy_.get();
    bool ok = curl_easy_setopt(h, CURLOPT_USERAGENT, userAgent) == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers_.get()) == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onData) == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_WRITEDATA, this) == CURLE_OK;
    if (ok && service_.post) {
        // git follows a redirect of the advertisement only; a moved POST is an error.
        ok = curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK
            && curl_easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK
            && curl_easy_setopt(h, CURLOPT_POSTFIELDS, request_.data()) == CURLE_OK
            && curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.size()))
                == CURLE_OK;
    }
    if (!ok)
        return gitFail(GIT_ERROR_NET, "cannot set up an HTTPS transfer");
    if (curl_multi_add_handle(multi_.get(), h) != CURLM_OK)
        return gitFail(GIT_ERROR_NET, "cannot start an HTTPS transfer");
    phase_ = Phase::Awaiting;
    // libgit2 asks for side-band-64k whenever the server offers it.
    body_.emplace(service_.post && request_.find("side-band-64k") != std::string::npos);
    return 0;
}

int Stream::read(char* out, size_t size, size_t* got)
{
    if (phase_ == Phase::Writing && start() < 0)
        return -1;
    if (phase_ == Phase::Failed)
        return gitFail(GIT_ERROR_NET, "cannot set up an HTTPS transfer");
    for (;;) {
        if (const size_t n = body_->read(out, size)) {
            *got = n;
            return 0;
        }
        // Everything received is handed over or held in an unfinished packet.
        if (phase_ == Phase::Paused) {
            // May deliver the held-back data at once, through onData.
            phase_ = Phase::Receiving;
            if (curl_easy_pause(easy_.get(), CURLPAUSE_CONT) != CURLE_OK)
                return gitFail(GIT_ERROR_NET, "cannot resume the HTTPS transfer");
            continue;
        }
        if (phase_ == Phase::Ended || phase_ == Phase::EndedBare) {
            // A cut packet goes as it came: libgit2 tells what is wrong with it.
            if (body_->finish())
                continue;
            return finish();
        }
        // Merged data waits for more only while more is there at once.
        const std::uint64_t before = received_;
        if (pump(!body_->holding()) < 0)
            return -1;
        if (received_ == before && transferring())
            body_->flush();
    }
}

// Drives the transfer once; with `wait`, then waits for the network while
// nothing came. curl enforces the connect and stall time-outs inside
// curl_multi_perform.
int Stream::pump(bool wait)
{
    const auto now = std::chrono::steady_clock::now();
    if (now - windowStart_ >= window_) {
        if (windowBytes_ < static_cast<std::uint64_t>(minimumSpeed_) * static_cast<std::uint64_t>(window_.count())) {
            failure_ = "transfer from " + shownUrl(url_) + " too slow: under " + std::to_string(minimumSpeed_)
                + " bytes/s of data over " + std::to_string(window_.count()) + " s";
            return failed(GIT_ERROR_NET, failure_);
        }
        windowStart_ = now;
        windowBytes_ = 0;
    }
    const std::uint64_t before = received_;
    int running = 0;
    CURLMcode code = curl_multi_perform(multi_.get(), &running);
    if (code != CURLM_OK)
        return failed(GIT_ERROR_NET, std::string("HTTPS transfer failed: ") + curl_multi_strerror(code));
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy_.get()) {
            phase_ = phase_ == Phase::Awaiting ? Phase::EndedBare : Phase::Ended;
            result_ = message->data.result;
        }
    }
    if (wait && transferring() && received_ == before) {
        code = curl_multi_poll(multi_.get(), nullptr, 0, 1000, nullptr);
        if (code != CURLM_OK)
            return failed(GIT_ERROR_NET, std::string("HTTPS transfer failed: ") + curl_multi_strerror(code));
    }
    return 0;
}

// Logs why the transfer failed, with what it had done, and hands libgit2 the reason.
int Stream::failed(int errorClass, const std::string& why)
{
    long status = 0;
    if (easy_)
        curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    std::string line = "git " + shownUrl(url_) + " failed after " + elapsedSince(started_) + ", "
        + std::to_string(received_) + " bytes: " + why;
    if (result_ != CURLE_OK)
        line += " (curl error " + std::to_string(result_) + (status ? ", HTTP " + std::to_string(status) : "") + ")";
    if (curl::isCertificateError(result_))
        line += "; " + curl::certificateCause(easy_.get());
    if (!std::exchange(logged_, true))
        logLine(line);
    return gitFail(errorClass, why);
}

// End of the response: 0 when it was complete and acceptable, else the reason.
int Stream::finish()
{
    if (!failure_.empty())
        return failed(failureClass_, failure_);
    if (result_ != CURLE_OK) {
        const std::string why = curl::describe(result_, errorBuffer_);
        if (curl::isCertificateError(result_))
            failure_ = "certificate of " + shownUrl(url_) + " not accepted: " + why, failureClass_ = GIT_ERROR_SSL;
        else if (result_ == CURLE_SSL_CONNECT_ERROR)
            failure_ = "TLS handshake with " + shownUrl(url_) + " failed: " + why, failureClass_ = GIT_ERROR_SSL;
        else
            failure_ = "request to " + shownUrl(url_) + " failed: " + why;
        return failed(failureClass_, failure_);
    }
    if (phase_ == Phase::EndedBare) {
        phase_ = Phase::Ended;
        if (!checkResponse())
            return failed(failureClass_, failure_);
    }
    long status = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    if (!std::exchange(logged_, true))
        logLine("git " + shownUrl(url_) + ": HTTP " + std::to_string(status) + ", " + std::to_string(received_)
            + " bytes, " + elapsedSince(started_));
    return 0;
}

// Before libgit2 sees a byte: a smart-HTTP answer, or a clear reason.
bool Stream::checkResponse()
{
    long status = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status == 401 || status == 403) {
        failure_ = "HTTP " + std::to_string(status) + " from " + shownUrl(url_)
            + ": the repository asks for credentials (only anonymous access is supported)";
        return false;
    }
    if (status != 200) {
        failure_ = "HTTP " + std::to_string(status) + " from " + shownUrl(url_);
        return false;
    }
    char* type = nullptr;
    curl_easy_getinfo(easy_.get(), CURLINFO_CONTENT_TYPE, &type);
    if (mediaType(type) != service_.contentType) {
        failure_ = "unexpected Content-Type \"" + std::string(type ? type : "") + "\" from " + shownUrl(url_)
            + (service_.post ? "" : ": not a smart git HTTP server");
        return false;
    }
    if (!service_.post) {
        char* effective = nullptr;
        curl_easy_getinfo(easy_.get(), CURLINFO_EFFECTIVE_URL, &effective);
        const std::string landed = effective ? effective : "";
        if (landed != url_ && endsWith(landed, service_.suffix))
            owner_.redirected(repository_, landed.substr(0, landed.size() - std::strlen(service_.suffix)));
    }
    return true;
}

size_t Stream::onData(char* data, size_t size, size_t count, void* self)
{
    Stream& s = *static_cast<Stream*>(self);
    try {
        if (s.phase_ == Phase::Awaiting) {
            s.phase_ = Phase::Receiving;
            if (!s.checkResponse())
                return 0; // curl ends the transfer; finish() reports failure_
        }
        if (s.body_->buffered() >= bufferLimit) {
            s.phase_ = Phase::Paused;
            return CURL_WRITEFUNC_PAUSE; // curl keeps this piece and offers it again
        }
        if (s.owner_.count(size * count) > s.limit_) {
            s.failure_ = "transfer from " + shownUrl(s.url_) + " larger than " + std::to_string(s.limit_) + " bytes";
            return 0;
        }
        s.received_ += size * count;
        s.windowBytes_ += s.body_->push({data, size * count});
        return size * count;
    } catch (const std::bad_alloc&) {
        s.failure_ = "out of memory";
        return 0;
    }
}

int Subtransport::action(git_smart_subtransport_stream** out, git_smart_subtransport* transport,
                         const char* url, git_smart_service_t action)
{
    *out = nullptr;
    const Service* service = nullptr;
    switch (action) {
    case GIT_SERVICE_UPLOADPACK_LS:
        service = &advertisement;
        break;
    case GIT_SERVICE_UPLOADPACK:
        service = &uploadPack;
        break;
    default:
        return gitFail(GIT_ERROR_NET, "push is not supported");
    }
    try {
        Subtransport& self = of(transport);
        const std::string repository = url;
        std::string base = repository == self.redirectFrom_ ? self.redirectTo_ : repository;
        while (!base.empty() && base.back() == '/')
            base.pop_back();
        auto stream = std::make_unique<Stream>(self, *service, repository, base + service->suffix);
        *out = stream.release()->git();
        return 0;
    } catch (const std::bad_alloc&) {
        git_error_set_oom();
        return -1;
    }
}

int Subtransport::close(git_smart_subtransport* transport)
{
    // libgit2 closes between unrelated requests; a redirect holds only until then.
    Subtransport& self = of(transport);
    self.redirectFrom_.clear();
    self.redirectTo_.clear();
    return 0;
}

void Subtransport::free(git_smart_subtransport* transport)
{
    delete &of(transport);
}

int newSubtransport(git_smart_subtransport** out, git_transport*, void*)
{
    try {
        *out = (new Subtransport)->git();
        return 0;
    } catch (const std::bad_alloc&) {
        git_error_set_oom();
        return -1;
    }
}

git_smart_subtransport_definition definition{newSubtransport, 1, nullptr};

} // namespace

void installGitTransport()
{
    static std::once_flag once;
    std::call_once(once, [] {
        gitInit();
        // libgit2 1.5 takes the scheme without "://" (it appends that itself: a
        // prefix given with it never matches) and checks registered transports
        // before its own, so these replace its built-in HTTP client.
        for (const char* scheme : {"https", "http"}) {
            int rc = git_transport_register(scheme, git_transport_smart, &definition);
            if (rc == GIT_EEXISTS && git_transport_unregister(scheme) == 0)
                rc = git_transport_register(scheme, git_transport_smart, &definition);
            if (rc < 0) {
                const git_error* e = git_error_last();
                throw std::runtime_error(std::string("cannot register the git transport for ") + scheme
                                         + ": " + (e ? e->message : "unknown error"));
            }
        }
    });
}

} // namespace tarnwick
