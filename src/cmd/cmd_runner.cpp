#include "cmd/cmd_runner.h"

#include "fs/filetree.h"
#include "platform/native_fs.h"
#include "platform/wine_paths.h"
#include "platform/wine_platform.h"
#include "text/split.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <thread>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// pid → parent pid, for every process that can be seen.
std::map<pid_t, pid_t> processTree()
{
    std::map<pid_t, pid_t> parents;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit))
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // "pid (comm) state ppid ...": the name may itself hold blanks and parentheses.
        const auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        long ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && state != 'Z')
            parents[static_cast<pid_t>(std::stol(name))] = static_cast<pid_t>(ppid);
    }
    return parents;
}

bool imageMatches(pid_t pid, const std::string& image)
{
    const std::string wanted = lower(image);
    const std::string bare = wanted.ends_with(".exe") ? wanted.substr(0, wanted.size() - 4) : wanted;
    const fs::path proc = fs::path("/proc") / std::to_string(pid);
    std::string comm;
    std::ifstream(proc / "comm") >> comm;
    std::error_code ec;
    const std::string exe = lower(fs::read_symlink(proc / "exe", ec).filename().string());
    comm = lower(comm);
    return comm == wanted || comm == bare || exe == wanted || exe == bare;
}

// The Wine prefix a process of ours works in, as WinePlatform picks it:
// WINEPREFIX from its environment, else ~/.wine of its HOME. nullopt for a
// process of another user, or one whose environment cannot be read.
std::optional<fs::path> prefixOf(pid_t pid)
{
    const fs::path proc = fs::path("/proc") / std::to_string(pid);
    struct stat owner {};
    if (::stat(proc.c_str(), &owner) != 0 || owner.st_uid != ::geteuid())
        return std::nullopt;
    std::ifstream in(proc / "environ", std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string prefix, home;
    for (std::string entry; std::getline(in, entry, '\0');) {
        if (entry.starts_with("WINEPREFIX="))
            prefix = entry.substr(11);
        else if (entry.starts_with("HOME="))
            home = entry.substr(5);
    }
    if (!in.eof())
        return std::nullopt;
    if (!prefix.empty())
        return fs::path(prefix);
    return fs::path(home.empty() ? "/" : home) / ".wine";
}

bool samePlace(const fs::path& a, const fs::path& b)
{
    std::error_code ec;
    const fs::path x = fs::weakly_canonical(a, ec);
    if (ec)
        return false;
    const fs::path y = fs::weakly_canonical(b, ec);
    return !ec && x == y;
}

// taskkill /f [/t] /IM image: ends the processes of that image that run for
// this user in this script's Wine prefix (and with /t their descendants),
// never this runner or the processes it runs under. On Windows the data
// folder, and with it the program's instance, is one per machine; here each
// prefix has its own, and the players and test runs of other prefixes or
// users are not ours to end.
bool taskkill(const std::vector<CmdArg>& args, const fs::path& prefix)
{
    std::string image;
    bool tree = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string a = lower(args[i].text);
        if (a == "/t")
            tree = true;
        else if (a == "/im" && i + 1 < args.size())
            image = args[++i].text;
    }
    if (image.empty())
        return false;

    const auto parents = processTree();
    std::set<pid_t> spared;
    for (pid_t p = ::getpid(); p > 1 && spared.insert(p).second;) {
        const auto it = parents.find(p);
        p = it == parents.end() ? 0 : it->second;
    }

    std::set<pid_t> victims;
    for (const auto& [pid, ppid] : parents) {
        if (!spared.count(pid) && imageMatches(pid, image)) {
            const auto theirs = prefixOf(pid);
            if (theirs && samePlace(*theirs, prefix))
                victims.insert(pid);
        }
    }
    for (bool grew = tree; grew;) {
        grew = false;
        for (const auto& [pid, ppid] : parents) {
            if (victims.count(ppid) && !spared.count(pid) && prefixOf(pid) && victims.insert(pid).second)
                grew = true;
        }
    }
    for (pid_t pid : victims)
        ::kill(pid, SIGKILL);

    // Like taskkill, return once they are gone (a zombie is gone).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (pid_t pid : victims) {
        while (std::chrono::steady_clock::now() < deadline) {
            const auto now = processTree();
            if (!now.count(pid))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return true;
}

bool ping(const std::vector<CmdArg>& args)
{
    long count = 4;
    for (std::size_t i = 1; i + 1 < args.size(); ++i) {
        if (lower(args[i].text) == "-n")
            count = std::strtol(args[i + 1].text.c_str(), nullptr, 10);
    }
    // One echo request on loopback: a short pause, a second more per extra request.
    std::this_thread::sleep_for(std::chrono::milliseconds(50) + std::chrono::seconds(std::max(0L, count - 1)));
    return true;
}

// "start "title" program": a .exe runs as its Linux build, which stands
// beside it under the name without ".exe". Without one it is an error: the
// scripts start only this program, and Wine would set up a whole prefix to
// run a name that is not there.
bool start(const std::vector<CmdArg>& args, const fs::path& prefix)
{
    std::size_t i = 1;
    if (i < args.size() && args[i].quoted)
        ++i; // the window title
    while (i < args.size() && !args[i].quoted && args[i].text.starts_with('/'))
        ++i; // options such as /b
    if (i >= args.size())
        return false;
    const fs::path program = winePath(prefix, args[i].text);
    std::vector<std::string> argv;
    const std::string name = program.string();
    if (lower(name).ends_with(".exe")) {
        const fs::path native = name.substr(0, name.size() - 4);
        if (!fs::is_regular_file(native) || ::access(native.c_str(), X_OK) != 0) {
            std::cerr << "no Linux build beside " << args[i].text << '\n';
            return false;
        }
        argv = {native.string()};
    } else {
        argv = {name};
    }
    for (++i; i < args.size(); ++i)
        argv.push_back(args[i].text);
    return spawnProgram(argv, false, prefix);
}

// On Linux the program's own build has no ".exe": a ".exe" name in the
// runner's own folder, where the program stands, names that build, so that
// the update script deletes, replaces and starts the real program.
fs::path programBuild(const fs::path& name)
{
    const std::string text = name.string();
    if (!lower(text).ends_with(".exe"))
        return name;
    std::error_code ec;
    const fs::path own = fs::canonical("/proc/self/exe", ec).parent_path();
    if (ec || fs::weakly_canonical(name.parent_path(), ec) != own || ec)
        return name;
    return text.substr(0, text.size() - 4);
}

bool del(const std::vector<CmdArg>& args, const fs::path& prefix)
{
    bool force = false;
    bool ok = true;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (!args[i].quoted && args[i].text.starts_with('/')) {
            force = force || lower(args[i].text).find("/f") != std::string::npos;
            continue;
        }
        const fs::path file = programBuild(winePath(prefix, args[i].text));
        std::error_code ec;
        if (!fs::is_regular_file(fs::symlink_status(file, ec)) && !isLink(file)) {
            std::cerr << "Could Not Find " << args[i].text << '\n';
            ok = false;
            continue;
        }
        if (isLink(file) || !isReadOnly(file) || force) {
            if (!isLink(file) && force)
                setReadOnly(file, false);
            ok = fs::remove(file, ec) && ok;
        } else {
            std::cerr << "Access is denied.\n";
            ok = false;
        }
    }
    return ok;
}

// A command's arguments that are names, not options such as "/y".
std::vector<std::string> namesOf(const std::vector<CmdArg>& args)
{
    std::vector<std::string> names;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i].quoted || !args[i].text.starts_with('/'))
            names.push_back(args[i].text);
    }
    return names;
}

bool copy(const std::vector<CmdArg>& args, const fs::path& prefix)
{
    const std::vector<std::string> names = namesOf(args);
    if (names.size() != 2)
        return false;
    try {
        const fs::path dest = winePath(prefix, names[1]);
        const fs::path build = programBuild(dest);
        copyFile(winePath(prefix, names[0]), build);
        if (build != dest)
            fs::permissions(build, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                            fs::perm_options::add);
        return true;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return false;
    }
}

// move /y SOURCE DEST: renames, replacing DEST. As on Windows, whose rename
// refuses it, a read-only DEST stays.
bool move(const std::vector<CmdArg>& args, const fs::path& prefix)
{
    const std::vector<std::string> names = namesOf(args);
    if (names.size() != 2)
        return false;
    const fs::path dest = programBuild(winePath(prefix, names[1]));
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(dest, ec)) && isReadOnly(dest)) {
        std::cerr << "Access is denied.\n";
        return false;
    }
    fs::rename(programBuild(winePath(prefix, names[0])), dest, ec);
    if (ec)
        std::cerr << ec.message() << '\n';
    return !ec;
}

// attrib [+h] [-r] NAME: "-r" clears the read-only attribute; "+h" changes
// nothing, names beginning with "." being hidden on Linux already.
bool attrib(const std::vector<CmdArg>& args, const fs::path& prefix)
{
    bool clearReadOnly = false;
    std::vector<std::string> names;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string option = lower(args[i].text);
        if (!args[i].quoted && (option.starts_with('+') || option.starts_with('-') || option.starts_with('/')))
            clearReadOnly = clearReadOnly || option == "-r";
        else
            names.push_back(args[i].text);
    }
    for (const std::string& name : names) {
        const fs::path file = programBuild(winePath(prefix, name));
        std::error_code ec;
        // A name that is not there is said, as attrib says it, but not
        // counted a failure: what follows in a script does not hang on it.
        if (fs::symlink_status(file, ec).type() == fs::file_type::not_found)
            std::cerr << "File not found - " << name << '\n';
        else if (clearReadOnly && !isLink(file))
            setReadOnly(file, false);
    }
    return true;
}

// "if [not] errorlevel N command": the command, when the condition holds.
struct Condition {
    bool holds;
    std::string_view command;
};

std::optional<Condition> errorlevelCondition(std::string_view line, int errorlevel)
{
    const auto word = [&line]() {
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        const auto end = std::min(line.find_first_of(" \t"), line.size());
        const std::string w = lower(line.substr(0, end));
        line.remove_prefix(end);
        return w;
    };
    if (word() != "if")
        return std::nullopt;
    std::string next = word();
    const bool negate = next == "not";
    if (negate)
        next = word();
    if (next != "errorlevel")
        return std::nullopt;
    const std::string number = word();
    if (number.empty() || !std::all_of(number.begin(), number.end(), ::isdigit))
        return std::nullopt;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    const bool atLeast = errorlevel >= std::stoi(number);
    return Condition{negate ? !atLeast : atLeast, line};
}

} // namespace

std::string expandPercents(std::string_view line)
{
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '%') {
            out += line[i];
            continue;
        }
        if (i + 1 < line.size() && line[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        const auto close = line.find('%', i + 1);
        if (close == std::string_view::npos)
            continue; // a lone "%" is dropped
        const std::string name(line.substr(i + 1, close - i - 1));
        if (const char* value = std::getenv(name.c_str()))
            out += value;
        i = close;
    }
    return out;
}

std::optional<std::vector<CmdArg>> splitCommand(std::string_view line)
{
    std::vector<CmdArg> args;
    CmdArg current;
    bool inQuotes = false;
    bool inArg = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            inQuotes = !inQuotes;
            current.quoted = true;
            inArg = true;
            continue;
        }
        if (!inQuotes && c == '>') {
            // Only a redirection to nul, at the end of the line, is understood.
            std::string_view target = line.substr(i + 1);
            while (!target.empty() && target.front() == ' ')
                target.remove_prefix(1);
            while (!target.empty() && target.back() == ' ')
                target.remove_suffix(1);
            if (lower(target) != "nul")
                return std::nullopt;
            break;
        }
        if (!inQuotes && std::string_view("&|<()^").find(c) != std::string_view::npos)
            return std::nullopt;
        if (!inQuotes && (c == ' ' || c == '\t')) {
            if (inArg)
                args.push_back(std::move(current));
            current = {};
            inArg = false;
            continue;
        }
        current.text += c;
        inArg = true;
    }
    if (inArg)
        args.push_back(std::move(current));
    return args;
}

bool runCommand(std::string_view line, bool inScript, const fs::path& prefix)
{
    const std::string text = inScript ? expandPercents(line) : std::string(line);
    std::string_view body = text;
    while (!body.empty() && (body.front() == ' ' || body.front() == '@'))
        body.remove_prefix(1);
    if (body.empty())
        return true;
    const auto args = splitCommand(body);
    if (!args || args->empty()) {
        std::cerr << "refused: " << body << '\n';
        return false;
    }
    const std::string command = lower((*args)[0].text);
    if (command == "echo")
        return true;
    if (command == "taskkill")
        return taskkill(*args, prefix);
    if (command == "ping")
        return ping(*args);
    if (command == "start")
        return start(*args, prefix);
    if (command == "del")
        return del(*args, prefix);
    if (command == "copy")
        return copy(*args, prefix);
    if (command == "move")
        return move(*args, prefix);
    if (command == "attrib")
        return attrib(*args, prefix);
    std::cerr << "unknown command: " << command << '\n';
    return false;
}

void runScript(std::string_view text, const fs::path& prefix)
{
    int errorlevel = 0;
    for (std::string_view line : splitLines(text)) {
        std::string_view body = line;
        while (!body.empty() && (body.front() == ' ' || body.front() == '@'))
            body.remove_prefix(1);
        if (const auto condition = errorlevelCondition(body, errorlevel)) {
            if (!condition->holds)
                continue;
            line = condition->command;
        }
        errorlevel = runCommand(line, true, prefix) ? 0 : 1;
    }
}

} // namespace tarnwick
