#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick {

// Whether `bytes` is valid UTF-8 (no overlong forms, no surrogates).
bool isValidUtf8(std::string_view bytes);

// Drops a character at the end of `text` that lacks some of its bytes.
void dropPartialCharacter(std::string& text);

// `text` cut to at most `limit` bytes without splitting a UTF-8 character.
std::string cutAtCharacter(std::string text, std::size_t limit);

} // namespace tarnwick
