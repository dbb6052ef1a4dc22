// Every network step of the program against every way a server can fail it:
// the player sees the step's own message, nothing hangs beyond the network
// time-outs, no file of the player's changes, and once the fault is gone the
// same step works again.

#include "app/globals.h"
#include "app/settings.h"
#include "fonts/font_update.h"
#include "net/http_client.h"
#include "platform/native_fs.h"
#include "selfupdate/check_version.h"
#include "selfupdate/digest.h"
#include "selfupdate/update_log.h"
#include "support/app_fixture.h"
#include "support/git_fixture.h"
#include "support/https_server.h"
#include "support/test_ca.h"
#include "sync/addon.h"
#include "sync/git_http.h"
#include "text/utf8.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace test;
using namespace std::chrono_literals;

const std::string offer = "发现新版本更新器，是否更新？";
const std::string errorPage = "<html><head><title>500 Internal Server Error</title></head>"
                              "<body><h1>Internal Server Error</h1></body></html>\n";

enum class Step { UpdateLog, Manifest, Download, AddonClone, CheckFetch, AddonPull, FontClone, FontPull };

enum class NetFault {
    Refused,
    Untrusted,
    ErrorPage,
    StallBeforeFirstByte,
    StallMidTransfer,
    CutShort,
    // Hostile servers:
    Trickle,
    EndlessBody,
    GzipBomb,
    ProgressOnly,
    CrossHostRedirect,
    TooLarge, // a git transfer beyond the configured limit
};

struct StepCase {
    const char* name;
    Step step;
    std::vector<Box> failed;    // no answer, or no whole answer from a trusted server
    std::vector<Box> errorPage; // a whole 500 page
    std::vector<Box> retried;   // the same step once the fault is gone
};

// What the player sees, in order, from each step.
const std::vector<StepCase> steps = {
    // The log's failures are diagnostic lines only; the panel is checked on its own.
    {"UpdateLog", Step::UpdateLog, {}, {}, {}},
    {"Manifest", Step::Manifest, {error("获取新版本信息失败！")}, {error("获取更新器新版本信息失败！")}, {}},
    {"Download", Step::Download, {notice(offer), error("无法下载新版本更新器！")},
     {notice(offer), error("新版本更新器文件不正确！")}, {notice(offer), success("按确定重启")}},
    {"AddonClone", Step::AddonClone, {error("插件下载失败，请换源或重试！")}, {error("插件下载失败，请换源或重试！")},
     {success("插件下载完毕！")}},
    {"CheckFetch", Step::CheckFetch, {error("检查插件更新失败，请换源或重试！")},
     {error("检查插件更新失败，请换源或重试！")}, {notice("发现新版本插件，是否更新？")}},
    {"AddonPull", Step::AddonPull, {error("插件更新失败，请换源或重试！")}, {error("插件更新失败，请换源或重试！")},
     {success("插件更新完毕！")}},
    {"FontClone", Step::FontClone, {error("字体下载失败，请换源或重试！")}, {error("字体下载失败，请换源或重试！")},
     {success("字体下载完毕！")}},
    {"FontPull", Step::FontPull, {error("字体更新失败，请换源或重试！")}, {error("字体更新失败，请换源或重试！")},
     {success("字体更新完毕！")}},
};

struct FaultCase {
    const char* name;
    NetFault fault;
};

// Names instead of bytes in test output.
void PrintTo(const StepCase& s, std::ostream* os) { *os << s.name; }
void PrintTo(const FaultCase& f, std::ostream* os) { *os << f.name; }

const FaultCase faults[] = {
    {"ConnectionRefused", NetFault::Refused},
    {"CertificateNotTrusted", NetFault::Untrusted},
    {"ErrorPage", NetFault::ErrorPage},
    {"StallBeforeFirstByte", NetFault::StallBeforeFirstByte},
    {"StallMidTransfer", NetFault::StallMidTransfer},
    {"CutShort", NetFault::CutShort},
};

Fault serverFault(NetFault f)
{
    switch (f) {
    case NetFault::Refused:
        return Fault::Down;
    case NetFault::ErrorPage:
        return Fault::ErrorPage;
    case NetFault::StallBeforeFirstByte:
        return Fault::StallBeforeFirstByte;
    case NetFault::StallMidTransfer:
        return Fault::StallMidTransfer;
    case NetFault::CutShort:
        return Fault::CutShort;
    case NetFault::Trickle:
        return Fault::Trickle;
    case NetFault::EndlessBody:
        return Fault::EndlessBody;
    case NetFault::GzipBomb:
        return Fault::GzipBomb;
    case NetFault::ProgressOnly:
        return Fault::ProgressOnly;
    case NetFault::CrossHostRedirect:
        return Fault::Redirect;
    case NetFault::Untrusted:
    case NetFault::TooLarge:
        break;
    }
    return Fault::None;
}

// What the log must name for each fault (any one of the texts): the cause as
// curl, the transport or libgit2 gave it.
std::vector<std::string> causesIn(NetFault f)
{
    switch (f) {
    case NetFault::Refused:
        return {"curl error 7)"};
    case NetFault::Untrusted:
        return {"the server's certificate is not trusted"};
    case NetFault::ErrorPage:
        return {"HTTP 500"};
    case NetFault::StallBeforeFirstByte:
    case NetFault::StallMidTransfer:
    case NetFault::Trickle:
        return {"curl error 28", "too slow"};
    case NetFault::CutShort:
        return {"curl error 18"};
    case NetFault::EndlessBody:
    case NetFault::GzipBomb:
    case NetFault::TooLarge:
        return {"larger than", "cut at the limit"};
    case NetFault::ProgressOnly:
        return {"too slow"};
    case NetFault::CrossHostRedirect:
        return {"redirect to another server refused"};
    }
    return {};
}

// A file's bytes and its read-only attribute.
struct FileState {
    std::string bytes;
    bool readOnly = false;
    bool operator==(const FileState&) const = default;
};

using Snapshot = std::map<std::string, FileState>;

class FaultMatrix : public GameTest, public testing::WithParamInterface<std::tuple<StepCase, FaultCase>> {
protected:
    void SetUp() override
    {
        GameTest::SetUp();
        fs::create_directories(data);

        // The game, the player's own addon, settings and fonts.
        writePlayerFiles();
        writeFile(at(game) / "Fonts/SKURRI.ttf", "player's combat font");
        setReadOnly(at(game) / "Fonts/SKURRI.ttf", true);

        writeFile(tmp / "server/files/log.txt", "2020.1.18 修复字体\r\n2020.1.10 新线路\r\n");
        writeFile(tmp / "server/files/tarnwick.exe", fakeFont(64 * 1024, 7));
    }

    const StepCase& step() const { return std::get<0>(GetParam()); }
    NetFault fault() const { return std::get<1>(GetParam()).fault; }

    // The step's state before it meets the fault, made while every server works.
    void prepare()
    {
        switch (step().step) {
        case Step::Manifest:
            serveManifest(server, version);
            break;
        case Step::Download:
            serveManifest(downloads(), "2099.1.1.1");
            break;
        case Step::CheckFetch:
        case Step::AddonPull:
            runAddon();
            ASSERT_EQ(boxes.boxes(), std::vector<Box>{success("插件下载完毕！")});
            addons.write("Interface/AddOns/TarnwickCore/Core.lua", "TarnwickCore = { version = 2 }\n");
            addons.commit("news");
            break;
        case Step::FontPull:
            runFonts();
            ASSERT_EQ(boxes.boxes(), std::vector<Box>{success("字体下载完毕！")});
            fonts.write("Fonts/ARKai_T.ttf", fakeFont(6 * 1024, 3));
            fonts.commit("news");
            break;
        default:
            break;
        }
        boxes.clear();
    }

    // The step as the program takes it.
    void act()
    {
        switch (step().step) {
        case Step::UpdateLog:
            logBody = fetchLog();
            break;
        case Step::Manifest:
            checkVersion();
            break;
        case Step::Download:
            boxes.answer(Answer::Ok);
            try {
                checkVersion();
            } catch (const ProcessExited&) {
                exited = true;
            }
            break;
        case Step::AddonClone:
        case Step::AddonPull:
            runAddon();
            break;
        case Step::CheckFetch:
            checkUpdate();
            break;
        case Step::FontClone:
        case Step::FontPull:
            runFonts();
            break;
        }
    }

    // Sends the step to `s`, which serves what `server` serves.
    void pointAt(HttpsServer& s)
    {
        switch (step().step) {
        case Step::UpdateLog:
        case Step::Manifest:
            settings().updateServer = s.url();
            break;
        case Step::Download:
            serveManifest(s, "2099.1.1.1");
            break;
        case Step::AddonClone:
        case Step::FontClone:
            settings().sourcehosts = {s.host("gitee"), s.host("github")};
            break;
        case Step::CheckFetch:
        case Step::AddonPull:
            git(at(game), {"remote", "set-url", "origin", cloneAddress(s.host("gitee"), "classic")});
            break;
        case Step::FontPull:
            git(at(game) / "tarnwick/Fonts/gitee", {"remote", "set-url", "origin", cloneAddress(s.host("gitee"), "fonts")});
            break;
        }
    }

    // The server the step talks to; the manifest stays on `server` while its download fails.
    HttpsServer& target() { return step().step == Step::Download ? downloads() : server; }

    void applyFault()
    {
        if (fault() == NetFault::Untrusted)
            pointAt(untrusted());
        else if (fault() == NetFault::TooLarge)
            settings().gitTransferLimit = 1024; // the packs here are a few KB

        else
            target().setFault(serverFault(fault()));
        // Another trusted server that would answer the redirected request.
        if (fault() == NetFault::CrossHostRedirect)
            target().setRedirectTarget(downloads().url());
        // Below the bomb's 64 MiB, as the real limit is below a real bomb's.
        settings().downloadLimit = 16 * 1024 * 1024;
    }

    void clearFault()
    {
        target().setFault(Fault::None);
        pointAt(target());
        settings().gitTransferLimit = Settings{}.gitTransferLimit;
        settings().downloadLimit = Settings{}.downloadLimit;
    }

    // Manifest on `server`, offering `offered`, downloaded from `from`.
    void serveManifest(HttpsServer& from, const std::string& offered)
    {
        const std::string build = readFile(tmp / "server/files/tarnwick.exe");
        writeFile(tmp / "server/files/updater.txt",
                  "tarnwick#zurivovizizudov#" + offered + "#" + from.url() + "/tarnwick.exe#" + md5Upper(build));
    }

    // The update log as the main window fetches it: the body of a request that
    // completed, whatever its status, when it is text; nothing otherwise (the
    // panel keeps its heading alone).
    static std::optional<std::string> fetchLog() { return fetchUpdateLog(); }

    void runAddon() { updateAddon({game, "gitee", settings().sourcehosts[0]}); }
    void runFonts() { updateFonts({game, "gitee", settings().sourcehosts[0]}); }

    // Every file of the game folder but the pack's repository and the caches.
    Snapshot snapshot() const
    {
        Snapshot files;
        const fs::path root = at(game);
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
            const fs::path rel = it->path().lexically_relative(root);
            if (it.depth() == 0 && (rel == ".git" || rel == "tarnwick")) {
                it.disable_recursion_pending();
                continue;
            }
            if (it->is_regular_file())
                files[rel.generic_string()] = {readFile(it->path()), isReadOnly(it->path())};
        }
        return files;
    }

    // The game folder repository's branch and remote-tracking branch.
    std::string references() const
    {
        if (!fs::exists(at(game) / ".git"))
            return {};
        return git(at(game), {"rev-parse", "HEAD", "refs/remotes/origin/master"});
    }

    HttpsServer& downloads()
    {
        if (!downloads_)
            downloads_ = std::make_unique<HttpsServer>(tmp / "server");
        return *downloads_;
    }
    HttpsServer& untrusted()
    {
        if (!untrusted_)
            untrusted_ = std::make_unique<HttpsServer>(tmp / "server", Certificate::Untrusted);
        return *untrusted_;
    }

    PackRepo addons = addonPack(tmp / "server", tmp / "work");
    PackRepo fonts = fontPack(tmp / "server", tmp / "work");
    std::unique_ptr<HttpsServer> downloads_;
    std::unique_ptr<HttpsServer> untrusted_;
    std::optional<std::string> logBody;
    bool exited = false;
};

TEST_P(FaultMatrix, StepFailsWithItsMessageAndKeepsThePlayersFiles)
{
    ASSERT_NO_FATAL_FAILURE(prepare());
    const Snapshot before = snapshot();
    ASSERT_TRUE(before.contains("WTF/Account/ME/SavedVariables/Core.lua"));
    ASSERT_TRUE(before.contains("Fonts/Fight.bak"));
    const std::string refs = references();

    applyFault();
    // The ctest time-out bounds this: a stall must end by the network time-outs.
    setNetworkTimeouts(2s, 3s);
    setTransferBounds(1024, 2s);
    act();

    const bool whole = fault() == NetFault::ErrorPage;
    // An update log beyond its limit is shown as far as the limit.
    const bool cutLog = fault() == NetFault::EndlessBody || fault() == NetFault::GzipBomb;
    EXPECT_EQ(boxes.boxes(), whole ? step().errorPage : step().failed);
    // Whoever helps the player finds the cause in the log, beside each box the player saw.
    const std::string log = logText();
    for (const Box& b : boxes.boxes())
        EXPECT_NE(log.find("box " + b.title + ": " + b.text), std::string::npos) << b << " not logged:\n" << log;
    const auto causes = causesIn(fault());
    EXPECT_TRUE(std::any_of(causes.begin(), causes.end(),
                            [&](const std::string& c) { return log.find(c) != std::string::npos; }))
        << "the cause is not in the log:\n" << log;
    EXPECT_EQ(snapshot(), before) << "a file of the game folder changed";
    EXPECT_EQ(references(), refs) << "a failed transfer moved a reference";
    EXPECT_FALSE(exited);
    EXPECT_TRUE(fake.scripts().empty()) << "no restart for a network failure";
    EXPECT_FALSE(fs::exists(data / "tarnwick.new")) << "nothing of a failed download is saved";
    for (const GameButton b : {GameButton::Addon, GameButton::Font, GameButton::Clean})
        EXPECT_NE(boxes.button(b), 0) << "a button stayed disabled";
    if (step().step == Step::UpdateLog) {
        // The page of a completed request is the log; a failed one leaves the heading alone.
        EXPECT_EQ(logBody, whole    ? std::optional<std::string>(errorPage)
                           : cutLog ? std::optional<std::string>(std::string(settings().logLimit, '\0'))
                                    : std::nullopt);
    }

    // The player tries again once the mirror or the server is back.
    boxes.clear();
    clearFault();
    act();
    EXPECT_EQ(boxes.boxes(), step().retried);
    switch (step().step) {
    case Step::UpdateLog:
        EXPECT_EQ(logBody, readFile(tmp / "server/files/log.txt"));
        break;
    case Step::Download:
        EXPECT_TRUE(exited && fs::exists(data / "tarnwick.new"));
        break;
    case Step::AddonPull:
        EXPECT_EQ(readFile(at(game) / "Interface/AddOns/TarnwickCore/Core.lua"), "TarnwickCore = { version = 2 }\n");
        break;
    case Step::FontPull:
        EXPECT_EQ(readFile(at(game) / "Fonts/ARKai_T.ttf"), fakeFont(6 * 1024, 3));
        break;
    default:
        break;
    }
    EXPECT_EQ(readFile(at(game) / "WTF/Account/ME/SavedVariables/Core.lua"), "player settings");
    EXPECT_EQ(readFile(at(game) / "Fonts/Fight.ttf"), "player's DCT/DEX font");
}

// A certificate out of its dates: the server's fault while the PC's clock is
// plausible, a wrong clock when the clock shows a day before the program was
// built (a flat battery), which the log says in plain words.
class ClockFaults : public GameTest {
protected:
    void SetUp() override
    {
        GameTest::SetUp();
        fs::create_directories(data);
    }
    void TearDown() override
    {
        setClockFloor(savedFloor);
        GameTest::TearDown();
    }
    const std::string wrongClock = "the PC's clock is wrong";
    std::chrono::system_clock::time_point savedFloor = setClockFloor(std::chrono::system_clock::time_point{});
    HttpsServer expired{tmp / "server", Certificate::Expired};
    PackRepo addons = addonPack(tmp / "server", tmp / "work");
};

TEST_F(ClockFaults, AnExpiredCertificateIsTheServersFaultWhileTheClockIsPlausible)
{
    settings().updateServer = expired.url();
    checkVersion();
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{error("获取新版本信息失败！")});
    const std::string log = logText();
    EXPECT_NE(log.find("the server's certificate has expired by the PC's clock"), std::string::npos) << log;
    EXPECT_EQ(log.find(wrongClock), std::string::npos) << log;
}

TEST_F(ClockFaults, AClockBeforeTheBuildIsNamedForTheUpdateServerAndTheMirrors)
{
    // The program built a year from now: today's clock is as wrong as a flat battery's.
    setClockFloor(std::chrono::system_clock::now() + std::chrono::hours(24 * 365));
    settings().updateServer = expired.url();
    settings().sourcehosts = {expired.host("gitee"), expired.host("github")};
    checkVersion();
    updateAddon({game, "gitee", settings().sourcehosts[0]});
    EXPECT_EQ(boxes.boxes(), (std::vector<Box>{error("获取新版本信息失败！"), error("插件下载失败，请换源或重试！")}));
    const std::string log = logText();
    const auto manifest = log.find("box 错误: 获取新版本信息失败！");
    const auto clone = log.find("box 错误: 插件下载失败，请换源或重试！");
    ASSERT_NE(manifest, std::string::npos) << log;
    ASSERT_NE(clone, std::string::npos) << log;
    // Each message follows its own cause.
    EXPECT_LT(log.find(wrongClock), manifest) << log;
    EXPECT_LT(log.find(wrongClock, manifest), clone) << log;
    EXPECT_NE(log.find("系统时间不正确"), std::string::npos);
}

// Servers that answer, but without end, too slowly, too much, or from
// elsewhere: each step where the fault can meet it.
const std::tuple<StepCase, FaultCase> hostile[] = {
    {steps[0], {"Trickle", NetFault::Trickle}},
    {steps[1], {"Trickle", NetFault::Trickle}},
    {steps[2], {"Trickle", NetFault::Trickle}},
    {steps[3], {"Trickle", NetFault::Trickle}},
    {steps[7], {"Trickle", NetFault::Trickle}},
    {steps[0], {"EndlessBody", NetFault::EndlessBody}},
    {steps[1], {"EndlessBody", NetFault::EndlessBody}},
    {steps[2], {"EndlessBody", NetFault::EndlessBody}},
    {steps[0], {"GzipBomb", NetFault::GzipBomb}},
    {steps[1], {"GzipBomb", NetFault::GzipBomb}},
    {steps[2], {"GzipBomb", NetFault::GzipBomb}},
    {steps[0], {"CrossHostRedirect", NetFault::CrossHostRedirect}},
    {steps[1], {"CrossHostRedirect", NetFault::CrossHostRedirect}},
    {steps[3], {"ProgressOnly", NetFault::ProgressOnly}},
    {steps[4], {"ProgressOnly", NetFault::ProgressOnly}},
    {steps[5], {"ProgressOnly", NetFault::ProgressOnly}},
    {steps[6], {"ProgressOnly", NetFault::ProgressOnly}},
    {steps[7], {"ProgressOnly", NetFault::ProgressOnly}},
    {steps[3], {"TooLarge", NetFault::TooLarge}},
    {steps[6], {"TooLarge", NetFault::TooLarge}},
};

INSTANTIATE_TEST_SUITE_P(Hostile, FaultMatrix, testing::ValuesIn(hostile), [](const auto& row) {
    return std::string(std::get<0>(row.param).name) + "_" + std::get<1>(row.param).name;
});

INSTANTIATE_TEST_SUITE_P(EveryStep, FaultMatrix, testing::Combine(testing::ValuesIn(steps), testing::ValuesIn(faults)),
                         [](const auto& row) {
                             return std::string(std::get<0>(row.param).name) + "_" + std::get<1>(row.param).name;
                         });

} // namespace
} // namespace tarnwick
