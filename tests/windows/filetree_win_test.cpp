// Force-remove and file copy against Windows' own file semantics: the
// read-only attribute, sharing modes, "\" and "/" mixed in one path.

#include "fs/backup.h"
#include "fs/filetree.h"
#include "fs/write_file.h"
#include "platform/native_fs.h"
#include "sync/untracked.h"
#include "win_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace wintest;

DWORD attributesOf(const fs::path& p) { return GetFileAttributesW(p.c_str()); }

// The modification time as Win32 reads it, folders included.
ULONGLONG writeTimeOf(const fs::path& p)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return (static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
}

// Sets an old modification time on a file or folder, as a player's files carry.
void ageBy(const fs::path& p, ULONGLONG days)
{
    const HANDLE h = CreateFileW(p.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const ULONGLONG old = writeTimeOf(p) - days * 24 * 3600 * 10000000ull;
    const FILETIME t{static_cast<DWORD>(old), static_cast<DWORD>(old >> 32)};
    EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &t));
    CloseHandle(h);
}

// A player's addon settings: a folder with a read-only file and a subfolder,
// every entry with a time of its own.
void makeSettings(const fs::path& saved)
{
    writeBytes(saved / L"Mine.lua", "settings");
    writeBytes(saved / L"old" / L"Mine.lua.bak", "older settings");
    setReadOnly(saved / L"Mine.lua", true);
    ageBy(saved / L"Mine.lua", 30);
    ageBy(saved / L"old" / L"Mine.lua.bak", 60);
    ageBy(saved / L"old", 50);
    ageBy(saved, 40);
}

// The copy holds the bytes, the read-only attribute and the times of each entry.
void expectSameSettings(const fs::path& copy, const std::vector<ULONGLONG>& times)
{
    EXPECT_EQ(fileBytes(copy / L"Mine.lua"), "settings");
    EXPECT_EQ(fileBytes(copy / L"old" / L"Mine.lua.bak"), "older settings");
    EXPECT_TRUE(isReadOnly(copy / L"Mine.lua"));
    EXPECT_FALSE(isReadOnly(copy / L"old" / L"Mine.lua.bak"));
    const std::vector<ULONGLONG> copied = {writeTimeOf(copy), writeTimeOf(copy / L"Mine.lua"),
                                           writeTimeOf(copy / L"old"), writeTimeOf(copy / L"old" / L"Mine.lua.bak")};
    EXPECT_EQ(copied, times);
}

std::vector<ULONGLONG> settingsTimes(const fs::path& saved)
{
    return {writeTimeOf(saved), writeTimeOf(saved / L"Mine.lua"), writeTimeOf(saved / L"old"),
            writeTimeOf(saved / L"old" / L"Mine.lua.bak")};
}

class WinFileTree : public testing::Test {
protected:
    void SetUp() override { windows(); }
    TempFolder tmp;
};

TEST_F(WinFileTree, RemovesARepositoryOfReadOnlyObjectsNamedWithMixedSeparators)
{
    const fs::path git = tmp / L"游戏 (1)" / L".git";
    const fs::path objects[] = {git / L"objects" / L"3b" / L"18e512dba79e4c8300dd08aeb37f8e728b8dad",
                                git / L"objects" / L"pack" / L"pack-1.pack", git / L"HEAD"};
    for (const auto& object : objects) {
        writeBytes(object, "blob");
        setReadOnly(object, true);
    }
    // The attribute is real here: the file system itself refuses the delete.
    ASSERT_NE(attributesOf(objects[0]) & FILE_ATTRIBUTE_READONLY, 0u);
    ASSERT_FALSE(DeleteFileW(objects[0].c_str()));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    // The game folder text as found, with "/.git" appended: both separators.
    const std::string mixed = utf8(tmp.path()) + "\\游戏 (1)/.git";
    ASSERT_NE(mixed.find('/'), std::string::npos);
    forceRemove(fromUtf8(mixed));
    EXPECT_FALSE(fs::exists(git));
    EXPECT_TRUE(fs::exists(tmp / L"游戏 (1)")) << "only the repository goes";

    // A single read-only file, and a path where nothing is.
    writeBytes(tmp / L"one.ttf", "x");
    setReadOnly(tmp / L"one.ttf", true);
    forceRemove(fromUtf8(utf8(tmp.path()) + "/one.ttf"));
    EXPECT_FALSE(fs::exists(tmp / L"one.ttf"));
    EXPECT_NO_THROW(forceRemove(tmp / L"nothing" / L"here"));
}

TEST_F(WinFileTree, RemovesAReadOnlyFolder)
{
    const fs::path tree = tmp / L"tree";
    writeBytes(tree / L"ro" / L"file", "x");
    setReadOnly(tree / L"ro", true);
    setReadOnly(tree / L"ro" / L"file", true);
    const bool attributeKept = (attributesOf(tree / L"ro") & FILE_ATTRIBUTE_READONLY) != 0;

    forceRemove(tree);
    EXPECT_FALSE(fs::exists(tree));

    // Windows refuses to remove a read-only folder until the attribute is
    // cleared; see whether this file system does, on an empty one.
    const fs::path empty = tmp / L"empty";
    fs::create_directory(empty);
    setReadOnly(empty, true);
    const bool refused = !RemoveDirectoryW(empty.c_str());
    if (!attributeKept || !refused)
        GTEST_SKIP() << "this file system (Wine) ignores the read-only attribute on folders, so the "
                        "clearing of it before a folder's removal is not exercised here";
    forceRemove(empty);
    EXPECT_FALSE(fs::exists(empty));
}

TEST_F(WinFileTree, FailsAtAFileHeldOpenByAnotherProgram)
{
    const fs::path folder = tmp / L"Fonts";
    writeBytes(folder / L"held.ttf", "font");
    writeBytes(folder / L"sub" / L"other.ttf", "font");
    // The running game holds its fonts open without sharing them for removal.
    const HANDLE held = CreateFileW((folder / L"held.ttf").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    try {
        forceRemove(folder);
        ADD_FAILURE() << "the force-remove went through a file held open";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.path1().filename(), fs::path(L"held.ttf")) << e.what();
    }
    EXPECT_TRUE(fs::exists(folder / L"held.ttf"));
    CloseHandle(held);
    forceRemove(folder);
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(WinFileTree, RemovesALinkNotWhatItPointsTo)
{
    writeBytes(tmp / L"target" / L"keep.txt", "x");
    const fs::path link = tmp / L"tree" / L"link";
    fs::create_directories(link.parent_path());
    const bool made = CreateSymbolicLinkW(link.c_str(), (tmp / L"target").c_str(),
                                          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    // Wine answers success and creates nothing.
    const DWORD attributes = GetFileAttributesW(link.c_str());
    if (!made || attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        GTEST_SKIP() << "symbolic links cannot be created here (Wine), so their removal as links is not shown";
    ASSERT_TRUE(isLink(link));
    forceRemove(tmp / L"tree");
    EXPECT_FALSE(fs::exists(tmp / L"tree"));
    EXPECT_EQ(fileBytes(tmp / L"target" / L"keep.txt"), "x");
}

TEST_F(WinFileTree, CopyCarriesTheReadOnlyAttributeAlone)
{
    const fs::path src = tmp / L"src" / L"ARKai_T.ttf";
    writeBytes(src, "master font");
    SetFileAttributesW(src.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);

    // Into an existing folder named with the other separator: the copy lands inside.
    fs::create_directories(tmp / L"Fonts");
    copyFile(src, fromUtf8(utf8(tmp.path()) + "/Fonts"));
    const fs::path copy = tmp / L"Fonts" / L"ARKai_T.ttf";
    EXPECT_EQ(fileBytes(copy), "master font");
    EXPECT_NE(attributesOf(copy) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(attributesOf(copy) & FILE_ATTRIBUTE_HIDDEN, 0u) << "a hidden source gives a visible copy";

    // A writable source clears the attribute of the copy it overwrites.
    const fs::path plain = tmp / L"src" / L"plain.ttf";
    writeBytes(plain, "plain");
    const fs::path over = tmp / L"Fonts" / L"FRIZQT__.ttf";
    writeBytes(over, "old");
    copyFile(plain, over);
    EXPECT_EQ(fileBytes(over), "plain");
    EXPECT_EQ(attributesOf(over) & FILE_ATTRIBUTE_READONLY, 0u);
}

TEST_F(WinFileTree, CopyFailsOnAReadOnlyOrHeldDestination)
{
    const fs::path src = tmp / L"new.ttf";
    writeBytes(src, "new");
    const fs::path readOnly = tmp / L"Fonts" / L"ARIALN.ttf";
    writeBytes(readOnly, "old");
    setReadOnly(readOnly, true);
    EXPECT_THROW(copyFile(src, readOnly), fs::filesystem_error);
    EXPECT_EQ(fileBytes(readOnly), "old") << "nothing of the destination is lost";

    // The copy-over stops at that file too.
    writeBytes(tmp / L"pack" / L"Fonts" / L"ARIALN.ttf", "new");
    EXPECT_THROW(moveFiles(tmp / L"pack", tmp.path()), fs::filesystem_error);
    EXPECT_EQ(fileBytes(readOnly), "old");

    const fs::path held = tmp / L"Fonts" / L"held.ttf";
    writeBytes(held, "old");
    const HANDLE h = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_THROW(copyFile(src, held), fs::filesystem_error);
    CloseHandle(h);
    EXPECT_EQ(fileBytes(held), "old");

    EXPECT_THROW(copyFile(src, tmp / L"missing" / L"x.ttf"), fs::filesystem_error);
}

TEST_F(WinFileTree, CopyOverKeepsReadOnlyFilesReadOnly)
{
    const fs::path pack = tmp / L"pack";
    writeBytes(pack / L".git" / L"objects" / L"ab" / L"cd", "object");
    setReadOnly(pack / L".git" / L"objects" / L"ab" / L"cd", true);
    writeBytes(pack / L"Interface" / L"AddOns" / L"a.lua", "lua");
    fs::create_directories(tmp / L"game");
    moveFiles(pack, fromUtf8(utf8(tmp.path()) + "/game"));
    EXPECT_TRUE(isReadOnly(tmp / L"game" / L".git" / L"objects" / L"ab" / L"cd"));
    EXPECT_EQ(fileBytes(tmp / L"game" / L"Interface" / L"AddOns" / L"a.lua"), "lua");
}

// The first install's copy-over creates the pack's new files in place
// (CREATE_NEW) and takes the careful way wherever something is there.
TEST_F(WinFileTree, CloneCopyOverCreatesNewFilesAndRefusesWhatWindowsRefuses)
{
    const fs::path clone = tmp / L"clone";
    const fs::path game = tmp / L"game";
    writeBytes(clone / L".git" / L"HEAD", "ref");
    setReadOnly(clone / L".git" / L"HEAD", true);
    writeBytes(clone / L"Interface" / L"AddOns" / L"a.lua", "new, read-only");
    setReadOnly(clone / L"Interface" / L"AddOns" / L"a.lua", true);
    writeBytes(clone / L"Interface" / L"AddOns" / L"b.lua", "new b");
    writeBytes(clone / L"Interface" / L"AddOns" / L"c.lua", "new c");
    writeBytes(game / L"Interface" / L"AddOns" / L"b.lua", "old b");
    fs::create_directories(game / L"Interface" / L"AddOns" / L"c.lua");

    copyClone(clone, fromUtf8(utf8(game) + "/"));
    EXPECT_TRUE(isReadOnly(game / L".git" / L"HEAD"));
    EXPECT_EQ(fileBytes(game / L"Interface" / L"AddOns" / L"a.lua"), "new, read-only");
    EXPECT_TRUE(isReadOnly(game / L"Interface" / L"AddOns" / L"a.lua"));
    EXPECT_EQ(fileBytes(game / L"Interface" / L"AddOns" / L"b.lua"), "new b");
    EXPECT_EQ(fileBytes(game / L"Interface" / L"AddOns" / L"c.lua" / L"c.lua"), "new c");

    // A read-only file in the way is refused, and left as it was.
    const fs::path b = game / L"Interface" / L"AddOns" / L"b.lua";
    writeBytes(clone / L"Interface" / L"AddOns" / L"b.lua", "newer b");
    setReadOnly(b, true);
    EXPECT_THROW(copyClone(clone, game), fs::filesystem_error);
    EXPECT_EQ(fileBytes(b), "new b");
}

TEST_F(WinFileTree, BackupCopiesFoldersAndReadOnlyFilesWithTheirTimes)
{
    // What the cleanup keeps before it removes anything: the runtime's own
    // time setting could open neither a folder nor, on Windows, a read-only file.
    const fs::path game = tmp / L"game";
    const fs::path saved = game / L"WTF" / L"Account" / L"PLAYER" / L"SavedVariables";
    makeSettings(saved);
    const std::vector<ULONGLONG> times = settingsTimes(saved);

    Backup backup(tmp / L"backup");
    backup.copyIn(game, saved);
    expectSameSettings(backup.folder() / L"WTF" / L"Account" / L"PLAYER" / L"SavedVariables", times);
    EXPECT_EQ(fileBytes(saved / L"Mine.lua"), "settings") << "a copy leaves the original";
}

TEST_F(WinFileTree, SetAsideAcrossDrives)
{
    // The game on one drive, the data folder on another: a rename cannot
    // cross, so the set-aside copies on purpose and then removes.
    const char* other = std::getenv("TARNWICK_TEST_OTHER_DRIVE");
    if (!other || !*other)
        GTEST_SKIP() << "no second drive on another file system here (TARNWICK_TEST_OTHER_DRIVE)";
    const TempFolder there(L"tw-drive", fromUtf8(other));
    const fs::path game = tmp / L"game";
    const fs::path mine = game / L"Interface" / L"AddOns" / L"Mine";
    makeSettings(mine);
    const std::vector<ULONGLONG> times = settingsTimes(mine);

    EXPECT_THROW(renamePath(mine, there / L"x"), fs::filesystem_error) << "a rename crossed drives";
    Backup backup(there.path());
    backup.moveIn(game, mine);
    EXPECT_FALSE(fs::exists(mine));
    expectSameSettings(backup.folder() / L"Interface" / L"AddOns" / L"Mine", times);
}

TEST_F(WinFileTree, FilesHeldForAMomentAreWaitedFor)
{
    // Another program (an antivirus scan, the search indexer) holds a file
    // without sharing it for less than a second: each step waits it out.
    const fs::path src = tmp / L"new.ttf";
    writeBytes(src, "new");
    const struct {
        const char* step;
        std::function<void(const fs::path& held)> run;
        std::function<void(const fs::path& held)> check;
    } cases[] = {
        {"force-remove", [](const fs::path& held) { forceRemove(held.parent_path()); },
         [](const fs::path& held) { EXPECT_FALSE(fs::exists(held.parent_path())); }},
        {"copy", [&](const fs::path& held) { copyFile(src, held); },
         [](const fs::path& held) { EXPECT_EQ(fileBytes(held), "new"); }},
        {"whole-file write", [](const fs::path& held) { writeWholeFile(held, "whole"); },
         [](const fs::path& held) { EXPECT_EQ(fileBytes(held), "whole"); }},
        {"rename", [&](const fs::path& held) {
             writeBytes(tmp / L"renamed", "renamed");
             renamePath(tmp / L"renamed", held);
         },
         [](const fs::path& held) { EXPECT_EQ(fileBytes(held), "renamed"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        const fs::path held = tmp / L"Fonts" / L"ARKai_T.ttf";
        writeBytes(held, "old");
        holdBriefly(held, 400);
        EXPECT_NO_THROW(c.run(held));
        c.check(held);
    }
}

TEST_F(WinFileTree, ThreadsThatCopiedEndWithoutHarmingTheHeap)
{
    // Every run's worker thread copies files and then ends, while other
    // threads go on allocating. Whatever a copy keeps for its thread must be
    // given back once and whole when the thread ends: a heap damaged there
    // ends the program later, anywhere. (A thread_local buffer did that: these
    // 2,400 threads crashed the test in each of four runs.)
    const fs::path src = tmp / L"src.lua";
    writeBytes(src, std::string(3000, 'x'));
    std::atomic<bool> done{false};
    std::thread churn([&] {
        std::vector<std::string> texts;
        while (!done) {
            for (int i = 0; i < 64; ++i)
                texts.push_back(std::string(40 + i, 'W'));
            texts.clear();
        }
    });
    for (int round = 0; round < 600; ++round) {
        std::vector<std::thread> workers;
        for (int t = 0; t < 4; ++t)
            workers.emplace_back([&, t] { copyFile(src, tmp / (L"copy" + std::to_wstring(t) + L".lua")); });
        for (std::thread& w : workers)
            w.join();
    }
    done = true;
    churn.join();
    EXPECT_EQ(fileBytes(tmp / L"copy3.lua"), std::string(3000, 'x'));
}

TEST_F(WinFileTree, LettersOfEveryScriptCompareAsWindowsComparesThem)
{
    // A player's folder whose name differs from the pack's only in letter
    // case is the same folder to Windows: it is in the pack's way.
    gitInit();
    const char* pairs[][2] = {{"ＭｙＵＩ", "ｍｙｕｉ"}, {"Café", "CAFÉ"}, {"Интерфейс", "ИНТЕРФЕЙС"}};
    for (const auto& [mine, packs] : pairs) {
        SCOPED_TRACE(mine);
        const TempFolder game(L"game");
        writeBytes(game / L"Interface" / L"AddOns" / fromUtf8(mine).wstring() / L"Mine.lua", "player's");

        git_index* raw = nullptr;
        ASSERT_EQ(git_index_new(&raw), 0);
        const Index target(raw);
        git_index_entry entry{};
        const std::string path = std::string("Interface/AddOns/") + packs + "/Mine.lua";
        entry.path = path.c_str();
        entry.mode = GIT_FILEMODE_BLOB;
        ASSERT_EQ(git_odb_hash(&entry.id, "pack's", 6, GIT_OBJECT_BLOB), 0);
        ASSERT_EQ(git_index_add(target.get(), &entry), 0);

        const std::vector<fs::path> found = inTheWay(game.path(), nullptr, target.get());
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].parent_path().filename().wstring(), fromUtf8(mine).wstring());
    }
}

} // namespace
} // namespace tarnwick
