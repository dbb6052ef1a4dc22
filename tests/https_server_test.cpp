// The local HTTPS server and the pack fixtures, seen through the git and curl
// command lines.

#include "support/git_fixture.h"
#include "support/https_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sys/wait.h>
#include <thread>

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An exit of -1 stands for a command that could not be started or did not end by exiting.
struct Outcome {
    int exit = -1;
    std::string out;
};

// Runs the command through the shell and collects its standard output; standard error is not
// captured. Each argument is put in single quotes, and a quote inside it closes the string, adds
// an escaped quote and reopens it: it's becomes 'it'\''s'.
Outcome run(const std::vector<std::string>& args)
{
    std::string command;
    for (const auto& arg : args) {
        std::string quoted = "'";
        for (char c : arg)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        command += quoted + "' ";
    }
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return {};
    Outcome result;
    char buffer[4096];
    while (const size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        result.out.append(buffer, n);
    // pclose returns a wait status, so the exit code has to be unpacked; a process ended by a
    // signal has none and yields -1.
    const int status = ::pclose(pipe);
    result.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// curl's exit code, and the HTTP status it printed ("000" for none). The body
// goes to `saved`.
Outcome curl(const std::string& url, const fs::path& saved, const std::string& maxTime = "60",
         const fs::path& ca = testCa().caFile)
{
    // A file left by an earlier transfer would otherwise count as this one's body when curl writes
    // nothing.
    fs::remove(saved);
    // With the body sent to a file, standard output holds just the status from -w. There is no
    // --fail, so a 404 or 500 still exits with 0.
    return run({"curl", "-sS", "--cacert", ca.string(), "--max-time", maxTime, "-o", saved.string(), "-w",
                "%{http_code}", url});
}

// A missing file counts as 0 bytes. On error file_size returns the largest value, which is also
// what the fault table uses for `any`, so it is replaced.
std::uintmax_t received(const fs::path& saved)
{
    std::error_code ec;
    const auto size = fs::file_size(saved, ec);
    return ec ? 0 : size;
}

const std::string upload = "/tarnwick/classic.git/info/refs?service=git-upload-pack";

TEST(HttpsServer, GitClonesAndFetchesThroughIt)
{
    TempDir tmp;
    PackRepo repo(tmp / "root", tmp / "work", "classic", {""});
    repo.write("Core.lua", "one\n");
    repo.commit("first");
    HttpsServer server(tmp / "root");
    // Given with -c, the CA applies to one git command and is not stored in the clone, so later
    // commands that contact the server pass it again.
    const std::string trust = "http.sslCAInfo=" + testCa().caFile.string();
    const std::string address = server.url() + "/tarnwick/classic.git";

    git(tmp.path(), {"-c", trust, "clone", "-q", address, "clone"});
    EXPECT_EQ(readFile(tmp / "clone/Core.lua"), "one\n");

    repo.write("Core.lua", "two\n");
    const std::string second = repo.commit("second");
    // Protocol version 0, as libgit2 speaks it; the clone above used version 2.
    git(tmp / "clone", {"-c", trust, "-c", "protocol.version=0", "fetch", "-q", "origin"});
    EXPECT_EQ(git(tmp / "clone", {"rev-parse", "origin/master"}), second + "\n");

    const auto seen = server.requests();
    const std::string host = server.host("");
    // Searched rather than compared as a whole list, because the number of requests depends on the
    // protocol version and on git.
    EXPECT_NE(std::find(seen.begin(), seen.end(), "GET " + host + " " + upload), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), "POST " + host + " /tarnwick/classic.git/git-upload-pack"),
              seen.end());

    // The mirrors are read-only.
    git(tmp / "clone", {"commit", "-q", "--allow-empty", "-m", "pushed"});
    // The git helper throws when the command fails; the repository's head must still be the second
    // commit.
    EXPECT_THROW(git(tmp / "clone", {"-c", trust, "push", "-q", "origin", "master"}), std::runtime_error);
    EXPECT_EQ(repo.head(""), second);
}

TEST(HttpsServer, ServesFilesAndRoutesMirrorsByHost)
{
    TempDir tmp;
    const fs::path root = tmp / "root";
    writeFile(root / "files/updater.txt", "version=2\n");
    PackRepo fonts = fontPack(root, tmp / "work");
    fonts.commitOnly("github", "only on github");
    // With equal heads the loop below would pass even if both names led to one repository.
    ASSERT_NE(fonts.head("gitee"), fonts.head("github"));
    HttpsServer server(root);

    Outcome r = curl(server.url() + "/updater.txt?key=1", tmp / "got");
    EXPECT_EQ(r.out, "200");
    EXPECT_EQ(readFile(tmp / "got"), "version=2\n");
    EXPECT_EQ(curl(server.url() + "/log.txt?key=1", tmp / "got").out, "404");

    // Each mirror name reaches its own repository.
    const std::string fontsRefs = "/tarnwick/fonts.git/info/refs?service=git-upload-pack";
    for (const std::string mirror : {"gitee", "github"}) {
        r = curl("https://" + server.host(mirror) + fontsRefs, tmp / "got");
        EXPECT_EQ(r.out, "200") << mirror;
        EXPECT_NE(readFile(tmp / "got").find(fonts.head(mirror) + " refs/heads/master"), std::string::npos)
            << mirror;
    }

    // The whole list, in order: the 404 is logged like the others, queries are kept, and the
    // mirror requests show the host they asked for.
    const std::vector<std::string> expected = {
        "GET " + server.host("") + " /updater.txt?key=1",
        "GET " + server.host("") + " /log.txt?key=1",
        "GET " + server.host("gitee") + " " + fontsRefs,
        "GET " + server.host("github") + " " + fontsRefs,
    };
    EXPECT_EQ(server.requests(), expected);
    server.clearRequests();
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpsServer, FaultsAsCurlSeesThem)
{
    TempDir tmp;
    const fs::path root = tmp / "root";
    const std::string payload = fakeFont(256 * 1024, 7);
    writeFile(root / "files/pack.bin", payload);
    addonPack(root, tmp / "work");
    HttpsServer server(root);
    server.setSlowDelay(300ms);

    const std::uintmax_t full = payload.size();
    const std::uintmax_t half = full / 2;
    const std::uintmax_t any = static_cast<std::uintmax_t>(-1);
    struct Case {
        Fault fault;
        std::string target;
        std::string maxTime;
        int exit;
        std::string status;
        std::uintmax_t bytes; // `any`: not checked
    };
    const std::string file = "https://localhost:" + std::to_string(server.port()) + "/pack.bin";
    const std::string refs = "https://" + server.host("gitee") + upload;
    // curl exits with 28 when --max-time runs out and 18 when the connection closes before the
    // announced length. A stall before the first byte leaves the status at 000; with a stall or
    // cut in mid-transfer the header has arrived, so it is 200 and exactly half the file is on
    // disk. The last row checks that refs are served normally again after the faults.
    const Case cases[] = {
        {Fault::None, file, "60", 0, "200", full},
        {Fault::ErrorPage, file, "60", 0, "500", any},
        {Fault::ErrorPage, refs, "60", 0, "500", any},
        {Fault::Slow, file, "60", 0, "200", full},
        {Fault::Slow, refs, "60", 0, "200", any},
        {Fault::StallBeforeFirstByte, file, "2", 28, "000", 0},
        {Fault::StallBeforeFirstByte, refs, "2", 28, "000", 0},
        {Fault::StallMidTransfer, file, "2", 28, "200", half},
        {Fault::StallMidTransfer, refs, "2", 28, "200", any},
        {Fault::CutShort, file, "60", 18, "200", half},
        {Fault::CutShort, refs, "60", 18, "200", any},
        {Fault::None, refs, "60", 0, "200", any},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("fault " + std::to_string(static_cast<int>(c.fault)) + " on " + c.target);
        server.setFault(c.fault);
        const Outcome r = curl(c.target, tmp / "got", c.maxTime);
        EXPECT_EQ(r.exit, c.exit);
        EXPECT_EQ(r.out, c.status);
        if (c.bytes != any) {
            EXPECT_EQ(received(tmp / "got"), c.bytes);
        }
    }
}

TEST(HttpsServer, DownRefusesThenListensAgainOnTheSamePort)
{
    TempDir tmp;
    writeFile(tmp / "root/files/updater.txt", "version=2\n");
    HttpsServer server(tmp / "root");
    const std::string address = server.url() + "/updater.txt";

    server.setFault(Fault::Down);
    EXPECT_EQ(curl(address, tmp / "got").exit, 7);
    // Moving from Down to another fault must open the listener again on the port already written
    // into address. The exit code 7 around it is curl's failure to connect.
    server.setFault(Fault::ErrorPage);
    EXPECT_EQ(curl(address, tmp / "got").out, "500");
    server.setFault(Fault::Down);
    EXPECT_EQ(curl(address, tmp / "got").exit, 7);
    server.setFault(Fault::None);
    const Outcome r = curl(address, tmp / "got");
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.out, "200");
}

TEST(HttpsServer, UntrustedCertificateFailsVerification)
{
    TempDir tmp;
    writeFile(tmp / "root/files/updater.txt", "version=2\n");
    HttpsServer server(tmp / "root", Certificate::Untrusted);
    const std::string address = server.url() + "/updater.txt";

    // 60 is curl's code for a certificate it cannot verify; with the other CA the same address
    // succeeds.
    EXPECT_EQ(curl(address, tmp / "got").exit, 60);
    // Valid for these names, only from another authority.
    const Outcome r = curl(address, tmp / "got", "60", testCa().otherCaFile);
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.out, "200");
}

// A stalled client resumes when the fault changes, and is dropped (rather
// than left to time out) when the server goes down or away.
TEST(HttpsServer, StalledRequestsEndWhenReleased)
{
    TempDir tmp;
    const std::string payload = fakeFont(256 * 1024, 9);
    writeFile(tmp / "root/files/pack.bin", payload);

    enum class Release { FaultCleared, Down, Destroyed };
    for (const Fault stall : {Fault::StallBeforeFirstByte, Fault::StallMidTransfer}) {
        for (const Release release : {Release::FaultCleared, Release::Down, Release::Destroyed}) {
            SCOPED_TRACE("stall " + std::to_string(static_cast<int>(stall)) + ", release " +
                         std::to_string(static_cast<int>(release)));
            auto server = std::make_unique<HttpsServer>(tmp / "root");
            server->setFault(stall);
            Outcome result;
            // The address is copied because the server may be gone while curl runs; result is
            // shared and read after join.
            std::thread client([&, address = server->url() + "/pack.bin"] {
                result = curl(address, tmp / "got", "60");
            });
            // Waits up to about 30 s (3000 times 10 ms) for the request to be logged, so the
            // release meets a client that has already asked for the file.
            for (int i = 0; i < 3000 && server->requests().empty(); ++i)
                std::this_thread::sleep_for(10ms);
            // EXPECT and not ASSERT: returning here would destroy a joinable thread, which ends
            // the process.
            EXPECT_EQ(server->requests().size(), 1u);

            switch (release) {
            case Release::FaultCleared:
                server->setFault(Fault::None);
                break;
            case Release::Down:
                server->setFault(Fault::Down);
                break;
            case Release::Destroyed:
                server.reset();
                break;
            }
            client.join();
            // A cleared fault must let the transfer finish with the full payload, even when it had
            // stalled halfway.
            if (release == Release::FaultCleared) {
                EXPECT_EQ(result.exit, 0);
                EXPECT_EQ(readFile(tmp / "got"), payload);
            } else {
                EXPECT_NE(result.exit, 0);
                EXPECT_NE(result.exit, 28) << "the client timed out instead of being dropped";
            }
        }
    }
}

} // namespace
} // namespace tarnwick::test
