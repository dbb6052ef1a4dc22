/*
 * Checks UTF-8 and shortens text at character boundaries. cutAtCharacter cuts by bytes first, then
 * has dropPartialCharacter remove what the cut left of a character.
 */
#include "text/utf8.h"

#include <cstdint>

namespace tarnwick {

bool isValidUtf8(std::string_view s)
{
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > s.size())
            return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        // Indexed by length, the smallest code point that needs that many bytes: C0 AF decodes to
        // 0x2F, below 0x80, and is refused as overlong.
        static constexpr std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000))
            return false;
        i += len;
    }
    return true;
}

void dropPartialCharacter(std::string& text)
{
    std::size_t lead = text.size();
    // Steps back over at most four continuation bytes, so that text[lead - 1] should be the last
    // character's first byte.
    while (lead > 0 && text.size() - lead < 4 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80)
        --lead;
    if (lead == 0)
        return;
    const auto first = static_cast<unsigned char>(text[lead - 1]);
    const std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
    // For "a" followed by E2 82, the lead byte asks for 3 bytes but 2 are there, so the text
    // shrinks to "a".
    if (text.size() - (lead - 1) < length)
        text.resize(lead - 1);
}

std::string cutAtCharacter(std::string text, std::size_t limit)
{
    if (text.size() <= limit)
        return text;
    text.resize(limit);
    dropPartialCharacter(text);
    return text;
}

} // namespace tarnwick
