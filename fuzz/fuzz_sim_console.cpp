// The simulator's console: any text typed at it, one line at a time. Every line is answered
// with whole lines (or nothing for a blank one) and never throws; whatever state the lines
// leave, a reader without an armed fault, its line still up, then answers the commands below
// with one ACK and one well-formed reply each.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine.h"
#include "fuzzcheck.h"
#include "simcheck.h"
#include "wire.h"

using namespace qrdsim;

namespace {

// TEXTs of the commands the tool sends most: reader status and sensors, a move, the EEPROM
// block, IC and RF card detection, an SLE4442 read, an RF activation and state.
const Bytes kCommands[] = {
    {'C', '1', '0'},
    {'C', '1', '1'},
    {'C', '2', '9'},
    {'C', 0xA5, '0', 0x00, 0x20},
    {'C', 'P', '0'},
    {'C', 'P', '1'},
    {'C', 'S', '3', 0x00, 0xB0, 0x00, 0x00, 0x20},
    {'C', 0x60, '0'},
    {'C', 0x60, '2'},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Engine engine;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string line(text.substr(start, end - start));
        const std::string reply = engine.console(line);
        FUZZ_CHECK(reply.empty() || reply.back() == '\n');
        start = end + 1;
    }

    // A line the console dropped ("hangup") answers nothing more, as a real one would not.
    if (engine.armed().fault != Fault::None || engine.hungUp()) return 0;
    std::int64_t now = 0;
    for (const Bytes& command : kCommands) {
        engine.receive(EncodeFrame(engine.address(), command), now);
        // The reply is due after the reader's delay, which the console may have set (up to a
        // minute), and not later.
        now += engine.replyDelayMs();
        const fuzz::Answers a = fuzz::ReadAnswers(engine.takeOutput(now), engine.address());
        FUZZ_CHECK(a.acks == 1 && a.replies == 1 && a.naks == 0);
        engine.receive({kAck}, now);
        now += 1;
    }
    return 0;
}
