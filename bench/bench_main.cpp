// Runs every pair of the benchmark: our operation against what a player would
// do by hand with the standard tools, on the same generated data and the same
// local HTTPS mirror, each side in its own process, alternating, and prints
// per pair the median, minimum and maximum of both sides, their ratio and
// their peak resident memory.
//
//   tarnwick-bench --work DIR [--runs N] [--seed N] [--only PAIR,...]
//                  [--files N] [--megabytes N] [--ours-git PROGRAM] [--program PROGRAM]
//                  [--serve]
//
// --files and --megabytes shrink the addon pack for a quick trial. --ours-git
// and --program measure another build of tarnwick-bench-git or of the
// program, to compare a change before and after. --serve generates the packs
// and serves them until standard input ends, for profiling one side by hand
// against the same data.
//
// DIR must be empty or missing; everything the run makes stays below it.
// Every side runs once more before the measured runs, as a warm-up.

#include "app/globals.h"
#include "pack_generator.h"
#include "support/git_fixture.h"
#include "support/https_server.h"
#include "support/test_ca.h"

#include <git2.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <linux/magic.h>
#include <mutex>
#include <set>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace tarnwick;

namespace {

// ---------------------------------------------------------------- processes

struct Outcome {
    double seconds = 0;
    std::int64_t startNs = 0;
    long maxRssKb = 0; // the largest process of the tree, as wait4 reports it
    double cpuSeconds = 0; // user and system time of the whole tree
    int status = 0;
    std::string output;
    bool ok() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// Runs argv in its own process group with exactly `env`, output kept in
// memory, killed with its group after `limit`. Started through bench-exec,
// which measures it.
Outcome spawn(const std::vector<std::string>& command, const std::vector<std::string>& env,
              std::chrono::seconds limit = std::chrono::seconds(600))
{
    static int counter = 0;
    const fs::path report = fs::temp_directory_path() /
                            ("tarnwick-bench-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    std::vector<std::string> argv = {TARNWICK_BENCH_EXEC, report.string()};
    argv.insert(argv.end(), command.begin(), command.end());
    std::vector<char*> argp, envp;
    for (const auto& a : argv)
        argp.push_back(const_cast<char*>(a.c_str()));
    argp.push_back(nullptr);
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    const int out = test::memoryFile("bench-output");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, out, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argp[0], &actions, &attr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        ::close(out);
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }

    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool killed = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!ended.wait_for(lock, limit, [&] { return done; })) {
            killed = true;
            ::kill(-pid, SIGKILL);
        }
    });
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    ended.notify_all();
    watchdog.join();
    // A process the tree left behind must not run into the next measurement.
    ::kill(-pid, SIGKILL);

    Outcome result;
    result.output = test::readAll(out);
    ::close(out);
    long long start = 0, end = 0, cpu = 0;
    std::ifstream in(report);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        !(in >> start >> end >> result.status >> result.maxRssKb >> cpu)) {
        result.status = status ? status : 1 << 8;
        result.output += killed ? "\n(killed after " + std::to_string(limit.count()) + " s)" : "\n(not measured)";
    }
    in.close();
    fs::remove(report);
    result.startNs = start;
    result.seconds = static_cast<double>(end - start) / 1e9;
    result.cpuSeconds = static_cast<double>(cpu) / 1e6;
    return result;
}

std::string joined(const std::vector<std::string>& argv)
{
    std::string text;
    for (const auto& a : argv)
        text += (text.empty() ? "" : " ") + a;
    return text;
}

Outcome mustRun(const std::vector<std::string>& argv, const std::vector<std::string>& env)
{
    Outcome o = spawn(argv, env);
    if (!o.ok())
        throw std::runtime_error(joined(argv) + " failed:\n" + o.output);
    return o;
}

// ---------------------------------------------------------------- set-up

struct Tools {
    fs::path gitWorker = TARNWICK_BENCH_GIT;
    fs::path fsWorker = TARNWICK_BENCH_FS;
    fs::path program = TARNWICK_PROGRAM;
    fs::path window = TARNWICK_BENCH_WINDOW;
    fs::path sameWindow = TARNWICK_BENCH_SAME_WINDOW;
    fs::path probe = TARNWICK_BENCH_PROBE;
};

struct Options {
    fs::path work;
    int runs = 5;
    std::set<std::string> only;
    bench::AddonShape shape;
    bool serve = false;
    fs::path oursGit;
    fs::path program;
};

// "git" stands for the first install, the update check and the update, which run as one chain.
const std::vector<std::string> allPairs = {"git", "move", "remove", "fonts", "startup"};

Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::runtime_error(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--work")
            o.work = value();
        else if (arg == "--runs")
            o.runs = std::stoi(value());
        else if (arg == "--seed")
            o.shape.seed = std::stoull(value());
        else if (arg == "--files")
            o.shape.files = std::stoull(value());
        else if (arg == "--megabytes")
            o.shape.bytes = std::stoull(value()) * 1'000'000;
        else if (arg == "--ours-git")
            o.oursGit = fs::absolute(value());
        else if (arg == "--program")
            o.program = fs::absolute(value());
        else if (arg == "--serve")
            o.serve = true;
        else if (arg == "--only") {
            std::stringstream list(value());
            for (std::string name; std::getline(list, name, ',');) {
                if (std::find(allPairs.begin(), allPairs.end(), name) == allPairs.end())
                    throw std::runtime_error("unknown pair " + name);
                o.only.insert(name);
            }
        } else
            throw std::runtime_error("unknown argument " + arg);
    }
    if (o.work.empty() || o.runs < 1)
        throw std::runtime_error(
            "usage: tarnwick-bench --work DIR [--runs N] [--seed N] [--only PAIR,...] [--files N] [--megabytes N] "
            "[--ours-git PROGRAM] [--program PROGRAM] [--serve]");
    if (o.shape.files < 1000) // a trial pack keeps the share of textures
        o.shape.textures = o.shape.files / 70;
    return o;
}

std::string firstLine(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

std::string fsType(const fs::path& p)
{
    struct statfs s {};
    if (::statfs(p.c_str(), &s) != 0)
        return "?";
    switch (static_cast<unsigned long>(s.f_type)) {
    case EXT4_SUPER_MAGIC:
        return "ext4";
    case XFS_SUPER_MAGIC:
        return "xfs";
    case BTRFS_SUPER_MAGIC:
        return "btrfs";
    case TMPFS_MAGIC:
        return "tmpfs";
    case OVERLAYFS_SUPER_MAGIC:
        return "overlayfs";
    default:
        break;
    }
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(s.f_type));
    return hex;
}

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

std::string cpuModel()
{
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("model name", 0) == 0)
            return line.substr(line.find(':') + 2);
    }
    return "?";
}

// Files and bytes below p, .git included.
std::pair<std::size_t, std::uintmax_t> treeSize(const fs::path& p)
{
    std::size_t files = 0;
    std::uintmax_t bytes = 0;
    for (const auto& e : fs::recursive_directory_iterator(p)) {
        if (e.is_regular_file()) {
            ++files;
            bytes += e.file_size();
        }
    }
    return {files, bytes};
}

bool sameContent(const fs::path& a, const fs::path& b)
{
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> p(1 << 16), q(1 << 16);
    while (x && y) {
        x.read(p.data(), static_cast<std::streamsize>(p.size()));
        y.read(q.data(), static_cast<std::streamsize>(q.size()));
        if (x.gcount() != y.gcount() || !std::equal(p.begin(), p.begin() + x.gcount(), q.begin()))
            return false;
    }
    return !x && !y;
}

// Every file below p loses its owner's write permission, as Windows' read-only attribute.
void makeFilesReadOnly(const fs::path& p)
{
    for (const auto& e : fs::recursive_directory_iterator(p)) {
        if (e.is_regular_file() && !e.is_symlink())
            fs::permissions(e.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                            fs::perm_options::remove);
    }
}

void removeAll(const fs::path& p)
{
    std::error_code ec;
    if (fs::exists(fs::symlink_status(p, ec)))
        fs::remove_all(p);
}

// ---------------------------------------------------------------- statistics

double medianOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Series {
    std::vector<double> seconds, cpu;
    long maxRssKb = 0;
    void add(const Outcome& o, double s)
    {
        seconds.push_back(s);
        cpu.push_back(o.cpuSeconds);
        maxRssKb = std::max(maxRssKb, o.maxRssKb);
    }
    double median() const { return medianOf(seconds); }
    double cpuMedian() const { return medianOf(cpu); }
    double min() const { return *std::min_element(seconds.begin(), seconds.end()); }
    double max() const { return *std::max_element(seconds.begin(), seconds.end()); }
};

struct Row;
using Rows = std::deque<Row>; // steps point at their row: it must not move

struct Row {
    std::string pair;
    std::string reference;
    double goal;
    Series ours, ref;
    long rssBudgetKb = -1; // start-up: ours may use this much more at most
};

std::string timeText(double s)
{
    char text[32];
    if (s < 1)
        std::snprintf(text, sizeof text, "%.0f ms", s * 1000);
    else
        std::snprintf(text, sizeof text, "%.2f s", s);
    return text;
}

std::string spread(const Series& s)
{
    return timeText(s.median()) + " (" + timeText(s.min()) + "–" + timeText(s.max()) + ")";
}

std::string mb(long kb)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(kb) / 1024.0);
    return text;
}

void printTable(const Rows& rows, int runs)
{
    std::printf("\n%d measured runs per side, alternating, after one warm-up run each. Times: median (min–max) "
                "of wall time; CPU: median user + system time of the side's processes (the server's not "
                "included); peak: the largest resident set among the side's processes.\n\n",
                runs);
    std::printf("| Pair | Ours | Reference | Ratio | Goal | CPU ours / ref | Peak MiB ours / ref |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const Row& r : rows) {
        const double ratio = r.ours.median() / r.ref.median();
        bool met = ratio <= r.goal;
        std::string goal = "≤ " + [&] {
            char g[16];
            std::snprintf(g, sizeof g, "%.2f", r.goal);
            return std::string(g);
        }();
        if (r.rssBudgetKb >= 0) {
            met = met && r.ours.maxRssKb - r.ref.maxRssKb <= r.rssBudgetKb;
            goal += ", +" + mb(r.rssBudgetKb) + " MiB";
        }
        std::printf("| %s | %s | %s: %s | %.2f | %s %s | %s / %s | %s / %s |\n", r.pair.c_str(),
                    spread(r.ours).c_str(), r.reference.c_str(), spread(r.ref).c_str(), ratio, goal.c_str(),
                    met ? "met" : "MISSED", timeText(r.ours.cpuMedian()).c_str(), timeText(r.ref.cpuMedian()).c_str(),
                    mb(r.ours.maxRssKb).c_str(), mb(r.ref.maxRssKb).c_str());
    }
    std::fflush(stdout);
}

// ---------------------------------------------------------------- the pairs

// One timed step of a side. A side's steps run in order, each on what the
// one before left, so that an update starts from what the install made.
struct Step {
    Row* row;
    std::function<void()> prepare;                  // untimed
    std::function<std::vector<std::string>()> argv; // timed
    std::vector<std::string> env;
    std::function<void()> check;                    // untimed, throws on a wrong result
    std::function<double(const Outcome&)> seconds;  // from the outcome; its wall time when empty
};
using Side = std::vector<Step>;

// One warm-up round, then `runs` rounds, the order of the sides swapped every round.
void measure(Side& ours, Side& ref, int runs)
{
    for (int round = -1; round < runs; ++round) {
        const bool oursFirst = round % 2 == 0;
        for (int k = 0; k < 2; ++k) {
            const bool isOurs = (k == 0) == oursFirst;
            for (Step& step : isOurs ? ours : ref) {
                Row& row = *step.row;
                if (step.prepare)
                    step.prepare();
                ::sync(); // what the preparation wrote must not be written out during the measurement
                const std::vector<std::string> argv = step.argv();
                const Outcome o = spawn(argv, step.env);
                if (!o.ok())
                    throw std::runtime_error(row.pair + ": " + joined(argv) + " failed:\n" + o.output);
                if (step.check)
                    step.check();
                const double seconds = step.seconds ? step.seconds(o) : o.seconds;
                if (round >= 0)
                    (isOurs ? row.ours : row.ref).add(o, seconds);
                std::fprintf(stderr, "  %s, %s%s: %s (CPU %s), %s MiB\n", row.pair.c_str(),
                             isOurs ? "ours" : "reference", round < 0 ? " (warm-up)" : "", timeText(seconds).c_str(),
                             timeText(o.cpuSeconds).c_str(), mb(o.maxRssKb).c_str());
            }
        }
    }
}

class Bench {
public:
    Bench(const Options& options) : o_(options), work_(fs::absolute(options.work))
    {
        if (!o_.oursGit.empty())
            tools_.gitWorker = o_.oursGit;
        if (!o_.program.empty())
            tools_.program = o_.program;
    }

    void run()
    {
        if (fs::exists(work_) && !fs::is_empty(work_))
            throw std::runtime_error(work_.string() + " is not empty");
        fs::create_directories(work_ / "home");
        printMachine();

        if (o_.serve) {
            serve();
            std::printf("Serving %s (CA %s, git worker prefix %s) until standard input ends.\n", url().c_str(),
                        ca_.c_str(), (work_ / "prefix").c_str());
            std::fflush(stdout);
            while (std::getchar() != EOF) {
            }
            return;
        }
        const auto wanted = [&](const std::string& name) { return o_.only.empty() || o_.only.count(name) != 0; };
        Rows rows;
        const bool needAddon = wanted("git") || wanted("move") || wanted("remove");
        if (needAddon || wanted("fonts"))
            serve();
        if (needAddon) {
            if (wanted("git"))
                gitPairs(rows);
            else
                installByHand();
            if (wanted("move"))
                movePair(rows);
            if (wanted("remove"))
                removePair(rows);
        }
        if (wanted("fonts"))
            fontsPair(rows);
        if (wanted("startup"))
            startupPair(rows);
        server_.reset();
        printTable(rows, o_.runs);
        std::printf("\nLoad average (1, 5, 15 min) at the end: %s\n", loadAverage().c_str());
    }

private:
    // Clean environments: no configuration of whoever runs the bench, the
    // same for both sides. The shell here may export CA variables that git
    // would read; neither side gets them.
    std::vector<std::string> baseEnv() const
    {
        const char* path = std::getenv("PATH");
        return {std::string("PATH=") + (path ? path : "/usr/bin:/bin"), "HOME=" + (work_ / "home").string(),
                "XDG_CONFIG_HOME=" + (work_ / "home/.config").string(), "LC_ALL=C"};
    }

    std::vector<std::string> gitEnv() const
    {
        std::vector<std::string> env = baseEnv();
        env.insert(env.end(), {"GIT_CONFIG_NOSYSTEM=1", "GIT_TERMINAL_PROMPT=0"});
        return env;
    }

    std::vector<std::string> gitCli(const fs::path& dir, std::vector<std::string> args) const
    {
        std::vector<std::string> argv = {"git", "-C", dir.string(), "-c", "http.sslCAInfo=" + ca_.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    std::string gitOut(const fs::path& dir, std::vector<std::string> args) const
    {
        return trimmed(mustRun(gitCli(dir, std::move(args)), gitEnv()).output);
    }

    void copyTree(const fs::path& from, const fs::path& to) const
    {
        removeAll(to);
        fs::create_directories(to.parent_path());
        mustRun({"cp", "-a", from.string(), to.string()}, baseEnv());
    }

    // HEAD at `commit` and every tracked file as committed, the index left untouched.
    void checkCheckout(const fs::path& game, const std::string& commit) const
    {
        const std::string head = gitOut(game, {"rev-parse", "HEAD"});
        if (head != commit)
            throw std::runtime_error(game.string() + ": HEAD is " + head + ", not " + commit);
        const std::string dirty = gitOut(game, {"--no-optional-locks", "status", "--porcelain", "-uno"});
        if (!dirty.empty())
            throw std::runtime_error(game.string() + " differs from its commit:\n" + dirty.substr(0, 2000));
    }

    void printMachine() const
    {
        utsname u{};
        ::uname(&u);
        int major = 0, minor = 0, rev = 0;
        git_libgit2_version(&major, &minor, &rev);
        std::printf("Machine: %s, %u cores, Linux %s, work folder on %s\n", cpuModel().c_str(),
                    std::thread::hardware_concurrency(), u.release, fsType(work_).c_str());
        std::printf("Load average (1, 5, 15 min) at the start: %s\n", loadAverage().c_str());
        std::printf("Tools: %s, %s, libgit2 %d.%d.%d\n",
                    firstLine(mustRun({"git", "--version"}, baseEnv()).output).c_str(),
                    firstLine(mustRun({"cp", "--version"}, baseEnv()).output).c_str(), major, minor, rev);
        std::fflush(stdout);
    }

    void serve()
    {
        ca_ = test::testCa().caFile;
        server_ = std::make_unique<test::HttpsServer>(work_ / "server");
        host_ = server_->host("");
        std::fprintf(stderr, "Generating the packs (seed %llu)...\n",
                     static_cast<unsigned long long>(o_.shape.seed));
        const auto started = std::chrono::steady_clock::now();
        addon_ = std::make_unique<test::PackRepo>(work_ / "server", work_ / "packs", "classic",
                                                  std::vector<std::string>{""});
        history_ = bench::generateAddonPack(*addon_, o_.shape);
        // A server keeps its history in one pack, and serves from it.
        test::git(addon_->bare(""), {"repack", "-a", "-d", "-q"});
        fonts_ = std::make_unique<test::PackRepo>(work_ / "server", work_ / "packs", "fonts",
                                                  std::vector<std::string>{""});
        next_ = bench::addUpdateCommit(*addon_, o_.shape, 50);
        serveCommit(history_.commits.back());
        bench::generateFontPack(*fonts_, o_.shape.seed, 15'000'000);
        const auto [packFiles, packBytes] = treeSize(addon_->bare(""));
        std::printf("Addon pack: %zu files, %.1f MB in %zu commits; served pack %.1f MB. Font pack: master "
                    "font 15.0 MB. Generated in %.0f s.\n",
                    history_.files, static_cast<double>(history_.bytes) / 1e6, history_.commits.size(),
                    static_cast<double>(packBytes) / 1e6,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        (void)packFiles;
        std::fflush(stdout);
        // Where the git worker's settings live; its data folder lands here too.
        fs::create_directories(work_ / "prefix/drive_c");
        fs::create_directories(work_ / "prefix/dosdevices");
        fs::create_symlink("../drive_c", work_ / "prefix/dosdevices/c:");
    }

    std::string url() const { return "https://" + host_ + "/tarnwick/classic.git"; }

    std::vector<std::string> oursGit(const std::string& op, const fs::path& game) const
    {
        return {tools_.gitWorker.string(), op, (work_ / "prefix").string(), game.string(), host_, ca_.string()};
    }

    // Moves the served master, as a mirror does when the pack changes.
    void serveCommit(const std::string& commit) const
    {
        test::git(addon_->bare(""), {"update-ref", "refs/heads/master", commit});
    }

    // The first install, the update check and the update, each side on its
    // own game folder, one after the other as a player's would happen.
    void gitPairs(Rows& rows)
    {
        const std::string head = history_.commits.back();
        Row& install = rows.emplace_back(Row{"addon first install", "clone + cp -a + reset --hard", 0.85, {}, {}});
        Row& check = rows.emplace_back(Row{"addon update, nothing new", "git fetch", 1.2, {}, {}});
        Row& update = rows.emplace_back(Row{"addon update, 1 commit of 50 files", "git pull --ff-only", 0.5, {}, {}});

        const auto side = [&](const fs::path& game, std::vector<std::string> installArgv,
                              std::vector<std::string> checkArgv, std::vector<std::string> updateArgv,
                              std::vector<std::string> env) {
            Side steps;
            steps.push_back({&install,
                             [this, game, head] {
                                 serveCommit(head);
                                 removeAll(game);
                                 fs::create_directories(game);
                             },
                             [installArgv] { return installArgv; }, env,
                             [this, game, head] { checkCheckout(game, head); }, {}});
            steps.push_back({&check, {}, [checkArgv] { return checkArgv; }, env,
                             [this, game, head] {
                                 if (gitOut(game, {"rev-parse", "refs/remotes/origin/master"}) != head)
                                     throw std::runtime_error("the check moved origin/master");
                             },
                             {}});
            steps.push_back({&update, [this] { serveCommit(next_); }, [updateArgv] { return updateArgv; }, env,
                             [this, game] { checkCheckout(game, next_); }, {}});
            return steps;
        };
        const fs::path ours = work_ / "ours/game", ref = work_ / "ref/game";
        Side o = side(ours, oursGit("install", ours), oursGit("check", ours), oursGit("update", ours), baseEnv());
        // The same steps by hand, with the cache where ours keeps it.
        Side r = side(ref,
                      {"sh", "-c",
                       "git -c http.sslCAInfo=\"$3\" clone -q \"$2\" \"$1/tarnwick/Addon/gitee\" && "
                       "cp -a \"$1/tarnwick/Addon/gitee/.\" \"$1/\" && git -C \"$1\" reset -q --hard",
                       "sh", ref.string(), url(), ca_.string()},
                      gitCli(ref, {"fetch", "-q"}), gitCli(ref, {"pull", "-q", "--ff-only"}), gitEnv());
        measure(o, r, o_.runs);
        serveCommit(head);
        removeAll(ours);
        fs::rename(ref, installed());
    }

    // A game folder as the reference installs and updates it, for the file-tree pairs.
    fs::path installed() const { return work_ / "installed"; }

    void installByHand()
    {
        const fs::path game = installed();
        fs::create_directories(game);
        mustRun(gitCli(work_, {"clone", "-q", url(), (game / "tarnwick/Addon/gitee").string()}), gitEnv());
        mustRun({"cp", "-a", (game / "tarnwick/Addon/gitee/.").string(), game.string()}, baseEnv());
        mustRun(gitCli(game, {"reset", "-q", "--hard"}), gitEnv());
    }

    void movePair(Rows& rows)
    {
        // The cache as the first install copies it: the pack's tree and its .git.
        const fs::path from = installed() / "tarnwick/Addon/gitee";
        const fs::path ours = work_ / "ours/move", ref = work_ / "ref/move";
        const auto expected = treeSize(from);
        const auto fresh = [](const fs::path& p) {
            return [p] {
                removeAll(p);
                fs::create_directories(p);
            };
        };
        const auto whole = [expected](const fs::path& p) {
            return [p, expected] {
                if (treeSize(p) != expected)
                    throw std::runtime_error(p.string() + " is not a whole copy");
            };
        };
        Row& row = rows.emplace_back(Row{"copy-over of the clone", "cp -a", 0.9, {}, {}});
        Side o{{&row, fresh(ours), [=, this] { return std::vector<std::string>{tools_.fsWorker.string(), "move", from.string(), ours.string()}; },
                baseEnv(), whole(ours), {}}};
        Side r{{&row, fresh(ref), [=] { return std::vector<std::string>{"cp", "-a", (from / ".").string(), ref.string()}; },
                baseEnv(), whole(ref), {}}};
        measure(o, r, o_.runs);
        removeAll(ours);
        removeAll(ref);
    }

    void removePair(Rows& rows)
    {
        // A whole game folder: the pack, the cache, and both repositories with read-only files.
        const fs::path template_ = work_ / "remove-template";
        copyTree(installed(), template_);
        makeFilesReadOnly(template_ / ".git");
        makeFilesReadOnly(template_ / "tarnwick/Addon/gitee/.git");
        const fs::path ours = work_ / "ours/remove", ref = work_ / "ref/remove";
        const auto gone = [](const fs::path& p) {
            return [p] {
                if (fs::exists(fs::symlink_status(p)))
                    throw std::runtime_error(p.string() + " is still there");
            };
        };
        Row& row = rows.emplace_back(Row{"force-remove of a game folder", "rm -rf", 1.0, {}, {}});
        Side o{{&row, [=, this] { copyTree(template_, ours); },
                [=, this] { return std::vector<std::string>{tools_.fsWorker.string(), "remove", ours.string()}; },
                baseEnv(), gone(ours), {}}};
        Side r{{&row, [=, this] { copyTree(template_, ref); },
                [=] { return std::vector<std::string>{"rm", "-rf", ref.string()}; }, baseEnv(), gone(ref), {}}};
        measure(o, r, o_.runs);
        removeAll(template_);
    }

    void fontsPair(Rows& rows)
    {
        const fs::path cache = work_ / "fonts-cache";
        mustRun(gitCli(work_, {"clone", "-q", "https://" + host_ + "/tarnwick/fonts.git", cache.string()}), gitEnv());
        // The game's own fonts, and the master font an earlier update left.
        const fs::path template_ = work_ / "fonts-template";
        fs::create_directories(template_ / "Fonts");
        unsigned seed = 7;
        for (const std::string& name : mainfontslist) {
            std::ofstream(template_ / "Fonts" / name, std::ios::binary)
                << test::fakeFont(100'000 + (seed * 977'123u) % 8'000'000, seed);
            ++seed;
        }
        std::ofstream(template_ / "Fonts/ARKai_T.ttf", std::ios::binary) << test::fakeFont(14'000'000, 99);

        const fs::path ours = work_ / "ours/fonts", ref = work_ / "ref/fonts";
        const auto check = [cache](const fs::path& game) {
            return [cache, game] {
                const fs::path master = cache / "Fonts/ARKai_T.ttf";
                if (!sameContent(master, game / "Fonts/ARKai_T.ttf") ||
                    !fs::exists(game / "Fonts/extra/Readme.txt"))
                    throw std::runtime_error(game.string() + ": the pack's fonts were not copied");
                for (const std::string& name : mainfontslist) {
                    if (!sameContent(master, game / "Fonts" / name))
                        throw std::runtime_error(game.string() + ": " + name + " is not the master font");
                }
            };
        };
        std::string loop;
        for (const std::string& name : mainfontslist)
            loop += " " + name;
        // By hand: the pack's Fonts folder over the game's, then one cp per name.
        const std::vector<std::string> byHand = {
            "sh", "-c",
            "cp -r \"$1/Fonts/.\" \"$2/Fonts/\" || exit 1\n"
            "for n in" + loop + "; do cp \"$2/Fonts/ARKai_T.ttf\" \"$2/Fonts/$n\" || exit 1; done",
            "sh", cache.string(), ref.string()};
        Row& row = rows.emplace_back(Row{"font distribution", "cp", 0.8, {}, {}});
        Side o{{&row, [=, this] { copyTree(template_, ours); },
                [=, this] { return std::vector<std::string>{tools_.fsWorker.string(), "fonts", cache.string(), ours.string()}; },
                baseEnv(), check(ours), {}}};
        Side r{{&row, [=, this] { copyTree(template_, ref); }, [=] { return byHand; }, baseEnv(), check(ref), {}}};
        measure(o, r, o_.runs);
        removeAll(ours);
        removeAll(ref);
        removeAll(template_);
    }

    void startupPair(Rows& rows)
    {
        // A prefix whose registry names a game folder without a repository,
        // so the start-up asks nothing of a mirror; the update server refuses
        // connections (the build's setting).
        const fs::path prefix = work_ / "startup-prefix";
        fs::create_directories(prefix / "drive_c/Games/World of Warcraft/_classic_");
        fs::create_directories(prefix / "dosdevices");
        fs::create_symlink("../drive_c", prefix / "dosdevices/c:");
        std::ofstream(prefix / "system.reg", std::ios::binary)
            << "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n\n"
               "[Software\\\\Wow6432Node\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\World of "
               "Warcraft Classic] 1600000000\n\"DisplayName\"=\"World of Warcraft\"\n"
               "\"DisplayIcon\"=\"C:\\\\Games\\\\World of Warcraft\\\\_classic_\\\\WowClassic.exe\"\n";
        fs::create_directories(work_ / "runtime");
        fs::permissions(work_ / "runtime", fs::perms::owner_all);
        const fs::path marker = work_ / "shown";

        std::vector<std::string> env = baseEnv();
        env.erase(std::remove(env.begin(), env.end(), "LC_ALL=C"), env.end());
        env.insert(env.end(), {"LANG=C.UTF-8", "QT_QPA_PLATFORM=offscreen", "WINEPREFIX=" + prefix.string(),
                               "XDG_RUNTIME_DIR=" + (work_ / "runtime").string(),
                               "LD_PRELOAD=" + tools_.probe.string(), "BENCH_SHOWN_FILE=" + marker.string()});
        // Time from the start of the process to the first painted frame of its main window.
        const auto shown = [marker](const Outcome& o) {
            std::ifstream in(marker);
            long long ns = 0;
            if (!(in >> ns))
                throw std::runtime_error("the window was never shown:\n" + o.output);
            return static_cast<double>(ns - o.startNs) / 1e9;
        };
        const auto clear = [marker] { removeAll(marker); };
        Row& row = rows.emplace_back(Row{"start-up to the window shown", "minimal Qt window", 1.3, {}, {}});
        row.rssBudgetKb = 10 * 1024;
        Side o{{&row, clear, [this] { return std::vector<std::string>{tools_.program.string()}; }, env, {}, shown}};
        Side r{{&row, clear, [this] { return std::vector<std::string>{tools_.window.string()}; }, env, {}, shown}};
        measure(o, r, o_.runs);

        // The same start-up against the same window built with Qt alone: what
        // the program's own start-up adds to the window it shows. The icon is
        // the one the program wrote to its data folder.
        const fs::path icon = prefix / "drive_c/ProgramData/tarnwick/tarnwick.ico";
        Row& same = rows.emplace_back(Row{"start-up, against the same window", "the window built with Qt alone", 1.1, {}, {}});
        same.rssBudgetKb = 4 * 1024;
        Side os{{&same, clear, [this] { return std::vector<std::string>{tools_.program.string()}; }, env, {}, shown}};
        Side rs{{&same, clear, [this, icon] { return std::vector<std::string>{tools_.sameWindow.string(), icon.string()}; },
                 env, {}, shown}};
        measure(os, rs, o_.runs);
    }

    const Options o_;
    const fs::path work_;
    Tools tools_;
    fs::path ca_;
    std::unique_ptr<test::HttpsServer> server_;
    std::string host_;
    std::unique_ptr<test::PackRepo> addon_, fonts_;
    bench::AddonHistory history_;
    std::string next_; // the commit of the update, served only while an update runs
};

} // namespace

int main(int argc, char** argv)
{
    try {
        const Options options = parse(argc, argv);
        Bench(options).run();
        return 0;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "tarnwick-bench: %s\n", e.what());
        return 1;
    }
}
