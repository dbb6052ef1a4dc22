#include "app/globals.h"
#include "ui/select_path.h"
#include "support/app_fixture.h"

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

TEST_F(SelectPath, RunsTheUpdateCheckOnTheNewFolder)
{
    // A damaged repository: the check removes it without a word.
    writeFile(at("X:\\Games\\World of Warcraft\\_classic_\\.git\\HEAD"), "garbage");
    boxes.pick("X:\\Games\\World of Warcraft\\_classic_");
    selectPath();
    EXPECT_FALSE(fs::exists(at("X:\\Games\\World of Warcraft\\_classic_\\.git")));
    EXPECT_TRUE(boxes.boxes().empty());
    buttonsAre(1);
}

} // namespace
} // namespace tarnwick
