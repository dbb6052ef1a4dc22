#pragma once
// The response of git's upload-pack as libgit2 reads it, with the pack data
// in fewer, fuller packets than the server happened to write.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick {

// The longest pkt-line, length field included, and the most pack data one
// side-band-64k packet carries (after the length and the band byte).
inline constexpr std::size_t maxPacket = 65520;
inline constexpr std::size_t maxPacketData = maxPacket - 5;

// Pack data comes in side-band packets (band 1) of often a few KB each, and
// libgit2 costs a write and a remapping of the pack file per packet. This
// hands consecutive pack data packets over as fewer, full ones instead; the
// payload bytes, every other packet and their order stay the same. Bytes that
// are not pkt-lines as expected (a length that is no hex number, a packet cut
// by the end of the stream) and all after them go out as they came, for
// libgit2 to judge. Without merging, everything goes out as it came.
class SidebandMerger {
public:
    // `merge`: the stream is a side-band-64k response, whose packets may be of full size.
    explicit SidebandMerger(bool merge) : mode_(merge ? Mode::Merging : Mode::Passing) {}

    // Takes bytes as they were received. Returns how many of them count as
    // pack data: the band-1 payload of the packets completed by them, or,
    // when not merging (any more), all of them.
    std::size_t push(std::string_view bytes);

    // Hands the pack data held so far over as one packet: when no more is
    // there at once, the data waits no longer.
    void flush();

    // The stream has ended: the held data and whatever is left of an
    // unfinished packet go out. false when nothing was left.
    bool finish();

    // Copies up to `size` bytes ready for libgit2 to `out`; how many.
    std::size_t read(char* out, std::size_t size);

    // Received and not handed over yet, the held pack data aside.
    std::size_t buffered() const { return in_.size() + (out_.size() - outPos_); }
    // Whether pack data is held back for merging.
    bool holding() const { return !held_.empty(); }

private:
    enum class Mode {
        Merging, // complete packets are taken apart as they come
        Passing, // everything goes out as it came
    };

    std::size_t reframe();

    Mode mode_;
    std::string in_; // received, not yet a complete packet
    std::string held_; // pack data of the packet being merged
    std::string out_;  // ready for libgit2
    std::size_t outPos_ = 0;
};

} // namespace tarnwick
