/*
 * Keeps a bounded history of exchanges in packed form and rebuilds a full record only when one is
 * read. record() stores the frame once in a shared table, drops the oldest record if the trace is
 * full, then fills a slot; at() and bySeq() put slot and table together again. Slots are found by
 * sequence number, so blocksFirst_ stays a multiple of kSlotsPerBlock and never passes first_.
 * Each kept slot accounts for one use of its frame, which dropOldest() gives back.
 */
#include "exchangetrace.h"

#include <QDateTime>
#include <algorithm>

#include "frame.h"

namespace qrd {

void SetReplyVerdict(TraceRecord& record, const Reply& reply) {
    if (reply.isPositive()) {
        record.verdict = TraceVerdict::Positive;
        // All three bytes are copied whatever the reply's length, so codeLength alone says which
        // count. With TEXT of five bytes count() is 7 and lastTextIndex() 4, giving length 2; the
        // third byte copied is then the ETX.
        record.code = {reply.status(0), reply.status(1), reply.status(2)};
        // A short reply has fewer status bytes than three; only those it holds are kept.
        record.codeLength = static_cast<std::uint8_t>(std::clamp(reply.lastTextIndex() - 2, 0, 3));
    } else if (reply.isNegative()) {
        record.verdict = TraceVerdict::Negative;
        record.code = {reply.errorHigh(), reply.errorLow(), 0};
        record.codeLength = static_cast<std::uint8_t>(std::clamp(reply.lastTextIndex() - 2, 0, 2));
    } else {
        record.verdict = TraceVerdict::OtherReply;
        // The code bytes keep whatever the record held before; length 0 marks them as meaningless.
        record.codeLength = 0;
    }
}

struct ExchangeTrace::Slot {
    std::int64_t wallMs;
    std::int32_t ackMs;
    std::int32_t replyMs;
    std::int32_t bytesOut;
    std::int32_t bytesIn;
    std::uint32_t frame;  // in frames_
    // The verdict in bits 0-2, the source in bit 3, the code's length in bits 4-5.
    std::uint8_t kinds;
    std::array<std::uint8_t, 3> code;
};
// The verdict has three bits in kinds, so a ninth value would spill into the source bit.
static_assert(kTraceVerdictCount <= 8);

// A capacity of 0 is raised to 1, as record() would otherwise drop the oldest record of an empty
// trace.
ExchangeTrace::ExchangeTrace(std::size_t capacity, WallClock wallClock)
    : capacity_(std::max<std::size_t>(capacity, 1)), wallClock_(std::move(wallClock)) {}

// Defined here because the header only declares Slot, and destroying the blocks needs the complete
// type.
ExchangeTrace::~ExchangeTrace() = default;

std::int64_t ExchangeTrace::wallNowMs() const {
    return wallClock_ ? wallClock_() : QDateTime::currentMSecsSinceEpoch();
}

const ExchangeTrace::Slot& ExchangeTrace::slot(std::uint64_t seq) const {
    const std::uint64_t index = seq - blocksFirst_;
    return blocks_[static_cast<std::size_t>(index / kSlotsPerBlock)][index % kSlotsPerBlock];
}

ExchangeTrace::Slot& ExchangeTrace::newSlot(std::uint64_t seq) {
    static_assert(sizeof(Slot) == 32);
    const std::uint64_t index = seq - blocksFirst_;
    const auto block = static_cast<std::size_t>(index / kSlotsPerBlock);
    // New blocks are left uninitialised, so record() has to write every field of the slot it gets.
    // With blocksFirst_ at 0, sequence number 4096 asks for block 1, slot 0.
    while (block >= blocks_.size())
        blocks_.push_back(std::make_unique_for_overwrite<Slot[]>(kSlotsPerBlock));
    return blocks_[block][index % kSlotsPerBlock];
}

std::uint32_t ExchangeTrace::holdFrame(const QByteArray& bytes) {
    if (const auto found = frameIds_.find(std::string_view(bytes.constData(), bytes.size()));
        found != frameIds_.end()) {
        ++frames_[found->second].uses;
        return found->second;
    }
    std::uint32_t id = 0;
    if (freeFrames_.empty()) {
        id = static_cast<std::uint32_t>(frames_.size());
        frames_.emplace_back();
    } else {
        id = freeFrames_.back();
        freeFrames_.pop_back();
    }
    // A copy of exactly the frame: the sender's buffer may have been reserved larger, and it
    // would be kept as long as the frame is.
    Frame& frame = frames_[id];
    frame = {QByteArray(bytes.constData(), bytes.size()), 1};
    // The key must view the table's own copy, not the caller's bytes, which may go first. Growth
    // of frames_ moves the Frame objects but not the bytes they point to, so existing keys stay
    // valid.
    frameIds_.emplace(std::string_view(frame.bytes.constData(), frame.bytes.size()), id);
    return id;
}

void ExchangeTrace::releaseFrame(std::uint32_t id) {
    Frame& frame = frames_[id];
    if (--frame.uses > 0) return;
    // The key views these bytes, so it has to leave the map before they are released.
    frameIds_.erase(std::string_view(frame.bytes.constData(), frame.bytes.size()));
    frame.bytes = QByteArray();
    freeFrames_.push_back(id);
}

void ExchangeTrace::dropOldest() {
    releaseFrame(slot(first_).frame);
    ++first_;
    // When first_ goes from 4095 to 4096, the front block holds no kept record and is freed whole;
    // blocksFirst_ moves with it so that the remaining indexes still fit.
    if (first_ - blocksFirst_ >= kSlotsPerBlock) {
        blocks_.pop_front();
        blocksFirst_ += kSlotsPerBlock;
    }
}

void ExchangeTrace::record(const TraceRecord& record) {
    // The frame is held before the oldest record goes, so that a frame the two share is not
    // dropped and copied again.
    const std::uint32_t frame = holdFrame(record.frame);
    if (size() >= capacity_) dropOldest();
    Slot& s = newSlot(end_);
    s.wallMs = record.wallMs;
    s.ackMs = record.ackMs;
    s.replyMs = record.replyMs;
    s.bytesOut = record.bytesOut;
    s.bytesIn = record.bytesIn;
    s.frame = frame;
    // A negative reply (1) from the continuous test (8) with two code bytes (2 << 4) packs to 41;
    // at() undoes this with the same masks.
    s.kinds = static_cast<std::uint8_t>(
        (static_cast<unsigned>(record.verdict) & 7u) |
        (record.source == TraceSource::ContinuousTest ? 8u : 0u) |
        (static_cast<unsigned>(std::min<std::uint8_t>(record.codeLength, 3)) << 4));
    s.code = record.code;
    ++end_;
    // Sent only once end_ includes the new record, so a directly connected receiver can already
    // read it.
    emit recorded();
}

void ExchangeTrace::clear() {
    first_ = end_;
    blocks_.clear();
    // Rounded down to a block boundary: with end_ at 5000 it becomes 4096, and the next record
    // goes into slot 904 of a fresh first block.
    blocksFirst_ = end_ - end_ % kSlotsPerBlock;
    frames_.clear();
    freeFrames_.clear();
    frameIds_.clear();
    emit recorded();
}

TraceRecord ExchangeTrace::at(std::size_t i) const {
    const Slot& s = slot(first_ + i);
    TraceRecord r;
    r.wallMs = s.wallMs;
    r.frame = frames_[s.frame].bytes;
    r.ackMs = s.ackMs;
    r.replyMs = s.replyMs;
    r.bytesOut = s.bytesOut;
    r.bytesIn = s.bytesIn;
    r.verdict = static_cast<TraceVerdict>(s.kinds & 7u);
    r.source = (s.kinds & 8u) ? TraceSource::ContinuousTest : TraceSource::Command;
    r.code = s.code;
    r.codeLength = static_cast<std::uint8_t>((s.kinds >> 4) & 3u);
    return r;
}

std::optional<TraceRecord> ExchangeTrace::bySeq(std::uint64_t seq) const {
    // Checked before the subtraction, which is unsigned and would wrap for a record already
    // dropped.
    if (seq < first_ || seq >= end_) return std::nullopt;
    return at(static_cast<std::size_t>(seq - first_));
}

}  // namespace qrd
