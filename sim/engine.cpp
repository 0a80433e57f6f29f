/*
 * Turns the host's bytes into timed reader output, with at most one fault armed to spoil an
 * exchange. receive() feeds the parser byte by byte; a good frame reaches the Reader through
 * onFrame(), which queues the ACK and the reply with their due times, and takeOutput() later hands
 * over whatever has fallen due. The caller supplies the clock, so due times mean something only if
 * the same clock is used for receiving and for taking output.
 */
#include "engine.h"

#include <algorithm>

namespace qrdsim {

void Engine::receive(const Bytes& bytes, std::int64_t nowMs) {
    for (std::uint8_t b : bytes) {
        // Tested before each byte, because a frame earlier in the same batch may have dropped the
        // line.
        if (hungUp_) return;
        switch (parser_.feed(b, nowMs)) {
            case LineEvent::Frame:
                onFrame(parser_.frame(), nowMs);
                break;
            case LineEvent::HostAck:
                ++hostAcks_;
                break;
            case LineEvent::HostEot:
                onHostEot(nowMs);
                break;
            case LineEvent::None:
                break;
        }
    }
}

// The queue is sorted by due time, so the scan can stop at the first entry that lies in the
// future.
Bytes Engine::takeOutput(std::int64_t nowMs) {
    Bytes out;
    auto due = output_.begin();
    while (due != output_.end() && due->at <= nowMs) {
        out.insert(out.end(), due->bytes.begin(), due->bytes.end());
        ++due;
    }
    output_.erase(output_.begin(), due);
    return out;
}

std::optional<std::int64_t> Engine::nextOutputTime() const {
    if (output_.empty()) return std::nullopt;
    return output_.front().at;
}

void Engine::schedule(std::int64_t at, Bytes bytes) {
    if (bytes.empty()) return;
    // Kept in time order; equal times keep the order they were scheduled in.
    auto pos = std::upper_bound(output_.begin(), output_.end(), at,
                                [](std::int64_t t, const Pending& p) { return t < p.at; });
    output_.insert(pos, Pending{at, std::move(bytes)});
}

// The debt is cleared here, so a second EOT gets nothing unless another Eot fault has fired in
// between.
void Engine::onHostEot(std::int64_t nowMs) {
    ++hostEots_;
    if (eotAnswerBytes_ > 0)
        schedule(nowMs, Bytes(static_cast<std::size_t>(eotAnswerBytes_), kEotAnswerByte));
    eotAnswerBytes_ = 0;
}

void Engine::onFrame(const RawFrame& frame, std::int64_t nowMs) {
    if (frame.address != address_) return;
    // Comes ahead of the check byte test, so even a damaged frame drops the line; output still
    // queued is lost with it.
    if (armed_.fault == Fault::HangUp && armed_.after == 0) {
        armed_ = {};
        hungUp_ = true;
        output_.clear();
        return;
    }
    // A damaged frame does not use up one of the good exchanges counted by after.
    if (!frame.bccOk) {
        schedule(nowMs, {kNak});
        return;
    }
    // A hung reader stays hung: the fault is not used up by the frame it swallows.
    if (armed_.fault == Fault::Hang && armed_.after == 0) return;
    ++framesHandled_;
    eotAnswerBytes_ = 0;
    ArmedFault fault;
    // With after = 2, two frames lower the count to 1 and then 0 and run normally; the third swaps
    // the fault out, which leaves armed_ empty so that it fires once.
    if (armed_.after > 0)
        --armed_.after;
    else
        std::swap(fault, armed_);

    Command command;
    const Bytes& t = frame.text;
    if (t.size() >= 2) command.cm = t[1];
    if (t.size() >= 3) command.pm = t[2];
    if (t.size() > 3) command.data.assign(t.begin() + 3, t.end());

    switch (fault.fault) {
        case Fault::Silence:
            return;
        case Fault::Nak:
            schedule(nowMs, {kNak});
            return;
        case Fault::Negative:
            schedule(nowMs, {kAck});
            schedule(
                nowMs + replyDelayMs_,
                EncodeFrame(address_, reader_.negativeText(command, fault.code[0], fault.code[1])));
            return;
        default:
            break;
    }

    Bytes text;
    if (t.size() < 3 || t[0] != 'C')
        text = reader_.negativeText(command, '0', '4');
    else
        text = reader_.execute(command);

    // Padded before encoding so that the frame stays well formed; the faults below damage the
    // encoded bytes instead.
    if (fault.fault == Fault::Overlong && text.size() < kOverlongText)
        text.resize(kOverlongText, '0');
    Bytes reply = EncodeFrame(address_, text);
    switch (fault.fault) {
        case Fault::Truncated:
            reply.resize(reply.size() - 2);
            break;
        case Fault::BadBcc:
            reply.back() ^= 0xFF;
            break;
        case Fault::Extra:
            reply.insert(reply.end(), static_cast<std::size_t>(fault.count), kJunkByte);
            break;
        default:
            break;
    }

    switch (fault.fault) {
        case Fault::NoAck:
            schedule(nowMs + replyDelayMs_, std::move(reply));
            break;
        case Fault::LateAck:
            schedule(nowMs + kLateAckMs, {kAck});
            schedule(nowMs + kLateAckMs, std::move(reply));
            break;
        case Fault::LateHeader:
            schedule(nowMs, {kAck});
            schedule(nowMs + kLateHeaderMs, std::move(reply));
            break;
        case Fault::Eot1:
        case Fault::Eot2:
            // The command has been carried out by now; only its reply is withheld.
            schedule(nowMs, {kAck});
            eotAnswerBytes_ = fault.fault == Fault::Eot1 ? 1 : 2;
            break;
        default:
            schedule(nowMs, {kAck});
            schedule(nowMs + replyDelayMs_, std::move(reply));
            break;
    }
}

}  // namespace qrdsim
