// The side-band merger: an upload-pack response from the mirror, taken in
// pieces of any size, read out in pieces of any size, with idle flushes in
// between. The pack data and every other packet must come out unchanged and
// in order, whatever the server sent.
//
// Input: a mode byte, a byte seeding how the response is cut and read, then
// the response. The mode byte's bit 0: side-band-64k, merged; bits 1-3, k:
// an idle flush after a piece with chance 1/2^k, never for 7; bits 4-6, e:
// pieces of up to 2^(4+2e) bytes.

#include "fuzz_support.h"
#include "sync/sideband.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace tarnwick;

namespace {

// The response as libgit2 sees it: the pack data of consecutive band-1
// packets as one item (their cut does not matter), every other packet as its
// own item, then what is not pkt-lines, from its first byte to the end.
struct Parsed {
    std::vector<std::string> items; // "D" + pack data, or "P" + the whole packet
    std::string tail;
    bool garbled = false; // the tail starts with a length that is no hex number
    std::size_t data = 0;
    std::size_t largestData = 0; // the longest band-1 packet, length field included
};

Parsed parse(std::string_view s)
{
    Parsed parsed;
    bool inData = false;
    while (s.size() >= 4) {
        unsigned length = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + 4, length, 16);
        if (ec != std::errc() || end != s.data() + 4) {
            parsed.garbled = true;
            break;
        }
        length = std::max(length, 4u);
        if (s.size() < length)
            break;
        if (length > 5 && s[4] == '\1') {
            parsed.largestData = std::max<std::size_t>(parsed.largestData, length);
            if (!inData)
                parsed.items.emplace_back("D");
            parsed.items.back().append(s.substr(5, length - 5));
            parsed.data += length - 5;
            inData = true;
        } else {
            parsed.items.push_back("P" + std::string(s.substr(0, length)));
            inData = false;
        }
        s.remove_prefix(length);
    }
    parsed.tail = s;
    return parsed;
}

struct Random {
    std::uint32_t state;
    std::uint32_t next(std::uint32_t bound)
    {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        return state % bound;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const bool merge = (data[0] & 1) != 0;
    const unsigned flushRarity = (data[0] >> 1) & 7;
    const std::uint32_t largestPiece = 1u << (4 + 2 * ((data[0] >> 4) & 7));
    Random random{0x9e3779b9u ^ data[1]};
    const std::string_view response(reinterpret_cast<const char*>(data) + 2, size - 2);

    SidebandMerger merger(merge);
    std::string out;
    const auto readSome = [&] {
        char buffer[70000];
        const std::size_t want = 1 + random.next(sizeof buffer);
        out.append(buffer, merger.read(buffer, want));
    };
    std::size_t counted = 0;
    for (std::string_view rest = response; !rest.empty();) {
        const std::size_t piece = std::min<std::size_t>(rest.size(), 1 + random.next(largestPiece));
        counted += merger.push(rest.substr(0, piece));
        rest.remove_prefix(piece);
        if (flushRarity != 7 && random.next(1u << flushRarity) == 0)
            merger.flush();
        if (random.next(2) == 0)
            readSome();
    }
    merger.finish();
    for (std::size_t before = ~std::size_t{0}; out.size() != before;) {
        before = out.size();
        readSome();
    }
    FUZZ_CHECK(merger.buffered() == 0 && !merger.holding());

    if (!merge) {
        FUZZ_CHECK(out == response);
        FUZZ_CHECK(counted == response.size());
        return 0;
    }
    const Parsed sent = parse(response);
    const Parsed got = parse(out);
    FUZZ_CHECK(got.items == sent.items);
    FUZZ_CHECK(got.tail == sent.tail);
    // Pack data counts as it completes; after a garbled length, every byte does.
    FUZZ_CHECK(counted == sent.data + (sent.garbled ? sent.tail.size() : 0));
    // Merged packets stay within the protocol's limit; one that came longer goes on as it came.
    FUZZ_CHECK(got.largestData <= std::max(maxPacket, sent.largestData));
    return 0;
}
