#include "support/https_server.h"

#include "support/test_ca.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <zlib.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnwick::test {

namespace fs = std::filesystem;

namespace {

// The size of one read or write step, and of the buffers that hold one.
constexpr size_t chunkSize = 64 * 1024;

const char* const errorPage = "<html><head><title>500 Internal Server Error</title></head>"
                              "<body><h1>Internal Server Error</h1></body></html>\n";

std::string lower(std::string text)
{
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which a plain char above 127 can be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool equalsNoCase(const std::string& a, const std::string& b)
{
    return lower(a) == lower(b);
}

// "gitee.localhost:443" -> "gitee"; "localhost:443" or anything else -> "".
std::string mirrorOf(std::string host)
{
    // Searches from the right and cuts the port first, because the suffix test below needs the
    // name to end in ".localhost".
    if (const auto colon = host.rfind(':'); colon != std::string::npos)
        host.erase(colon);
    host = lower(host);
    const std::string suffix = ".localhost";
    if (host.size() > suffix.size() && host.ends_with(suffix))
        return host.substr(0, host.size() - suffix.size());
    return "";
}

enum class GitService { None, UploadPack, ReceivePack };

// Tells the git services apart by path and query: "/tarnwick/classic.git/info/refs" with
// service=git-upload-pack is UploadPack, and so is a path ending in "/git-upload-pack". An
// info/refs request that names neither service is None, so a GET for it is looked up as a plain
// file.
GitService gitService(const httplib::Request& req)
{
    const std::string& path = req.path;
    if (path.find(".git/") == std::string::npos)
        return GitService::None;
    std::string service;
    if (path.ends_with("/info/refs"))
        service = req.get_param_value("service");
    else if (path.ends_with("/git-upload-pack") || path.ends_with("/git-receive-pack"))
        service = path.substr(path.rfind('/') + 1);
    if (service == "git-upload-pack")
        return GitService::UploadPack;
    if (service == "git-receive-pack")
        return GitService::ReceivePack;
    return GitService::None;
}

// Takes the query from the raw target, so the backend gets it still encoded as the client sent it:
// "/a.git/info/refs?service=x" gives "service=x", and a target without '?' gives "".
std::string queryOf(const httplib::Request& req)
{
    const auto mark = req.target.find('?');
    return mark == std::string::npos ? std::string() : req.target.substr(mark + 1);
}

// Closes the connection under cpp-httplib, so the client sees it dropped
// rather than some answer. The socket stays open until cpp-httplib closes it,
// so the descriptor cannot have been reused.
void drop(httplib::Response& res, int socket)
{
    if (socket >= 0)
        ::shutdown(socket, SHUT_RDWR);
    // With no descriptor nothing was shut down, and this status is then what cpp-httplib has left
    // to answer with.
    res.status = 503;
}

// One run of `git http-backend`: the request body comes from a memory file,
// the output is read from a pipe as the client takes it.
class Backend {
public:
    // Starts the child with its input complete. Each failure path closes the descriptors opened so
    // far, because the destructor does not run when a constructor throws.
    Backend(const std::vector<std::string>& env, const std::string& body)
    {
        // Buffering the whole body before the child exists avoids a deadlock in which this side
        // blocks writing input while the child blocks writing output.
        const int in = ::memfd_create("git-request", MFD_CLOEXEC);
        if (in < 0)
            throw std::runtime_error("memfd_create failed");
        // A write may take only part of the data, so this goes on from `done` and retries after a
        // signal. The child shares the file offset, which is why the file is rewound afterwards.
        for (size_t done = 0; done < body.size();) {
            const ssize_t n = ::write(in, body.data() + done, body.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ::close(in);
                throw std::runtime_error("cannot buffer the request body");
            }
            done += static_cast<size_t>(n);
        }
        ::lseek(in, 0, SEEK_SET);

        // Only the child may keep the write end: this process closes its copy after the spawn, and
        // close-on-exec keeps it out of other children. A copy left open anywhere would stop
        // read() from ever seeing the end of the output.
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in);
            throw std::runtime_error("pipe2 failed");
        }

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // Client sockets of other handlers must not outlive their connection in a child.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE); // cpp-httplib ignores it; the backend should die of it
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

        // These are bare pointers into the strings of `env`, which must stay unchanged until the
        // spawn call has returned. The list has to end in a null pointer.
        std::vector<char*> envp;
        for (const auto& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        char git[] = "git";
        char httpBackend[] = "http-backend";
        char* argv[] = {git, httpBackend, nullptr};
        // The program is looked up in this process's own PATH; the PATH entry in `env` is only
        // what the child sees. The error comes back as the return value, not in errno.
        const int rc = ::posix_spawnp(&pid_, "git", &actions, &attr, argv, envp.data());
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in);
        ::close(out[1]);
        if (rc != 0) {
            ::close(out[0]);
            throw std::runtime_error("cannot start git http-backend");
        }
        out_ = out[0];
    }

    // Closes the pipe first, so a child still writing cannot block on it, then ends a child whose
    // output was not read to its end. The wait reaps the process, which would otherwise stay
    // behind as a zombie.
    ~Backend()
    {
        ::close(out_);
        if (!ended_)
            ::kill(pid_, SIGTERM);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }

    // A copy would close the same pipe and reap the same process twice.
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    // Up to `size` bytes of output; 0 at its end.
    size_t read(char* data, size_t size)
    {
        if (ended_)
            return 0;
        ssize_t n;
        do
            n = ::read(out_, data, size);
        while (n < 0 && errno == EINTR);
        // A read error counts as the end of the output. From here on read() returns 0 without
        // touching the pipe, and the destructor waits for the child without sending it a signal.
        if (n <= 0) {
            ended_ = true;
            return 0;
        }
        return static_cast<size_t>(n);
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    // Set once the output has reached its end, not when the process has exited; the destructor
    // still has to wait for it.
    bool ended_ = false;
};

// The CGI header block of the backend's output.
struct CgiHead {
    // Stays 200 when the backend sends no Status line, as CGI defines.
    int status = 200;
    std::string contentType = "application/octet-stream";
    // Empty when the backend gives no length; serveGit then streams the body in chunks unless a
    // fault makes it collect the whole output first.
    std::optional<size_t> contentLength;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string bodyStart; // body bytes read along with the headers
};

// Reads until a blank line ends the headers, then splits them up. The last read usually takes in
// some of the body too; those bytes go into bodyStart and must be sent before anything more is
// read from the backend. Throws when the output ends without a blank line.
CgiHead readHead(Backend& backend)
{
    std::string text;
    std::vector<char> buffer(chunkSize);
    size_t end = std::string::npos;
    size_t separator = 0;
    for (;;) {
        const auto crlf = text.find("\r\n\r\n");
        const auto lf = text.find("\n\n");
        // Accepts both line endings and takes whichever blank line comes first, since the body
        // bytes already read may contain the other kind.
        if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf)) {
            end = crlf;
            separator = 4;
            break;
        }
        if (lf != std::string::npos) {
            end = lf;
            separator = 2;
            break;
        }
        const size_t n = backend.read(buffer.data(), buffer.size());
        if (n == 0)
            throw std::runtime_error("git http-backend ended before its headers");
        text.append(buffer.data(), n);
    }

    CgiHead head;
    head.bodyStart = text.substr(end + separator);
    size_t pos = 0;
    while (pos < end) {
        size_t eol = text.find('\n', pos);
        // In a CRLF block the last header's '\n' lies one past `end`, so the line is cut at `end`.
        // With bare LF the two positions are the same.
        if (eol == std::string::npos || eol > end)
            eol = end;
        std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string name = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        // For a value of blanks only, the search returns npos and the erase empties the string.
        value.erase(0, value.find_first_not_of(" \t"));
        // The fields that steer the response are kept apart from the rest, as type and length are
        // handed to cpp-httplib with the body. std::atoi stops at the first non-digit, so "404 Not
        // Found" gives 404.
        if (equalsNoCase(name, "Status"))
            head.status = std::atoi(value.c_str());
        else if (equalsNoCase(name, "Content-Type"))
            head.contentType = value;
        else if (equalsNoCase(name, "Content-Length"))
            head.contentLength = std::stoull(value);
        else
            head.headers.emplace_back(name, value);
    }
    return head;
}

// 64 MiB of zeros, gzip-compressed: about 64 KB on the wire.
const std::string& gzipBomb()
{
    // Built once, by the first caller, and kept until the program ends. The provider in
    // serveHostile relies on that, since it holds only a reference.
    static const std::string bytes = [] {
        z_stream z{};
        // Adding 16 to the window bits makes zlib write a gzip wrapper instead of its own.
        if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("deflateInit2 failed");
        std::vector<unsigned char> zeros(1 << 20, 0);
        std::string out;
        std::vector<unsigned char> buffer(1 << 16);
        for (int block = 0; block < 64; ++block) {
            z.next_in = zeros.data();
            z.avail_in = static_cast<uInt>(zeros.size());
            const int flush = block == 63 ? Z_FINISH : Z_NO_FLUSH;
            int rc;
            // A full output buffer means deflate may have more to give, so it is called again. On
            // the last block it runs until the stream reports its end, or the gzip trailer would
            // be missing.
            do {
                z.next_out = buffer.data();
                z.avail_out = static_cast<uInt>(buffer.size());
                rc = deflate(&z, flush);
                out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - z.avail_out);
            } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
        }
        deflateEnd(&z);
        return out;
    }();
    return bytes;
}

} // namespace

// Makes the root absolute, since it is handed to child processes and joined to request paths later
// on. With port 0 the system picks a free port, which start() stores in port_ so that url() and
// host() can report it and a restart can use it again.
HttpsServer::HttpsServer(fs::path root, Certificate cert, int port)
    : root_(fs::absolute(root)), cert_(cert), path_(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
      port_(port)
{
    std::lock_guard life(lifecycle_);
    start();
}

HttpsServer::~HttpsServer()
{
    std::lock_guard life(lifecycle_);
    stop();
}

std::string HttpsServer::url() const
{
    return "https://localhost:" + std::to_string(port_);
}

// The counterpart of mirrorOf(): "gitee" on port 8443 gives "gitee.localhost:8443", and an empty
// mirror gives "localhost:8443".
std::string HttpsServer::host(const std::string& mirror) const
{
    return (mirror.empty() ? "" : mirror + ".") + "localhost:" + std::to_string(port_);
}

// Switches the fault and, on entering or leaving Down, stops or starts the listener; setting Down
// twice stops it once. fault_ and closing_ change under one lock, so a stalled request that wakes
// for Down also sees closing_. mutex_ is released before stop(), because the handlers it waits for
// need that lock to finish.
void HttpsServer::setFault(Fault f)
{
    std::lock_guard life(lifecycle_);
    Fault old;
    {
        std::lock_guard lock(mutex_);
        old = fault_;
        fault_ = f;
        // Requests stalled now are dropped, not answered, when going down.
        if (f == Fault::Down)
            closing_ = true;
    }
    changed_.notify_all();
    if (f == Fault::Down && old != Fault::Down)
        stop();
    else if (f != Fault::Down && old == Fault::Down)
        start();
}

// Applies to requests that arrive later: handle() copies the delay before it waits.
void HttpsServer::setSlowDelay(std::chrono::milliseconds d)
{
    std::lock_guard lock(mutex_);
    slowDelay_ = d;
}

// A body already under way keeps its pace, because sendBody and serveHostile copy these values
// when they set up the response.
void HttpsServer::setTrickle(size_t bytes, std::chrono::milliseconds every)
{
    std::lock_guard lock(mutex_);
    trickleBytes_ = bytes;
    trickleEvery_ = every;
}

void HttpsServer::setRedirectTarget(std::string base)
{
    std::lock_guard lock(mutex_);
    redirectTarget_ = std::move(base);
}

// Waits for `d` and returns true, or returns false as soon as the server is closing. Changes of
// fault wake it too, but do not shorten the wait.
bool HttpsServer::pause(std::chrono::milliseconds d)
{
    std::unique_lock lock(mutex_);
    return !changed_.wait_for(lock, d, [&] { return closing_; });
}

// Returns a copy, as workers may add to the log as soon as the lock is gone.
std::vector<std::string> HttpsServer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

void HttpsServer::clearRequests()
{
    std::lock_guard lock(mutex_);
    requests_.clear();
}

// Loads the certificate, binds the port and returns once the accept loop runs. Callers hold
// lifecycle_. closing_ is cleared first, or the new server's handlers would give up at their first
// wait.
void HttpsServer::start()
{
    {
        std::lock_guard lock(mutex_);
        closing_ = false;
    }
    const TestCa& ca = testCa();
    // The expired certificate uses the same key as the trusted one; only the untrusted certificate
    // has a key of its own.
    const bool trusted = cert_ != Certificate::Untrusted;
    const fs::path& cert = cert_ == Certificate::Trusted ? ca.serverCert
                         : cert_ == Certificate::Expired ? ca.expiredCert
                                                         : ca.untrustedCert;
    auto server = std::make_unique<httplib::SSLServer>(cert.c_str(), (trusted ? ca.serverKey : ca.untrustedKey).c_str());
    if (!server->is_valid())
        throw std::runtime_error("cannot load the server certificate");

    // Room for several stalled clients next to the working ones.
    server->new_task_queue = [] { return new httplib::ThreadPool(32); };
    // Long enough never to cut a stalled or slow test short; the tests decide
    // how long to wait.
    server->set_read_timeout(std::chrono::minutes(5));
    server->set_write_timeout(std::chrono::minutes(5));
    // An idle kept-alive connection holds up stopping by this much.
    server->set_keep_alive_timeout(1);
    const auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    // cpp-httplib sends HEAD requests to the Get handlers as well, so handle() sees GET, HEAD and
    // POST.
    server->Get(".*", handler);
    server->Post(".*", handler);

    if (port_ == 0) {
        port_ = server->bind_to_any_port("127.0.0.1");
        if (port_ <= 0)
            throw std::runtime_error("cannot bind a port on 127.0.0.1");
    } else {
        // A port given at construction, or coming back up after Down: the
        // port was ours a moment ago.
        bool bound = false;
        // Tries up to 100 times with 20 ms in between, about two seconds in all, before it gives
        // up on the port.
        for (int attempt = 0; attempt < 100 && !bound; ++attempt) {
            bound = server->bind_to_port("127.0.0.1", port_);
            if (!bound)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!bound)
            throw std::runtime_error("cannot listen again on port " + std::to_string(port_));
    }

    // The socket already listens; stop() does nothing until the accept loop
    // runs, so wait for that here.
    listenThread_ = std::thread([s = server.get()] { s->listen_after_bind(); });
    while (!server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    listener_ = std::move(server);
}

// Wakes the waiting handlers before it stops the listener, as the join would otherwise last as
// long as their stalls. mutex_ must not be held during the join. Without a listener this only sets
// closing_, so a second call does no harm.
void HttpsServer::stop()
{
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    if (!listener_)
        return;
    listener_->stop();
    // Returns once every handler has finished.
    listenThread_.join();
    listener_.reset();
}

// Blocks for as long as `fault` stays the current one. Returns true when another fault has
// replaced it, so the request can go on, and false when the server is closing and the connection
// should be dropped.
bool HttpsServer::stallWhile(Fault fault)
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closing_ || fault_ != fault; });
    return !closing_;
}

// Works from one copy of the fault, so a change made during the request matters only where the
// code waits for it. The waits come first, then the misbehaving answers, then git and plain files.
void HttpsServer::handle(const httplib::Request& req, httplib::Response& res)
{
    const std::string hostHeader = req.get_header_value("Host");
    Fault fault;
    std::chrono::milliseconds slowDelay;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(req.method + " " + hostHeader + " " + (req.target.empty() ? req.path : req.target));
        fault = fault_;
        slowDelay = slowDelay_;
    }
    // The descriptor lets a fault cut the connection below cpp-httplib; -1 means there is none.
    const int socket = req.ssl ? SSL_get_fd(req.ssl) : -1;

    switch (fault) {
    case Fault::ErrorPage:
        res.status = 500;
        res.set_content(errorPage, "text/html");
        return;
    case Fault::Slow: {
        std::unique_lock lock(mutex_);
        // True only when closing; when the delay simply runs out, the request is answered as
        // usual.
        if (changed_.wait_for(lock, slowDelay, [&] { return closing_; }))
            return drop(res, socket);
        break;
    }
    case Fault::StallBeforeFirstByte:
        if (!stallWhile(fault))
            return drop(res, socket);
        // Released by a change of fault: answer this request normally.
        fault = Fault::None;
        break;
    default:
        break;
    }

    const GitService service = gitService(req);
    // Redirect leaves paths under "/moved/" alone, so a redirect that points there ends in a real
    // answer instead of a loop. ProgressOnly replaces just the POST, so the client still gets a
    // real ref listing from the backend.
    const bool hostile = fault == Fault::EndlessBody || fault == Fault::GzipBomb
        || (fault == Fault::Redirect && !req.path.starts_with("/moved/"))
        || (fault == Fault::ProgressOnly && service == GitService::UploadPack && req.method == "POST");
    // Git requests pass by the other three faults and get their normal answer.
    if (hostile && (service == GitService::None || fault == Fault::ProgressOnly))
        return serveHostile(req, res, fault);

    try {
        switch (service) {
        case GitService::UploadPack:
            return serveGit(req, res, mirrorOf(hostHeader), fault, socket);
        case GitService::ReceivePack:
            res.status = 403;
            res.set_content("pushes are refused\n", "text/plain");
            return;
        case GitService::None:
            break;
        }
        if (req.method != "GET" && req.method != "HEAD") {
            res.status = 405;
            return;
        }
        serveFile(req, res, fault, socket);
    } catch (const std::exception& e) {
        // Starts again from an empty response, so headers set before the failure do not end up in
        // the error answer. Providers run after this function has returned, so their failures do
        // not come here.
        res = httplib::Response();
        res.status = 500;
        res.set_content(std::string("test server: ") + e.what() + "\n", "text/plain");
    }
}

// Runs one backend process per request and passes its output on. The host picks the folder:
// "gitee.localhost" with "/tarnwick/classic.git/info/refs" reads root/gitee/tarnwick/classic.git,
// and an empty mirror reads from the root itself.
void HttpsServer::serveGit(const httplib::Request& req, httplib::Response& res, const std::string& mirror,
                           Fault fault, int socket)
{
    std::vector<std::string> env = {
        "GIT_PROJECT_ROOT=" + (root_ / mirror).string(),
        "GIT_HTTP_EXPORT_ALL=1",
        "PATH_INFO=" + req.path,
        "QUERY_STRING=" + queryOf(req),
        "REQUEST_METHOD=" + req.method,
        "REMOTE_ADDR=" + req.remote_addr,
        "PATH=" + path_,
        // No user or system configuration may change what is served.
        "HOME=" + root_.string(),
        "GIT_CONFIG_NOSYSTEM=1",
        "GIT_CONFIG_GLOBAL=/dev/null",
    };
    if (req.method == "POST") {
        env.push_back("CONTENT_TYPE=" + req.get_header_value("Content-Type"));
        // cpp-httplib has already undone any Content-Encoding.
        env.push_back("CONTENT_LENGTH=" + std::to_string(req.body.size()));
    }
    // Passes on the protocol version the client asked for, without which the backend would fall
    // back to its default.
    if (req.has_header("Git-Protocol"))
        env.push_back("GIT_PROTOCOL=" + req.get_header_value("Git-Protocol"));

    auto backend = std::make_unique<Backend>(env, req.body);
    CgiHead head = readHead(*backend);
    res.status = head.status;
    for (const auto& [name, value] : head.headers)
        res.set_header(name, value);

    // Joins the bytes read along with the headers to the rest of the backend's output: `pending`
    // is emptied first. With 200 bytes pending, a read of 64 returns 64 and leaves 136.
    struct Output {
        std::unique_ptr<Backend> backend;
        std::string pending;
        size_t read(char* data, size_t size)
        {
            if (pending.empty())
                return backend->read(data, size);
            const size_t n = std::min(size, pending.size());
            std::copy_n(pending.data(), n, data);
            pending.erase(0, n);
            return n;
        }
    };
    // Shared because the providers are stored as std::function, which must be copyable, while a
    // Backend is not. The process lives until the last copy is gone.
    auto output = std::make_shared<Output>(Output{std::move(backend), std::move(head.bodyStart)});

    if (fault == Fault::StallMidTransfer || fault == Fault::CutShort || fault == Fault::Trickle) {
        // Half of a body needs its length: take the whole output first.
        std::string body;
        std::vector<char> buffer(chunkSize);
        while (const size_t n = output->read(buffer.data(), buffer.size()))
            body.append(buffer.data(), n);
        // Drops the last owner, so the backend is reaped before the response goes out.
        output.reset();
        auto whole = std::make_shared<std::string>(std::move(body));
        auto offset = std::make_shared<size_t>(0);
        sendBody(res, whole->size(), head.contentType,
                 [whole, offset](char* data, size_t size) {
                     const size_t n = std::min(size, whole->size() - *offset);
                     std::copy_n(whole->data() + *offset, n, data);
                     *offset += n;
                     return n;
                 },
                 fault, socket);
        return;
    }

    if (head.contentLength) {
        // The faults that sendBody applies were dealt with above, so this body goes out whole.
        sendBody(res, *head.contentLength, head.contentType,
                 [output](char* data, size_t size) { return output->read(data, size); }, Fault::None, socket);
        return;
    }
    // Streamed as the backend writes it; the backend ends with the response,
    // also when the client leaves early.
    auto buffer = std::make_shared<std::vector<char>>(chunkSize);
    res.set_chunked_content_provider(
        head.contentType,
        [output, buffer](size_t, httplib::DataSink& sink) {
            const size_t n = output->read(buffer->data(), buffer->size());
            if (n == 0) {
                sink.done();
                return true;
            }
            return sink.write(buffer->data(), n);
        });
}

// Serves a regular file below root/files. The path is normalised first, so "/a/../b.zip" becomes
// "b.zip"; one that still begins with "..", is empty or names no regular file gets a 404.
void HttpsServer::serveFile(const httplib::Request& req, httplib::Response& res, Fault fault, int socket)
{
    const fs::path relative = fs::path(req.path).relative_path().lexically_normal();
    const fs::path file = root_ / "files" / relative;
    std::error_code ec;
    if (relative.empty() || *relative.begin() == ".." || !fs::is_regular_file(file, ec)) {
        res.status = 404;
        res.set_content("not found\n", "text/plain");
        return;
    }
    auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
    const auto size = fs::file_size(file, ec);
    if (!*in || ec)
        throw std::runtime_error("cannot read " + file.string());
    res.status = 200;
    sendBody(res, static_cast<size_t>(size), "application/octet-stream",
             [in](char* data, size_t n) {
                 in->read(data, static_cast<std::streamsize>(n));
                 return static_cast<size_t>(in->gcount());
             },
             fault, socket);
}

// Announces `length` and feeds the body from `read`, applying the three faults that act during a
// transfer and treating the others as None. `read` must hand out the bytes in order and return 0
// only at the end. The setup is copied into the provider, which runs later on the worker thread.
void HttpsServer::sendBody(httplib::Response& res, size_t length, const std::string& type,
                           std::function<size_t(char*, size_t)> read, Fault fault, int socket)
{
    struct Feed {
        std::function<size_t(char*, size_t)> read;
        std::vector<char> buffer;
        size_t half;
        Fault fault; // StallMidTransfer, CutShort, or None once applied
    };
    if (fault != Fault::StallMidTransfer && fault != Fault::CutShort && fault != Fault::Trickle)
        fault = Fault::None;
    size_t trickle;
    std::chrono::milliseconds every;
    {
        std::lock_guard lock(mutex_);
        trickle = trickleBytes_;
        every = trickleEvery_;
    }
    auto feed = std::make_shared<Feed>(Feed{std::move(read), std::vector<char>(chunkSize), length / 2, fault});
    res.set_content_provider(
        length, type, [this, feed, socket, trickle, every](size_t offset, size_t remaining, httplib::DataSink& sink) {
            if (feed->fault == Fault::Trickle) {
                // The first piece goes out at once and each later one waits. At 10 bytes per
                // interval a 25-byte body goes out as 10, 10 and 5, with two pauses.
                if (offset > 0 && !pause(every)) {
                    ::shutdown(socket, SHUT_RDWR);
                    return false;
                }
                const size_t n = feed->read(feed->buffer.data(), std::min(remaining, trickle));
                return n > 0 && sink.write(feed->buffer.data(), n);
            }
            if (feed->fault != Fault::None && offset >= feed->half) {
                if (feed->fault == Fault::CutShort)
                    return false; // cpp-httplib closes the connection
                if (!stallWhile(Fault::StallMidTransfer)) {
                    ::shutdown(socket, SHUT_RDWR);
                    return false;
                }
                // Once released, the rest of the body flows without another stall.
                feed->fault = Fault::None;
            }
            size_t want = std::min(remaining, feed->buffer.size());
            // Stops exactly at the halfway mark. For 200000 bytes the first step sends 65536 and
            // the second 34464, so the fault strikes at offset 100000.
            if (feed->fault != Fault::None)
                want = std::min(want, feed->half - offset);
            const size_t n = feed->read(feed->buffer.data(), want);
            if (n == 0)
                return false; // shorter than announced
            return sink.write(feed->buffer.data(), n);
        });
}

// Gives the answers that replace the real one altogether. The settings are copied under the lock
// because the providers use them after this function has returned.
void HttpsServer::serveHostile(const httplib::Request& req, httplib::Response& res, Fault fault)
{
    std::chrono::milliseconds every;
    std::string target;
    {
        std::lock_guard lock(mutex_);
        every = trickleEvery_;
        target = redirectTarget_;
    }
    switch (fault) {
    case Fault::Redirect:
        res.status = 302;
        // Appends the whole target, query included, so a base ending in "/moved" turns
        // "/a.zip?x=1" into ".../moved/a.zip?x=1".
        res.set_header("Location", target + req.target);
        res.set_content("moved\n", "text/plain");
        return;
    case Fault::GzipBomb: {
        const std::string& bomb = gzipBomb();
        res.status = 200;
        res.set_header("Content-Encoding", "gzip");
        // The length is that of the compressed bytes, which are sent as they are; the client does
        // the unpacking.
        res.set_content_provider(bomb.size(), "application/octet-stream",
                                 [&bomb](size_t offset, size_t remaining, httplib::DataSink& sink) {
                                     return sink.write(bomb.data() + offset, std::min<size_t>(remaining, chunkSize));
                                 });
        return;
    }
    case Fault::EndlessBody: {
        auto zeros = std::make_shared<std::vector<char>>(chunkSize, '\0');
        res.status = 200;
        // Ends only when the server closes or a write fails, not on a change of fault. Without the
        // check of closing_, a client that kept reading would hold up stop() for good.
        res.set_chunked_content_provider("application/octet-stream", [this, zeros](size_t, httplib::DataSink& sink) {
            {
                std::lock_guard lock(mutex_);
                if (closing_)
                    return false;
            }
            return sink.write(zeros->data(), zeros->size());
        });
        return;
    }
    case Fault::ProgressOnly: {
        // The smart protocol's answer: no common commits, then side-band
        // progress messages, one per interval, and never a byte of pack.
        res.status = 200;
        res.set_chunked_content_provider("application/x-git-upload-pack-result",
                                         [this, every](size_t offset, httplib::DataSink& sink) {
                                             if (offset == 0)
                                                 return sink.write("0008NAK\n", 8);
                                             if (!pause(every))
                                                 return false;
                                             static const std::string progress = "Counting objects: 1%\r";
                                             char head[6];
                                             // A packet's length covers its own four hex digits
                                             // and the channel byte, hence the 5: the text has 21
                                             // bytes, so the total is 26 and the prefix "001a".
                                             // The byte '\2' marks the progress channel.
                                             std::snprintf(head, sizeof head, "%04zx", progress.size() + 5);
                                             const std::string packet = std::string(head, 4) + '\2' + progress;
                                             return sink.write(packet.data(), packet.size());
                                         });
        return;
    }
    default:
        return;
    }
}

} // namespace tarnwick::test
