/*
 * Turns names into upper-case keys, so that two names differing only in letter case compare equal.
 * Pure ASCII text takes a short path in folded; other text goes to unicodeFolded, which uses the
 * Windows case table or a fixed C.UTF-8 locale. Both versions fall back to asciiFolded when the
 * text is not valid UTF-8 or the mapping is not to be had, so a key always comes back.
 */
#include "text/fold.h"

#include "text/utf8.h"

#include <algorithm>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <clocale>
#include <locale.h>
#include <wctype.h>
#endif

namespace tarnwick {

namespace {

// Bytes from 0x80 up pass through unchanged, which lets this serve as the fallback for text that
// is not UTF-8.
std::string asciiFolded(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

#ifdef _WIN32

// The system's own upper-case table, the one NTFS and CompareStringOrdinal
// use to ignore letter case.
std::string unicodeFolded(std::string_view text)
{
    const int n = static_cast<int>(text.size());
    const int wideSize = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), n, nullptr, 0);
    if (wideSize <= 0)
        return asciiFolded(text);
    std::wstring wide(static_cast<std::size_t>(wideSize), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), n, wide.data(), wideSize);
    // Mapping in place is allowed for LCMAP_UPPERCASE, and the simple mapping keeps the number of
    // wide characters. The UTF-8 length may still change, so it is measured anew below.
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), wideSize, wide.data(), wideSize,
                      nullptr, nullptr, 0)
        == 0)
        return asciiFolded(text);
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideSize, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(std::max(size, 0)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideSize, out.data(), size, nullptr, nullptr);
    return out;
}

#else

// The C.UTF-8 locale's case table (Unicode's simple mappings), whatever
// locale the process runs in; every Debian system has its data.
locale_t caseTable()
{
    // Made once, on the first call, and shared from then on; a failure is kept as well, and
    // unicodeFolded then folds ASCII letters only.
    static const locale_t table = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    return table;
}

void append(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string unicodeFolded(std::string_view text)
{
    const locale_t table = caseTable();
    // The check must come before the loop, which trusts each lead byte for the length and reads
    // the following bytes without a bounds test.
    if (table == locale_t{} || !isValidUtf8(text))
        return asciiFolded(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The shift leaves the lead byte's payload bits: for "é" (C3 A9) the mask is 0x1F, giving
        // 3, and the next byte makes it 0xE9. Its upper case 0xC9 is appended as C3 89.
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        append(out, static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), table)));
        i += length;
    }
    return out;
}

#endif

} // namespace

std::string folded(std::string_view text)
{
    // Most names are ASCII: no table needed.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return asciiFolded(text);
    return unicodeFolded(text);
}

bool someFoldAlike(const std::vector<std::string_view>& texts)
{
    std::vector<std::string> keys;
    keys.reserve(texts.size());
    for (const std::string_view text : texts)
        keys.push_back(folded(text));
    // Sorting brings equal keys together, so comparing neighbours finds any pair; two identical
    // texts count as well.
    std::sort(keys.begin(), keys.end());
    return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
}

} // namespace tarnwick
