/*
 * Carries out the Platform calls on Linux against a Wine prefix. Paths go through the wine_paths
 * functions, and registry reads parse the prefix's system.reg. Process starts all end in
 * spawnProgram, which puts WINEPREFIX into the child's environment: an .exe goes by way of
 * wineLoader, scripts and commands by way of the runner, the rest directly. Prefix and runner are
 * settled in the constructor, and the other calls rely on both being filled in.
 */
#include "platform/wine_platform.h"

#include "platform/wine_paths.h"
#include "platform/wine_registry.h"
#include "text/utf8.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

fs::path ownExecutable()
{
    std::error_code ec;
    // The kernel's link to the running program; on failure the result is an empty path.
    return fs::canonical("/proc/self/exe", ec);
}

// Only `s` is lowered, so `tail` must be given in lower case.
bool endsWithNoCase(const std::string& s, const std::string& tail)
{
    if (s.size() < tail.size())
        return false;
    for (std::size_t i = 0; i < tail.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(s[s.size() - tail.size() + i])) != tail[i])
            return false;
    }
    return true;
}

} // namespace

std::string firstArgument(const std::string& commandLine)
{
    if (!commandLine.empty() && commandLine.front() == '"') {
        const auto close = commandLine.find('"', 1);
        // The text starts at index 1, so its length is close - 1: for "ab" in quotes, close is 3
        // and two characters are taken. Without a closing quote the rest of the line is taken.
        return commandLine.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    return commandLine.substr(0, commandLine.find(' '));
}

bool spawnProgram(const std::vector<std::string>& argv, bool wait, const fs::path& prefix, const std::string& extra)
{
    // The arrays only point into argv, prefixVar and extra, which must live until posix_spawnp
    // returns. argv must not be empty, as its first entry names the program.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // Scripts and Windows programs must see the same prefix as this process.
    const std::string prefixVar = "WINEPREFIX=" + prefix.string();
    std::vector<char*> env;
    // The name includes its "=", so "TARNWICK_FOLDER=" does not match a longer name. For an empty
    // `extra`, npos + 1 wraps to 0 and the view is empty. A non-empty `extra` must contain "=",
    // since an empty name would match every entry.
    const std::string_view extraName(extra.data(), extra.find('=') + 1);
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        // Inherited values are left out, or the child would get two entries of one name.
        if (entry.starts_with("WINEPREFIX=") || (!extra.empty() && entry.starts_with(extraName)))
            continue;
        env.push_back(*e);
    }
    env.push_back(const_cast<char*>(prefixVar.c_str()));
    if (!extra.empty())
        env.push_back(const_cast<char*>(extra.c_str()));
    env.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // In a session of its own the child does not receive Ctrl+C or the hang-up of this program's
    // terminal.
    if (!wait)
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    // Searches PATH when the name has no slash, which bare names such as "xdg-open" need. The
    // error comes back as the return value.
    const int rc = posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), env.data());
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return false;
    if (wait) {
        int status = 0;
        // A signal can interrupt the wait, which is then taken up again.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    } else {
        // A finished child stays a zombie until it is waited for. The thread copies the pid, so it
        // needs nothing from this call once it has returned.
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }
    return true;
}

std::string wineLoader()
{
    if (const char* pathEnv = std::getenv("PATH")) {
        std::string_view dirs = pathEnv;
        while (!dirs.empty()) {
            const auto colon = dirs.find(':');
            const fs::path candidate = fs::path(std::string(dirs.substr(0, colon))) / "wine";
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate.string();
            dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
        }
    }
    for (const char* candidate : {"/usr/lib/wine/wine64", "/usr/lib/wine/wine"}) {
        if (::access(candidate, X_OK) == 0)
            return candidate;
    }
    // The bare name leaves the lookup to posix_spawnp.
    return "wine";
}

WinePlatform::WinePlatform(fs::path prefix, fs::path runner)
    : prefix_(prefix.empty() ? defaultWinePrefix() : std::move(prefix)),
      runner_(runner.empty() ? ownExecutable().parent_path() / "tarnwick-cmd" : std::move(runner))
{
}

fs::path WinePlatform::toPath(const std::string& text) const { return winePath(prefix_, text); }

std::optional<std::vector<RegistryValue>>
WinePlatform::registryValues(const std::vector<std::string>& keyPath) const
{
    // system.reg holds HKEY_LOCAL_MACHINE; a missing prefix reads as a key
    // that cannot be opened.
    std::ifstream in(prefix_ / "system.reg", std::ios::binary);
    if (!in)
        return std::nullopt;
    const std::string file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return wineRegistryValues(file, keyPath);
}

bool WinePlatform::startProgram(const std::string& commandLine)
{
    const fs::path program = toPath(firstArgument(commandLine));
    // Windows programs need Wine's loader; another file is started as a Linux program.
    if (endsWithNoCase(program.string(), ".exe"))
        return spawnProgram({wineLoader(), program.string()}, false, prefix_);
    return spawnProgram({program.string()}, false, prefix_);
}

bool WinePlatform::startScriptHidden(const std::string& commandLine)
{
    const fs::path script = toPath(firstArgument(commandLine));
    // The folder is in its Z: form and goes into the child's environment only; this process's own
    // stays unchanged.
    const std::string folder = std::string(scriptFolderVariable) + "=" + ownFolder();
    return spawnProgram({runner_.string(), script.string()}, false, prefix_, folder);
}

bool WinePlatform::runCommandHidden(const std::string& commandLine)
{
    // The whole command line travels as one argument, so splitting it is left to the runner.
    return spawnProgram({runner_.string(), "/c", commandLine}, true, prefix_);
}

void WinePlatform::openUrl(const std::string& url) { spawnProgram({"xdg-open", url}, false, prefix_); }

void WinePlatform::exitProcess(int status)
{
    // _Exit does not flush stdio buffers, so pending output would be lost without this.
    std::fflush(stdout);
    std::_Exit(status);
}

std::string WinePlatform::ownFolder() const { return windowsPathOf(ownExecutable().parent_path()); }

fs::path WinePlatform::pickerFolder(const std::string& game) const
{
    std::error_code ec;
    if (!game.empty() && fs::is_directory(toPath(game), ec))
        return toPath(game);
    const fs::path driveC = toPath("C:\\");
    // With neither folder present the path is empty.
    return fs::is_directory(driveC, ec) ? driveC : fs::path();
}

std::string WinePlatform::heldPath(const std::string& picked) const
{
    // Only an absolute Linux path is converted; "C:\\x" is returned as it came.
    if (picked.empty() || picked.front() != '/')
        return picked;
    return windowsFormOf(prefix_, picked);
}

std::optional<std::string> WinePlatform::toAnsi(const std::string& text) const
{
    // UTF-8 stands in for the ANSI code page here, so only invalid text fails. toBatch follows
    // through the base class.
    if (!isValidUtf8(text))
        return std::nullopt;
    return text;
}

std::optional<std::string> WinePlatform::fromAnsi(const std::string& bytes) const
{
    if (!isValidUtf8(bytes))
        return std::nullopt;
    return bytes;
}

} // namespace tarnwick
