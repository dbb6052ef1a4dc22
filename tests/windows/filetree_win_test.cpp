// Force-remove and file copy against Windows' own file semantics: the
// read-only attribute, sharing modes, "\" and "/" mixed in one path.

#include "fs/filetree.h"
#include "platform/native_fs.h"
#include "win_support.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace wintest;

DWORD attributesOf(const fs::path& p) { return GetFileAttributesW(p.c_str()); }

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

} // namespace
} // namespace tarnwick
