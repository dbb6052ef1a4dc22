/*
 * Pins down the text helpers with tables of inputs and results: splitting, replacing, Base64
 * decoding and case folding. Each loop uses EXPECT, so one failing row doesn't hide the rows after
 * it, and prints the row's input to tell which one failed.
 */
#include "text/base64.h"
#include "text/fold.h"
#include "text/split.h"

#include <gtest/gtest.h>

#include <optional>

namespace tarnwick {
namespace {

using Pieces = std::vector<std::string_view>;
using namespace std::string_literals;

// There is one piece more than there are cuts, so even empty text gives one empty piece.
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
    // A line feed ends a line rather than separating two, so "a\n" is one line where a cut would
    // give two pieces. A carriage return goes only at a line's end: "a\rb\n" keeps its own.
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
    // PrintToString shows line ends as escapes, which would otherwise break up the message.
    for (const auto& c : cases)
        EXPECT_EQ(splitLines(c.text), c.lines) << testing::PrintToString(std::string(c.text));
}

TEST(Split, ReplaceAllNeverSearchesWhatItPutIn)
{
    // The search goes on behind the inserted text. In "aaa" the first two letters become "b" and
    // the single "a" left no longer matches, giving "ba"; searching "%%" again after its insertion
    // would never end.
    const struct {
        std::string text, from, to, result;
    } cases[] = {
        {"100%", "%", "%%", "100%%"},
        {"%%", "%", "%%", "%%%%"},
        {"aaa", "aa", "b", "ba"},
        {"Battle.net.exe", "Battle.net.exe", "Battle.net Launcher.exe", "Battle.net Launcher.exe"},
        {"none here", "x", "y", "none here"},
    };
    // By value, since replaceAll changes its text in place and the table is const.
    for (auto c : cases) {
        replaceAll(c.text, c.from, c.to);
        EXPECT_EQ(c.text, c.result) << c.from << " -> " << c.to;
    }
}

TEST(Base64, OnlyPlainBase64Decodes)
{
    // An empty optional means refused, unlike the empty string that empty input decodes to. The s
    // suffix on "\xfb\xff\x00" keeps the final zero byte, which a plain literal would lose.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"+/8A", "\xfb\xff\x00"s},
        {"Zm9vYg==", "foob"},
        {"Zg=", std::nullopt},       // not a multiple of four
        {"Z===", std::nullopt},      // padding where a byte must be
        {"Zg==Zg==", std::nullopt},  // padding inside
        {"Zm9v\n", std::nullopt},    // a line end
        {" Zm9v", std::nullopt},
        {"Zm-v", std::nullopt},      // the URL alphabet
    };
    for (const auto& [text, bytes] : cases)
        EXPECT_EQ(decodeBase64(text), bytes) << text;
}

TEST(Fold, NamesCompareAsWindowsComparesThem)
{
    const struct {
        std::string_view a, b;
        bool same;
    } cases[] = {
        {"Interface/AddOns", "INTERFACE/addons", true},
        {"ＭｙＵＩ", "ｍｙｕｉ", true},           // full-width, as a Chinese input method types
        {"Café", "CAFÉ", true},
        {"Интерфейс", "иНТЕРФЕЙС", true},
        {"Ελληνικά", "ΕΛΛΗΝΙΚΆ", true},
        {"魔兽世界", "魔兽世界", true},
        {"MyUI", "ＭｙＵＩ", false},             // full-width letters are other letters
        {"Cafe", "Café", false},
        {"a\xff", "A\xff", true},             // not UTF-8: the bytes stay, ASCII letters fold
        {"a\xff", "a\xfe", false},
    };
    // Compares two folded names with each other, so the test does not depend on which case folding
    // produces.
    for (const auto& c : cases)
        EXPECT_EQ(folded(c.a) == folded(c.b), c.same) << c.a << " / " << c.b;
}

} // namespace
} // namespace tarnwick
