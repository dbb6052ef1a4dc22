/*
 * Checks requestNonce and httpGet, the latter against servers that the tests run themselves. The
 * fixture writes files under a temporary directory, points the client at the test CA and shortens
 * its timeouts; a test then picks a server fault and compares the status, body and error that come
 * back. Those client settings go through free functions and outlast a test, so TearDown puts them
 * back. Requests that may hang run on a second thread with a 30 s bound, after which the test ends
 * the silence itself.
 */
#include "net/http_client.h"

#include "app/settings.h"
#include "support/https_server.h"
#include "support/loopback_socket.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

#include <gtest/gtest.h>

#include <future>
#include <set>

namespace tarnwick {
namespace {

using namespace test;
using namespace std::chrono_literals;

TEST(RequestNonce, SecondsThenFiveDigitsOfRandom)
{
    struct Case {
        std::int64_t seconds;
        int random;
        std::string expected;
    };
    // The random part is padded with zeros to five digits, the seconds are not: 9 and 123 give 9
    // then 00123, so 900123.
    const Case cases[] = {
        {1700000000, 42, "170000000000042"},
        {1700000000, 0, "170000000000000"},
        {1700000000, 7, "170000000000007"},
        {1700000000, 99999, "170000000099999"},
        {1700000000, 10000, "170000000010000"},
        {9, 123, "900123"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(requestNonce(c.seconds, c.random), c.expected);
    }
}

TEST(RequestNonce, TakesTheClockAndVaries)
{
    const auto unixNow = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    std::set<std::string> randoms;
    for (int i = 0; i < 20; ++i) {
        // The clock is read on both sides of the call, so a second that ticks over in between
        // cannot fail the range check below.
        const auto before = unixNow();
        const std::string nonce = requestNonce();
        const auto after = unixNow();
        ASSERT_GT(nonce.size(), 5u);
        ASSERT_EQ(nonce.find_first_not_of("0123456789"), std::string::npos) << nonce;
        const auto seconds = std::stoll(nonce.substr(0, nonce.size() - 5));
        EXPECT_GE(seconds, before);
        EXPECT_LE(seconds, after);
        randoms.insert(nonce.substr(nonce.size() - 5));
    }
    EXPECT_GT(randoms.size(), 1u); // twenty equal draws from 100000 values is no chance
}

class HttpGet : public testing::Test {
protected:
    void SetUp() override
    {
        // Read before setCaFile replaces it: TearDown has no constant to go back to here, as it
        // has for the timeouts and transfer bounds.
        savedCaFile = currentCaFile();
        setCaFile(testCa().caFile.string());
        setNetworkTimeouts(2s, 3s);
        writeFile(tmp / "files" / "update" / "list.txt", binary);
        writeFile(tmp / "files" / "big.bin", std::string(512 * 1024, 'x'));
    }
    void TearDown() override
    {
        setCaFile(savedCaFile);
        setNetworkTimeouts(connectTimeout, stallTimeout);
        setTransferBounds(minimumSpeed, smallAnswerGrace);
    }

    // httpGet on another thread. A transfer still running after the bound is
    // a failure; `release` then ends the silence so the test itself ends.
    static HttpResponse bounded(const std::string& url, const std::function<void()>& release)
    {
        auto result = std::async(std::launch::async, [url] { return httpGet(url); });
        // 30 s is far above the 2 s and 3 s set in SetUp. ADD_FAILURE records the failure without
        // returning, so release still runs; without it get() would block for as long as the
        // transfer does.
        if (result.wait_for(30s) != std::future_status::ready) {
            ADD_FAILURE() << "httpGet still waiting after 30 s";
            release();
        }
        return result.get();
    }

    static constexpr char raw[] = "version 2\n\xff\xfe not UTF-8 \0 and a NUL\n";
    // The explicit length keeps the NUL in the middle, where a plain C string would end, and the -
    // 1 drops the terminator.
    const std::string binary{raw, sizeof raw - 1};
    std::string savedCaFile;
    TempDir tmp;
    // Declared after tmp because it is built from its path. Members are destroyed in reverse, so
    // the server goes before the directory.
    HttpsServer server{tmp.path()};
};

TEST_F(HttpGet, ReturnsTheBodyWhateverTheStatus)
{
    const std::string gitee = "https://" + server.host("gitee");
    struct Case {
        std::string url;
        Fault fault;
        long status;
    };
    const Case cases[] = {
        {server.url() + "/update/list.txt?nonce=1", Fault::None, 200},
        {gitee + "/update/list.txt", Fault::None, 200}, // *.localhost resolved by curl
        {server.url() + "/update/missing.txt", Fault::None, 404},
        {server.url() + "/update/list.txt", Fault::ErrorPage, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        server.setFault(c.fault);
        const HttpResponse r = httpGet(c.url);
        // ok says that the exchange completed, not that the status is a success: the 404 and 500
        // rows expect it true with an empty error.
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.error, "");
        if (c.status == 200) {
            EXPECT_EQ(r.body, binary); // bytes as sent, invalid UTF-8 and NUL included
        } else if (c.status == 500) {
            EXPECT_NE(r.body, ""); // the error page itself
        }
    }
}

TEST_F(HttpGet, BrokenOrSilentServerFailsWithinABound)
{
    // The stall in mid-transfer and the cut come after part of the body was sent, and that part
    // must not reach the caller.
    for (const Fault fault : {Fault::Down, Fault::StallBeforeFirstByte, Fault::StallMidTransfer, Fault::CutShort}) {
        SCOPED_TRACE(static_cast<int>(fault));
        server.setFault(fault);
        const HttpResponse r = bounded(server.url() + "/big.bin", [&] { server.setFault(Fault::None); });
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error, "");
        EXPECT_TRUE(r.body.empty()) << r.body.size() << " bytes"; // never half a file
    }
}

TEST_F(HttpGet, HostileServersEndWithinTheirBounds)
{
    // A minimum speed of 1024 and a grace of 2 s for small answers let the trickled rows fail well
    // inside the 30 s wait.
    setTransferBounds(1024, 2s);
    HttpsServer elsewhere{tmp.path()};
    GetOptions small;
    small.pace = Pace::Short;
    small.limit = 64 * 1024;
    small.sameOrigin = true;
    GetOptions cut = small;
    // With this flag, reaching the limit is a success and the body stops at exactly 64 KiB;
    // without it the limit is a failure with an empty body.
    cut.cutAtLimit = true;
    GetOptions bulk;
    bulk.limit = 1024 * 1024;
    struct Case {
        const char* why;
        Fault fault;
        const GetOptions& options;
        bool ok;
        size_t size; // of the body when ok
    };
    const Case cases[] = {
        {"a short answer trickled past its deadline", Fault::Trickle, small, false, 0},
        {"a download below the minimum speed", Fault::Trickle, bulk, false, 0},
        {"an endless body", Fault::EndlessBody, bulk, false, 0},
        {"a gzip bomb, counted after decoding", Fault::GzipBomb, bulk, false, 0},
        {"an endless body cut where the caller wants it", Fault::EndlessBody, cut, true, 64 * 1024},
        {"a gzip bomb cut", Fault::GzipBomb, cut, true, 64 * 1024},
        {"a redirect to another server", Fault::Redirect, small, false, 0},
        {"a redirect any https server may take", Fault::Redirect, bulk, true, 512 * 1024},
    };
    server.setRedirectTarget(elsewhere.url());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        server.setFault(c.fault);
        auto result = std::async(std::launch::async, [&] { return httpGet(server.url() + "/big.bin", c.options); });
        if (result.wait_for(30s) != std::future_status::ready) {
            ADD_FAILURE() << "httpGet still waiting after 30 s";
            server.setFault(Fault::None);
        }
        const HttpResponse r = result.get();
        EXPECT_EQ(r.ok, c.ok) << r.error;
        EXPECT_EQ(r.body.size(), c.size);
        // The two rows cut at 64 KiB expect the mark; the redirected 512 KiB download is ok and
        // whole, so it does not.
        EXPECT_EQ(r.cut, c.ok && c.size == 64 * 1024);
    }
    EXPECT_EQ(elsewhere.requests().size(), 1u) << "only the download followed the redirect";

    // An http address where https is asked for: nothing is sent.
    GetOptions secure;
    secure.httpsOnly = true;
    const HttpResponse plain = httpGet("http://localhost:" + std::to_string(server.port()) + "/big.bin", secure);
    EXPECT_FALSE(plain.ok);
    server.setFault(Fault::None);
}

TEST_F(HttpGet, SilenceShorterThanTheStallBoundIsWaitedOut)
{
    // The server's delay of 1.5 s stays under the 6 s stall bound, so the client must wait and
    // then deliver the full body.
    setNetworkTimeouts(2s, 6s);
    server.setSlowDelay(1500ms);
    server.setFault(Fault::Slow);
    const HttpResponse r = httpGet(server.url() + "/update/list.txt");
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.body, binary);
}

TEST_F(HttpGet, HandshakeThatNeverComesFailsWithinABound)
{
    // Accepts TCP connections (the kernel does) but never speaks TLS.
    int port = 0;
    const Socket listener = listenOnLoopback(port);
    ASSERT_NE(listener, noSocket);
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";

    // A copy that the release callback can change: it closes the socket and stores noSocket, which
    // keeps the last lines from closing the same descriptor twice.
    Socket fd = listener;
    const HttpResponse r = bounded(url, [&] { closeSocket(fd), fd = noSocket; });
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error, "");
    if (fd != noSocket)
        closeSocket(fd);
}

TEST_F(HttpGet, CertificateIsAlwaysVerified)
{
    HttpsServer untrusted{tmp.path(), Certificate::Untrusted};
    struct Case {
        const HttpsServer& server;
        std::string caFile;
        std::string why;
    };
    const Case cases[] = {
        {untrusted, testCa().caFile.string(), "signed by another CA"},
        {server, "", "the system's CAs, which do not include the test CA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        setCaFile(c.caFile);
        const HttpResponse r = httpGet(c.server.url() + "/update/list.txt");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.body, "");
        // The error has to name the certificate, otherwise a server that could not be reached
        // would pass as well.
        EXPECT_NE(r.error.find("certificate"), std::string::npos) << r.error;
    }
    EXPECT_EQ(untrusted.requests(), std::vector<std::string>{}); // nothing was sent to it
}

} // namespace
} // namespace tarnwick
