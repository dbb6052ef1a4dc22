#include "fs/filetree.h"
#include "platform/native_fs.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::setImmutable;
using test::TempDir;
using test::writeFile;

bool present(const fs::path& p) { return fs::exists(fs::symlink_status(p)); }

// A repository folder as git leaves it: read-only objects in read-only folders.
void makeGitFolder(const fs::path& git)
{
    writeFile(git / "config", "[core]\n");
    writeFile(git / "objects" / "ab" / "cdef01", "blob");
    writeFile(git / "objects" / "pack" / "pack-1.pack", "pack");
    for (const auto& e : fs::recursive_directory_iterator(git)) {
        if (e.is_regular_file())
            setReadOnly(e.path(), true);
    }
    setReadOnly(git / "objects" / "ab", true);
}

struct RemoveCase {
    const char* name;
    // Builds the fixture under root and returns the path to force-remove.
    std::function<fs::path(const fs::path& root)> setup;
    bool fails;
    std::function<void(const fs::path& root)> check;
    bool needsImmutable = false;
};

void PrintTo(const RemoveCase& c, std::ostream* os) { *os << c.name; }

class ForceRemove : public testing::TestWithParam<RemoveCase> {};

TEST_P(ForceRemove, Outcome)
{
    const RemoveCase& c = GetParam();
    TempDir tmp;
    const fs::path root = tmp / "魔兽 世界";
    fs::create_directories(root);
    const fs::path target = c.setup(root);
    if (c.needsImmutable && !setImmutable(root / "held", true))
        GTEST_SKIP() << "the file system here cannot mark an entry immutable";

    if (c.fails)
        EXPECT_THROW(forceRemove(target), fs::filesystem_error);
    else
        EXPECT_NO_THROW(forceRemove(target));
    c.check(root);
    if (c.needsImmutable)
        setImmutable(root / "held", false);
}

const RemoveCase removeCases[] = {
    {"NothingThere", [](const fs::path& r) { return r / "missing"; }, false,
     [](const fs::path& r) { EXPECT_TRUE(fs::is_directory(r)); }},
    {"PlainFile",
     [](const fs::path& r) {
         writeFile(r / "a file.txt", "x");
         return r / "a file.txt";
     },
     false, [](const fs::path& r) { EXPECT_FALSE(present(r / "a file.txt")); }},
    {"ReadOnlyFile",
     [](const fs::path& r) {
         writeFile(r / "只读.ttf", "x");
         setReadOnly(r / "只读.ttf", true);
         return r / "只读.ttf";
     },
     false, [](const fs::path& r) { EXPECT_FALSE(present(r / "只读.ttf")); }},
    {"FolderTreeDepthFirst",
     [](const fs::path& r) {
         writeFile(r / "tree" / "a" / "b" / "c.txt", "x");
         writeFile(r / "tree" / ".hidden", "x");
         fs::create_directories(r / "tree" / "empty");
         return r / "tree";
     },
     false, [](const fs::path& r) { EXPECT_FALSE(present(r / "tree")); }},
    {"GitFolderWithReadOnlyObjects",
     [](const fs::path& r) {
         makeGitFolder(r / ".git");
         setReadOnly(r / ".git", true);
         return r / ".git";
     },
     false, [](const fs::path& r) { EXPECT_FALSE(present(r / ".git")); }},
    {"FileStillRefused",
     [](const fs::path& r) {
         writeFile(r / "held", "open by the game");
         return r / "held";
     },
     true, [](const fs::path& r) { EXPECT_EQ(readFile(r / "held"), "open by the game"); }, true},
    {"FolderHoldingARefusedFile",
     [](const fs::path& r) {
         // The refused file is the only entry, so nothing else is reached after it.
         fs::create_directories(r / "held");
         writeFile(r / "held" / "inner", "x");
         return r;
     },
     true,
     [](const fs::path& r) {
         // An immutable folder refuses to lose its entries: the tree stays.
         EXPECT_TRUE(present(r / "held" / "inner"));
     },
     true},
    {"LinkInsideTreeRemovedTargetKept",
     [](const fs::path& r) {
         writeFile(r / "outside" / "keep.txt", "keep");
         fs::create_directories(r / "tree");
         fs::create_directory_symlink(r / "outside", r / "tree" / "dirlink");
         fs::create_symlink(r / "outside" / "keep.txt", r / "tree" / "filelink");
         return r / "tree";
     },
     false,
     [](const fs::path& r) {
         EXPECT_FALSE(present(r / "tree"));
         EXPECT_EQ(readFile(r / "outside" / "keep.txt"), "keep");
     }},
    {"PathIsLinkToFile",
     [](const fs::path& r) {
         writeFile(r / "target.ttf", "font");
         setReadOnly(r / "target.ttf", true);
         fs::create_symlink(r / "target.ttf", r / "link");
         return r / "link";
     },
     false,
     [](const fs::path& r) {
         EXPECT_FALSE(present(r / "link"));
         EXPECT_EQ(readFile(r / "target.ttf"), "font");
         EXPECT_TRUE(isReadOnly(r / "target.ttf")) << "the target keeps its attribute";
     }},
    {"PathIsLinkToFolder",
     [](const fs::path& r) {
         writeFile(r / "dir" / "f", "x");
         fs::create_directory_symlink(r / "dir", r / "link");
         return r / "link";
     },
     false,
     [](const fs::path& r) {
         EXPECT_FALSE(present(r / "link"));
         EXPECT_TRUE(present(r / "dir" / "f"));
     }},
    {"PathIsDanglingLink",
     [](const fs::path& r) {
         fs::create_symlink(r / "gone", r / "link");
         return r / "link";
     },
     false, [](const fs::path& r) { EXPECT_FALSE(present(r / "link")); }},
};

INSTANTIATE_TEST_SUITE_P(Table, ForceRemove, testing::ValuesIn(removeCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ForceRemove, EmptyFolderThatCannotBeRemovedFails)
{
    TempDir tmp;
    fs::create_directories(tmp / "outer" / "stuck");
    if (!setImmutable(tmp / "outer", true))
        GTEST_SKIP() << "the file system here cannot mark an entry immutable";
    EXPECT_THROW(forceRemove(tmp / "outer" / "stuck"), fs::filesystem_error);
    setImmutable(tmp / "outer", false);
    EXPECT_TRUE(fs::is_directory(tmp / "outer" / "stuck"));
}

class CopyOver : public testing::Test {
protected:
    TempDir tmp;
    fs::path src = tmp / "源 folder";
    fs::path dest = tmp / "目标 folder";
};

TEST_F(CopyOver, CopiesEverythingAndRemovesNothing)
{
    writeFile(src / "Interface" / "AddOns" / "A" / "a.lua", "new");
    writeFile(src / ".git" / "HEAD", "ref");
    writeFile(src / ".hidden", "h");
    fs::create_directories(src / "empty");
    writeFile(dest / "Interface" / "AddOns" / "A" / "a.lua", "old");
    writeFile(dest / "WTF" / "mine.lua", "player's");

    moveFiles(src, dest);

    EXPECT_EQ(readFile(dest / "Interface" / "AddOns" / "A" / "a.lua"), "new");
    EXPECT_EQ(readFile(dest / ".git" / "HEAD"), "ref");
    EXPECT_EQ(readFile(dest / ".hidden"), "h");
    EXPECT_TRUE(fs::is_directory(dest / "empty"));
    EXPECT_EQ(readFile(dest / "WTF" / "mine.lua"), "player's");
    EXPECT_EQ(readFile(src / "Interface" / "AddOns" / "A" / "a.lua"), "new");
}

TEST_F(CopyOver, ReadOnlyIsCarriedBothWays)
{
    writeFile(src / "ro.ttf", "ro");
    writeFile(src / "rw.ttf", "rw");
    setReadOnly(src / "ro.ttf", true);
    writeFile(dest / "rw.ttf", "x");
    moveFiles(src, dest);
    EXPECT_TRUE(isReadOnly(dest / "ro.ttf"));
    EXPECT_FALSE(isReadOnly(dest / "rw.ttf"));
}

TEST_F(CopyOver, FailsAtReadOnlyDestinationFile)
{
    writeFile(src / "f.ttf", "new");
    writeFile(dest / "f.ttf", "old");
    setReadOnly(dest / "f.ttf", true);
    EXPECT_THROW(moveFiles(src, dest), fs::filesystem_error);
    EXPECT_EQ(readFile(dest / "f.ttf"), "old");
}

TEST_F(CopyOver, FileWhereSourceHasFolderFails)
{
    writeFile(src / "Fonts" / "a.ttf", "a");
    writeFile(dest / "Fonts", "a file in the way");
    EXPECT_THROW(moveFiles(src, dest), fs::filesystem_error);
}

TEST_F(CopyOver, FolderWhereSourceHasFileReceivesTheCopy)
{
    writeFile(src / "a.ttf", "a");
    fs::create_directories(dest / "a.ttf");
    moveFiles(src, dest);
    EXPECT_EQ(readFile(dest / "a.ttf" / "a.ttf"), "a");
}

TEST_F(CopyOver, MissingDestination)
{
    writeFile(src / "sub" / "f", "x");
    moveFiles(src, dest); // a folder entry creates the destination on the way
    EXPECT_EQ(readFile(dest / "sub" / "f"), "x");

    TempDir other;
    writeFile(other / "src" / "f", "x");
    EXPECT_THROW(moveFiles(other / "src", other / "missing"), fs::filesystem_error);
}

TEST_F(CopyOver, LinksAreNeitherFollowedNorWrittenThrough)
{
    // Links in the source name what is not the pack's: nothing of theirs is copied.
    writeFile(tmp / "outside" / "inner.txt", "outside");
    writeFile(tmp / "outside.txt", "outside file");
    fs::create_directories(src);
    fs::create_directory_symlink(tmp / "outside", src / "dirlink");
    fs::create_symlink(tmp / "outside.txt", src / "filelink");
    // Links in the destination are replaced, dangling or not, and what they name stays.
    writeFile(src / "Fonts" / "FRIZQT__.ttf", "font");
    writeFile(src / "font.ttf", "font");
    writeFile(src / "new.ttf", "new");
    fs::create_directories(dest);
    fs::create_directory_symlink(tmp / "outside", dest / "Fonts");
    fs::create_symlink(tmp / "outside.txt", dest / "font.ttf");
    fs::create_symlink(tmp / "nowhere" / "x.desktop", dest / "new.ttf");

    moveFiles(src, dest);

    EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "dirlink")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "filelink")));
    for (const char* name : {"Fonts", "font.ttf", "new.ttf"})
        EXPECT_FALSE(fs::is_symlink(dest / name)) << name;
    EXPECT_EQ(readFile(dest / "Fonts" / "FRIZQT__.ttf"), "font");
    EXPECT_EQ(readFile(dest / "font.ttf"), "font");
    EXPECT_EQ(readFile(dest / "new.ttf"), "new");
    EXPECT_EQ(readFile(tmp / "outside.txt"), "outside file");
    EXPECT_FALSE(fs::exists(tmp / "outside" / "FRIZQT__.ttf"));
    EXPECT_FALSE(fs::exists(tmp / "nowhere"));
}

TEST(FileCopy, FailsOnMissingSourceOrFolder)
{
    TempDir tmp;
    writeFile(tmp / "s", "x");
    EXPECT_THROW(copyFile(tmp / "missing", tmp / "d"), fs::filesystem_error);
    EXPECT_THROW(copyFile(tmp / "s", tmp / "no folder" / "d"), fs::filesystem_error);
}

TEST(FileCopy, ReplacesContentWhole)
{
    TempDir tmp;
    writeFile(tmp / "s", "short");
    writeFile(tmp / "d", "a much longer old content");
    copyFile(tmp / "s", tmp / "d");
    EXPECT_EQ(readFile(tmp / "d"), "short");
}

} // namespace
} // namespace tarnwick
