// Serves the Windows tests that run under Wine from this side of the machine:
// both mirrors with the addon and font packs, and the update server's files,
// over HTTPS with a CA made now. The Windows side reaches FOLDER through its
// Z: drive.
//
//   tarnwick-wine-mirror FOLDER
//
// Writes FOLDER/ca.pem (the server's certificate and key beside it) and then
// FOLDER/port, and serves until its standard input ends. The update server's
// files are FOLDER/server/files/<name>: a test may put its own there. A file FOLDER/advance asks for one more commit of the
// addon pack on both mirrors; it is removed once that commit is served. The
// addon pack holds one more file than the tests' usual one, nested deep.
//
// The Windows side's fixtures ask this side for what Windows has no tool
// for: git, and local HTTPS servers over folders of their own. A request is
// a file FOLDER/requests/<name>.req (written whole under another name, then
// renamed), one line of a verb and one line per argument; the answer comes
// as FOLDER/requests/<name>.ans, "ok" or "error" on its first line and the
// output or the reason after it. Windows paths ("C:\\...") in a request
// are taken in the Wine prefix of $WINEPREFIX.
//
//   git DIR ARG...        git in DIR (empty: none); output: its stdout
//   link PATH TARGET      a symbolic link at PATH to TARGET, as it stands
//   remove PATH           a test's own folder ("tarnwick-test-..."), removed
//                         with every link in it as a link, never followed
//   mount PATH BYTES      a tmpfs of BYTES over PATH, in a test's own folder;
//                         output: empty, or why it cannot be mounted
//   grow PATH BYTES       that tmpfs made BYTES large; output: "ok" or "no"
//   unmount PATH
//   serve ROOT CERT       an HttpsServer over ROOT, CERT trusted, untrusted
//                         or expired; output: its port, which names it
//   stop PORT
//   fault PORT NAME       Fault::NAME ("None", "Down", ...)
//   slow PORT MS
//   trickle PORT BYTES MS
//   redirect PORT BASE
//   requests PORT         output: the requests seen, one a line
//   clear PORT

#include "platform/wine_paths.h"
#include "support/git_fixture.h"
#include "support/https_server.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;
using namespace tarnwick::test;

namespace {

const char* deepAddon = "Interface/AddOns/TarnwickDeep/Libs/AceConfig-3.0/AceConfigDialog-3.0/widgets/"
                        "AceGUIContainer-BlizOptionsGroup/Locales/zhCN/Deep.lua";

const char* updateLog = "2020.1.18 插件包更新：\r\n1. 新增 TarnwickUI 界面插件\r\n";

// Whether standard input is still open, waiting up to `ms` for it to close.
bool inputOpen(int ms)
{
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (::poll(&in, 1, ms) <= 0)
        return true;
    char byte;
    return ::read(STDIN_FILENO, &byte, 1) > 0;
}

bool windowsPath(const std::string& text)
{
    return text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':'
        && (text[2] == '\\' || text[2] == '/');
}

// A path of the request as this side names it.
fs::path here(const std::string& text)
{
    return windowsPath(text) ? tarnwick::winePath(tarnwick::defaultWinePrefix(), text) : fs::path(text);
}

// A git argument that is a path, or an option "--name=PATH", as this side names it.
std::string gitArgument(const std::string& arg)
{
    const auto equals = arg.find('=');
    if (arg.starts_with("--") && equals != std::string::npos && windowsPath(arg.substr(equals + 1)))
        return arg.substr(0, equals + 1) + here(arg.substr(equals + 1)).string();
    return windowsPath(arg) ? here(arg).string() : arg;
}

const std::map<std::string, Fault> faults = {
    {"None", Fault::None},
    {"Down", Fault::Down},
    {"ErrorPage", Fault::ErrorPage},
    {"Slow", Fault::Slow},
    {"StallBeforeFirstByte", Fault::StallBeforeFirstByte},
    {"StallMidTransfer", Fault::StallMidTransfer},
    {"CutShort", Fault::CutShort},
    {"Trickle", Fault::Trickle},
    {"EndlessBody", Fault::EndlessBody},
    {"GzipBomb", Fault::GzipBomb},
    {"ProgressOnly", Fault::ProgressOnly},
    {"Redirect", Fault::Redirect},
};

class Requests {
public:
    explicit Requests(fs::path folder) : folder_(std::move(folder)) { fs::create_directories(folder_); }

    // Answers every request that is there.
    void answerAll()
    {
        for (const auto& entry : fs::directory_iterator(folder_)) {
            if (entry.path().extension() != ".req")
                continue;
            std::string answer;
            try {
                answer = "ok\n" + answer_(linesOf(readFile(entry.path())));
            } catch (const std::exception& e) {
                answer = std::string("error\n") + e.what();
            }
            fs::path reply = entry.path();
            reply.replace_extension(".ans");
            writeFile(reply.string() + ".part", answer);
            fs::remove(entry.path());
            fs::rename(reply.string() + ".part", reply);
        }
    }

private:
    static std::vector<std::string> linesOf(const std::string& text)
    {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    HttpsServer& server(const std::string& port)
    {
        const auto it = servers_.find(port);
        if (it == servers_.end())
            throw std::runtime_error("no server on port " + port);
        return *it->second;
    }

    std::string answer_(const std::vector<std::string>& request)
    {
        if (request.empty())
            throw std::runtime_error("an empty request");
        const std::string& verb = request[0];
        const auto arg = [&](std::size_t i) -> const std::string& {
            if (i >= request.size())
                throw std::runtime_error(verb + ": too few arguments");
            return request[i];
        };
        if (verb == "git") {
            std::vector<std::string> args;
            for (std::size_t i = 2; i < request.size(); ++i)
                args.push_back(gitArgument(request[i]));
            return git(arg(1).empty() ? fs::path() : here(arg(1)), args);
        }
        if (verb == "link") {
            const fs::path link = here(arg(1));
            fs::create_directories(link.parent_path());
            fs::remove_all(link);
            fs::create_symlink(arg(2), link);
            return {};
        }
        if (verb == "remove") {
            // Only a test's own folder: a mistaken request removes nothing else.
            const fs::path tree = here(arg(1));
            if (!tree.filename().string().starts_with("tarnwick-test-"))
                throw std::runtime_error("not a test's folder: " + arg(1));
            // Nothing stays mounted in it.
            for (auto it = disks_.begin(); it != disks_.end();)
                it = it->first.string().starts_with(tree.string() + "/") ? disks_.erase(it) : std::next(it);
            removeTestTree(tree);
            return {};
        }
        if (verb == "mount") {
            const fs::path at = inTestFolder(arg(1));
            auto disk = std::make_unique<SmallDisk>();
            std::string why = disk->mount(at, std::stoul(arg(2)));
            if (why.empty())
                disks_[at] = std::move(disk);
            return why;
        }
        if (verb == "grow") {
            const auto it = disks_.find(inTestFolder(arg(1)));
            return it != disks_.end() && it->second->grow(std::stoul(arg(2))) ? "ok" : "no";
        }
        if (verb == "unmount") {
            disks_.erase(inTestFolder(arg(1)));
            return {};
        }
        if (verb == "serve") {
            const Certificate cert = arg(2) == "untrusted" ? Certificate::Untrusted
                : arg(2) == "expired"                      ? Certificate::Expired
                                                           : Certificate::Trusted;
            auto served = std::make_unique<HttpsServer>(here(arg(1)), cert);
            const std::string port = std::to_string(served->port());
            servers_[port] = std::move(served);
            return port;
        }
        if (verb == "stop") {
            servers_.erase(arg(1));
            return {};
        }
        if (verb == "fault") {
            const auto it = faults.find(arg(2));
            if (it == faults.end())
                throw std::runtime_error("no fault " + arg(2));
            server(arg(1)).setFault(it->second);
            return {};
        }
        if (verb == "slow") {
            server(arg(1)).setSlowDelay(std::chrono::milliseconds(std::stoi(arg(2))));
            return {};
        }
        if (verb == "trickle") {
            server(arg(1)).setTrickle(std::stoul(arg(2)), std::chrono::milliseconds(std::stoi(arg(3))));
            return {};
        }
        if (verb == "redirect") {
            server(arg(1)).setRedirectTarget(arg(2));
            return {};
        }
        if (verb == "requests") {
            std::string seen;
            for (const std::string& r : server(arg(1)).requests())
                seen += r + "\n";
            return seen;
        }
        if (verb == "clear") {
            server(arg(1)).clearRequests();
            return {};
        }
        throw std::runtime_error("no verb " + verb);
    }

    // A path of a request that lies inside a test's own folder.
    static fs::path inTestFolder(const std::string& text)
    {
        const fs::path p = here(text).lexically_normal();
        for (const fs::path& part : p) {
            if (part.string().starts_with("tarnwick-test-"))
                return p;
        }
        throw std::runtime_error("not in a test's folder: " + text);
    }

    fs::path folder_;
    std::map<std::string, std::unique_ptr<HttpsServer>> servers_;
    // Declared last, so unmounted before the servers stop.
    std::map<fs::path, std::unique_ptr<SmallDisk>> disks_;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: tarnwick-wine-mirror FOLDER\n");
        return 2;
    }
    try {
        const fs::path folder = fs::absolute(argv[1]);
        const fs::path server = folder / "server";
        PackRepo addons = addonPack(server, folder / "work");
        // An addon nested as deep as real collections nest theirs: below a
        // game folder of 153 characters its path passes 260.
        addons.write(std::string(deepAddon), "deep");
        addons.commit("deep addon");
        fontPack(server, folder / "work");
        writeFile(server / "files" / "log.txt", updateLog);
        fs::copy_file(testCa().caFile, folder / "ca.pem", fs::copy_options::overwrite_existing);
        fs::copy_file(testCa().otherCaFile, folder / "other-ca.pem", fs::copy_options::overwrite_existing);
        // For the Windows side's own bare TLS servers.
        fs::copy_file(testCa().serverCert, folder / "server.pem", fs::copy_options::overwrite_existing);
        fs::copy_file(testCa().serverKey, folder / "server-key.pem", fs::copy_options::overwrite_existing);
        Requests requests(folder / "requests");

        HttpsServer mirrors(server);
        // Written last and whole: its presence says the server listens.
        writeFile(folder / "port.part", std::to_string(mirrors.port()));
        fs::rename(folder / "port.part", folder / "port");

        int commits = 0;
        while (inputOpen(10)) {
            requests.answerAll();
            if (!fs::exists(folder / "advance"))
                continue;
            ++commits;
            addons.write("Interface/AddOns/TarnwickNew/New.lua", "news " + std::to_string(commits));
            addons.write("Interface/AddOns/TarnwickCore/Core.lua", "version " + std::to_string(commits + 1));
            addons.commit("news " + std::to_string(commits));
            fs::remove(folder / "advance");
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarnwick-wine-mirror: %s\n", e.what());
        return 1;
    }
}
