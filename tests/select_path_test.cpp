#include "app/globals.h"
#include "ui/select_path.h"
#include "app/toolkit.h"
#include "support/app_fixture.h"
#include "support/git_fixture.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace test;

class SelectPath : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        writeFile(at("X:\\Games\\World of Warcraft\\_classic_\\WowClassic.exe"), "game");
        fs::create_directories(data);
        writeFile(data / "gamepath", "X:\\Earlier");
        gamepath = "X:\\Earlier";
    }
    void buttonsAre(int state)
    {
        for (GameButton b : {GameButton::Addon, GameButton::Font, GameButton::Clean})
            EXPECT_EQ(boxes.button(b), state);
    }
};

TEST_F(SelectPath, GameFolderOrTheFolderAboveIt)
{
    struct Case {
        std::string picked;
        std::string game;
    };
    const Case cases[] = {
        {"X:\\Games\\World of Warcraft\\_classic_", "X:\\Games\\World of Warcraft\\_classic_"},
        {"X:/Games/World of Warcraft", "X:/Games/World of Warcraft/_classic_"},
        // A Windows form from the Linux pickers stays all backslashes.
        {"X:\\Games\\World of Warcraft", "X:\\Games\\World of Warcraft\\_classic_"},
    };
    for (const Case& c : cases) {
        boxes.pick(c.picked);
        selectPath();
        EXPECT_EQ(gamepath, c.game);
        EXPECT_EQ(path.get(), c.game);
        EXPECT_EQ(readFile(data / "gamepath"), c.game);
        EXPECT_TRUE(fs::is_directory(at(c.game + "/tarnwick/Addon")));
        EXPECT_TRUE(boxes.boxes().empty());
        buttonsAre(1);
    }
}

TEST_F(SelectPath, NoGameThereForgetsTheFolderForThisRunOnly)
{
    for (const std::string picked : {"", "X:\\Games"}) { // cancelled, or a folder without the game
        boxes.clear();
        gamepath = "X:\\Earlier";
        boxes.pick(picked);
        selectPath();
        EXPECT_EQ(gamepath, "");
        EXPECT_EQ(path.get(), "");
        EXPECT_EQ(boxes.boxes(), std::vector<Box>{error("文件夹错误，请重新选择！")});
        EXPECT_EQ(readFile(data / "gamepath"), "X:\\Earlier") << "the stored folder stays";
        buttonsAre(0);
    }
}

// The check runs on the new folder; a repository the player keeps there
// (settings under git, no remote) is theirs and stays whole.
TEST_F(SelectPath, RunsTheUpdateCheckOnTheNewFolder)
{
    const fs::path game = at("X:\\Games\\World of Warcraft\\_classic_");
    writeFile(game / "WTF/Config.wtf", "SET a 1");
    git(game, {"init", "-q", "-b", "main"});
    git(game, {"add", "WTF"});
    git(game, {"commit", "-q", "-m", "one"});
    writeFile(game / "WTF/Config.wtf", "SET a 2");
    git(game, {"commit", "-q", "-am", "two"});
    const std::string head = git(game, {"rev-parse", "HEAD"});

    boxes.pick("X:\\Games\\World of Warcraft\\_classic_");
    selectPath();
    EXPECT_EQ(git(game, {"rev-parse", "HEAD"}), head);
    EXPECT_EQ(git(game, {"rev-list", "--count", "HEAD"}), "2\n");
    EXPECT_TRUE(boxes.boxes().empty());
    buttonsAre(1);
}

// A folder that cannot be kept ends the choice at its box: no check runs
// (the pack's broken repository stays) and the buttons keep their states.
TEST_F(SelectPath, AFolderThatCannotBeKeptEndsTheChoice)
{
    const fs::path game = at("X:\\Games\\World of Warcraft\\_classic_");
    writeFile(game / ".git/HEAD", "garbage");
    writeFile(game / ".git/config", "[remote \"origin\"]\n\turl = https://gitee.com/tarnwick/classic.git\n");
    fs::remove(data / "gamepath");
    fs::create_directories(data / "gamepath" / "in the way");
    setGameButtonsEnabled(false);
    boxes.clear();

    boxes.pick("X:\\Games\\World of Warcraft\\_classic_");
    selectPath();
    EXPECT_EQ(gamepath, "X:\\Games\\World of Warcraft\\_classic_");
    EXPECT_EQ(boxes.boxes(), std::vector<Box>{error("保存游戏目录失败，请检查磁盘或重新选择！")});
    EXPECT_TRUE(fs::exists(game / ".git/HEAD"));
    buttonsAre(0);
}

} // namespace
} // namespace tarnwick
