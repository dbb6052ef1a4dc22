#include "text/split.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using Pieces = std::vector<std::string_view>;

TEST(Split, PiecesBetweenCutsKeepTheEmptyOnes)
{
    const struct {
        std::string_view text;
        Pieces pieces;
    } cases[] = {
        {"", {""}},
        {"a", {"a"}},
        {"a#", {"a", ""}},
        {"#a", {"", "a"}},
        {"a##b", {"a", "", "b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(splitAt(c.text, '#'), c.pieces) << c.text;
}

TEST(Split, LinesEndAtLineFeedsWithOrWithoutCarriageReturns)
{
    const struct {
        std::string_view text;
        Pieces lines;
    } cases[] = {
        {"", {}},
        {"\n", {""}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\r", {"a"}},
        {"a\rb\n", {"a\rb"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(splitLines(c.text), c.lines) << testing::PrintToString(std::string(c.text));
}

TEST(Split, ReplaceAllNeverSearchesWhatItPutIn)
{
    const struct {
        std::string text, from, to, result;
    } cases[] = {
        {"100%", "%", "%%", "100%%"},
        {"%%", "%", "%%", "%%%%"},
        {"aaa", "aa", "b", "ba"},
        {"Battle.net.exe", "Battle.net.exe", "Battle.net Launcher.exe", "Battle.net Launcher.exe"},
        {"none here", "x", "y", "none here"},
    };
    for (auto c : cases) {
        replaceAll(c.text, c.from, c.to);
        EXPECT_EQ(c.text, c.result) << c.from << " -> " << c.to;
    }
}

} // namespace
} // namespace tarnwick
