#pragma once
// Numbers and text put into a buffer without the C library, a lock or an
// allocation: what a crash handler may do, where only the system's write is
// safe. The log's time stamps use the same writers.

namespace tarnwick {

// The digits of `value` in `base` (10 or 16, lower-case letters) at `out`, at
// least `width` of them (leading zeros); returns the end. For char and wchar_t.
template <typename Char>
Char* putNumber(Char* out, unsigned long long value, unsigned base = 10, int width = 1) noexcept
{
    Char digits[64];
    int n = 0;
    do {
        digits[n++] = static_cast<Char>("0123456789abcdef"[value % base]);
        value /= base;
    } while (value > 0);
    for (int i = n; i < width; ++i)
        *out++ = static_cast<Char>('0');
    while (n > 0)
        *out++ = digits[--n];
    return out;
}

// A signed decimal number: "-" before a negative one, then its digits.
inline char* putDecimal(char* out, long long value, int width = 1) noexcept
{
    if (value >= 0)
        return putNumber(out, static_cast<unsigned long long>(value), 10, width);
    *out++ = '-';
    return putNumber(out, 0ULL - static_cast<unsigned long long>(value), 10, width);
}

// `text` without its terminating zero; returns the end.
inline char* putText(char* out, const char* text) noexcept
{
    while (*text)
        *out++ = *text++;
    return out;
}

} // namespace tarnwick
