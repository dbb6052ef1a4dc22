/*
 * Checks the file operations that the program's copying and cleaning rest on: forced removal,
 * copying a tree or a single file over another, whole-file writes and names past Win32's length
 * limit. Apart from the string check of longPathName, a test builds its tree in a fresh TempDir,
 * makes the call under test and reads the result back from the disk. The removal table is run
 * twice, once with the rights of the test process and once as an ordinary player, and the CopyOver
 * cases run once for each way of creating new files. Immutable marks go on after the fixture is
 * built and come off before the test ends, since a marked entry can be neither filled nor deleted.
 */
#include "fs/filetree.h"
#include "fs/pending_writes.h"
#include "fs/write_file.h"
#include "platform/native_fs.h"
#include "support/on_windows.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::setImmutable;
using test::TempDir;
using test::writeFile;

// Looks at the entry itself and not through it: a dangling link counts as present here, while a
// plain fs::exists would follow it and report nothing there.
bool present(const fs::path& p) { return fs::exists(fs::symlink_status(p)); }

// A repository folder as git leaves it: read-only objects in read-only folders.
void makeGitFolder(const fs::path& git)
{
    writeFile(git / "config", "[core]\n");
    writeFile(git / "objects" / "ab" / "cdef01", "blob");
    writeFile(git / "objects" / "pack" / "pack-1.pack", "pack");
    // Only attributes change during the walk, not names, so the iterator stays valid. Folders are
    // passed over here.
    for (const auto& e : fs::recursive_directory_iterator(git)) {
        if (e.is_regular_file())
            setReadOnly(e.path(), true);
    }
    // Comes after the walk, when the folder already holds its blob: a read-only folder may refuse
    // new entries. objects/pack stays an ordinary folder, so both kinds occur in one tree.
    setReadOnly(git / "objects" / "ab", true);
}

// One forced removal: a fixture, the expected outcome and a look at what is left on the disk.
struct RemoveCase {
    const char* name;
    // Builds the fixture under root and returns the path to force-remove.
    std::function<fs::path(const fs::path& root)> setup;
    // True when forceRemove has to throw a filesystem_error, false when it has to return normally,
    // even if there was nothing to remove.
    bool fails;
    // Runs after the removal whether or not it threw, and while an immutable mark is still in
    // place.
    std::function<void(const fs::path& root)> check;
    // The test marks the entry called "held" directly under root, so a setup with this flag must
    // create that very name.
    bool needsImmutable = false;
    // Set for fixtures that create symbolic links; those are skipped on Windows.
    bool needsLinks = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const RemoveCase& c, std::ostream* os) { *os << c.name; }

// Carries one table row into both Outcome and OutcomeAsAPlayer.
class ForceRemove : public testing::TestWithParam<RemoveCase> {};

// Builds the fixture, applies the immutable mark if the row asks for one, removes the target and
// lets the row's own check judge the disk.
TEST_P(ForceRemove, Outcome)
{
    const RemoveCase& c = GetParam();
    if (c.needsLinks)
        TARNWICK_SKIP_ON_WINDOWS(test::noLinksOnWindows);
    TempDir tmp;
    // The space and the Chinese characters are in the root, so the paths a row builds below it
    // carry both.
    const fs::path root = tmp / u8"魔兽 世界";
    fs::create_directories(root);
    // The name on disk is the Chinese one on both systems.
    ASSERT_EQ(listFolder(tmp.path()).at(0).path.filename(), fs::path(u8"魔兽 世界"));
    // Has to run before the mark is set: an immutable file cannot be written, nor can an immutable
    // folder receive its inner file.
    const fs::path target = c.setup(root);
    if (c.needsImmutable && !setImmutable(root / "held", true))
        GTEST_SKIP() << "the file system here cannot mark an entry immutable";

    if (c.fails)
        EXPECT_THROW(forceRemove(target), fs::filesystem_error);
    else
        EXPECT_NO_THROW(forceRemove(target));
    c.check(root);
    // Lifted only after the check, and needed even though the removal failed as expected:
    // otherwise the temporary folder could not be deleted.
    if (c.needsImmutable)
        setImmutable(root / "held", false);
}

// The values stand in the order name, setup, fails, check, needsImmutable, needsLinks; the last
// two are false where a row leaves them out. The first row fixes that a missing path is no
// failure.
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
         writeFile(r / u8"只读.ttf", "x");
         setReadOnly(r / u8"只读.ttf", true);
         return r / u8"只读.ttf";
     },
     false, [](const fs::path& r) { EXPECT_FALSE(present(r / u8"只读.ttf")); }},
    {"FolderTreeDepthFirst",
     [](const fs::path& r) {
         writeFile(r / "tree" / "a" / "b" / "c.txt", "x");
         writeFile(r / "tree" / ".hidden", "x");
         // A folder without files has to go too, so removal cannot merely follow the files it
         // finds.
         fs::create_directories(r / "tree" / "empty");
         return r / "tree";
     },
     false, [](const fs::path& r) { EXPECT_FALSE(present(r / "tree")); }},
    {"GitFolderWithReadOnlyObjects",
     [](const fs::path& r) {
         makeGitFolder(r / ".git");
         // The top folder is marked last, on top of the read-only blob folder and files inside it,
         // so the attribute has to be overcome at several depths.
         setReadOnly(r / ".git", true);
         return r / ".git";
     },
     false, [](const fs::path& r) { EXPECT_FALSE(present(r / ".git")); }},
    {"FileStillRefused",
     [](const fs::path& r) {
         // The name matters: the test marks root / "held" immutable after this returns.
         writeFile(r / "held", "open by the game");
         return r / "held";
     },
     true, [](const fs::path& r) { EXPECT_EQ(readFile(r / "held"), "open by the game"); }, true},
    {"FolderHoldingARefusedFile",
     [](const fs::path& r) {
         // The refused file is the only entry, so nothing else is reached after it.
         fs::create_directories(r / "held");
         writeFile(r / "held" / "inner", "x");
         // Returns the root and not "held", so the refusal occurs two levels down and must still
         // reach the caller as an exception.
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
         // Lies beside the tree and not in it, so whatever happens to this file can only have come
         // through one of the links.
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
     },
     false, true},
    {"PathIsLinkToFile",
     [](const fs::path& r) {
         writeFile(r / "target.ttf", "font");
         // Makes a wrong step visible: clearing the read-only attribute through the link, as for
         // an ordinary read-only file, would change the target and fail the last check.
         setReadOnly(r / "target.ttf", true);
         fs::create_symlink(r / "target.ttf", r / "link");
         return r / "link";
     },
     false,
     [](const fs::path& r) {
         EXPECT_FALSE(present(r / "link"));
         EXPECT_EQ(readFile(r / "target.ttf"), "font");
         EXPECT_TRUE(isReadOnly(r / "target.ttf")) << "the target keeps its attribute";
     },
     false, true},
    {"PathIsLinkToFolder",
     [](const fs::path& r) {
         writeFile(r / "dir" / "f", "x");
         fs::create_directory_symlink(r / "dir", r / "link");
         return r / "link";
     },
     false,
     [](const fs::path& r) {
         // The link goes as a link, so a cleanup is not stopped by it for ever.
         EXPECT_FALSE(present(r / "link"));
         EXPECT_EQ(readFile(r / "dir" / "f"), "x");
     },
     false, true},
    {"PathIsDanglingLink",
     [](const fs::path& r) {
         // "gone" is not created, so a test for existence that follows links would take this path
         // for a missing one and leave the link behind.
         fs::create_symlink(r / "gone", r / "link");
         return r / "link";
     },
     false,
     [](const fs::path& r) {
         // Left in place, a later copy would write through it.
         EXPECT_FALSE(present(r / "link"));
         EXPECT_FALSE(present(r / "gone"));
     },
     false, true},
    {"FoldersWithoutWritePermission",
     [](const fs::path& r) {
         // The files are written before any permission is taken away; afterwards an ordinary
         // player could not create them.
         writeFile(r / "tree" / "a" / "f.lua", "x");
         writeFile(r / "tree" / "a" / "b" / "g.lua", "x");
         writeFile(r / "tree" / "secret" / "h.lua", "x");
         // Read and search without write: the folder can be listed, but its entries cannot be
         // unlinked until the write permission is back.
         fs::permissions(r / "tree" / "a" / "b", fs::perms::owner_read | fs::perms::owner_exec);
         fs::permissions(r / "tree" / "a", fs::perms::owner_read | fs::perms::owner_exec);
         // No permission at all, so this folder can be neither listed nor entered before its
         // permissions are restored.
         fs::permissions(r / "tree" / "secret", fs::perms::none);
         fs::permissions(r / "tree", fs::perms::owner_read | fs::perms::owner_exec);
         return r / "tree";
     },
     false, [](const fs::path& r) { EXPECT_FALSE(present(r / "tree")); }},
    {"EntryOfAFolderWithoutWritePermission",
     [](const fs::path& r) {
         writeFile(r / "ro" / "f.ttf", "x");
         writeFile(r / "ro" / "SavedVariables" / "v.lua", "x");
         // On POSIX, removing an entry takes write permission on its parent. The obstacle here is
         // therefore outside the path given to forceRemove, and "SavedVariables" itself is an
         // ordinary folder.
         fs::permissions(r / "ro", fs::perms::owner_read | fs::perms::owner_exec);
         return r / "ro" / "SavedVariables";
     },
     false,
     [](const fs::path& r) {
         EXPECT_FALSE(present(r / "ro" / "SavedVariables"));
         // The sibling shows that dealing with the parent folder does not widen the removal to its
         // other entries.
         EXPECT_EQ(readFile(r / "ro" / "f.ttf"), "x");
     }},
};

// Root ignores permissions: the same cases again as an ordinary player.
TEST_P(ForceRemove, OutcomeAsAPlayer)
{
    const RemoveCase& c = GetParam();
    if (c.needsImmutable)
        GTEST_SKIP() << "only root can hold a file immutable";
    if (c.needsLinks)
        TARNWICK_SKIP_ON_WINDOWS(test::noLinksOnWindows);
    TempDir tmp;
    const fs::path root = tmp / u8"魔兽 世界";
    fs::create_directories(root);
    // The fixture is built outside asPlayer, with the rights the test process has; only the
    // removal and the check run as the player.
    const fs::path target = c.setup(root);
    const std::string why = test::asPlayer(tmp.path(), [&] {
        if (c.fails)
            EXPECT_THROW(forceRemove(target), fs::filesystem_error);
        else
            EXPECT_NO_THROW(forceRemove(target));
        c.check(root);
    });
    // A text from asPlayer is the reason the block could not run as a player, so the case is
    // reported as skipped and not as passed.
    if (!why.empty())
        GTEST_SKIP() << why;
}

// The row's name becomes part of the test's name, as in Table/ForceRemove.Outcome/PlainFile, so it
// must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, ForceRemove, testing::ValuesIn(removeCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Stands outside the table because the mark belongs on the parent of the path to remove, not on
// root / "held".
TEST(ForceRemove, EmptyFolderThatCannotBeRemovedFails)
{
    TempDir tmp;
    fs::create_directories(tmp / "outer" / "stuck");
    // Removing "stuck" changes the entries of "outer", so it is the parent that has to be
    // immutable for the removal to be refused.
    if (!setImmutable(tmp / "outer", true))
        GTEST_SKIP() << "the file system here cannot mark an entry immutable";
    EXPECT_THROW(forceRemove(tmp / "outer" / "stuck"), fs::filesystem_error);
    setImmutable(tmp / "outer", false);
    EXPECT_TRUE(fs::is_directory(tmp / "outer" / "stuck"));
}

// Every case holds whether new files go through a part file or are created
// in place: only what a process ending midway could leave differs.
class CopyOver : public testing::TestWithParam<NewFiles> {
protected:
    // Despite its name, moveFiles leaves the source where it is, as
    // CopiesEverythingAndRemovesNothing checks.
    void copy(const fs::path& from, const fs::path& to) { moveFiles(from, to, {}, GetParam()); }

    // Declared before src and dest, which are built from it: members are initialised in order of
    // declaration. Neither folder exists until a test creates it.
    TempDir tmp;
    fs::path src = tmp / u8"源 folder";
    fs::path dest = tmp / u8"目标 folder";
};

INSTANTIATE_TEST_SUITE_P(NewFiles, CopyOver, testing::Values(NewFiles::Whole, NewFiles::InPlace),
                         [](const auto& row) { return row.param == NewFiles::Whole ? "Whole" : "InPlace"; });

TEST_P(CopyOver, CopiesEverythingAndRemovesNothing)
{
    writeFile(src / "Interface" / "AddOns" / "A" / "a.lua", "new");
    writeFile(src / ".git" / "HEAD", "ref");
    writeFile(src / ".hidden", "h");
    // No file leads to this folder, so it arrives only if folders are copied as entries of their
    // own.
    fs::create_directories(src / "empty");
    writeFile(dest / "Interface" / "AddOns" / "A" / "a.lua", "old");
    writeFile(dest / "WTF" / "mine.lua", "player's");

    copy(src, dest);

    EXPECT_EQ(readFile(dest / "Interface" / "AddOns" / "A" / "a.lua"), "new");
    EXPECT_EQ(readFile(dest / ".git" / "HEAD"), "ref");
    EXPECT_EQ(readFile(dest / ".hidden"), "h");
    EXPECT_TRUE(fs::is_directory(dest / "empty"));
    EXPECT_EQ(readFile(dest / "WTF" / "mine.lua"), "player's");
    // The source must survive the copy unchanged.
    EXPECT_EQ(readFile(src / "Interface" / "AddOns" / "A" / "a.lua"), "new");
}

TEST_P(CopyOver, ReadOnlyIsCarriedBothWays)
{
    writeFile(src / "ro.ttf", "ro");
    writeFile(src / "rw.ttf", "rw");
    setReadOnly(src / "ro.ttf", true);
    // The destination file has to be writable: a read-only one stops the copy, as
    // FailsAtReadOnlyDestinationFile shows.
    writeFile(dest / "rw.ttf", "x");
    copy(src, dest);
    EXPECT_TRUE(isReadOnly(dest / "ro.ttf"));
    EXPECT_FALSE(isReadOnly(dest / "rw.ttf"));
}

TEST_P(CopyOver, FailsAtReadOnlyDestinationFile)
{
    writeFile(src / "f.ttf", "new");
    writeFile(dest / "f.ttf", "old");
    // On POSIX a rename replaces a read-only file without complaint, so the refusal has to come
    // from looking at the attribute before the old file is replaced.
    setReadOnly(dest / "f.ttf", true);
    EXPECT_THROW(copy(src, dest), fs::filesystem_error);
    EXPECT_EQ(readFile(dest / "f.ttf"), "old");
}

TEST_P(CopyOver, FileWhereSourceHasFolderFails)
{
    writeFile(src / "Fonts" / "a.ttf", "a");
    // Only a link in a folder's place gives way to the folder, as LinksAreFollowedOnNeitherSide
    // shows; an ordinary file may be the player's and makes the copy fail.
    writeFile(dest / "Fonts", "a file in the way");
    EXPECT_THROW(copy(src, dest), fs::filesystem_error);
}

TEST_P(CopyOver, FolderWhereSourceHasFileReceivesTheCopy)
{
    writeFile(src / "a.ttf", "a");
    // A folder in a file's place is neither removed nor an error: the copy lands inside it under
    // the source's name, giving a.ttf/a.ttf.
    fs::create_directories(dest / "a.ttf");
    copy(src, dest);
    EXPECT_EQ(readFile(dest / "a.ttf" / "a.ttf"), "a");
}

TEST_P(CopyOver, MissingDestination)
{
    writeFile(src / "sub" / "f", "x");
    copy(src, dest); // a folder entry creates the destination on the way
    EXPECT_EQ(readFile(dest / "sub" / "f"), "x");

    TempDir other;
    // This source has a file at its top and no folder, so nothing creates the destination on the
    // way and the copy has to fail.
    writeFile(other / "src" / "f", "x");
    EXPECT_THROW(copy(other / "src", other / "missing"), fs::filesystem_error);
}

TEST_P(CopyOver, LinksAreFollowedOnNeitherSide)
{
    TARNWICK_SKIP_ON_WINDOWS(test::noLinksOnWindows);
    const fs::path outside = tmp / "outside";
    writeFile(outside / "inner.txt", "outside");
    writeFile(outside / "file.txt", "outside");
    fs::create_directories(src);
    fs::create_directories(dest);
    // In the source: links to an outside folder and file, and one to nothing.
    fs::create_directory_symlink(outside, src / "dirlink");
    fs::create_symlink(outside / "file.txt", src / "filelink");
    fs::create_symlink("/nonexistent/x.desktop", src / "dangling");
    // At the destination: links where the source has a folder and files.
    writeFile(src / "Fonts" / "inner.txt", "pack");
    writeFile(src / "file.txt", "pack");
    writeFile(src / "new.txt", "pack");
    // The outside folder has its own inner.txt, so following this link would overwrite that file
    // with "pack".
    fs::create_directory_symlink(outside, dest / "Fonts");
    fs::create_symlink(outside / "file.txt", dest / "file.txt");
    // Points to a name that does not exist yet; writing through it would create created.txt
    // outside, which is checked below.
    fs::create_symlink(outside / "created.txt", dest / "new.txt");

    copy(src, dest);

    // Links in the source are left out altogether: neither a link nor a copy of its target
    // appears.
    for (const char* name : {"dirlink", "filelink", "dangling"})
        EXPECT_FALSE(present(dest / name)) << name;
    EXPECT_FALSE(fs::is_symlink(dest / "Fonts"));
    EXPECT_EQ(readFile(dest / "Fonts" / "inner.txt"), "pack");
    EXPECT_FALSE(fs::is_symlink(dest / "file.txt"));
    EXPECT_EQ(readFile(dest / "file.txt"), "pack");
    EXPECT_FALSE(fs::is_symlink(dest / "new.txt"));
    EXPECT_EQ(readFile(dest / "new.txt"), "pack");
    // The outside folder is as it was.
    EXPECT_EQ(readFile(outside / "inner.txt"), "outside");
    EXPECT_EQ(readFile(outside / "file.txt"), "outside");
    EXPECT_FALSE(present(outside / "created.txt"));
    // The two entries are inner.txt and file.txt. The count also catches a stray file whose name
    // nobody thought to check.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 2);
}

TEST_P(CopyOver, ReplacedFilesStayWholeForTheirReaders)
{
    writeFile(src / "Fonts" / "a.ttf", "the new font");
    writeFile(dest / "Fonts" / "a.ttf", "the old font, whole");
    // What an earlier run left beside it, read-only even, is no obstacle.
    const fs::path leftover = dest / "Fonts" / ".a.ttf.tarnwick-part";
    // Lies under the name the copy uses for its own part file; being read-only, it could not
    // simply be opened and overwritten. It must be gone afterwards in both modes, since an
    // existing file is replaced through a part file in either.
    writeFile(leftover, "cut");
    setReadOnly(leftover, true);
#ifndef _WIN32
    // Windows refuses the rename while a reader holds the file: no reader there.
    const int fd = ::open((dest / "Fonts" / "a.ttf").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
#endif

    copy(src, dest);

#ifndef _WIN32
    char buffer[64] = {};
    // The descriptor was opened before the copy and still refers to the old file, even after its
    // name has gone to the new one. A rewrite in place would show the new text here.
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
    ::close(fd);
    // A failed read gives -1 and so an empty string, which fails the comparison instead of being
    // used as a size.
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "the old font, whole");
#endif
    EXPECT_EQ(readFile(dest / "Fonts" / "a.ttf"), "the new font");
    EXPECT_FALSE(present(leftover));
}

TEST_P(CopyOver, ANewFileCutByAFullDiskIsRemoved)
{
#ifdef _WIN32
    GTEST_SKIP() << "the file-size limit that stands for a full disk here is POSIX's";
#else
    // 64 KiB against the limit of 4096 bytes set below: the write begins and then fails midway, so
    // there is a cut file to clean up.
    writeFile(src / "big.lua", std::string(64 * 1024, 'x'));
    fs::create_directories(dest);
    // The file-size limit stands for a full disk: a write past it fails (EFBIG).
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Only the soft limit is lowered. With the hard limit kept, the old value can be restored
    // without special rights.
    const rlimit small{4096, old.rlim_max};
    // By default SIGXFSZ ends the process. Ignored, it leaves the write to fail with EFBIG, which
    // the copy can report as an exception.
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_THROW(copy(src, dest), fs::filesystem_error);
    ::setrlimit(RLIMIT_FSIZE, &old);
    // Restored after the limit, so no write meets the small limit with the deadly default action
    // back in force.
    std::signal(SIGXFSZ, oldSignal);
    EXPECT_TRUE(fs::is_empty(dest)) << "neither the cut file nor a part file stays";
#endif
}

// A clone's copy-over writes the repository's configuration before any
// other file: a copy the process ends under leaves a repository that still
// names its origin, which the next run knows as the program's own.
TEST(CopyClone, TheRepositorysConfigurationComesFirst)
{
    TempDir tmp;
    // "HEAD" sorts before "config", so a copy in plain name order would fail this test.
    for (const char* name : {"HEAD", "index", "description", "packed-refs", "refs/heads/master"})
        writeFile(tmp / "clone/.git" / name, name);
    makeGitFolder(tmp / "clone/.git");
    writeFile(tmp / "clone/Interface/a.lua", "a");
    std::size_t copies = 0;
    // The callback runs as files are copied and reads the configuration each time, so a file that
    // arrives before it is caught at once.
    copyClone(tmp / "clone", tmp / "game", [&] {
        ++copies;
        EXPECT_EQ(readFile(tmp / "game/.git/config"), "[core]\n") << "after " << copies << " files";
    }, 1);
    EXPECT_EQ(readFile(tmp / "game/Interface/a.lua"), "a");
    // The clone holds nine files: five named above, three from makeGitFolder and a.lua. The bound
    // makes sure the check in the callback really ran, and not just once.
    EXPECT_GE(copies, 8u);
}

TEST(FileCopy, NeverThroughALink)
{
    TARNWICK_SKIP_ON_WINDOWS(test::noLinksOnWindows);
    TempDir tmp;
    writeFile(tmp / "outside" / "secret", "outside");
    writeFile(tmp / "font.ttf", "font");
    fs::create_symlink(tmp / "outside" / "secret", tmp / "to secret");
    fs::create_symlink(tmp / "outside" / "new", tmp / "to nothing");

    // One link leads to an existing file and one to nothing. In both cases the link itself has to
    // be replaced by a real file.
    for (const char* dest : {"to secret", "to nothing"}) {
        copyFile(tmp / "font.ttf", tmp / dest);
        EXPECT_FALSE(fs::is_symlink(tmp / dest)) << dest;
        EXPECT_EQ(readFile(tmp / dest), "font") << dest;
    }
    EXPECT_EQ(readFile(tmp / "outside" / "secret"), "outside");
    EXPECT_FALSE(present(tmp / "outside" / "new"));

    // A link as source is not read through.
    fs::create_symlink(tmp / "outside" / "secret", tmp / "source link");
    // Copying a single file throws on a link, whereas the tree copy passes over links in its
    // source without an error.
    EXPECT_THROW(copyFile(tmp / "source link", tmp / "copy"), fs::filesystem_error);
    EXPECT_FALSE(present(tmp / "copy"));
}

TEST(FileCopy, OldFileStaysWholeUntilTheNewOneIs)
{
#ifdef _WIN32
    GTEST_SKIP() << test::noReplaceUnderReaderOnWindows;
#else
    TempDir tmp;
    writeFile(tmp / "new.ttf", "the new font");
    writeFile(tmp / "Fonts" / "ARKai_T.ttf", "the old font, whole");
    // A reader that has the old file open (the game) keeps reading it whole:
    // the copy is a new file renamed over the old name, not a rewrite in place.
    const int fd = ::open((tmp / "Fonts" / "ARKai_T.ttf").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    copyFile(tmp / "new.ttf", tmp / "Fonts" / "ARKai_T.ttf");
    char buffer[64] = {};
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
    ::close(fd);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "the old font, whole");
    EXPECT_EQ(readFile(tmp / "Fonts" / "ARKai_T.ttf"), "the new font");
    // Only ARKai_T.ttf belongs here; new.ttf lies one level up and is not counted.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "Fonts"), fs::directory_iterator()), 1)
        << "nothing is left beside it";
#endif
}

TEST(FileCopy, FailsOnMissingSourceOrFolder)
{
    TempDir tmp;
    writeFile(tmp / "s", "x");
    EXPECT_THROW(copyFile(tmp / "missing", tmp / "d"), fs::filesystem_error);
    // Unlike the tree copy, which creates folders it meets in the source, a single copy does not
    // create its destination's folder.
    EXPECT_THROW(copyFile(tmp / "s", tmp / "no folder" / "d"), fs::filesystem_error);
}

TEST(FileCopy, ReplacesContentWhole)
{
    TempDir tmp;
    writeFile(tmp / "s", "short");
    // Longer than the new content on purpose: overwriting without cutting the file would leave
    // "shorth longer old content".
    writeFile(tmp / "d", "a much longer old content");
    copyFile(tmp / "s", tmp / "d");
    EXPECT_EQ(readFile(tmp / "d"), "short");
}

// One file over a list of names, on one thread and with copies made ahead on
// four: each name in its turn, the first failure leaving every later name as
// it was, and no part file behind.
TEST(CopyOverEach, ReplacesInTurnAndStopsAtTheFirstFailure)
{
    // Lies beyond the eight names, so "i < failAt" holds for each of them and no separate case for
    // success is needed.
    constexpr std::size_t none = 99;
    struct Case {
        const char* what;
        // Index of the name at which the run must stop.
        std::size_t failAt;
        // True when the failure comes from the step called before the copy, false when the copy
        // itself is refused.
        bool inBefore;
    };
    const Case cases[] = {
        {"every name replaced", none, false},
        {"the first name's step before fails", 0, true},
        {"the third name's step before fails", 2, true},
        {"the fourth name is read-only", 3, false},
    };
    const std::string master(300'000, 'm');
    for (const unsigned threads : {1U, 4U}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
            TempDir tmp;
            writeFile(tmp / "master", master);
            std::vector<fs::path> names;
            for (int i = 0; i < 8; ++i) {
                names.push_back(tmp / "Fonts" / ("font" + std::to_string(i) + ".ttf"));
                // Each name gets its own old text, so a file left alone can be told from one that
                // received another's content.
                writeFile(names.back(), "old " + std::to_string(i));
            }
            // A folder in a name's place receives the copy under the source's name.
            fs::remove(names[6]);
            fs::create_directory(names[6]);
            if (!c.inBefore && c.failAt != none)
                setReadOnly(names[c.failAt], true);

            std::vector<std::size_t> before;
            const auto stop = copyOverEach(tmp / "master", names, [&](std::size_t i) {
                before.push_back(i);
                // Stands for a caller's step that fails; the exception must come back in the
                // returned stop and not leave copyOverEach.
                if (c.inBefore && i == c.failAt)
                    throw fs::filesystem_error("held", names[i], std::make_error_code(std::errc::device_or_resource_busy));
            }, threads);

            // The step before also runs for the name that fails. With failAt 2 it has seen 0, 1,
            // 2; with the read-only name at 3 it has seen 0 to 3; with no failure min(99, 7) gives
            // 0 to 7.
            const std::size_t reached = std::min(c.failAt, names.size() - 1);
            std::vector<std::size_t> expected;
            for (std::size_t i = 0; i <= reached; ++i)
                expected.push_back(i);
            EXPECT_EQ(before, expected);
            // Has to end the test on a mismatch, as the result is dereferenced below.
            ASSERT_EQ(stop.has_value(), c.failAt != none);
            if (stop) {
                EXPECT_EQ(stop->index, c.failAt);
                EXPECT_EQ(stop->inBefore, c.inBefore);
                EXPECT_TRUE(stop->failure);
            }
            for (std::size_t i = 0; i < names.size(); ++i) {
                // Name 6 is a folder, so its copy is the file "master" inside it; after an early
                // stop that file must not exist.
                const fs::path file = i == 6 ? names[i] / "master" : names[i];
                if (i < c.failAt)
                    EXPECT_EQ(readFile(file), master) << i;
                else if (i != 6)
                    EXPECT_EQ(readFile(file), "old " + std::to_string(i)) << i;
                else
                    EXPECT_FALSE(present(file));
            }
            // Eight names, the folder among them. With four threads, copies may have been prepared
            // for names after the failure, and those must be gone as well.
            EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "Fonts"), fs::directory_iterator()), 8)
                << "a part file stayed behind";
            // Cleared so that the attribute does not stand in the way when the temporary folder is
            // deleted; Windows refuses to delete a read-only file.
            if (!c.inBefore && c.failAt != none)
                setReadOnly(names[c.failAt], false);
        }
    }
}

TEST(WholeFile, AFailedWriteLeavesTheOldFileAndNothingBesideIt)
{
    TempDir tmp;
    const fs::path file = tmp / "Fonts" / "gamepath";
    writeFile(file, "the old value");
    // Leaves a part file with incomplete content behind, as a write that breaks off midway would.
    const auto half = [](const fs::path& part) { writeFile(part, "half"); };
    // A writer can give up in two ways: by returning false, which putInPlace passes on, or by
    // throwing, which goes through to the caller. Neither may touch the old file.
    EXPECT_FALSE(putInPlace(file, [&](const fs::path& part) { half(part); return false; }));
    EXPECT_THROW(putInPlace(file, [&](const fs::path& part) -> bool {
                     half(part);
                     throw fs::filesystem_error("write", part, std::make_error_code(std::errc::no_space_on_device));
                 }),
                 fs::filesystem_error);
    EXPECT_EQ(readFile(file), "the old value");
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "Fonts"), fs::directory_iterator()), 1);

    // A part file left by a write cut short earlier is no obstacle.
    writeFile(partFile(file), "stale");
    writeWholeFile(file, "new");
    EXPECT_EQ(readFile(file), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "Fonts"), fs::directory_iterator()), 1);
}

// The names Win32 is given: past its limit only the long form reaches a path
// where the system's long-path setting is off.
TEST(LongPathName, LongFormOnlyWhereWin32NeedsIt)
{
    // Either part alone is a valid file name, but two make a path long: "C:\" with both and "\cc"
    // has 3 + 130 + 1 + 130 + 3 = 267 characters, above the 248 at which the prefix is added.
    const std::wstring a(130, L'a');
    const std::wstring b(130, L'b');
    struct Case {
        std::wstring given;
        std::wstring expected;
    };
    // Length is judged after resolving: the drive path ending in "\..\..\cc" has 273 characters as
    // given but shrinks to "C:\cc", so it comes back exactly as given, dots included.
    const Case cases[] = {
        // Short, relative, rooted on the current drive, or long already: as they stand.
        {L"C:\\Games\\WoW", L"C:\\Games\\WoW"},
        {L"C:/Games/./x/../WoW", L"C:/Games/./x/../WoW"},
        {a + L"\\" + b + L"\\cc", a + L"\\" + b + L"\\cc"},
        {L"\\" + a + L"\\" + b + L"\\cc", L"\\" + a + L"\\" + b + L"\\cc"},
        {L"D:" + a + L"\\" + b + L"\\cc", L"D:" + a + L"\\" + b + L"\\cc"},
        {L"\\\\?\\C:\\" + a + L"/" + b, L"\\\\?\\C:\\" + a + L"/" + b},
        {L"\\\\.\\pipe\\" + a + b, L"\\\\.\\pipe\\" + a + b},
        // A drive path of 248 characters or more: slashes, "." and ".." resolved first.
        {L"C:\\" + a + L"\\" + b + L"\\cc", L"\\\\?\\C:\\" + a + L"\\" + b + L"\\cc"},
        {L"d:/" + a + L"//./" + b + L"/x/../魔兽/", L"\\\\?\\d:\\" + a + L"\\" + b + L"\\魔兽"},
        {L"C:\\..\\" + a + L"\\" + b + L"\\cc", L"\\\\?\\C:\\" + a + L"\\" + b + L"\\cc"},
        // Long only before ".." is resolved: short enough as it stands.
        {L"C:\\" + a + L"\\" + b + L"\\..\\..\\cc", L"C:\\" + a + L"\\" + b + L"\\..\\..\\cc"},
        // UNC: server and share stay the root.
        {L"\\\\server\\share\\" + a + L"\\" + b, L"\\\\?\\UNC\\server\\share\\" + a + L"\\" + b},
        {L"//server/share/../" + a + L"/" + b, L"\\\\?\\UNC\\server\\share\\" + a + L"\\" + b},
    };
    // Only text is compared and none of these paths is opened, so the rules for Windows names are
    // checked on other systems too.
    for (const Case& c : cases)
        EXPECT_EQ(longPathName(c.given), c.expected);
}

// The primitives on a tree past MAX_PATH, with "." and ".." in its names: on
// Windows each call then takes the long form.
TEST(LongPathName, PrimitivesWorkPastTheLimit)
{
    TempDir tmp;
    // The name part alone has 309 characters and still 302 once "." and "x/.." are resolved, so it
    // stays past MAX_PATH (260) however short the temporary folder's path is.
    const fs::path deep = tmp / (std::string(100, 'd') + "/./" + std::string(100, 'e') + "/x/../" + std::string(100, 'f'));
    ASSERT_GT(deep.native().size(), 300U);
    EXPECT_TRUE(createFolders(deep / u8"魔兽"));
    // The result tells whether something was created: true the first time, false when the folder
    // is already there, which is not an error.
    EXPECT_FALSE(createFolders(deep / u8"魔兽"));
    writeFile(tmp / "small", "content");
    copyFileContent(tmp / "small", deep / u8"魔兽" / "a.ttf");
    std::error_code ec;
    EXPECT_EQ(fileSize(deep / u8"魔兽" / "a.ttf", ec), 7U);
    EXPECT_FALSE(ec);
    setReadOnly(deep / u8"魔兽" / "a.ttf", true);
    EXPECT_TRUE(isReadOnly(deep / u8"魔兽" / "a.ttf"));
    EXPECT_EQ(targetKind(deep / u8"魔兽"), EntryKind::Folder);
    // The file is still read-only here. The rename has to work all the same, and the attribute
    // goes along to the new name.
    renamePath(deep / u8"魔兽" / "a.ttf", deep / u8"魔兽" / "b.ttf");
    const std::vector<ListedEntry> listed = listFolder(deep / u8"魔兽");
    ASSERT_EQ(listed.size(), 1U);
    EXPECT_EQ(listed[0].path.filename(), fs::path("b.ttf"));
    EXPECT_EQ(listed[0].kind, EntryKind::File);
    // The attribute must go first, as Windows does not delete a read-only file and removeEntry is
    // expected to succeed here.
    setReadOnly(deep / u8"魔兽" / "b.ttf", false);
    // A false result means no error. The file goes before its folder because only an empty folder
    // can be removed.
    EXPECT_FALSE(removeEntry(deep / u8"魔兽" / "b.ttf"));
    EXPECT_FALSE(removeEntry(deep / u8"魔兽"));
    EXPECT_EQ(entryKind(deep / u8"魔兽"), EntryKind::None);
}

} // namespace
} // namespace tarnwick
