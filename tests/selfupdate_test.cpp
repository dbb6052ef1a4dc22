/*
 * Tests the updater's check of its own version from the manifest to the started script. Each
 * fixture test puts a manifest and a build on loopback servers, queues the player's answers, runs
 * checkVersion() through ends(), then compares the boxes shown, the button states, the saved files
 * and the scripts started. The signed fixture adds a signature over the served manifest and a
 * SHA-256 field. The last two tests leave the fakes behind on Linux and run the script, then the
 * whole update, in real processes. A server, its files and its faults must be set before ends(),
 * since the check reads them during that call.
 */
#include "selfupdate/check_version.h"
#include "selfupdate/digest.h"
#include "selfupdate/release_keys.h"

#include "app/batch.h"
#include "app/restart.h"
#include "app/settings.h"
#include "net/http_client.h"
#include "platform/native_fs.h"
#include "platform/wine_paths.h"
#include "support/app_fixture.h"
#include "support/https_server.h"
#include "support/loopback_socket.h"
#include "support/on_windows.h"
#include "support/release_key.h"
#include "support/test_ca.h"

#include <openssl/ssl.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <thread>

#ifndef _WIN32
#include "support/child_process.h"

#include <sys/wait.h>
#endif

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace test;
using namespace std::chrono_literals;

// The Windows form of the folder, as gamepath holds it; at() turns it into the place on disk where
// SetUp() puts the game file.
const std::string game = "X:\\Games\\World of Warcraft\\_classic_";
const std::string question = "发现新版本更新器，是否更新？";

// Bytes a text download would mangle: NUL, CR LF, a lone LF, high bytes.
const std::string build = std::string("MZ\0\x01new build\r\nline\n\xff\xfe", 22);

// Compared byte for byte with the written script, so the CR LF ends and the missing one after the
// last line count. The order matters: the download is first copied to a second name beside the
// program, and the move over the program runs when that copy reported no error. A failed copy
// therefore leaves the old program for the start line. The script's own deletion comes last, as
// the interpreter is still reading the file until then.
const std::string updateLines = "@echo off\r\n"
                                "taskkill /f /t /IM tarnwick.exe\r\n"
                                "ping -n 1 127.0>nul\r\n"
                                "attrib -r \"C:\\Program Files\\tarnwick\\tarnwick.exe\"\r\n"
                                "copy /y \"C:\\ProgramData\\tarnwick\\tarnwick.new\" \"C:\\Program Files\\tarnwick\\tarnwick.new.exe\"\r\n"
                                "if not errorlevel 1 move /y \"C:\\Program Files\\tarnwick\\tarnwick.new.exe\" \"C:\\Program Files\\tarnwick\\tarnwick.exe\"\r\n"
                                "del /f/q \"C:\\Program Files\\tarnwick\\tarnwick.new.exe\"\r\n"
                                "start \"\" \"C:\\Program Files\\tarnwick\\tarnwick.exe\"\r\n"
                                "del /f/q \"C:\\ProgramData\\tarnwick\\tarnwick.new\"\r\n"
                                "del /f/q \"C:\\ProgramData\\tarnwick\\tarnwick.bat\"";

// A bare HTTP server on loopback, plain or over TLS with the test server's
// certificate, that answers each GET with `body` and keeps the last request
// line. The test HTTPS server refuses a target with two "?".
class PlainHttpFile {
public:
    // The thread starts last, when the certificate and the listening socket are ready, because
    // serve() uses both without a lock. A failure before that throws while no thread exists, so
    // there is nothing to join.
    explicit PlainHttpFile(std::string body, bool tls = false) : body_(std::move(body))
    {
        if (tls) {
            tls_.reset(SSL_CTX_new(TLS_server_method()));
            if (!tls_ || SSL_CTX_use_certificate_chain_file(tls_.get(), testCa().serverCert.string().c_str()) != 1
                || SSL_CTX_use_PrivateKey_file(tls_.get(), testCa().serverKey.string().c_str(), SSL_FILETYPE_PEM) != 1)
                throw std::runtime_error("cannot load the server certificate");
        }
        // port_ goes in as 0 and is assigned nowhere else in the class, so url() depends on this
        // call to put the port in it.
        listener_ = listenOnLoopback(port_, 1);
        if (listener_ == noSocket)
            throw std::runtime_error("cannot listen on loopback");
        thread_ = std::thread([this] { serve(); });
    }
    ~PlainHttpFile()
    {
        // The flag is set before the join, or serve() would loop for good. The listener is closed
        // after the join, so the thread never waits on a closed socket or on a number that another
        // socket has taken over. A connection being served is finished first.
        stop_ = true;
        thread_.join();
        closeSocket(listener_);
    }

    std::string url() const
    {
        // Over TLS the host is a name, since a client that verifies the server compares the host
        // in the URL with the names in the certificate. The plain form has no such check and uses
        // the address.
        return tls_ ? "https://localhost:" + std::to_string(port_) : "http://127.0.0.1:" + std::to_string(port_);
    }
    std::string requestLine()
    {
        // The server thread writes the line while the test thread may read it, so both hold the
        // mutex, and the caller gets a copy. It is empty until a first request has been read.
        std::lock_guard lock(mutex_);
        return requestLine_;
    }

private:
    void serve()
    {
        while (!stop_) {
            // The wait is bounded so that the loop comes back to stop_ even when no client
            // connects; a bare accept would hold up the destructor's join.
            if (!readableWithin(listener_, 50))
                continue;
            const Socket client = acceptClient(listener_);
            if (client == noSocket)
                continue;
            // In plain mode this pointer is null, and the two lambdas below choose between TLS and
            // bare socket calls by that.
            std::unique_ptr<SSL, decltype(&SSL_free)> ssl(tls_ ? SSL_new(tls_.get()) : nullptr, SSL_free);
            // A client that rejects the certificate fails in the handshake. Its connection is
            // dropped before any request is read, so the last request line stays as it was, and
            // the server goes on to the next client.
            if (ssl && (SSL_set_fd(ssl.get(), static_cast<int>(client)) != 1 || SSL_accept(ssl.get()) != 1)) {
                closeSocket(client);
                continue;
            }
            const auto receive = [&](char* data, int size) {
                return ssl ? SSL_read(ssl.get(), data, size) : static_cast<int>(::recv(client, data, size, 0));
            };
            const auto send = [&](const char* data, int size) {
                return ssl ? SSL_write(ssl.get(), data, size)
                           : static_cast<int>(::send(client, data, size, noSignal));
            };
            std::string request;
            char buffer[1024];
            // The search runs over everything received so far, not over the newest piece, so a
            // blank line split between two reads is still found. A client that closes early ends
            // the loop with whatever has arrived.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const int n = receive(buffer, sizeof buffer);
                if (n <= 0)
                    break;
                request.append(buffer, static_cast<size_t>(n));
            }
            {
                std::lock_guard lock(mutex_);
                // Without a line end find() gives npos, and substr() then keeps the whole text, so
                // a request cut short is still recorded.
                requestLine_ = request.substr(0, request.find("\r\n"));
            }
            // The length comes from the string's size, so a body with NUL bytes goes out whole.
            // One connection carries one answer, which is why the loop above does not look for a
            // second request.
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size())
                + "\r\nConnection: close\r\n\r\n" + body_;
            // A send may take fewer bytes than it was given, so the loop goes on from where the
            // last one stopped. Zero or a negative result means the client has gone, and the rest
            // is dropped.
            for (size_t sent = 0; sent < answer.size();) {
                const int n = send(answer.data() + sent, static_cast<int>(answer.size() - sent));
                if (n <= 0)
                    break;
                sent += static_cast<size_t>(n);
            }
            if (ssl)
                SSL_shutdown(ssl.get());
            // The TLS object goes first, while its socket is still open. SSL_set_fd does not hand
            // over ownership of the socket, so it needs its own close.
            ssl.reset();
            closeSocket(client);
        }
    }

#ifdef _WIN32
    static constexpr int noSignal = 0; // Windows raises no signal on a closed peer
#else
    // On Linux a send to a closed peer would otherwise raise SIGPIPE and end the whole test
    // program; with this flag it returns an error, which stops the send loop.
    static constexpr int noSignal = MSG_NOSIGNAL;
#endif

    const std::string body_;
    // Null means plain HTTP: url() and serve() both tell the two modes apart by this pointer.
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> tls_{nullptr, SSL_CTX_free};
    Socket listener_ = noSocket;
    int port_ = 0;
    // Written by the test thread and read by the server thread without the mutex, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::string requestLine_;
};

// Fixture for a check against two local servers. `server` is the configured update server and
// holds the manifest; `other` is a second host for downloads and redirects, so a fault can be set
// on the download without touching the manifest. The boxes, the fake process calls and the
// temporary folders come from AppTest.
class SelfUpdate : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        setCaFile(testCa().caFile.string());
        settings().updateServer = server.url();
        settings().updateKeys.clear(); // a build without release keys unless a test gives it some
        fs::create_directories(data);
        writeFile(at(game) / "WowClassic.exe", "game");
        gamepath = game;
        // The same build lies on both servers, so a manifest may name either address and the
        // digest of `build` fits both.
        writeFile(tmp / "server" / "files" / "tarnwick.exe", build);
        writeFile(tmp / "other" / "files" / "tarnwick.exe", build);
    }


    // "MAIN" and "OTHER" stand for the two servers' addresses. Returns the body served.
    std::string serveManifest(std::string body)
    {
        // The search begins again from the start after each replacement, so a token may occur more
        // than once. An address that contained the token itself would keep the loop going for
        // ever.
        for (const auto& [token, url] : {std::pair{"MAIN", server.url()}, std::pair{"OTHER", other.url()}}) {
            for (auto at = body.find(token); at != std::string::npos; at = body.find(token))
                body.replace(at, std::string(token).size(), url);
        }
        writeFile(tmp / "server" / "files" / "updater.txt", body);
        return body;
    }

    void offer(const std::string& address = "MAIN/tarnwick.exe")
    {
        // The manifest is one line split at "#", counted from 0: a name, the fixed tag, the
        // version, the download address and the MD5 digest in upper case. With the defaults, field
        // 2 is 2020.2.1.1 and field 3 is the update server's own address for tarnwick.exe.
        serveManifest("tarnwick#zurivovizizudov#2020.2.1.1#" + address + "#" + md5Upper(build));
    }

    // Runs the check; true when it ended the process (always with status 0).
    bool ends()
    {
        // The test set-up turns the end of the process into a ProcessExited exception, so the test
        // goes on after it and can look at the files. A return without the exception means that
        // the updater would keep running.
        try {
            checkVersion();
        } catch (const ProcessExited& e) {
            EXPECT_EQ(e.status, 0);
            return true;
        }
        return false;
    }

    std::vector<std::string> targets(const HttpsServer& s) const
    {
        // Each recorded request ends with its target, so the part after the last space is taken:
        // "GET /updater.txt?key=1" gives "/updater.txt?key=1".
        std::vector<std::string> out;
        for (const std::string& r : s.requests())
            out.push_back(r.substr(r.rfind(' ') + 1));
        return out;
    }

    // Gives the buttons a known state before a check, so that a later 0 or 1 can be told from a
    // button nobody touched.
    void buttonsEnabled(bool on)
    {
        for (GameButton b : {GameButton::Addon, GameButton::Font, GameButton::Clean})
            boxes.setButtonEnabled(b, on);
    }
    void expectButtons(int state) const
    {
        // 1 is enabled and 0 disabled. -1 is what a button shows when neither the test nor the
        // check has set it, so expecting -1 proves that the check left the buttons alone.
        for (GameButton b : {GameButton::Addon, GameButton::Font, GameButton::Clean})
            EXPECT_EQ(boxes.button(b), state);
    }

    // These initialisers run before SetUp(), which already needs server.url(). They use tmp and
    // data, which the base class has built by then.
    HttpsServer server{tmp / "server"};
    HttpsServer other{tmp / "other"};
    fs::path download = data / "tarnwick.new";
    fs::path script = data / "tarnwick.bat";
};

TEST(Md5Upper, MatchesTheReferenceDigests)
{
    EXPECT_EQ(md5Upper(""), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(md5Upper("abc"), "900150983CD24FB0D6963F7D28E17F72");
    // The 80 digits exceed MD5's 64-byte block, so this digest covers the carry from one block to
    // the next, which the two short inputs do not reach.
    EXPECT_EQ(md5Upper("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
              "57EDF4A22BE3C955AC49DA2E2107B67A");
}

TEST_F(SelfUpdate, AcceptedUpdateWritesDownloadAndScriptStartsItAndEnds)
{
    offer();
    buttonsEnabled(true);
    boxes.answer(Answer::Ok);
    EXPECT_TRUE(ends());
    EXPECT_EQ(boxes.boxes(), (std::vector<Box>{notice(question), success("按确定重启")}));
    EXPECT_EQ(readFile(download), build);
    EXPECT_EQ(readFile(script), updateLines);
    // The script is started by a quoted path with forward slashes, while the paths inside the
    // script itself have backslashes.
    EXPECT_EQ(fake.scripts(), std::vector<std::string>{"\"C:/ProgramData/tarnwick/tarnwick.bat\""});
    expectButtons(0);
    // The progress text is set during the download and emptied afterwards, so no stale text stays
    // on the button.
    EXPECT_EQ(progressSteps(boxes.progress(GameButton::Addon)), (std::vector<std::string>{"下载中", ""}));

    // Each GET carries a request nonce.
    const auto seen = targets(server);
    // Asserted rather than expected, because the lines below index the vector and would read past
    // its end if a request were missing.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(std::regex_match(seen[0], std::regex(R"(/updater\.txt\?key=[0-9]{15})"))) << seen[0];
    EXPECT_TRUE(std::regex_match(seen[1], std::regex(R"(/tarnwick\.exe\?key=[0-9]{15})"))) << seen[1];

    // A build without release keys says so in its log, once.
    const std::string log = logText();
    const std::string unsigned_ = "no release key, so updates are not signed";
    ASSERT_NE(log.find(unsigned_), std::string::npos) << log;
    // The first and the last place found are the same, so the words occur exactly once.
    EXPECT_EQ(log.find(unsigned_), log.rfind(unsigned_)) << log;
}

TEST_F(SelfUpdate, AnyOtherVersionIsOfferedAndDecliningChangesNothing)
{
    // Versions are compared as text for equality, not by order. An older version, the running
    // version 2020.1.18.2 with a space after it and an empty version all differ from the running
    // one, so each is offered.
    for (const std::string offered : {"2099.1.1.1", "2019.12.31.1", "2020.1.18.2 ", ""}) {
        SCOPED_TRACE(offered);
        serveManifest("x#zurivovizizudov#" + offered + "#MAIN/tarnwick.exe#" + md5Upper(build));
        boxes.clear();
        server.clearRequests();
        EXPECT_FALSE(ends()); // no answer queued: the question is closed
        EXPECT_EQ(boxes.boxes(), std::vector<Box>{notice(question)});
        EXPECT_EQ(server.requests().size(), 1u) << "nothing is downloaded";
        expectButtons(-1);
    }
}

TEST_F(SelfUpdate, SameVersionShowsNothing)
{
    // The fields after the digest are ignored here: with an equal version the check stops before
    // it uses the address or anything behind it.
    serveManifest("x#zurivovizizudov#2020.1.18.2#MAIN/tarnwick.exe#" + md5Upper(build) + "#more#fields");
    EXPECT_FALSE(ends());
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_EQ(server.requests().size(), 1u);
    expectButtons(-1);
}

TEST_F(SelfUpdate, ManifestThatCannotBeHadOrRead)
{
    // Field 1 must equal the tag exactly, and a field 2 must follow it. The tag as the last field
    // is refused because there is no version at all, whereas an empty version between two "#"
    // counts as one and leads to an offer.
    const std::pair<std::string, std::string> bodies[] = {
        {"", "an empty body"},
        {"no hash mark at all", "no field 1"},
        {"x#zurivovizizudov", "the tag, then nothing"},
        {"x#zurivovizizudov\n", "the tag with a line end"},
        {"x#Zurivovizizudov#2099.1.1.1#MAIN/tarnwick.exe#00", "the tag in other letter case"},
        {"zurivovizizudov#2099.1.1.1#MAIN/tarnwick.exe#00", "the tag as field 0"},
    };
    for (const auto& [body, why] : bodies) {
        SCOPED_TRACE(why);
        serveManifest(body);
        boxes.clear();
        EXPECT_FALSE(ends());
        EXPECT_EQ(boxes.boxes(), std::vector<Box>{error("获取更新器新版本信息失败！")});
    }

    // The status is not looked at: an error page simply holds no manifest.
    server.setFault(Fault::ErrorPage);
    boxes.clear();
    EXPECT_FALSE(ends());
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{error("获取更新器新版本信息失败！")});

    // No answer at all has a message of its own, different from the one for an answer that holds
    // no manifest.
    server.setFault(Fault::Down);
    boxes.clear();
    EXPECT_FALSE(ends());
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{error("获取新版本信息失败！")});
    expectButtons(-1);
}

TEST_F(SelfUpdate, ManifestFromAnUnverifiedServerIsAFailedGet)
{
    // The impostor serves the same folder, so the manifest it would hand out is a good one. The
    // certificate is the one difference, which shows that the failure comes from the verification
    // and not from the content.
    HttpsServer impostor{tmp / "server", Certificate::Untrusted};
    settings().updateServer = impostor.url();
    offer();
    EXPECT_FALSE(ends());
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{error("获取新版本信息失败！")});
}

TEST_F(SelfUpdate, GivingUpRestoresTheButtonsOnlyWithAGameFolder)
{
    // Short limits, because the stalling case waits for a timeout in both rounds.
    setNetworkTimeouts(2s, 1s);
    struct Case {
        std::string why;
        std::string manifest;
        Fault downloadServer;
        std::string message;
    };
    const std::string good = md5Upper(build);
    std::string lower = good;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The message tells how far the update got. A missing or unusable address, a dead or stalling
    // server and a body shorter than announced count as a failed download; a complete body whose
    // digest does not fit counts as a wrong file. The error page is in the second group because
    // its status is not looked at and its text is hashed like a build. Nothing is trimmed or
    // folded: "2020.1.18.2\r\n" is another version with no address after it, and the digest must
    // match in case and length.
    const Case cases[] = {
        {"version then a line end", "x#zurivovizizudov#2020.1.18.2\r\n", Fault::None, "无法下载新版本更新器！"},
        {"download server down", "x#zurivovizizudov#2099#OTHER/tarnwick.exe#" + good, Fault::Down,
         "无法下载新版本更新器！"},
        {"download stalls", "x#zurivovizizudov#2099#OTHER/tarnwick.exe#" + good, Fault::StallBeforeFirstByte,
         "无法下载新版本更新器！"},
        {"address with a line end", "x#zurivovizizudov#2099#OTHER/tarnwick.exe\n#" + good, Fault::None,
         "无法下载新版本更新器！"},
        {"no digest", "x#zurivovizizudov#2099#OTHER/tarnwick.exe", Fault::None, "新版本更新器文件不正确！"},
        {"lower-case digest", "x#zurivovizizudov#2099#OTHER/tarnwick.exe#" + lower, Fault::None,
         "新版本更新器文件不正确！"},
        {"digest then a line end", "x#zurivovizizudov#2099#OTHER/tarnwick.exe#" + good + "\n", Fault::None,
         "新版本更新器文件不正确！"},
        {"error page", "x#zurivovizizudov#2099#OTHER/tarnwick.exe#" + good, Fault::ErrorPage,
         "新版本更新器文件不正确！"},
        {"download cut short", "x#zurivovizizudov#2099#OTHER/tarnwick.exe#" + good, Fault::CutShort,
         "无法下载新版本更新器！"},
    };
    // Each round starts with the buttons as they would stand: enabled with a game folder, disabled
    // without. The check turns them off for the update, and giving up must bring back 1 in the
    // first round but leave 0 in the second, where the buttons would have no folder to work on.
    for (const bool withGame : {true, false}) {
        gamepath = withGame ? game : "";
        for (const Case& c : cases) {
            SCOPED_TRACE(c.why + (withGame ? ", with a game folder" : ", without a game folder"));
            serveManifest(c.manifest);
            other.setFault(c.downloadServer);
            buttonsEnabled(withGame);
            boxes.clear();
            boxes.answer(Answer::Ok);
            EXPECT_FALSE(ends());
            EXPECT_EQ(boxes.boxes(), (std::vector<Box>{notice(question), error(c.message)}));
            expectButtons(withGame ? 1 : 0);
            EXPECT_FALSE(fs::exists(download));
            EXPECT_TRUE(fake.scripts().empty());
            other.setFault(Fault::None);
        }
    }
}

TEST_F(SelfUpdate, DownloadThatCannotBeSaved)
{
    offer();
    // With the folder gone the download has nowhere to be written, so the fetch and the digest
    // succeed and the save fails.
    fs::remove_all(data);
    buttonsEnabled(true);
    boxes.answer(Answer::Ok);
    EXPECT_FALSE(ends());
    EXPECT_EQ(boxes.boxes(), (std::vector<Box>{notice(question), error("新版本更新器保存失败！")}));
    expectButtons(1);
    EXPECT_TRUE(fake.scripts().empty());
}

TEST_F(SelfUpdate, AddressWithAQueryGetsTheKeyAppendedAllTheSame)
{
    PlainHttpFile mirror(build, true);
    offer(mirror.url() + "/tarnwick.exe?build=7");
    boxes.answer(Answer::Ok);
    EXPECT_TRUE(ends());
    // The key is appended with a "?" of its own even where the address has one, so "?build=7"
    // becomes "?build=7?key=" and 15 digits.
    EXPECT_TRUE(std::regex_match(mirror.requestLine(), std::regex(R"(GET /tarnwick\.exe\?build=7\?key=[0-9]{15} HTTP/1\.1)")))
        << mirror.requestLine();
    EXPECT_EQ(readFile(download), build);
}

// The download may come over plain http: the digest from the verified
// manifest vouches for the bytes, and a build changed on the way is refused.
TEST_F(SelfUpdate, PlainHttpDownloadIsTakenOnItsDigest)
{
    {
        PlainHttpFile mirror(build);
        offer(mirror.url() + "/tarnwick.exe");
        boxes.answer(Answer::Ok);
        EXPECT_TRUE(ends());
        EXPECT_NE(mirror.requestLine().find("GET /tarnwick.exe?key="), std::string::npos);
        EXPECT_EQ(readFile(download), build);
    }
    // The manifest below still names the digest of `build`, while this server sends those bytes
    // with more behind them. The right beginning is not enough, since the digest covers the whole
    // body.
    PlainHttpFile changed(build + "changed on the way");
    offer(changed.url() + "/tarnwick.exe");
    boxes.clear();
    buttonsEnabled(true);
    boxes.answer(Answer::Ok);
    EXPECT_FALSE(ends());
    EXPECT_EQ(boxes.boxes(), (std::vector<Box>{notice(question), error("新版本更新器文件不正确！")}));
    expectButtons(1);
}

// A build that carries release keys takes only a manifest that one of them
// signed, and only the build whose SHA-256 digest that manifest names.
class SignedSelfUpdate : public SelfUpdate {
protected:
    void SetUp() override
    {
        SelfUpdate::SetUp();
        // One key is enough for most of these tests; those that need another list set it
        // themselves before the check.
        settings().updateKeys = {current.publicKey()};
    }

    static std::string signedFields(const std::string& sha256Field)
    {
        // The argument brings its own leading "#". So "" leaves field 5 out, "#sha256=" and a
        // digest fills it, and "#notes#sha256=" and a digest pushes the digest on to field 6.
        return "tarnwick#zurivovizizudov#2020.2.1.1#MAIN/tarnwick.exe#" + md5Upper(build) + sha256Field;
    }
    static std::string goodFields() { return signedFields("#sha256=" + sha256Lower(build)); }

    // Serves the manifest and the signature answer.
    void serveSigned(const std::string& fields, const ReleaseKey& signer, const std::string& lineEnd = "\n")
    {
        // The order matters: the signature must cover the bytes as served, with the real address
        // in place of MAIN. A signature over the raw fields would not match what the updater
        // downloads.
        const std::string body = serveManifest(fields);
        serveSignature(signer.sign(body) + lineEnd);
    }
    void serveSignature(const std::string& body) { writeFile(tmp / "server" / "files" / "updater.sig", body); }

    // `next` stands for the successor of `current` in the test with two keys; the public key of
    // `stranger` is put in no list, so its signatures must be refused.
    ReleaseKey current, next, stranger;
};

TEST(Sha256Lower, MatchesTheReferenceDigests)
{
    EXPECT_EQ(sha256Lower(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Lower("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ManifestSignature, TheStandardsTestVectorVerifies)
{
    // RFC 8032, section 7.1, test 1: the empty message.
    const std::string key = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
    const std::string signature = "5VZDAMNgrHKQhuLMgG6CioSHfx645dl02HPgZSJJAVVfuIIVkKM7rMYeOXAc+bRr0lv18FlbviRlUUFDjnoQCw==";
    EXPECT_EQ(checkManifestSignature("", signature, {key}), SignatureCheck::Good);
    // One line end after the signature is accepted, and a key that cannot be read is passed over
    // as long as a later one fits.
    EXPECT_EQ(checkManifestSignature("", signature + "\r\n", {"not a key", key}), SignatureCheck::Good);
    // A changed message and a foreign key give the same result: the check can tell only that no
    // listed key made this signature for these bytes.
    EXPECT_EQ(checkManifestSignature("\n", signature, {key}), SignatureCheck::OtherKey);
    EXPECT_EQ(checkManifestSignature("", signature, {}), SignatureCheck::NoKey);
}

TEST_F(SignedSelfUpdate, RightlySignedUpdateReplacesTheProgram)
{
    serveSigned(goodFields(), current);
    boxes.answer(Answer::Ok);
    EXPECT_TRUE(ends());
    EXPECT_EQ(boxes.boxes(), (std::vector<Box>{notice(question), success("按确定重启")}));
    EXPECT_EQ(readFile(download), build);
    EXPECT_EQ(fake.scripts().size(), 1u);

    // The signature comes from the update server itself, with a nonce of its own.
    const auto seen = targets(server);
    // The signature is fetched between the manifest and the build, so it is judged before anything
    // is downloaded.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_TRUE(std::regex_match(seen[1], std::regex(R"(/updater\.sig\?key=[0-9]{15})"))) << seen[1];
    // Both texts are cut from the "=" on, so the keys alone are compared and not the differing
    // file names.
    EXPECT_NE(seen[0].substr(seen[0].find('=')), seen[1].substr(seen[1].find('=')));
    EXPECT_EQ(logText().find("not signed"), std::string::npos);
}

TEST_F(SignedSelfUpdate, EitherOfTwoKeysIsTaken)
{
    // While a key is replaced, a build carries the old key and its successor.
    settings().updateKeys = {current.publicKey(), next.publicKey()};
    for (const ReleaseKey* signer : {&current, &next}) {
        // The signature may stand bare or end with one LF or one CR LF.
        for (const std::string lineEnd : {"", "\n", "\r\n"}) {
            serveSigned(goodFields(), *signer, lineEnd);
            boxes.clear();
            boxes.answer(Answer::Ok);
            EXPECT_TRUE(ends());
            EXPECT_EQ(readFile(download), build);
        }
    }
}

TEST_F(SignedSelfUpdate, ManifestThatIsNotRightlySignedIsRefusedAndNothingIsDownloaded)
{
    // `serve` is called at the start of its own round, not when the table is built, so each case
    // lays out its files just before the check.
    struct Case {
        std::string why;
        std::function<void()> serve;
        std::string logged; // the words in the log that name the cause
    };
    const std::string malformed = "signature is missing or malformed";
    const std::string otherKey = "not one of this build's release keys";
    const std::string noSha256 = "names no SHA-256 digest";
    const Case cases[] = {
        {"no signature on the server", [&] { serveManifest(goodFields()); }, malformed},
        {"an empty signature", [&] { serveManifest(goodFields()), serveSignature(""); }, malformed},
        {"not Base64",
         [&] { serveManifest(goodFields()), serveSignature("<html>404 Not Found</html>\n"); }, malformed},
        {"two line ends after it", [&] { serveSigned(goodFields(), current, "\n\n"); }, malformed},
        {"cut short", [&] {
             const std::string whole = current.sign(serveManifest(goodFields()));
             // An Ed25519 signature has 64 bytes, which makes 88 Base64 characters, the last four
             // holding one byte. The 84 that remain are still proper Base64 but decode to 63
             // bytes, so this case tests the length and not the alphabet.
             serveSignature(whole.substr(0, whole.size() - 4));
         }, malformed},
        {"signed with another key", [&] { serveSigned(goodFields(), stranger); }, otherKey},
        {"another version put in after signing", [&] {
             // Signed first and altered afterwards. The two versions have the same length of 10,
             // so nothing but the last digit differs between the signed and the served bytes.
             const std::string signature = current.sign(serveManifest(goodFields()));
             std::string altered = goodFields();
             altered.replace(altered.find("2020.2.1.1"), 10, "2020.2.1.9");
             serveManifest(altered);
             serveSignature(signature);
         }, otherKey},
        {"a line end put after signing", [&] {
             // The signature covers the manifest byte for byte, so even a line end added at the
             // close breaks it. A line end after the signature itself is another matter and is
             // allowed.
             serveSignature(current.sign(serveManifest(goodFields())));
             serveManifest(goodFields() + "\n");
         }, otherKey},
        {"no SHA-256 field", [&] { serveSigned(signedFields(""), current); }, noSha256},
        {"the SHA-256 digest in upper case", [&] {
             // In this case and the two after it the signature is good, but the manifest is
             // refused because field 5 is not "sha256=" with exactly the lower-case digest.
             std::string upper = sha256Lower(build);
             for (char& c : upper)
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             serveSigned(signedFields("#sha256=" + upper), current);
         }, noSha256},
        {"the SHA-256 digest followed by a line end",
         [&] { serveSigned(signedFields("#sha256=" + sha256Lower(build) + "\n"), current); }, noSha256},
        {"the SHA-256 digest in field 6",
         [&] { serveSigned(signedFields("#notes#sha256=" + sha256Lower(build)), current); }, noSha256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Removes the signature of the round before, so that a case which serves none is not
        // judged by an old one. Removing a file that is not there is no error.
        fs::remove(tmp / "server" / "files" / "updater.sig");
        c.serve();
        boxes.clear();
        server.clearRequests();
        // The log grows through all the rounds and several cases share their words, so each round
        // searches only what was added after this point.
        const std::size_t logged = logText().size();
        // The answer would accept an update if the question came up, so a refusal that failed to
        // happen would show as an ended process and a started script.
        boxes.answer(Answer::Ok);
        EXPECT_FALSE(ends());
        EXPECT_EQ(boxes.boxes(), std::vector<Box>{error("获取更新器新版本信息失败！")});
        EXPECT_EQ(server.requests().size(), 2u) << "the manifest and its signature, no build";
        EXPECT_FALSE(fs::exists(download));
        EXPECT_TRUE(fake.scripts().empty());
        expectButtons(-1);
        EXPECT_NE(logText().substr(logged).find(c.logged), std::string::npos) << logText().substr(logged);
    }

    // A build whose keys cannot be read takes nothing.
    settings().updateKeys = {"not a key"};
    serveSigned(goodFields(), current);
    boxes.clear();
    EXPECT_FALSE(ends());
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{error("获取更新器新版本信息失败！")});
    EXPECT_NE(logText().find("none of this build's release keys can be read"), std::string::npos);
}

TEST_F(SignedSelfUpdate, BuildWhoseSha256DiffersFromTheSignedOneIsWrong)
{
    // Field 4's MD5 matches (as a collision would): the signed SHA-256 does not.
    serveSigned(signedFields("#sha256=" + sha256Lower(build + "another build")), current);
    buttonsEnabled(true);
    boxes.answer(Answer::Ok);
    EXPECT_FALSE(ends());
    EXPECT_EQ(boxes.boxes(), (std::vector<Box>{notice(question), error("新版本更新器文件不正确！")}));
    expectButtons(1);
    // The digests are compared before the bytes are saved, so a wrong build never stays on disk.
    EXPECT_FALSE(fs::exists(download));
    EXPECT_TRUE(fake.scripts().empty());
    EXPECT_NE(logText().find("SHA-256 digest " + sha256Lower(build) + " is not the signed manifest's"),
              std::string::npos)
        << logText();
}

TEST_F(SelfUpdate, ManifestOnlyFromTheUpdateServerItself)
{
    // The first server is a redirect to `server`, where a complete offer waits. Following it would
    // show the question, so the failed GET and the empty request list prove that the redirect to
    // another host was refused.
    other.setFault(Fault::Redirect);
    other.setRedirectTarget(server.url());
    offer();
    settings().updateServer = other.url();
    EXPECT_FALSE(ends()) << "a manifest from another server must not be taken";
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{error("获取新版本信息失败！")});
    EXPECT_TRUE(targets(server).empty()) << "the other server was not asked";

    server.setFault(Fault::Redirect);
    server.setRedirectTarget(server.url() + "/moved");
    // The moved manifest names the running version, while the one at the old place still offers
    // 2020.2.1.1. No box at all therefore means that the redirect was followed and the moved
    // manifest read.
    writeFile(tmp / "server" / "files" / "moved" / "updater.txt", "x#zurivovizizudov#2020.1.18.2");
    settings().updateServer = server.url();
    boxes.clear();
    EXPECT_FALSE(ends());
    EXPECT_TRUE(boxes.boxes().empty()) << "a redirect within the update server is followed";
}

TEST_F(SelfUpdate, BuildThatVanishesOrChangesWhileTheBoxStandsIsNotInstalled)
{
    // An antivirus may quarantine the download, or another program take it,
    // while the player reads "按确定重启": the script would then delete
    // nothing but also install nothing, or install the wrong bytes.
    const std::function<void()> meddle[] = {
        [&] { fs::remove(download); },
        [&] { writeFile(download, "something else entirely"); },
        [&] { writeFile(download, build + "x"); },
    };
    for (const auto& m : meddle) {
        offer();
        buttonsEnabled(true);
        boxes.clear();
        boxes.answer(Answer::Ok);
        // The change is made while the restart box is open, after the download has been checked
        // and saved. The check must therefore read the file again once the box closes; the earlier
        // result says nothing about these bytes.
        boxes.whileShowing("按确定重启", m);
        EXPECT_FALSE(ends());
        EXPECT_EQ(boxes.boxes(), (std::vector<Box>{notice(question), success("按确定重启"),
                                                   error("新版本更新器文件不正确！")}));
        EXPECT_TRUE(fake.scripts().empty()) << "no script started";
        EXPECT_FALSE(fs::exists(script)) << "no script left to run later";
        // A changed file is deleted as well, so the wrong bytes do not lie there for a later run.
        EXPECT_FALSE(fs::exists(download));
        expectButtons(1);
    }
}

TEST_F(SelfUpdate, ScriptIsWrittenInTheInterpretersCodePage)
{
    // The command interpreter reads a batch file in the OEM code page ("é"
    // is 0x82 in 437 and 850); the settings files stay in the ANSI one.
    fake.setBatchReplacements({{"é", "\x82"}});
    fake.setOwnFolder("C:\\Café");
    offer();
    boxes.answer(Answer::Ok);
    EXPECT_TRUE(ends());
    EXPECT_NE(readFile(script).find("\"C:\\Caf\x82\\tarnwick.exe\""), std::string::npos) << readFile(script);
}

TEST_F(SelfUpdate, DriveRootAsOwnFolder)
{
    // A drive root already ends in a backslash, unlike other folders, so joining a file name to it
    // must not add a second one. The searches below include the line ends on both sides and so
    // match whole lines.
    fake.setOwnFolder("D:\\");
    offer();
    boxes.answer(Answer::Ok);
    EXPECT_TRUE(ends());
    const std::string text = readFile(script);
    EXPECT_NE(text.find("\r\ncopy /y \"C:\\ProgramData\\tarnwick\\tarnwick.new\" \"D:\\tarnwick.new.exe\"\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\r\nif not errorlevel 1 move /y \"D:\\tarnwick.new.exe\" \"D:\\tarnwick.exe\"\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\r\nstart \"\" \"D:\\tarnwick.exe\"\r\n"), std::string::npos) << text;
}

TEST_F(SelfUpdate, LeftoversAreReplaced)
{
    // Both leftovers resist a plain delete: the first is read-only, and the second is a folder
    // with something in it, which has to be removed with its contents.
    writeFile(download, "half of an earlier download");
    setReadOnly(download, true);
    writeFile(script / "inside" / "file", "a folder where the script belongs");
    offer();
    boxes.answer(Answer::Ok);
    EXPECT_TRUE(ends());
    EXPECT_EQ(readFile(download), build);
    EXPECT_EQ(readFile(script), updateLines);
}

TEST_F(SelfUpdate, LeftoverDownloadThatCannotBeRemovedRestarts)
{
    writeFile(download, "held");
    if (!setImmutable(download, true))
        GTEST_SKIP() << "the file system here cannot mark an entry immutable";
    offer();
    boxes.answer(Answer::Ok);
    EXPECT_TRUE(ends()) << "the restart ends the process";
    EXPECT_EQ(boxes.boxes(), (std::vector<Box>{notice(question), error("清理更新器缓存失败，更新器将重启！")}));
    EXPECT_EQ(fake.scripts().size(), 1u);
    // The restart script is written to the same path as the update script, so its text is what
    // shows which of the two ran.
    EXPECT_EQ(readFile(script).find("copy"), std::string::npos) << "the restart script, not the update script";
    EXPECT_EQ(server.requests().size(), 1u) << "nothing was downloaded";

    // When the restart cannot happen either, nothing more is done and the buttons stay off.
    writeFile(script, "held too");
    ASSERT_TRUE(setImmutable(script, true));
    boxes.clear();
    boxes.answer(Answer::Ok);
    // Enabled before the check, so the 0 expected below can only come from the check turning them
    // off and not back on.
    buttonsEnabled(true);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ends());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(boxes.boxes(), (std::vector<Box>{notice(question), error("清理更新器缓存失败，更新器将重启！")}));
    expectButtons(0);
    EXPECT_EQ(readFile(download), "held");
}

TEST_F(SelfUpdate, LeftoverScriptThatCannotBeRemovedKeepsTheDownload)
{
    writeFile(script, "held");
    if (!setImmutable(script, true))
        GTEST_SKIP() << "the file system here cannot mark an entry immutable";
    offer();
    buttonsEnabled(true);
    boxes.answer(Answer::Ok);
    testing::internal::CaptureStdout();
    // The leftover script also blocks the restart, which needs the same path, so the process goes
    // on. The download was saved before the script's turn came, and it stays.
    EXPECT_FALSE(ends());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(boxes.boxes(), (std::vector<Box>{notice(question), error("清理更新器缓存失败，更新器将重启！")}));
    expectButtons(0);
    EXPECT_EQ(readFile(download), build);
    EXPECT_EQ(readFile(script), "held");
    EXPECT_TRUE(fake.scripts().empty());
}

TEST_F(SelfUpdate, FolderOutsideTheCodePageIsNamedThroughAVariable)
{
    // A Chinese folder on a Western Windows: the interpreter's code page
    // cannot hold the name, so the script takes it from its environment.
    fake.setUnrepresentable({"程序"});
    fake.setOwnFolder("C:\\程序");
    offer();
    boxes.answer(Answer::Ok);
    EXPECT_TRUE(ends());
    EXPECT_EQ(boxes.boxes(), (std::vector<Box>{notice(question), success("按确定重启")}));
    EXPECT_NE(readFile(script).find("move /y \"%TARNWICK_FOLDER%\\tarnwick.new.exe\" \"%TARNWICK_FOLDER%\\tarnwick.exe\""),
              std::string::npos)
        << readFile(script);
    EXPECT_EQ(fake.scripts().size(), 1u);
}

TEST_F(SelfUpdate, ScriptThatCannotBeStartedEndsWithoutAScript)
{
    // The script is written but does not start: the player is told, and no script is left to run later.
    fake.failStarts(true);
    offer();
    boxes.answer(Answer::Ok);
    EXPECT_TRUE(ends());
    EXPECT_EQ(boxes.boxes(), (std::vector<Box>{notice(question), success("按确定重启"),
                                               error("更新器自动重启失败，请手动重启！")}));
    EXPECT_FALSE(fs::exists(script));
}

// The update script as the command interpreter runs it (the Linux runner
// here): whatever happens to the download, the program folder never stands
// without a program, and a program is started.
TEST(UpdateScript, LeavesAWorkingProgramWhenTheCopyFails)
{
    // The runner and the process calls below exist for Linux alone, so the body is also kept out
    // of a Windows build.
    TARNWICK_SKIP_ON_WINDOWS(linuxProbes);
#ifndef _WIN32
    struct Case {
        const char* why;
        bool download;   // the download is still there when the script runs
        bool stagedDir;  // a folder stands where the new build is staged
        const char* runs; // the build that ends up in place and starts
        bool readOnly = false; // the old program carries the read-only attribute
    };
    const Case cases[] = {
        {"the download is there", true, false, "new"},
        {"the download vanished", false, false, "old"},
        {"the staged build cannot be moved in", true, true, "old"},
        // Windows refuses a rename over a read-only file, as the runner does.
        {"the old program is read-only", true, false, "new", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir tmp;
        const fs::path prefix = tmp / "prefix";
        const fs::path data = prefix / "drive_c" / "ProgramData" / "tarnwick";
        const fs::path bin = tmp / "bin";
        const auto program = [&](const std::string& name) {
            // Each build is a small shell script that writes its name to "ran". That one file
            // tells which build was started, and the text of the program file tells which one is
            // in place.
            return "#!/bin/sh\necho " + name + " > \"" + (tmp / "ran").string() + "\"\n";
        };
        writeFile(bin / "tarnwick", program("old"));
        fs::permissions(bin / "tarnwick", fs::perms::owner_all);
        if (c.readOnly)
            setReadOnly(bin / "tarnwick", true);
        if (c.download)
            writeFile(data / "tarnwick.new", program("new"));
        // A folder with something in it takes the staging name, so the new build cannot become a
        // file there and the old program must survive. The name has no .exe because the program is
        // plain "tarnwick" here.
        if (c.stagedDir)
            fs::create_directories(bin / "tarnwick.new" / "in the way");
        // The runner stands beside the program, as it is shipped.
        fs::copy_file(TARNWICK_CMD_RUNNER, bin / "tarnwick-cmd");
        const std::string script = "C:/ProgramData/tarnwick/tarnwick.bat";
        // The script comes straight from updateScript(), without a check or a server, so the cases
        // can put the files in states that checkVersion() would have refused.
        writeFile(data / "tarnwick.bat",
                  updateScript(windowsPathOf(bin), "C:/ProgramData/tarnwick/tarnwick.new", script));
        const pid_t pid = test::spawnInPrefix({(bin / "tarnwick-cmd").string(), (data / "tarnwick.bat").string()}, prefix);
        ASSERT_GT(pid, 0);
        // The runner's end does not mean that the program it started has finished, so the loop
        // below waits for the result, for at most 500 times 10 ms, or 5 seconds.
        ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
        // The started program creates "ran" before it writes its name there.
        for (int i = 0; i < 500 && !(fs::exists(tmp / "ran") && readFile(tmp / "ran").ends_with('\n')); ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(readFile(tmp / "ran"), std::string(c.runs) + "\n") << "the program that started";
        EXPECT_EQ(readFile(bin / "tarnwick"), program(c.runs)) << "the program in place";
        // Both files must be gone in every case, also where the old build stayed.
        EXPECT_FALSE(fs::exists(data / "tarnwick.bat"));
        EXPECT_FALSE(fs::exists(data / "tarnwick.new"));
    }
#endif
}

// The real thing on Linux: the probe, running as "tarnwick" beside
// "tarnwick-cmd" and carrying a release key, takes the signed manifest,
// downloads a new build of itself from the local update server, and the
// update script replaces and starts it.
TEST(RealSelfUpdate, ReplacesTheRunningProgramAndStartsTheNewBuild)
{
    TARNWICK_SKIP_ON_WINDOWS(linuxProbes);
#ifndef _WIN32
    TempDir tmp;
    // The space and the characters outside ASCII make every path in the script depend on right
    // quoting and encoding.
    const fs::path bin = tmp / u8"程序 folder";
    fs::create_directories(bin);
    fs::copy_file(TARNWICK_UPDATE_PROBE, bin / "tarnwick");
    fs::copy_file(TARNWICK_CMD_RUNNER, bin / "tarnwick-cmd");

    // The new build: the same program with bytes of its own at the end,
    // released as the maintainers do, with their script and a key made here.
    const std::string newBuild = readFile(TARNWICK_UPDATE_PROBE) + "\n-- build 2099.1.1.1 --\n";
    const std::string newDigest = md5Upper(newBuild);
    HttpsServer server{tmp / "server"};
    const fs::path files = tmp / "server" / "files";
    writeFile(files / "tarnwick.exe", newBuild);
    const fs::path key = tmp / "release-key.pem";
    // Single quotes keep the shell from splitting or expanding a path; a path with a single quote
    // in it would break this.
    const auto quoted = [](const fs::path& p) { return "'" + p.string() + "'"; };
    ASSERT_EQ(std::system(("openssl genpkey -algorithm ed25519 -out " + quoted(key)).c_str()), 0);
    // The test itself puts only the build in the served folder, so the manifest and its signature
    // must come from this script. It is given the build, the version, the download address, the
    // private key and the folder to write to.
    ASSERT_EQ(std::system(("bash " + quoted(TARNWICK_SIGN_UPDATE) + " " + quoted(files / "tarnwick.exe") + " 2099.1.1.1 "
                           + quoted(server.url() + "/tarnwick.exe") + " " + quoted(key) + " " + quoted(files)
                           + " >/dev/null 2>&1")
                              .c_str()),
              0);

    const pid_t pid = test::spawnInPrefix({(bin / "tarnwick").string(), server.url(), testCa().caFile.string(),
                                           test::ReleaseKey::fromPemFile(key).publicKey()},
                                          tmp / "prefix");
    ASSERT_GT(pid, 0);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // This is the old process, which ends with status 0 once it has started the script; the new
    // build runs in a process of its own.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFile(bin / "boxes"), "提示: 发现新版本更新器，是否更新？\n成功: 按确定重启\n");

    const fs::path data = tmp / "prefix" / "drive_c" / "ProgramData" / "tarnwick";
    // The script starts the new build before it deletes itself, so either event may be the last.
    // The loop waits for both, for at most 1000 times 10 ms, or 10 seconds.
    for (int i = 0; i < 1000 && (!fs::exists(bin / "updated") || fs::exists(data / "tarnwick.bat")); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(bin / "updated")) << "the new build did not start";
    EXPECT_EQ(readFile(bin / "updated"), newDigest) << "the build that started is the new one";
    // Compared inside EXPECT_TRUE, so a mismatch prints the message and not two whole binaries.
    EXPECT_TRUE(readFile(bin / "tarnwick") == newBuild) << "the program file holds the new build";
    EXPECT_FALSE(fs::exists(data / "tarnwick.new")) << "the script deletes the download";
    EXPECT_FALSE(fs::exists(data / "tarnwick.bat")) << "the script deletes itself";
#endif
}

} // namespace
} // namespace tarnwick
