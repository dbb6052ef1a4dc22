#include "text/base64.h"

#include <openssl/evp.h>

namespace tarnwick {

namespace {

bool inAlphabet(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

} // namespace

std::optional<std::string> decodeBase64(std::string_view text)
{
    // OpenSSL's decoder passes over blanks at either end and would take
    // "=" anywhere; only the canonical form is let through to it.
    if (text.size() % 4 != 0 || text.size() > 0x7fffffff)
        return std::nullopt;
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        if (!inAlphabet(text[i]))
            return std::nullopt;
    }
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0 || static_cast<std::size_t>(n) != out.size())
        return std::nullopt;
    // It counts the padding as bytes of the output.
    out.resize(out.size() - padding);
    return out;
}

} // namespace tarnwick
