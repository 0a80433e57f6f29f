#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "reader.h"
#include "wire.h"

namespace qrdsim {

// Misbehaviour armed for one exchange: the next, or the one after a number of good ones.
enum class Fault {
    None,
    Silence,     // neither ACK nor reply
    Nak,         // NAK instead of ACK, no reply
    NoAck,       // the reply without the ACK before it
    LateAck,     // ACK after kLateAckMs, the reply right behind it
    LateHeader,  // ACK at once, the reply after kLateHeaderMs
    Truncated,   // ACK, then the reply without its last two bytes
    Overlong,    // a well-formed reply too long for the host (LEN + 2 > 1025)
    BadBcc,      // the reply's check byte is wrong
    Extra,       // junk bytes after the reply (count in the argument)
    Negative,    // a negative reply with the given code, the command not carried out
    Eot1,        // ACK, no reply, one byte in answer to the host's EOT
    Eot2,        // the same with two bytes
    HangUp,      // the line drops when the frame arrives
    Hang,        // from this frame on nothing is answered, until the fault is cleared
};

struct ArmedFault {
    Fault fault = Fault::None;
    int count = 0;          // Extra
    char code[2] = {0, 0};  // Negative
    int after = 0;          // exchanges that still go well before the fault fires
};

// The QRD-640 as the host sees it over the line: bytes in, bytes out, on a clock it is told.
// No threads and no I/O, so a test can drive it byte by byte at any simulated time.
class Engine {
  public:
    static constexpr std::int64_t kLateAckMs = 3500;
    static constexpr std::int64_t kLateHeaderMs = 6500;
    static constexpr std::uint8_t kJunkByte = 0x55;
    static constexpr std::uint8_t kEotAnswerByte = 0x15;
    static constexpr std::size_t kOverlongText = 1024;  // remainder 1026 > 1025
    static constexpr int kMaxFaultDelay = 1000000;      // "fault ... after N"

    // Host to reader. Complete frames are answered at once (output scheduled from nowMs).
    void receive(const Bytes& bytes, std::int64_t nowMs);
    // Reader to host: every byte due by nowMs, in order.
    Bytes takeOutput(std::int64_t nowMs);
    // When the next scheduled byte is due; nothing when no output is pending.
    std::optional<std::int64_t> nextOutputTime() const;
    bool hungUp() const { return hungUp_; }

    // One console line in, the reply text out (lines ending in '\n'); never throws.
    std::string console(const std::string& line);
    bool quitRequested() const { return quit_; }
    // The simulator's exit code once it is asked to end (`exit N`; 0 for `quit`).
    int exitCode() const { return exitCode_; }

    std::uint8_t address() const { return address_; }
    void setAddress(std::uint8_t a) { address_ = a & 0x0F; }
    // Time between a frame and its reply on a well-behaved exchange.
    void setReplyDelayMs(std::int64_t ms) { replyDelayMs_ = ms < 0 ? 0 : ms; }
    std::int64_t replyDelayMs() const { return replyDelayMs_; }

    void arm(const ArmedFault& fault) { armed_ = fault; }
    const ArmedFault& armed() const { return armed_; }

    Reader& reader() { return reader_; }
    const Reader& reader() const { return reader_; }
    ReaderState& state() { return reader_.state(); }
    const ReaderState& state() const { return reader_.state(); }

    // Frames received for this reader with a good check byte, and the host's ACK / EOT bytes.
    int framesHandled() const { return framesHandled_; }
    int hostAcks() const { return hostAcks_; }
    int hostEots() const { return hostEots_; }

  private:
    void onFrame(const RawFrame& frame, std::int64_t nowMs);
    void onHostEot(std::int64_t nowMs);
    void schedule(std::int64_t at, Bytes bytes);
    std::string statusText() const;
    std::string eepromText() const;
    std::string faultCommand(std::vector<std::string> words);

    Reader reader_;
    FrameParser parser_;
    struct Pending {
        std::int64_t at;
        Bytes bytes;
    };
    std::vector<Pending> output_;
    ArmedFault armed_;
    int eotAnswerBytes_ = 0;  // owed to the host's next EOT
    std::uint8_t address_ = 0;
    std::int64_t replyDelayMs_ = 5;
    bool hungUp_ = false;
    bool quit_ = false;
    int exitCode_ = 0;
    int framesHandled_ = 0;
    int hostAcks_ = 0;
    int hostEots_ = 0;
};

}  // namespace qrdsim
