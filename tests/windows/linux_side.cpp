// The fixtures of tests/support that Windows has no tool for, asked of the
// Linux side (tarnwick-wine-mirror, started by scripts/test-windows.sh):
// git, the local HTTPS servers and their CA. The tests that use them are the
// same sources as on Linux.

#include "support/git_fixture.h"
#include "support/https_server.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "win_mirror.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

// Not built here: the server runs on the Linux side. Complete, so that the
// header's members can be destroyed.
namespace httplib {
class SSLServer {};
} // namespace httplib

namespace tarnwick::test {

namespace fs = std::filesystem;

namespace {

std::string utf8Of(const fs::path& p)
{
    const std::u8string text = p.u8string();
    return {text.begin(), text.end()};
}

// One request, answered within `limit`: the answer's output, or a throw with
// its reason. A git run of a big pack takes a while; nothing takes minutes.
std::string ask(const std::vector<std::string>& request, std::chrono::seconds limit = std::chrono::seconds(300))
{
    static std::atomic<unsigned> made{0};
    const fs::path folder = wintest::mirrorFolder() / L"requests";
    if (wintest::mirrorFolder().empty() || !fs::is_directory(folder))
        throw std::runtime_error("no Linux side: TARNWICK_TEST_MIRROR names no mirror folder with requests");
    // Written whole under another name, then renamed. Wine has been seen to
    // refuse that rename (EIO) under load, once for more than a second on
    // end: a few tries, then the request again under a new name.
    std::wstring name;
    for (int round = 0;; ++round) {
        name = std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(made++);
        {
            std::ofstream out(folder / (name + L".part"), std::ios::binary);
            for (const std::string& line : request) {
                if (line.find('\n') != std::string::npos)
                    throw std::runtime_error("a request line holds a line end");
                out << line << '\n';
            }
            if (!out)
                throw std::runtime_error("cannot write a request");
        }
        const fs::path part = folder / (name + L".part");
        std::error_code renamed;
        for (int attempt = 0; attempt < 20; ++attempt) {
            fs::rename(part, folder / (name + L".req"), renamed);
            // A rename that said it failed, with the part gone, was made: the
            // request must not go twice.
            std::error_code asked;
            if (renamed && !fs::exists(part, asked) && !asked)
                renamed.clear();
            if (!renamed)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!renamed)
            break;
        std::error_code ignored;
        fs::remove(part, ignored);
        if (round == 4)
            throw fs::filesystem_error("cannot hand the request over", part, renamed);
    }

    const fs::path answer = folder / (name + L".ans");
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::error_code ec;
    while (!fs::exists(answer, ec)) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the Linux side did not answer: " + request[0]);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::string text;
    {
        std::ifstream in(answer, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::remove(answer, ec);
    const auto end = text.find('\n');
    const std::string status = text.substr(0, end);
    const std::string output = end == std::string::npos ? std::string() : text.substr(end + 1);
    if (status != "ok")
        throw std::runtime_error(output);
    return output;
}

const char* faultName(Fault f)
{
    switch (f) {
    case Fault::None: return "None";
    case Fault::Down: return "Down";
    case Fault::ErrorPage: return "ErrorPage";
    case Fault::Slow: return "Slow";
    case Fault::StallBeforeFirstByte: return "StallBeforeFirstByte";
    case Fault::StallMidTransfer: return "StallMidTransfer";
    case Fault::CutShort: return "CutShort";
    case Fault::Trickle: return "Trickle";
    case Fault::EndlessBody: return "EndlessBody";
    case Fault::GzipBomb: return "GzipBomb";
    case Fault::ProgressOnly: return "ProgressOnly";
    case Fault::Redirect: return "Redirect";
    }
    return "None";
}

} // namespace

std::string git(const fs::path& dir, const std::vector<std::string>& args)
{
    std::vector<std::string> request = {"git", dir.empty() ? std::string() : utf8Of(fs::absolute(dir))};
    request.insert(request.end(), args.begin(), args.end());
    return ask(request);
}

// The work clone lies in the prefix, which Linux sees too: the link is made
// there, as git on Linux commits it.
void PackRepo::link(const std::string& relative, const std::string& target)
{
    ask({"link", utf8Of(workTree() / relative), target});
}

HttpsServer::HttpsServer(fs::path root, Certificate cert, int port) : root_(std::move(root)), cert_(cert)
{
    if (port != 0)
        throw std::runtime_error("the Linux side picks the port");
    fs::create_directories(root_);
    const char* kind = cert_ == Certificate::Untrusted ? "untrusted"
        : cert_ == Certificate::Expired                ? "expired"
                                                       : "trusted";
    port_ = std::stoi(ask({"serve", utf8Of(fs::absolute(root_)), kind}));
}

HttpsServer::~HttpsServer()
{
    try {
        ask({"stop", std::to_string(port_)});
    } catch (const std::exception&) {
        // The Linux side ends its servers when the run ends.
    }
}

std::string HttpsServer::url() const { return "https://localhost:" + std::to_string(port_); }

std::string HttpsServer::host(const std::string& mirror) const
{
    return (mirror.empty() ? "" : mirror + ".") + "localhost:" + std::to_string(port_);
}

void HttpsServer::setFault(Fault f) { ask({"fault", std::to_string(port_), faultName(f)}); }

void HttpsServer::setSlowDelay(std::chrono::milliseconds d)
{
    ask({"slow", std::to_string(port_), std::to_string(d.count())});
}

void HttpsServer::setTrickle(size_t bytes, std::chrono::milliseconds every)
{
    ask({"trickle", std::to_string(port_), std::to_string(bytes), std::to_string(every.count())});
}

void HttpsServer::setRedirectTarget(std::string base) { ask({"redirect", std::to_string(port_), base}); }

std::vector<std::string> HttpsServer::requests() const
{
    std::vector<std::string> seen;
    const std::string text = ask({"requests", std::to_string(port_)});
    for (std::size_t at = 0; at < text.size();) {
        const auto end = text.find('\n', at);
        seen.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return seen;
}

void HttpsServer::clearRequests() { ask({"clear", std::to_string(port_)}); }

SmallDisk::~SmallDisk()
{
    if (at_.empty())
        return;
    try {
        ask({"unmount", utf8Of(fs::absolute(at_))});
    } catch (const std::exception&) {
        // The Linux side unmounts what is left when the run ends.
    }
}

std::string SmallDisk::mount(const fs::path& at, std::size_t bytes)
{
    const std::string why = ask({"mount", utf8Of(fs::absolute(at)), std::to_string(bytes)});
    if (why.empty())
        at_ = at;
    return why;
}

bool SmallDisk::grow(std::size_t bytes)
{
    try {
        return !at_.empty() && ask({"grow", utf8Of(fs::absolute(at_)), std::to_string(bytes)}) == "ok";
    } catch (const std::exception&) {
        return false;
    }
}

bool removedOnLinuxSide(const fs::path& p) noexcept
{
    if (wintest::mirrorFolder().empty())
        return false;
    try {
        ask({"remove", utf8Of(fs::absolute(p))});
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

const TestCa& testCa()
{
    static const TestCa ca = [] {
        TestCa made;
        made.caFile = wintest::mirrorFolder() / L"ca.pem";
        made.otherCaFile = wintest::mirrorFolder() / L"other-ca.pem";
        made.serverCert = wintest::mirrorFolder() / L"server.pem";
        made.serverKey = wintest::mirrorFolder() / L"server-key.pem";
        return made;
    }();
    return ca;
}

} // namespace tarnwick::test
