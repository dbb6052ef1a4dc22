// The network and git layers as the Windows program runs them: libgit2,
// libcurl and OpenSSL built for Windows talk HTTPS to the mirror that
// tarnwick-wine-mirror serves from the Linux side, trusting its CA through the
// program's CA setting alone.

#include "app/globals.h"
#include "app/settings.h"
#include "fonts/font_update.h"
#include "net/http_client.h"
#include "platform/native_fs.h"
#include "sync/addon.h"
#include "sync/git_handles.h"
#include "sync/git_http.h"
#include "tools/cleanup.h"
#include "win_mirror.h"
#include "win_support.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace wintest;

// Runs the updater, font and cleanup calls in-process against the live mirror and judges them by
// two results: the message boxes that were recorded and the bytes left on disk. The fixture gives
// a test its own temporary game folder and points the settings at the mirror before installing the
// git transport. Calls either take a RunSnapshot or rely on the global gamepath, so the two have
// to name the same folder. takeBoxes drains the shared box list, which is why tests call it after
// a step to see that step's boxes alone. advance changes what the mirror serves, separating a
// first install from a later update.
class WinNetwork : public testing::Test {
protected:
    void SetUp() override
    {
        windows();
        boxes().boxes.clear();
        resetGlobals();
        // A throw here is a fatal failure in SetUp, so the test body does not run without a
        // mirror.
        ASSERT_NO_THROW(useMirror());
        installGitTransport();
        writeBytes(game.path() / L"WowClassic.exe", "game");
        // This is the player's own file. Tests compare it byte for byte afterwards to show that
        // the pack's checkout and the cleanup leave it alone.
        writeBytes(game.path() / L"WTF" / L"Config.wtf", "player settings");
        // For the calls that take no snapshot, such as checkUpdate and cleanData.
        gamepath = utf8(game.path());
    }

    RunSnapshot addonRun() const { return {utf8(game.path()), "gitee", settings().sourcehosts[0]}; }

    // Asks the mirror for one more commit of the addon pack and waits until it is served.
    static void advance()
    {
        // The empty file is the request and its disappearance is the answer. A timeout is fatal
        // only inside advance: the test is marked failed, but the calling body goes on.
        writeBytes(mirrorFolder() / L"advance", "");
        ASSERT_TRUE(waitFor([] { return !fs::exists(mirrorFolder() / L"advance"); }))
            << "the mirror made no new commit";
    }

    std::vector<std::string> takeBoxes()
    {
        std::vector<std::string> seen;
        // The swap leaves the shared list empty, so a box is handed out once and an unexpected one
        // shows up in the next comparison.
        seen.swap(boxes().boxes);
        return seen;
    }

    TempFolder game{L"游戏 game"};
};

using Boxes = std::vector<std::string>;

TEST_F(WinNetwork, UpdateServerFilesComeOverVerifiedHttps)
{
    const HttpResponse log = httpGet(settings().updateServer + "/log.txt?key=" + requestNonce());
    ASSERT_TRUE(log.ok) << log.error;
    EXPECT_EQ(log.status, 200);
    EXPECT_EQ(log.body, fileBytes(mirrorFolder() / L"server" / L"files" / L"log.txt"));

    // Without the CA setting the Windows certificate store decides, and it
    // does not know the test CA.
    setCaFile("");
    const HttpResponse untrusted = httpGet(settings().updateServer + "/log.txt");
    EXPECT_FALSE(untrusted.ok);
    // The error text matters, because a mirror that is down would also give ok == false.
    EXPECT_NE(untrusted.error.find("certificate"), std::string::npos) << untrusted.error;
}

// Each index entry holds what libgit2 itself records for the file on this
// system: then no later reset or update reads the file's content again.
void expectStatDataAdopted(const fs::path& gameFolder)
{
    git_repository* raw = nullptr;
    ASSERT_EQ(git_repository_open(&raw, utf8(gameFolder).c_str()), 0);
    // Ownership passes to the wrapper once the open has succeeded. The index wrapper is declared
    // later and is therefore released before the repository.
    Repository repo(raw);
    git_index* rawIndex = nullptr;
    ASSERT_EQ(git_repository_index(&rawIndex, repo.get()), 0);
    Index index(rawIndex);
    const size_t count = git_index_entrycount(index.get());
    ASSERT_GT(count, 0u);
    // The recorded values must be copied before anything is added: the pointers from
    // git_index_get_byindex belong to the index, and git_index_add_bypath replaces the entry.
    std::vector<git_index_entry> recorded;
    std::vector<std::string> paths;
    for (size_t i = 0; i < count; ++i) {
        recorded.push_back(*git_index_get_byindex(index.get(), i));
        // Copying the entry struct copies only its path pointer, so the text needs a string of its
        // own to outlive the replaced entry.
        paths.emplace_back(recorded.back().path);
    }
    for (size_t i = 0; i < count; ++i) {
        // Added again from the file: libgit2 fills the entry from its own stat.
        ASSERT_EQ(git_index_add_bypath(index.get(), paths[i].c_str()), 0) << paths[i];
        // Stage 0 is the ordinary entry, not one side of a merge conflict. The index is never
        // written back, so the repository on disk stays as the updater left it.
        const git_index_entry* fresh = git_index_get_bypath(index.get(), paths[i].c_str(), 0);
        ASSERT_NE(fresh, nullptr);
        EXPECT_EQ(fresh->mtime.seconds, recorded[i].mtime.seconds) << paths[i];
        EXPECT_EQ(fresh->mtime.nanoseconds, recorded[i].mtime.nanoseconds) << paths[i];
        EXPECT_EQ(fresh->ctime.seconds, recorded[i].ctime.seconds) << paths[i];
        EXPECT_EQ(fresh->ctime.nanoseconds, recorded[i].ctime.nanoseconds) << paths[i];
        EXPECT_EQ(fresh->file_size, recorded[i].file_size) << paths[i];
        EXPECT_EQ(fresh->ino, recorded[i].ino) << paths[i];
    }
}

TEST_F(WinNetwork, AddonPackInstallsThenUpdates)
{
    updateAddon(addonRun());
    ASSERT_EQ(takeBoxes(), Boxes{"成功: 插件下载完毕！"});
    const fs::path addons = game.path() / L"Interface" / L"AddOns";
    EXPECT_TRUE(fs::exists(addons / L"TarnwickCore" / L"Core.lua"));
    // The download cache is a repository of its own, separate from the one in the game folder that
    // expectStatDataAdopted opens.
    EXPECT_TRUE(fs::exists(game.path() / L"tarnwick" / L"Addon" / L"gitee" / L".git"));
    EXPECT_EQ(fileBytes(game.path() / L"WTF" / L"Config.wtf"), "player settings");
    expectStatDataAdopted(game.path());

    // The update check: nothing new, then news on the mirror.
    checkUpdate();
    EXPECT_EQ(takeBoxes(), Boxes{"提示: 插件包已是最新版本！"});
    advance();
    checkUpdate(); // the toolkit answers Cancel
    EXPECT_EQ(takeBoxes(), Boxes{"提示: 发现新版本插件，是否更新？"});

    // The box wording tells the cases apart: the first run reported a download, this one an
    // update. The new commit both adds a file and changes an existing one, and both must arrive.
    updateAddon(addonRun());
    EXPECT_EQ(takeBoxes(), Boxes{"成功: 插件更新完毕！"});
    EXPECT_EQ(fileBytes(addons / L"TarnwickNew" / L"New.lua"), "news 1");
    EXPECT_EQ(fileBytes(addons / L"TarnwickCore" / L"Core.lua"), "version 2");
    EXPECT_EQ(fileBytes(game.path() / L"WTF" / L"Config.wtf"), "player settings");
}

TEST_F(WinNetwork, FontPackDownloadsAndReplacesEveryName)
{
    updateFonts({utf8(game.path()), "gitee", settings().sourcehosts[0]});
    ASSERT_EQ(takeBoxes(), Boxes{"成功: 字体下载完毕！"});
    const fs::path fonts = game.path() / L"Fonts";
    const std::string master = fileBytes(game.path() / L"tarnwick" / L"Fonts" / L"gitee" / L"Fonts" / L"ARKai_T.ttf");
    // An empty master would let the comparisons below pass on empty fonts.
    ASSERT_FALSE(master.empty());
    EXPECT_EQ(fileBytes(fonts / L"ARKai_T.ttf"), master);
    for (const std::string& name : mainfontslist)
        EXPECT_EQ(fileBytes(fonts / fromUtf8(name)), master) << name;

    // The mirror has not advanced, yet the box says "updated": the wording does not depend on
    // there being news.
    updateFonts({utf8(game.path()), "gitee", settings().sourcehosts[0]});
    EXPECT_EQ(takeBoxes(), Boxes{"成功: 字体更新完毕！"});
}

// The newest dated backup folder's path.
fs::path newestBackup()
{
    fs::path newest;
    // Paths compare as text, so this relies on folder names that sort by date. An empty backup
    // folder yields an empty path, which sorts before any other.
    for (const auto& entry : fs::directory_iterator(osPath(backupFolder())))
        newest = std::max(newest, entry.path());
    return newest;
}

TEST_F(WinNetwork, CleanupKeepsSettingsFoldersAndReadOnlyFilesFirst)
{
    updateAddon(addonRun());
    ASSERT_EQ(takeBoxes(), Boxes{"成功: 插件下载完毕！"});
    const fs::path saved = game.path() / L"WTF" / L"Account" / L"PLAYER" / L"SavedVariables";
    writeBytes(saved / L"Mine.lua", "settings");
    // Windows refuses to delete a read-only file until the attribute is cleared, so the cleanup
    // must cope with that and the backup must still carry the attribute.
    setReadOnly(saved / L"Mine.lua", true);
    writeBytes(game.path() / L"Interface" / L"AddOns" / L"Mine" / L"Mine.lua", "my addon");

    boxes().answers = {Answer::Yes};
    cleanData();
    const Boxes shown = takeBoxes();
    // Fatal, because the lines below index both boxes; the last box shown is printed as the
    // reason.
    ASSERT_EQ(shown.size(), 2u) << (shown.empty() ? "" : shown.back());
    EXPECT_EQ(shown[0], "提示: 是否同时清理插件配置(不含游戏设置)？");
    const fs::path kept = newestBackup();
    // The folder as a Windows player reads folders.
    EXPECT_EQ(shown[1], "提示: 插件配置和自有插件、字体已备份到：\nC:\\ProgramData\\tarnwick\\backup\\" + utf8(kept.filename()));
    EXPECT_EQ(fileBytes(kept / L"WTF" / L"Account" / L"PLAYER" / L"SavedVariables" / L"Mine.lua"), "settings");
    EXPECT_TRUE(isReadOnly(kept / L"WTF" / L"Account" / L"PLAYER" / L"SavedVariables" / L"Mine.lua"));
    EXPECT_EQ(fileBytes(kept / L"Interface" / L"AddOns" / L"Mine" / L"Mine.lua"), "my addon");
    // Yes removes the addon settings, while Config.wtf beside them holds game settings and has to
    // stay.
    EXPECT_FALSE(fs::exists(saved));
    EXPECT_FALSE(fs::exists(game.path() / L"Interface"));
    EXPECT_EQ(fileBytes(game.path() / L"WTF" / L"Config.wtf"), "player settings");
}

TEST_F(WinNetwork, GameFolderWhosePackPathsPass260Characters)
{
    // A game folder of 153 characters, deep in the player's drive: the pack's
    // deepest paths below it pass the 260 characters of MAX_PATH (libgit2
    // itself takes the repository's own folder only below that bound).
    const std::wstring base = game.path().wstring() + L"\\魔兽世界 ";
    // Pads to exactly 153: with a base of 60 characters, 93 x's are added. The base must not be
    // longer than 153, since the subtraction is unsigned.
    const fs::path deep = base + std::wstring(153 - base.size(), L'x');
    ASSERT_EQ(deep.wstring().size(), 153u);
    const fs::path lua = deep / fromUtf8("Interface/AddOns/TarnwickDeep/Libs/AceConfig-3.0/AceConfigDialog-3.0/widgets/"
                                         "AceGUIContainer-BlizOptionsGroup/Locales/zhCN/Deep.lua");
    // 153 for the folder, 1 for the separator and 131 for the path below it make 285.
    ASSERT_GT(lua.wstring().size(), 260u);
    fs::create_directories(deep);
    // Replaces the path from SetUp, so that cleanData works on the deep folder too.
    gamepath = utf8(deep);
    const RunSnapshot run{gamepath, "gitee", settings().sourcehosts[0]};

    updateAddon(run);
    // Fetched right after the run, before another libgit2 call can replace the message; it may be
    // null.
    const git_error* why = git_error_last();
    ASSERT_EQ(takeBoxes(), Boxes{"成功: 插件下载完毕！"}) << (why ? why->message : "");
    EXPECT_EQ(fileBytes(lua), "deep");
    advance();
    updateAddon(run);
    ASSERT_EQ(takeBoxes(), Boxes{"成功: 插件更新完毕！"});
    EXPECT_FALSE(fileBytes(deep / L"Interface" / L"AddOns" / L"TarnwickNew" / L"New.lua").empty());

    boxes().answers = {Answer::No};
    cleanData();
    // Just one box: the settings are kept and the folder holds nothing but the pack, so no backup
    // is announced.
    EXPECT_EQ(takeBoxes(), Boxes{"提示: 是否同时清理插件配置(不含游戏设置)？"});
    for (const wchar_t* part : {L".git", L"tarnwick", L"Interface"})
        EXPECT_FALSE(fs::exists(deep / part)) << utf8(deep / part);
}

TEST_F(WinNetwork, PackBeyondTheBoundsIsRefusedWithNothingWritten)
{
    const Settings saved = settings();
    settings().packFileLimit = 4;
    updateAddon(addonRun());
    // Restored before the checks, so the low limit does not reach later tests even when a check
    // fails.
    settings() = saved;
    EXPECT_EQ(takeBoxes(), Boxes{"错误: 插件下载失败，请换源或重试！"});
    EXPECT_FALSE(fs::exists(game.path() / L".git"));
    EXPECT_FALSE(fs::exists(game.path() / L"tarnwick" / L"Addon" / L"gitee"));
    EXPECT_FALSE(fs::exists(game.path() / L"Interface" / L"AddOns" / L"TarnwickCore"));
}

TEST_F(WinNetwork, CutCacheFontIsGivenBackNotDistributed)
{
    updateFonts({utf8(game.path()), "gitee", settings().sourcehosts[0]});
    ASSERT_EQ(takeBoxes(), Boxes{"成功: 字体下载完毕！"});
    const fs::path cached = game.path() / L"tarnwick" / L"Fonts" / L"gitee" / L"Fonts" / L"ARKai_T.ttf";
    const std::string whole = fileBytes(cached);
    // With more than one byte, half is both shorter than the whole and not empty; 9 bytes become
    // 4.
    ASSERT_GT(whole.size(), 1u);
    fs::resize_file(cached, whole.size() / 2);

    // The mirror has no new commit, so the run has to notice the damage in the cached file itself.
    updateFonts({utf8(game.path()), "gitee", settings().sourcehosts[0]});
    EXPECT_EQ(takeBoxes(), Boxes{"成功: 字体更新完毕！"});
    EXPECT_EQ(fileBytes(cached), whole);
    for (const std::string& name : mainfontslist)
        EXPECT_EQ(fileBytes(game.path() / L"Fonts" / fromUtf8(name)), whole) << name;
}

} // namespace
} // namespace tarnwick
