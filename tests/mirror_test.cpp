/*
 * Checks how the mirror index sourceid follows from the text of a game folder's .git/config, and
 * how a new choice is written back into that file. The fixtures place a config text under the
 * mapped game path, run detectSource or switchSource, and compare sourceid, the captured output
 * and the file's bytes. Input and result travel through globals such as gamepath, sourcelist and
 * sourceid, so a case sets the ones it depends on before it acts.
 */
#include "app/startup.h"
#include "sync/mirror.h"
#include "support/app_fixture.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace test;

const std::string game = "X:\\Games\\_classic_";

class Detection : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        gamepath = game;
        fs::create_directories(at(game));
    }
    void config(const std::string& text) { writeFile(at(game + "/.git/config"), text); }
    std::string detect()
    {
        // Standard output is captured around the call, so an empty return means detection printed
        // no error.
        testing::internal::CaptureStdout();
        detectSource();
        return testing::internal::GetCapturedStdout();
    }
};

const std::string remoteGithub = "[remote \"origin\"]\n\turl = https://github.com/tarnwick/classic.git\n";
const std::string remoteGitee = "[remote \"origin\"]\r\n\turl = https://gitee.com/tarnwick/classic.git\r\n";

TEST_F(Detection, LastLineThatNamesAMirrorDecides)
{
    struct Case {
        std::string text;
        int expected;
    };
    // With gitee at index 0 and github at 1, remoteGitee + remoteGithub gives 0 and then 1, so 1
    // stays; the reverse order ends at 0.
    const Case cases[] = {
        {"[core]\n\tbare = false\n", 0},
        {remoteGithub, 1},
        {remoteGitee, 0},
        {remoteGitee + remoteGithub, 1},
        {remoteGithub + remoteGitee, 0},
        {"url = https://github.com/x and gitee.com/y\n", 0}, // first in list order within a line
        {remoteGithub + "[remote \"other\"]\n\turl = https://example.org/x.git\n", 1},
        {"url = https://GitHub.com/tarnwick/classic.git\n", 0}, // letter case counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Back to 0 first, so that a 1 can only come from this text and not from the previous
        // case.
        sourceid = 0;
        config(c.text);
        EXPECT_EQ(detect(), "");
        EXPECT_EQ(sourceid, c.expected);
    }
}

TEST_F(Detection, NothingToReadLeavesTheFirstMirror)
{
    EXPECT_EQ(detect(), ""); // no repository
    EXPECT_EQ(sourceid, 0);
    // config() writes below the constant game path, not gamepath, so the file does exist here and
    // only the empty path keeps it from being read.
    gamepath.clear();
    config(remoteGithub);
    EXPECT_EQ(detect(), ""); // no game folder
    EXPECT_EQ(sourceid, 0);
}

TEST_F(Detection, EmptyEntriesAreSkipped)
{
    // An empty string is found in any text. If the entry at index 0 took part in the search, the
    // github line would give 0 instead of 1.
    sourcelist = {"", "github"};
    config(remoteGitee);
    detectSource();
    EXPECT_EQ(sourceid, 0);
    config(remoteGithub);
    detectSource();
    EXPECT_EQ(sourceid, 1);
}

TEST_F(Detection, UnreadableConfiguration)
{
    // Writing a file below config turns config itself into a folder, which cannot be read as text.
    writeFile(at(game + "/.git/config/inner"), "a folder in its place");
    EXPECT_EQ(detect(), "读取git配置失败！\n");
    EXPECT_EQ(sourceid, 0);

    // Lines before the one that cannot be decoded still count.
    fs::remove_all(at(game + "/.git/config"));
    // The first line sets 1. The bytes ff fe are not valid UTF-8, so reading ends there and the
    // gitee line after them, which would set 0, is not reached.
    config(remoteGithub + "\turl = \xff\xfe gitee\n" + remoteGitee);
    EXPECT_EQ(detect(), "读取git配置失败！\n");
    EXPECT_EQ(sourceid, 1);
}

TEST_F(AppTest, StartUpSelectsTheInstalledMirror)
{
    const std::string folder = "X:\\Games\\_classic_";
    fs::create_directories(data);
    writeFile(data / "gamepath", folder);
    writeFile(at(folder + "/.git/config"), remoteGithub);
    init();
    EXPECT_EQ(sourceid, 1);
}

class Switch : public Detection {
protected:
    std::string configText() { return readFile(at(game + "/.git/config")); }
    void choose(const std::string& entry)
    {
        source.set(entry);
        switchSource();
    }
};

TEST_F(Switch, RewritesEveryLineToTheChosenMirrorWithCrLf)
{
    // The input mixes CRLF, LF and a last line without an end; the result has CRLF between lines
    // and still nothing after "last".
    config(remoteGitee + "\tpushurl = https://github.com/tarnwick/classic.git\n# gitee and github\nlast");
    choose("github");
    EXPECT_EQ(sourceid, 1);
    EXPECT_EQ(configText(), "[remote \"origin\"]\r\n\turl = https://github.com/tarnwick/classic.git\r\n"
                            "\tpushurl = https://github.com/tarnwick/classic.git\r\n# github and github\r\nlast");
    EXPECT_FALSE(fs::exists(at(game + "/.git/config.bak")));

    choose("gitee"); // and back
    EXPECT_EQ(sourceid, 0);
    EXPECT_NE(configText().find("url = https://gitee.com/tarnwick/classic.git\r\n"), std::string::npos);
    EXPECT_EQ(configText().find("github"), std::string::npos);
}

TEST_F(Switch, ConfigurationWithoutMirrorNamesIsOnlyWrittenAnew)
{
    config("[remote \"origin\"]\n\turl = https://example.org/classic.git\n");
    choose("github");
    EXPECT_EQ(configText(), "[remote \"origin\"]\r\n\turl = https://example.org/classic.git\r\n");
}

TEST_F(Switch, EmptyEntryKeepsTheMirrorAndRewritesToIt)
{
    // Index 2 is github, so the empty choice leaves 2 in place and the gitee address in the file
    // becomes a github one.
    sourcelist = {"gitee", "", "github"};
    sourceid = 2;
    config(remoteGitee);
    choose("");
    EXPECT_EQ(sourceid, 2);
    EXPECT_NE(configText().find("https://github.com/"), std::string::npos);
}

TEST_F(Switch, WithoutRepositoryOnlyTheChoiceChanges)
{
    choose("github");
    EXPECT_EQ(sourceid, 1);
    EXPECT_FALSE(fs::exists(at(game + "/.git")));

    gamepath.clear();
    choose("gitee");
    EXPECT_EQ(sourceid, 0);
}

TEST_F(Switch, UnreadableConfigurationIsLeftAlone)
{
    // The last line ends in a bare LF, which a rewrite would turn into CRLF, so the byte
    // comparison also shows that the file was not written anew.
    const std::string broken = remoteGitee + "\turl = \xff\n";
    config(broken);
    choose("github");
    EXPECT_EQ(sourceid, 1);
    EXPECT_EQ(configText(), broken);
}

TEST(FindSource, FirstNameInListOrder)
{
    sourcelist = {"gitee", "github"};
    EXPECT_EQ(findSource("github"), 1);
    EXPECT_EQ(findSource("gitee github"), 0);
    EXPECT_EQ(findSource("gitlab"), -1);
}

} // namespace
} // namespace tarnwick
