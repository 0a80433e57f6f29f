#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine.h"

namespace qrdsim::test {

// Frames are built here by hand, not with the engine's encoder, so a fault in the encoder
// cannot hide in the tests.
inline Bytes Frame(std::uint8_t address, const Bytes& text) {
    Bytes f;
    f.reserve(text.size() + 6);
    f.push_back(0xF2);
    f.push_back(address);
    f.push_back(static_cast<std::uint8_t>(text.size() >> 8));
    f.push_back(static_cast<std::uint8_t>(text.size() & 0xFF));
    for (std::uint8_t b : text) f.push_back(b);
    f.push_back(0x03);
    std::uint8_t x = 0;
    for (std::uint8_t b : f) x ^= b;
    f.push_back(x);
    return f;
}

inline Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}
inline Bytes Cmd(std::uint8_t cm, std::uint8_t pm, const Bytes& data = {}) {
    Bytes t{'C', cm, pm};
    t.insert(t.end(), data.begin(), data.end());
    return t;
}

// What came back for one command: whether it was acknowledged, the reply's TEXT (empty when
// no well-formed reply frame followed), and the raw bytes.
struct Reply {
    bool ack = false;
    Bytes text;
    Bytes wire;

    bool positive() const { return text.size() >= 6 && text[0] == 'P'; }
    std::string code() const {
        return text.size() >= 5 && text[0] == 'N' ? std::string{char(text[3]), char(text[4])} : "";
    }
    Bytes data() const { return text.size() > 6 ? Bytes(text.begin() + 6, text.end()) : Bytes{}; }
    std::string dataText() const {
        const Bytes d = data();
        return std::string(d.begin(), d.end());
    }
    std::string status() const {
        return positive() ? std::string{char(text[3]), char(text[4]), char(text[5])} : "";
    }
};

// An engine on a simulated clock, driven the way the host drives it.
struct Bench {
    Engine engine;
    std::int64_t now = 0;

    // Output in time order as (when, bytes), stepping the clock to each output until none is
    // pending.
    std::vector<std::pair<std::int64_t, Bytes>> timeline() {
        std::vector<std::pair<std::int64_t, Bytes>> out;
        while (const auto next = engine.nextOutputTime()) {
            if (*next > now) now = *next;
            out.emplace_back(now, engine.takeOutput(now));
        }
        return out;
    }

    Bytes drain() {
        Bytes all;
        for (auto& [at, bytes] : timeline()) all.insert(all.end(), bytes.begin(), bytes.end());
        return all;
    }

    Reply send(const Bytes& text, std::uint8_t address = 0) {
        engine.receive(Frame(address, text), now);
        Reply r;
        r.wire = drain();
        std::size_t i = 0;
        if (!r.wire.empty() && r.wire[0] == 0x06) {
            r.ack = true;
            i = 1;
        }
        const Bytes& w = r.wire;
        if (w.size() >= i + 6 && w[i] == 0xF2) {
            const std::size_t len = (std::size_t{w[i + 2]} << 8) | w[i + 3];
            if (w.size() == i + len + 6) {
                std::uint8_t x = 0;
                for (std::size_t k = i; k < w.size() - 1; ++k) x ^= w[k];
                if (w[i + 4 + len] == 0x03 && x == w.back())
                    r.text.assign(w.begin() + static_cast<std::ptrdiff_t>(i + 4),
                                  w.begin() + static_cast<std::ptrdiff_t>(i + 4 + len));
            }
        }
        engine.receive({0x06}, now);
        return r;
    }
};

}  // namespace qrdsim::test
