/*
 * Builds and parses the serial frames that carry commands and answers. EncodeFrame() wraps a text,
 * and FrameParser collects bytes until the announced length is complete, then leaves the result in
 * frame_.
 */
#include "wire.h"

namespace qrdsim {

std::uint8_t Bcc(const Bytes& bytes, std::size_t count) {
    std::uint8_t x = 0;
    for (std::size_t i = 0; i < count && i < bytes.size(); ++i) x ^= bytes[i];
    return x;
}

// The check byte covers everything before it, STX included: address 0 with text 30 gives F2 00 00
// 01 30 03 C0.
Bytes EncodeFrame(std::uint8_t address, const Bytes& text) {
    Bytes f;
    f.reserve(text.size() + 6);
    f.push_back(kStx);
    f.push_back(address);
    f.push_back(static_cast<std::uint8_t>(text.size() >> 8));
    f.push_back(static_cast<std::uint8_t>(text.size() & 0xFF));
    f.insert(f.end(), text.begin(), text.end());
    f.push_back(kEtx);
    f.push_back(Bcc(f, f.size()));
    return f;
}

LineEvent FrameParser::feed(std::uint8_t byte, std::int64_t nowMs) {
    if (!buffer_.empty() && nowMs - lastByteMs_ > kAbandonMs) buffer_.clear();
    lastByteMs_ = nowMs;

    if (buffer_.empty()) {
        if (byte == kStx) {
            buffer_.push_back(byte);
            return LineEvent::None;
        }
        if (byte == kAck) return LineEvent::HostAck;
        if (byte == kEot) return LineEvent::HostEot;
        return LineEvent::None;
    }

    buffer_.push_back(byte);
    if (buffer_.size() < 4) return LineEvent::None;
    const std::size_t len = (std::size_t{buffer_[2]} << 8) | buffer_[3];
    if (len > kMaxText) {
        buffer_.clear();
        return LineEvent::None;
    }
    // Six bytes surround the text: four before it, ETX and the check byte after it.
    if (buffer_.size() < len + 6) return LineEvent::None;

    Bytes whole;
    whole.swap(buffer_);
    if (whole[4 + len] != kEtx) return LineEvent::None;
    frame_.address = whole[1];
    frame_.text.assign(whole.begin() + 4, whole.begin() + 4 + static_cast<std::ptrdiff_t>(len));
    // A wrong check byte is still reported as a frame, whereas a missing ETX drops it silently.
    frame_.bccOk = Bcc(whole, whole.size() - 1) == whole.back();
    return LineEvent::Frame;
}

}  // namespace qrdsim
