/*
 * Exercises the HTTPS git transport through real libgit2 clones, fetches and a push against a
 * local test server, then feeds the side-band merger hand-made packets with no network at all. The
 * network tests go through small helpers that turn a libgit2 return code into an Outcome, so a
 * test can check the error class and text as well as the failure. The fixture installs the
 * transport before the first test, and swaps the CA file and the timeouts around each one. The
 * side-band tests build packets with pkt and band, run them through merged, and compare both the
 * bytes that come out and the count of pack data.
 */
#include "sync/git_http.h"
#include "sync/sideband.h"

#include "app/settings.h"
#include "net/http_client.h"
#include "support/git_fixture.h"
#include "support/https_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "sync/git_handles.h"

#include <gtest/gtest.h>

#include <git2.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace test;
using namespace std::chrono_literals;

// What a libgit2 call left behind, taken on the thread that made it (libgit2's
// last error is per thread).
struct Outcome {
    int rc = 0;
    // Stays 0, with an empty message, when the call succeeded or libgit2 recorded no error.
    int errorClass = 0;
    std::string message;
};

// Must wrap the libgit2 call directly, because a later call on the same thread may replace the
// last error. The strings are copied here, before the caller's handles are freed on return.
Outcome outcome(int rc)
{
    Outcome o{rc, 0, {}};
    if (rc < 0) {
        if (const git_error* e = git_error_last())
            o.errorClass = e->klass, o.message = e->message;
    }
    return o;
}

Outcome clone(const std::string& url, const fs::path& into)
{
    Repository repository;
    return outcome(git_clone(out(repository), url.c_str(), into.string().c_str(), nullptr));
}

// A repository that does not open or has no origin also comes back as a failed Outcome, with
// libgit2's message for that step. The null refspecs make libgit2 use the ones configured for the
// remote, which is what moves refs/remotes/origin.
Outcome fetch(const fs::path& repositoryPath)
{
    Repository repository;
    if (git_repository_open(out(repository), repositoryPath.string().c_str()) < 0)
        return outcome(-1);
    Remote remote;
    if (git_remote_lookup(out(remote), repository.get(), "origin") < 0)
        return outcome(-1);
    return outcome(git_remote_fetch(remote.get(), nullptr, nullptr, nullptr));
}

std::string revParse(const fs::path& repository, const std::string& what)
{
    std::string id = git(repository, {"rev-parse", what});
    // git ends its output with a newline; without this the id would never equal the one that
    // commit returns.
    while (!id.empty() && id.back() == '\n')
        id.pop_back();
    return id;
}

class GitHttp : public testing::Test {
protected:
    static void SetUpTestSuite() { installGitTransport(); } // also initialises libgit2

    void SetUp() override
    {
        savedCaFile = currentCaFile();
        setCaFile(testCa().caFile.string());
        // Short limits let a silent server fail in seconds, well inside the 30 s that bounded
        // allows.
        setNetworkTimeouts(2s, 3s);
    }
    void TearDown() override
    {
        setCaFile(savedCaFile);
        setNetworkTimeouts(connectTimeout, stallTimeout);
    }

    // A default argument cannot name the member server, so null stands for it.
    std::string url(const std::string& mirror = "gitee", const HttpsServer* on = nullptr) const
    {
        return "https://" + (on ? on : &server)->host(mirror) + "/tarnwick/classic.git";
    }

    // Runs a clone or fetch on another thread. One still running after the
    // bound is a failure; resuming the server then lets it end.
    Outcome bounded(const std::function<Outcome()>& operation)
    {
        // The async policy matters: a deferred task would not start until get, and wait_for would
        // report it as not ready at once.
        auto result = std::async(std::launch::async, operation);
        if (result.wait_for(30s) != std::future_status::ready) {
            ADD_FAILURE() << "git still waiting for a silent server after 30 s";
            server.setFault(Fault::None);
        }
        return result.get();
    }

    std::string savedCaFile;
    // The order of these members matters: root needs tmp, the pack is made below root, and the
    // server serves root. Destruction runs the other way, so the server goes before the files it
    // serves.
    TempDir tmp;
    const fs::path root = tmp / "server";
    PackRepo pack = addonPack(root, tmp / "work");
    HttpsServer server{root};
    const fs::path checkout = tmp / "checkout";
};

TEST_F(GitHttp, CloneGivesThePacksFilesLargeOnesIncluded)
{
    // Several megabytes: the pack arrives over many reads, never as one buffer.
    pack.write("Fonts/Large.ttf", fakeFont(6 * 1024 * 1024, 7));
    const std::string head = pack.commit("large font");

    const Outcome o = clone(url("gitee"), checkout);
    ASSERT_EQ(o.rc, 0) << o.message;
    EXPECT_EQ(revParse(checkout, "HEAD"), head);
    for (const char* file : {"Interface/AddOns/TarnwickCore/Core.lua", "Interface/AddOns/TarnwickCore/Core.toc",
                             "Interface/AddOns/TarnwickUI/UI.lua", "Fonts/Fight.ttf", "Fonts/Large.ttf"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(readFile(checkout / file), readFile(pack.workTree() / file));
    }
    // Smart HTTP to the mirror's own name, which only curl resolves.
    const std::string host = server.host("gitee");
    // The exact list also rules out retries and further rounds: a fresh clone has no commits to
    // offer, so one POST is enough.
    const std::vector<std::string> expected{
        "GET " + host + " /tarnwick/classic.git/info/refs?service=git-upload-pack",
        "POST " + host + " /tarnwick/classic.git/git-upload-pack",
    };
    EXPECT_EQ(server.requests(), expected);
}

TEST_F(GitHttp, FetchMovesTheRemoteBranch)
{
    ASSERT_EQ(clone(url("github"), checkout).rc, 0);
    pack.write("Interface/AddOns/TarnwickUI/UI.lua", "-- changed\n");
    const std::string head = pack.commit("change UI");
    // Without this check a fetch that does nothing could pass.
    ASSERT_NE(revParse(checkout, "refs/remotes/origin/master"), head);

    const Outcome o = fetch(checkout);
    ASSERT_EQ(o.rc, 0) << o.message;
    EXPECT_EQ(revParse(checkout, "refs/remotes/origin/master"), head);
}

TEST_F(GitHttp, CertificateNotAcceptedIsAnSslError)
{
    HttpsServer untrusted{root, Certificate::Untrusted};
    struct Case {
        std::string url;
        std::string caFile;
        std::string why;
    };
    const Case cases[] = {
        {url("gitee", &untrusted), testCa().caFile.string(), "signed by another CA"},
        {url("gitee"), "", "the system's CAs, which do not include the test CA"},
    };
    // Each clone gets a directory of its own, since libgit2 refuses to clone into one that exists
    // and is not empty.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        setCaFile(c.caFile);
        const Outcome o = clone(c.url, tmp / ("checkout" + std::to_string(n++)));
        EXPECT_LT(o.rc, 0);
        // The class tells a rejected certificate from an ordinary network failure, which the HTTP
        // status test expects as GIT_ERROR_NET.
        EXPECT_EQ(o.errorClass, GIT_ERROR_SSL) << o.message;
        EXPECT_NE(o.message.find("certificate"), std::string::npos) << o.message;
    }
}

TEST_F(GitHttp, HttpErrorsFailWithTheStatus)
{
    struct Case {
        std::string url;
        Fault fault;
        std::string status;
    };
    const std::string missing = "https://" + server.host("gitee") + "/tarnwick/missing.git";
    const Case cases[] = {
        {missing, Fault::None, "404"},
        {url("gitee"), Fault::ErrorPage, "500"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // Set on each pass, so the missing repository is answered by a healthy server and only the
        // second case gets the error page.
        server.setFault(c.fault);
        const Outcome o = clone(c.url, tmp / ("checkout" + std::to_string(n++)));
        EXPECT_LT(o.rc, 0);
        EXPECT_EQ(o.errorClass, GIT_ERROR_NET) << o.message;
        EXPECT_NE(o.message.find(c.status), std::string::npos) << o.message;
    }
}

TEST_F(GitHttp, BrokenOrSilentServerFailsCloneAndFetchWithinABound)
{
    // Cloned while the server still works, so that the fetches below have a repository. They all
    // share it, so damage done by one failure would show in a later round or in the last fetch.
    ASSERT_EQ(clone(url("gitee"), checkout).rc, 0);
    pack.write("Fonts/Fight.ttf", fakeFont(256 * 1024, 3)); // something to fetch
    pack.commit("new font");
    const std::string before = revParse(checkout, "refs/remotes/origin/master");

    int n = 0;
    for (const Fault fault : {Fault::Down, Fault::StallBeforeFirstByte, Fault::StallMidTransfer, Fault::CutShort}) {
        SCOPED_TRACE(static_cast<int>(fault));
        server.setFault(fault);
        const fs::path into = tmp / ("checkout" + std::to_string(n++));
        const Outcome cloned = bounded([&] { return clone(url("gitee"), into); });
        EXPECT_LT(cloned.rc, 0);
        EXPECT_NE(cloned.message, "");
        const Outcome fetched = bounded([&] { return fetch(checkout); });
        EXPECT_LT(fetched.rc, 0);
        EXPECT_NE(fetched.message, "");
        // A failed fetch must not move the branch, not even when part of the pack had arrived.
        EXPECT_EQ(revParse(checkout, "refs/remotes/origin/master"), before);
    }
    server.setFault(Fault::None);
    EXPECT_EQ(fetch(checkout).rc, 0) << "the failures left the clone usable";
}

TEST_F(GitHttp, PushIsRefusedBeforeAnyRequest)
{
    ASSERT_EQ(clone(url("gitee"), checkout).rc, 0);
    // Drops the clone's own requests, so whatever the list holds afterwards came from the push.
    server.clearRequests();

    Repository repository;
    ASSERT_EQ(git_repository_open(out(repository), checkout.string().c_str()), 0);
    Remote remote;
    ASSERT_EQ(git_remote_lookup(out(remote), repository.get(), "origin"), 0);
    // git_strarray takes pointers to non-const char, so the refspec lives in a writable array. The
    // list only borrows it, and both must outlive the push.
    char master[] = "refs/heads/master:refs/heads/master";
    char* refs[] = {master};
    const git_strarray list{refs, 1};

    const Outcome o = outcome(git_remote_push(remote.get(), &list, nullptr));
    EXPECT_LT(o.rc, 0);
    EXPECT_NE(o.message.find("push is not supported"), std::string::npos) << o.message;
    EXPECT_EQ(server.requests(), std::vector<std::string>{});
}

// A pkt-line: the length in four hex digits, then `payload`.
std::string pkt(const std::string& payload)
{
    char length[5];
    // The length counts its own four digits: "NAK\n" has 4 bytes, so it becomes "0008NAK\n". A
    // payload above 65531 bytes would need a fifth digit, which the buffer cuts off.
    std::snprintf(length, sizeof length, "%04zx", payload.size() + 4);
    return length + payload;
}

// The band number goes in as a raw byte, not a digit: band(1, "ab") has a payload of 3 bytes and
// the length 0007. Band 1 carries pack data, 2 progress and 3 a fatal error.
std::string band(char n, const std::string& payload) { return pkt(n + payload); }

// What the merger hands over for `pieces` pushed one after the other, with an
// idle flush where a piece is empty, then the end; and the pack data counted.
std::pair<std::string, size_t> merged(const std::vector<std::string>& pieces, bool merge = true)
{
    SidebandMerger merger(merge);
    size_t counted = 0;
    for (const std::string& piece : pieces) {
        if (piece.empty())
            merger.flush();
        else
            counted += merger.push(piece);
    }
    // Finish comes before the read, so that data still held back for merging, or a packet cut
    // short, is in the buffer too.
    merger.finish();
    std::string out(merger.buffered(), '\0');
    out.resize(merger.read(out.data(), out.size()));
    EXPECT_EQ(merger.buffered(), 0u);
    return {out, counted};
}

TEST(Sideband, PackDataIsMergedOtherPacketsKeepTheirPlace)
{
    const std::string big(40000, 'x'), other(40000, 'y');
    const std::string html = "<html>busy</html>";
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        std::string expected;
        size_t data;
    };
    // The last number counts pack data without lengths and band bytes: "PACK", "ab" and "cd" give
    // 4 + 2 + 2 = 8. Once the stream stops being pkt-lines every byte counts, so that case gives 2
    // for "ab", 17 for the HTML and 7 for the whole packet after it. In the limit case one merged
    // packet would take 80005 bytes, more than the 65520 the protocol allows.
    const Case cases[] = {
        {"consecutive data packets become one",
         {band(1, "PACK"), band(1, "ab"), band(1, "cd")}, band(1, "PACKabcd"), 8},
        {"progress, flush and error packets split the data and stay in order",
         {pkt("NAK\n"), band(1, "ab"), band(2, "Counting\n"), band(1, "cd"), band(1, "ef"), band(3, "fatal\n"), "0000"},
         pkt("NAK\n") + band(1, "ab") + band(2, "Counting\n") + band(1, "cdef") + band(3, "fatal\n") + "0000", 6},
        {"an empty data packet is passed on as it is",
         {band(1, "ab"), band(1, ""), band(1, "cd")}, band(1, "ab") + band(1, "") + band(1, "cd"), 4},
        {"no packet grows beyond the protocol's limit",
         {band(1, big), band(1, other)}, band(1, big) + band(1, other), 80000},
        {"an idle flush hands over what is held",
         {band(1, "ab"), "", band(1, "cd")}, band(1, "ab") + band(1, "cd"), 4},
        {"what is not pkt-lines goes on as it came, with all after it",
         {band(1, "ab"), html, band(1, "cd")}, band(1, "ab") + html + band(1, "cd"), 2 + html.size() + 7},
        {"a packet cut by the end goes on as it came",
         {band(1, "ab"), band(1, "cd").substr(0, 6)}, band(1, "ab") + band(1, "cd").substr(0, 6), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(merged(c.pieces), std::make_pair(c.expected, c.data));
        // An idle flush belongs between two particular pieces. Joining the pieces would lose it,
        // and "ab" and "cd" would then merge.
        if (std::find(c.pieces.begin(), c.pieces.end(), "") != c.pieces.end())
            continue;
        // However the network cut the response, the same comes out.
        std::string whole;
        for (const std::string& piece : c.pieces)
            whole += piece;
        // One push per byte puts a cut at every possible place, inside the length digits and
        // before the band byte included. No piece is empty, so merged never flushes here.
        std::vector<std::string> bytes;
        for (char b : whole)
            bytes.emplace_back(1, b);
        EXPECT_EQ(merged(bytes), std::make_pair(c.expected, c.data));
    }
}

TEST(Sideband, WithoutSideBand64kEverythingGoesAsItCame)
{
    const std::string response = band(1, "ab") + band(1, "cd") + "0000";
    // The cut after 5 bytes falls between the first packet's band byte and its data. With merging
    // off all 7 + 7 + 4 = 18 bytes count, lengths and band bytes included.
    EXPECT_EQ(merged({response.substr(0, 5), response.substr(5)}, false), std::make_pair(response, response.size()));
}

} // namespace
} // namespace tarnwick
