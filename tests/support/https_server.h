#pragma once
// A local HTTPS server standing in for the git mirrors and the update server.
//
// The Host header picks the mirror: "gitee.localhost:PORT" is mirror "gitee",
// plain "localhost" is mirror "". Git smart HTTP fetches go to
// `git http-backend` over root/<mirror> (so root/gitee/tarnwick/classic.git);
// pushes are refused. Any other GET serves root/files/<path> (query ignored).
//
// Git answers stream as the backend writes them and files stream from disk,
// except under StallMidTransfer, CutShort and Trickle: half a body needs its
// length, so a git answer is then taken whole first. The server closes kept-alive
// connections after a second idle, so stopping waits at most that long for a
// client that keeps one open.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class SSLServer;
struct Request;
struct Response;
} // namespace httplib

namespace tarnwick::test {

enum class Fault {
    None,
    Down,                 // nothing listens on the port: connection refused
    ErrorPage,            // 500 with a small HTML page
    Slow,                 // waits the slow delay, then answers normally
    StallBeforeFirstByte, // reads the request, never answers
    StallMidTransfer,     // status, headers and about half the body, then nothing
    CutShort,             // announces the full length, sends about half, closes
    // Hostile servers:
    Trickle,      // the answer a few bytes at a time, slowly (setTrickle)
    EndlessBody,  // files: 200 and zeros without end
    GzipBomb,     // files: a small gzip answer that decodes to 64 MiB of zeros
    ProgressOnly, // git: the pack request answered with progress messages and no data, for ever
    Redirect,     // files: 302 to setRedirectTarget + the target; a target under "/moved/" is answered
};

enum class Certificate { Trusted, Untrusted, Expired };

class HttpsServer {
public:
    // `port` 0: a free port.
    explicit HttpsServer(std::filesystem::path root, Certificate cert = Certificate::Trusted, int port = 0);
    // Releases stalled requests (their connections are dropped) and returns
    // once every handler has finished.
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    int port() const { return port_; }
    std::string url() const; // "https://localhost:PORT"
    // The mirror hosts setting for this server: "<mirror>.localhost:PORT".
    std::string host(const std::string& mirror) const;

    // For every later request. Stalled requests resume when the fault changes
    // (and are answered normally), or are dropped when it becomes Down.
    // Leaving Down listens again on the same port; going Down waits for every
    // handler to finish.
    void setFault(Fault f);
    void setSlowDelay(std::chrono::milliseconds d); // for Fault::Slow, default 1500 ms
    // For Fault::Trickle, default 2 bytes every 200 ms; for Fault::ProgressOnly, the interval.
    void setTrickle(size_t bytes, std::chrono::milliseconds every);
    // For Fault::Redirect: "https://host:port", to which the request's target is appended.
    void setRedirectTarget(std::string base);

    // Requests seen, oldest first, as "METHOD host target", e.g.
    // "GET github.localhost:PORT /tarnwick/classic.git/info/refs?service=git-upload-pack".
    std::vector<std::string> requests() const;
    void clearRequests();

private:
    void start(); // requires lifecycle_ and !listener_
    void stop();  // requires lifecycle_
    void handle(const httplib::Request& req, httplib::Response& res);
    // Waits while `fault` is the current fault. false: the listener is
    // stopping and the request must be dropped.
    bool stallWhile(Fault fault);
    // Waits `d`; false when the listener is stopping meanwhile.
    bool pause(std::chrono::milliseconds d);
    void serveHostile(const httplib::Request& req, httplib::Response& res, Fault fault);
    void serveGit(const httplib::Request& req, httplib::Response& res, const std::string& mirror, Fault fault,
                  int socket);
    void serveFile(const httplib::Request& req, httplib::Response& res, Fault fault, int socket);
    // A body of known length, with a mid-transfer fault applied half way.
    void sendBody(httplib::Response& res, size_t length, const std::string& type,
                  std::function<size_t(char*, size_t)> read, Fault fault, int socket);

    const std::filesystem::path root_;
    const Certificate cert_;
    const std::string path_; // PATH for the git backend
    int port_ = 0;

    std::mutex lifecycle_; // serializes start and stop
    std::unique_ptr<httplib::SSLServer> listener_;
    std::thread listenThread_;

    mutable std::mutex mutex_; // guards everything below
    std::condition_variable changed_;
    Fault fault_ = Fault::None;
    bool closing_ = false; // the listener is stopping: stalled handlers drop their connections
    std::chrono::milliseconds slowDelay_{1500};
    size_t trickleBytes_ = 2;
    std::chrono::milliseconds trickleEvery_{200};
    std::string redirectTarget_;
    std::vector<std::string> requests_;
};

} // namespace tarnwick::test
