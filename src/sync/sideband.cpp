/*
 * Rewrites a pkt-line stream between push and read: bytes wait in in_ until a packet is complete,
 * band-1 payloads gather in held_, and flush wraps them as one packet in out_. Any other packet
 * flushes first, which keeps the order. Once the mode is Passing it never goes back, and push only
 * appends.
 */
#include "sync/sideband.h"

#include <algorithm>
#include <cstring>

namespace tarnwick {

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::size_t SidebandMerger::push(std::string_view bytes)
{
    if (mode_ == Mode::Passing) {
        out_.append(bytes);
        return bytes.size();
    }
    in_.append(bytes);
    return reframe();
}

// Moves the complete pkt-lines received so far to out_, the payloads of
// consecutive pack data packets into held_. Returns the pack data taken.
std::size_t SidebandMerger::reframe()
{
    std::size_t data = 0;
    std::size_t at = 0;
    while (in_.size() - at >= 4) {
        const char* p = in_.data() + at;
        std::size_t length = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexDigit(p[i]);
            if (digit < 0) {
                // Not pkt-lines as expected: the rest goes to libgit2 as it came.
                flush();
                out_.append(in_, at);
                data += in_.size() - at;
                in_.clear();
                mode_ = Mode::Passing;
                return data;
            }
            length = length * 16 + static_cast<std::size_t>(digit);
        }
        if (length < 4) // a flush packet and the like: the length field alone
            length = 4;
        // The partial packet stays in in_, and its length is parsed again on the next push.
        if (in_.size() - at < length)
            break;
        // Length 000a on band 1 means 10 - 5 = 5 bytes of pack data; an empty one, length 5, goes
        // out unmerged.
        if (length > 5 && p[4] == '\1') {
            data += length - 5;
            // With 65000 bytes held and 1000 coming, 66000 exceeds 65515, so the 65000 go out
            // first.
            if (held_.size() + (length - 5) > maxPacketData)
                flush();
            held_.append(p + 5, length - 5);
        } else {
            flush();
            out_.append(p, length);
        }
        at += length;
    }
    in_.erase(0, at);
    return data;
}

void SidebandMerger::flush()
{
    if (held_.empty())
        return;
    static constexpr char hex[] = "0123456789abcdef";
    const std::size_t length = held_.size() + 5;
    // The length counts these five bytes too: 1000 held bytes give 1005, written 03ed.
    const char head[5] = {hex[(length >> 12) & 15], hex[(length >> 8) & 15], hex[(length >> 4) & 15], hex[length & 15],
                          '\1'};
    out_.append(head, sizeof head);
    out_.append(held_);
    held_.clear();
}

bool SidebandMerger::finish()
{
    // Taken before flush empties held_.
    const bool left = !held_.empty() || !in_.empty();
    flush();
    out_.append(in_);
    in_.clear();
    mode_ = Mode::Passing;
    return left;
}

std::size_t SidebandMerger::read(char* out, std::size_t size)
{
    const std::size_t n = std::min(size, out_.size() - outPos_);
    std::memcpy(out, out_.data() + outPos_, n);
    outPos_ += n;
    // Read bytes are dropped only once all are read; until then outPos_ skips them.
    if (outPos_ == out_.size())
        out_.clear(), outPos_ = 0;
    return n;
}

} // namespace tarnwick
