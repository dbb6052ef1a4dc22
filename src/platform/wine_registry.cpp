/*
 * Looks up one key in the text of a Wine registry file and collects its values as UTF-8.
 * wineRegistryValues walks the lines once: isKey tests bracketed headers until one matches, then
 * readValue parses lines until the next header. Both decode escapes through readEscaped, which
 * hands characters to an Unescaper. That class holds back a high surrogate until the next unit or
 * byte shows whether it forms a pair, so flush must run before the text is used.
 */
#include "platform/wine_registry.h"

#include "text/split.h"

#include <cctype>
#include <cstdint>

namespace tarnwick {

namespace {

// Expects a code point up to 0x10FFFF that is no surrogate and checks neither; Unescaper::unit
// sorts surrogates out first. Example: 0x20AC takes the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Wine writes characters outside ASCII as \x escapes of UTF-16 code units;
// this joins surrogate pairs and lets plain UTF-8 bytes pass.
class Unescaper {
public:
    explicit Unescaper(std::string& out) : out_(out) {}

    // Example: \xd83d is kept in high_, then \xde00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600.
    void unit(std::uint32_t u)
    {
        if (u >= 0xD800 && u < 0xDC00) {
            flush();
            high_ = u;
            return;
        }
        if (u >= 0xDC00 && u < 0xE000) {
            // Alone, either half of a pair is no character: U+FFFD, never a
            // surrogate written out as if it were one.
            appendUtf8(out_, high_ ? 0x10000 + ((high_ - 0xD800) << 10) + (u - 0xDC00) : 0xFFFD);
            high_ = 0;
            return;
        }
        flush();
        appendUtf8(out_, u);
    }

    void byte(char c)
    {
        // A held high half is written as U+FFFD first, so that it keeps its place before this
        // byte.
        flush();
        out_ += c;
    }

    void flush()
    {
        if (high_)
            appendUtf8(out_, 0xFFFD);
        high_ = 0;
    }

private:
    std::string& out_;
    // 0 means that no half is waiting; a real one is at least 0xD800.
    std::uint32_t high_ = 0;
};

// Reads an escaped text from `s` at `pos` up to the unescaped `close`
// character; `pos` ends after it. false when the text does not end.
bool readEscaped(std::string_view s, std::size_t& pos, char close, std::string& out)
{
    Unescaper text(out);
    while (pos < s.size()) {
        const char c = s[pos++];
        if (c == close) {
            text.flush();
            return true;
        }
        if (c != '\\' || pos >= s.size()) {
            text.byte(c);
            continue;
        }
        const char e = s[pos++];
        switch (e) {
        case 'a': text.unit('\a'); break;
        case 'b': text.unit('\b'); break;
        case 'e': text.unit(0x1B); break;
        case 'f': text.unit('\f'); break;
        case 'n': text.unit('\n'); break;
        case 'r': text.unit('\r'); break;
        case 't': text.unit('\t'); break;
        case 'v': text.unit('\v'); break;
        case 'x': {
            std::uint32_t u = 0;
            int digits = 0;
            // At most four digits, one UTF-16 unit: \x00e9a is U+00E9 followed by the letter a. A
            // character that is no digit stays unread for the next round.
            for (int d; digits < 4 && pos < s.size() && (d = hexDigit(s[pos])) >= 0; ++digits, ++pos)
                u = u * 16 + static_cast<std::uint32_t>(d);
            if (digits == 0)
                text.byte('x');
            else
                text.unit(u);
            break;
        }
        default:
            if (e >= '0' && e <= '7') {
                std::uint32_t u = static_cast<std::uint32_t>(e - '0');
                // Up to three octal digits with the first: \101 is (1 * 8 + 0) * 8 + 1 = 65, the
                // letter A.
                for (int n = 1; n < 3 && pos < s.size() && s[pos] >= '0' && s[pos] <= '7'; ++n, ++pos)
                    u = u * 8 + static_cast<std::uint32_t>(s[pos] - '0');
                text.unit(u);
            } else {
                text.byte(e); // \\ \" \[ \] and anything else stand for themselves
            }
        }
    }
    text.flush();
    return false;
}

bool equalNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Text after the closing bracket is not looked at. The last part of the key must meet the last
// name: for the path Software, Wine neither the key Software nor a subkey of Wine matches. An
// empty keyPath matches nothing.
bool isKey(std::string_view line, const std::vector<std::string>& keyPath)
{
    std::size_t pos = 1;
    std::string key;
    if (!readEscaped(line, pos, ']', key))
        return false;
    std::size_t start = 0;
    for (const std::string& name : keyPath) {
        const std::size_t end = key.find('\\', start);
        const std::string_view part = std::string_view(key).substr(start, end - start);
        if (!equalNoCase(part, name))
            return false;
        // Compared by address, since the same name may occur twice in a path.
        if (end == std::string::npos)
            return &name == &keyPath.back();
        start = end + 1;
    }
    return false;
}

// One value line: "name"=data or @=data. false when the line is not one.
bool readValue(std::string_view line, RegistryValue& value)
{
    std::size_t pos = 0;
    value = {};
    if (line.starts_with('@')) {
        pos = 1;
    } else if (!line.starts_with('"') || !readEscaped(line, ++pos, '"', value.name)) {
        return false;
    }
    if (pos >= line.size() || line[pos] != '=')
        return false;
    std::string_view data = line.substr(pos + 1);
    // Plain strings and expandable strings are text; dword, hex and
    // multi-strings are not.
    for (std::string_view tag : {"str(1):", "str(2):"}) {
        if (data.starts_with(tag))
            data.remove_prefix(tag.size());
    }
    // Other data, or a text without its closing quote, leaves value.text as the reset above made
    // it; the line still counts as a value.
    if (data.starts_with('"')) {
        std::size_t at = 1;
        std::string text;
        if (readEscaped(data, at, '"', text))
            value.text = std::move(text);
    }
    return true;
}

} // namespace

std::optional<std::vector<RegistryValue>> wineRegistryValues(std::string_view file,
                                                             const std::vector<std::string>& keyPath)
{
    std::optional<std::vector<RegistryValue>> values;
    bool continued = false;
    for (const std::string_view line : splitLines(file)) {
        // Long binary values go on over lines that end in a backslash.
        const bool wasContinued = continued;
        // Updated for skipped lines too, so a value over many lines is passed over to its end and
        // no later piece of it is taken for a header or a value.
        continued = line.ends_with('\\');
        if (wasContinued)
            continue;

        if (line.starts_with('[')) {
            // Any next header ends the key, a subkey's too, so only the first matching section is
            // read.
            if (values)
                break;
            // From here on an empty list means a key without values, while nullopt means no key.
            if (isKey(line, keyPath))
                values.emplace();
            continue;
        }
        RegistryValue value;
        if (values && readValue(line, value))
            values->push_back(std::move(value));
    }
    return values;
}

} // namespace tarnwick
