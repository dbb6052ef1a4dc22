/*
 * Cuts text into views and replaces within a string; the views point into the caller's text, which
 * must outlive them.
 */
#include "text/split.h"

namespace tarnwick {

std::vector<std::string_view> splitAt(std::string_view text, char cut)
{
    std::vector<std::string_view> pieces;
    for (;;) {
        const auto end = text.find(cut);
        pieces.push_back(text.substr(0, end));
        if (end == std::string_view::npos)
            return pieces;
        text.remove_prefix(end + 1);
    }
}

std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines = splitAt(text, '\n');
    // splitAt returns at least one piece, so back() is valid even for an empty text.
    if (lines.back().empty())
        lines.pop_back();
    for (std::string_view& line : lines) {
        if (line.ends_with('\r'))
            line.remove_suffix(1);
    }
    return lines;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to)
{
    // Going on behind the replacement keeps "a" to "aa" from looping forever.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace tarnwick
