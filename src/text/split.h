#pragma once
// Cutting text into pieces and lines, and replacing within it.

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// The pieces of `text` between the `cut` characters, in order: one more than
// there are cuts, empty ones included ("a#" gives "a" and "", "" gives "").
std::vector<std::string_view> splitAt(std::string_view text, char cut);

// The lines of `text`, cut at "\n": a text that ends in "\n" has no empty
// line after it, and an empty text has no line. A "\r" at a line's end (CR LF
// line ends) is no part of the line.
std::vector<std::string_view> splitLines(std::string_view text);

// Replaces every `from` in `text` by `to`, left to right; what a replacement
// put in is not searched again. `from` is not empty.
void replaceAll(std::string& text, std::string_view from, std::string_view to);

} // namespace tarnwick
