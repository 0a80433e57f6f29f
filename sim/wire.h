#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace qrdsim {

using Bytes = std::vector<std::uint8_t>;

// Appends a card's status word SW1 SW2 to its data (one definition for every card model).
inline Bytes WithSw(Bytes data, std::uint16_t sw) {
    data.push_back(static_cast<std::uint8_t>(sw >> 8));
    data.push_back(static_cast<std::uint8_t>(sw & 0xFF));
    return data;
}

inline constexpr std::uint8_t kStx = 0xF2;
inline constexpr std::uint8_t kEtx = 0x03;
inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kNak = 0x15;
inline constexpr std::uint8_t kEot = 0x04;

// Longest TEXT the parser waits for; anything claiming more is noise, not a command.
inline constexpr std::size_t kMaxText = 2048;

std::uint8_t Bcc(const Bytes& bytes, std::size_t count);

// STX ADDR LENhi LENlo TEXT ETX BCC
Bytes EncodeFrame(std::uint8_t address, const Bytes& text);

// One frame as it came off the line: its address, its TEXT, and whether the check byte held.
struct RawFrame {
    std::uint8_t address = 0;
    Bytes text;
    bool bccOk = false;
};

// Events the byte-by-byte parser reports besides frames: the host's own control bytes, which
// only mean something between frames.
enum class LineEvent { None, Frame, HostAck, HostEot };

class FrameParser {
  public:
    // Feeds one byte; returns what it completed. A gap longer than kAbandonMs inside a frame
    // means the host gave up on it, so the partial frame is dropped before this byte is taken.
    LineEvent feed(std::uint8_t byte, std::int64_t nowMs);
    const RawFrame& frame() const { return frame_; }
    bool inFrame() const { return !buffer_.empty(); }

    static constexpr std::int64_t kAbandonMs = 1000;

  private:
    Bytes buffer_;
    RawFrame frame_;
    std::int64_t lastByteMs_ = 0;
};

}  // namespace qrdsim
