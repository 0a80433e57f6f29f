#include "exchangetrace.h"

#include <QDateTime>
#include <algorithm>

#include "frame.h"

namespace qrd {

void SetReplyVerdict(TraceRecord& record, const Reply& reply) {
    if (reply.isPositive()) {
        record.verdict = TraceVerdict::Positive;
        record.code = {reply.status(0), reply.status(1), reply.status(2)};
        // A short reply has fewer status bytes than three; only those it holds are kept.
        record.codeLength = static_cast<std::uint8_t>(std::clamp(reply.lastTextIndex() - 2, 0, 3));
    } else if (reply.isNegative()) {
        record.verdict = TraceVerdict::Negative;
        record.code = {reply.errorHigh(), reply.errorLow(), 0};
        record.codeLength = static_cast<std::uint8_t>(std::clamp(reply.lastTextIndex() - 2, 0, 2));
    } else {
        record.verdict = TraceVerdict::OtherReply;
        record.codeLength = 0;
    }
}

ExchangeTrace::ExchangeTrace(std::size_t capacity, WallClock wallClock)
    : capacity_(std::max<std::size_t>(capacity, 1)), wallClock_(std::move(wallClock)) {}

std::int64_t ExchangeTrace::wallNowMs() const {
    return wallClock_ ? wallClock_() : QDateTime::currentMSecsSinceEpoch();
}

void ExchangeTrace::record(TraceRecord record) {
    if (records_.size() < capacity_) {
        records_.push_back(std::move(record));
    } else {
        records_[head_] = std::move(record);
        head_ = (head_ + 1) % capacity_;
        ++dropped_;
    }
    emit recorded();
}

void ExchangeTrace::clear() {
    dropped_ += records_.size();
    records_.clear();
    head_ = 0;
    emit recorded();
}

const TraceRecord* ExchangeTrace::bySeq(std::uint64_t seq) const {
    if (seq < firstSeq() || seq >= endSeq()) return nullptr;
    return &at(static_cast<std::size_t>(seq - dropped_));
}

}  // namespace qrd
