// The simulator's side of the line: its frame parser and its engine, fed what a host (or a
// noisy line) sends. Byte 0 picks the card the reader holds; then events: a delay byte (steps of
// 20 ms after the previous event, so a pause can outlast the parser's patience), a count byte
// and that many bytes. The parser must hand out only frames it read whole; the engine must answer
// each good frame for its address with one ACK and one well-formed reply, each damaged one with
// a NAK, and send nothing else.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "engine.h"
#include "fuzzcheck.h"
#include "simcheck.h"
#include "wire.h"

using namespace qrdsim;

namespace {

constexpr std::int64_t kDelayStepMs = 20;

// What the reader holds, set up as a technician would at the console.
const char* const kSetups[][3] = {
    {"card none", "", ""},
    {"card gate", "", ""},
    {"card ic", "iccard sle4442", ""},
    {"card ic", "iccard sle4428", ""},
    {"card ic", "iccard 24c64", ""},
    {"card ic", "iccard cpu-t0", "sam 1 t1"},
    {"card ic", "iccard cpu-t1", "sam 2 t0"},
    {"card rf", "rfcard s50", ""},
    {"card rf", "rfcard s70", ""},
    {"card rf", "rfcard ultralight", ""},
    {"card rf", "rfcard typea", ""},
    {"card rf", "rfcard typeb", ""},
    {"requireinit on", "stack 0", "binfull on"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    Engine engine;
    for (const char* line : kSetups[data[0] % std::size(kSetups)]) {
        if (*line) FUZZ_CHECK(engine.console(line).rfind("ok", 0) == 0);
    }
    FUZZ_CHECK(engine.armed().fault == Fault::None);

    // A parser of its own, fed the same bytes, tells which frames the engine was sent.
    FrameParser parser;
    Bytes sinceEvent;
    int goodFrames = 0;
    int damagedFrames = 0;
    std::int64_t now = 0;
    std::size_t i = 1;
    while (i + 2 <= size) {
        now += data[i] * kDelayStepMs;
        const std::size_t n = std::min<std::size_t>(data[i + 1], size - i - 2);
        const Bytes bytes(data + i + 2, data + i + 2 + n);
        i += 2 + n;
        for (std::uint8_t b : bytes) {
            sinceEvent.push_back(b);
            const LineEvent event = parser.feed(b, now);
            if (event == LineEvent::None) continue;
            if (event == LineEvent::Frame) {
                // A frame handed out is exactly the last bytes fed, whole.
                const RawFrame& f = parser.frame();
                FUZZ_CHECK(f.text.size() <= kMaxText);
                const Bytes again = EncodeFrame(f.address, f.text);
                FUZZ_CHECK(sinceEvent.size() >= again.size());
                const Bytes tail(sinceEvent.end() - std::ptrdiff_t(again.size()), sinceEvent.end());
                FUZZ_CHECK(f.bccOk == (tail == again));
                FUZZ_CHECK(std::equal(tail.begin(), tail.end() - 1, again.begin()));
                if (f.address == engine.address()) ++(f.bccOk ? goodFrames : damagedFrames);
            }
            sinceEvent.clear();
        }
        engine.receive(bytes, now);
    }
    FUZZ_CHECK(!engine.hungUp());
    FUZZ_CHECK(engine.framesHandled() == goodFrames);

    const fuzz::Answers a = fuzz::ReadAnswers(engine.takeOutput(INT64_MAX), engine.address());
    FUZZ_CHECK(a.acks == goodFrames && a.replies == goodFrames);
    FUZZ_CHECK(a.naks == damagedFrames);
    return 0;
}
