#pragma once

#include <cstddef>
#include <cstdint>

#include "fuzzcheck.h"
#include "wire.h"

namespace qrdsim::fuzz {

// What a reader without an armed fault sent back, token by token: an ACK or a NAK byte, or a
// whole reply frame. Anything else on the line fails the check.
struct Answers {
    int acks = 0;
    int naks = 0;
    int replies = 0;
};

inline Answers ReadAnswers(const Bytes& out, std::uint8_t address) {
    Answers a;
    std::size_t i = 0;
    while (i < out.size()) {
        const std::uint8_t b = out[i];
        if (b == kAck || b == kNak) {
            ++(b == kAck ? a.acks : a.naks);
            ++i;
            continue;
        }
        FUZZ_CHECK(b == kStx && i + 4 <= out.size());
        const std::size_t len = (std::size_t{out[i + 2]} << 8) | out[i + 3];
        FUZZ_CHECK(out[i + 1] == address);
        FUZZ_CHECK(len >= 1 && i + len + 6 <= out.size());
        const std::uint8_t head = out[i + 4];
        FUZZ_CHECK(head == 'P' || head == 'N');
        FUZZ_CHECK(out[i + 4 + len] == kEtx);
        std::uint8_t bcc = 0;
        for (std::size_t k = i; k < i + len + 5; ++k) bcc ^= out[k];
        FUZZ_CHECK(out[i + len + 5] == bcc);
        ++a.replies;
        i += len + 6;
    }
    return a;
}

}  // namespace qrdsim::fuzz
