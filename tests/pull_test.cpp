/*
 * Runs pull() against real repositories in a temporary folder and checks commits, references and
 * working files afterwards. A publisher clone pushes new commits to a bare origin, the local clone
 * may get commits of its own, and pull() then has to find itself up to date, fast-forward, merge
 * or fail. The git command prepares and inspects the repositories, while pull() works through a
 * libgit2 handle, which is opened again after the command has changed configuration or branches.
 */
#include "sync/git_handles.h"
#include "sync/pull.h"
#include "support/fake_platform.h"
#include "support/git_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace test;

// A bare "origin", a work clone that publishes to it, and the clone under
// test, all local: these cases are about the analysis, not the transport.
class Pull : public testing::Test {
protected:
    void SetUp() override
    {
        setPlatform(system);
        gitInit();
        // Only the repository's own configuration counts: no identity from the machine.
        // libgit2 takes narrow text, also where paths are wide (Windows).
        const std::string noConfig = (tmp / "no config").string();
        // The folder does not exist, so libgit2 finds no configuration at these four levels. With
        // a user.name from the machine, the merge without identity would succeed instead of
        // failing.
        for (auto level : {GIT_CONFIG_LEVEL_SYSTEM, GIT_CONFIG_LEVEL_XDG, GIT_CONFIG_LEVEL_GLOBAL,
                           GIT_CONFIG_LEVEL_PROGRAMDATA})
            git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, noConfig.c_str());

        git(tmp.path(), {"init", "-q", "--bare", "-b", "master", "origin.git"});
        git(tmp.path(), {"clone", "-q", (tmp / "origin.git").string(), "publisher"});
        // Published before the local clone is made, so that clone starts with a commit, both files
        // and a master branch.
        publish({{"a.txt", "a"}, {"b.txt", "b"}}, "first");
        git(tmp.path(), {"clone", "-q", (tmp / "origin.git").string(), "local"});
        open();
    }

    void open()
    {
        // Replaces the previous handle, so that pull() works from a fresh look at the repository.
        repo = openRepository((tmp / "local" / ".git").string());
        ASSERT_TRUE(repo);
    }

    // Writes and removes files in the publisher clone, commits the lot and pushes it. The local
    // clone learns nothing of it until pull() fetches. Returns the id of the new commit.
    std::string publish(const std::vector<std::pair<std::string, std::string>>& files, const std::string& message,
                        const std::vector<std::string>& removed = {})
    {
        for (const auto& [name, content] : files)
            writeFile(tmp / "publisher" / name, content);
        for (const auto& name : removed)
            git(tmp / "publisher", {"rm", "-q", name});
        git(tmp / "publisher", {"add", "-A"});
        git(tmp / "publisher", {"commit", "-q", "-m", message});
        git(tmp / "publisher", {"push", "-q", "origin", "master"});
        return rev("publisher", "HEAD");
    }

    std::string commitLocally(const std::string& name, const std::string& content)
    {
        writeFile(tmp / "local" / name, content);
        git(tmp / "local", {"add", "-A"});
        git(tmp / "local", {"commit", "-q", "-m", "local " + name});
        return rev("local", "HEAD");
    }

    std::string rev(const std::string& repoName, const std::string& what) const
    {
        // rev-parse prints an id of 40 hex digits and a line end; the cut drops the line end so
        // that ids compare equal.
        return git(tmp / repoName, {"rev-parse", what}).substr(0, 40);
    }

    TempDir tmp;
    FakePlatform system{tmp / "prefix"};
    Repository repo;
};

TEST_F(Pull, UpToDateTouchesNothing)
{
    // An uncommitted edit shows whether files were touched: a forced checkout would put "a" back.
    writeFile(tmp / "local" / "a.txt", "edited");
    const std::string before = rev("local", "HEAD");
    pull(repo.get());
    EXPECT_EQ(readFile(tmp / "local" / "a.txt"), "edited");

    const std::string ahead = commitLocally("c.txt", "mine"); // ahead of the remote counts as current
    pull(repo.get());
    EXPECT_EQ(rev("local", "HEAD"), ahead);
    EXPECT_NE(ahead, before);
}

TEST_F(Pull, FastForwardFollowsTheRemote)
{
    // One file changed, one added in a new folder and one removed, so the checkout has to
    // overwrite, create and delete.
    const std::string news = publish({{"a.txt", "a2"}, {"new/c.txt", "c"}}, "news", {"b.txt"});
    pull(repo.get());
    EXPECT_EQ(rev("local", "HEAD"), news);
    EXPECT_EQ(rev("local", "refs/heads/master"), news);
    EXPECT_EQ(readFile(tmp / "local" / "a.txt"), "a2");
    EXPECT_EQ(readFile(tmp / "local" / "new/c.txt"), "c");
    EXPECT_FALSE(fs::exists(tmp / "local" / "b.txt"));
}

TEST_F(Pull, FastForwardCreatesAMissingBranch)
{
    // Git refuses to delete the branch that is checked out, so HEAD is detached first.
    git(tmp / "local", {"checkout", "-q", "--detach"});
    git(tmp / "local", {"branch", "-q", "-D", "master"});
    open();
    const std::string news = publish({{"a.txt", "a2"}}, "news");
    pull(repo.get());
    EXPECT_EQ(rev("local", "refs/heads/master"), news);
    EXPECT_EQ(rev("local", "HEAD"), news);
}

TEST_F(Pull, UntrackedFileInTheWayFailsBeforeAnyReferenceMoves)
{
    const std::string before = rev("local", "HEAD");
    writeFile(tmp / "local" / "c.txt", "untracked");
    const std::string news = publish({{"c.txt", "theirs"}}, "adds c");
    // The fetch has already moved the remote-tracking branch to news. The checkout then stops at
    // c.txt, and because it runs before HEAD and master are moved, both still name the old commit.
    EXPECT_THROW(pull(repo.get()), GitError);
    EXPECT_EQ(rev("local", "HEAD"), before);
    EXPECT_EQ(rev("local", "refs/heads/master"), before);
    EXPECT_EQ(rev("local", "refs/remotes/origin/master"), news);
    EXPECT_EQ(readFile(tmp / "local" / "c.txt"), "untracked");
}

TEST_F(Pull, DivergedHistoriesMergeWithBothParentsInOrder)
{
    // Written to the repository's own configuration, the one level still in use, and then picked
    // up by opening it again.
    git(tmp / "local", {"config", "user.name", "Player"});
    git(tmp / "local", {"config", "user.email", "player@example.org"});
    open();
    const std::string ours = commitLocally("c.txt", "mine");
    const std::string theirs = publish({{"d.txt", "theirs"}}, "theirs");
    pull(repo.get());
    // %P lists the parents in their stored order, separated by a space: the local commit first,
    // the fetched one second.
    EXPECT_EQ(git(tmp / "local", {"log", "-1", "--format=%s|%P|%an"}), "Merge!|" + ours + " " + theirs + "|Player\n");
    EXPECT_EQ(readFile(tmp / "local" / "d.txt"), "theirs");
    // MERGE_HEAD marks a merge in progress, so it has to be gone once the merge is committed.
    EXPECT_FALSE(fs::exists(tmp / "local" / ".git" / "MERGE_HEAD"));
}

TEST_F(Pull, MergeWithoutIdentityFailsAfterWritingTheMerge)
{
    commitLocally("c.txt", "mine");
    publish({{"d.txt", "theirs"}}, "theirs");
    EXPECT_THROW(pull(repo.get()), GitError);
    EXPECT_EQ(readFile(tmp / "local" / "d.txt"), "theirs");
    // The merge had reached the working files but not the commit, so the repository is still in
    // its merging state.
    EXPECT_TRUE(fs::exists(tmp / "local" / ".git" / "MERGE_HEAD"));
}

TEST_F(Pull, ConflictsAreListedThenReported)
{
    commitLocally("a.txt", "ours");
    commitLocally("b.txt", "ours");
    // Both sides now change the same two files from the same base, "a" and "b", so neither file
    // can be merged.
    publish({{"a.txt", "theirs"}, {"b.txt", "theirs"}}, "theirs");
    testing::internal::CaptureStdout();
    try {
        pull(repo.get());
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Conflicts, ahhhhh!!");
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Conflicts found in: a.txt\nConflicts found in: b.txt\n");
}

TEST_F(Pull, OtherRemoteNamesAndMissingBranches)
{
    git(tmp / "local", {"remote", "rename", "origin", "upstream"});
    open();
    publish({{"a.txt", "a2"}}, "news");
    const std::string before = rev("local", "HEAD");
    EXPECT_NO_THROW(pull(repo.get())); // no "origin": nothing is done
    EXPECT_EQ(rev("local", "HEAD"), before);
    // The remote exists under this name, but only master was ever pushed to it.
    EXPECT_THROW(pull(repo.get(), "upstream", "main"), GitError); // no such remote branch
}

} // namespace
} // namespace tarnwick
