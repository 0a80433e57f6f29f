#pragma once

#include <QByteArray>
#include <QObject>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace qrd {

class Reply;

// How an exchange ended, as the user was told.
enum class TraceVerdict : std::uint8_t {
    Positive,            // 'P', with the reader's status bytes
    Negative,            // 'N', with the reader's error code
    OtherReply,          // a complete reply that is neither
    DataError,           // the reply (or the port) failed after the reader had answered
    CommunicationError,  // no or wrong ACK, a missing header, a failed line
    Timeout,             // no reply; EOT sent
    LogFailed,           // a continuous-test step abandoned: its log could not be written
};
inline constexpr int kTraceVerdictCount = 7;

enum class TraceSource : std::uint8_t { Command, ContinuousTest };

// One exchange, kept as raw values: recording must cost next to nothing beside the exchange,
// so everything shown is worked out from these when it is looked at.
struct TraceRecord {
    std::int64_t wallMs = 0;    // when the frame went out, in ms since the epoch
    QByteArray frame;           // the frame as sent (shares the sender's bytes)
    std::int32_t ackMs = -1;    // from the frame to the reader's ACK; -1 when none came
    std::int32_t replyMs = -1;  // from the frame to the last byte of the reply; -1 when none
    std::int32_t bytesOut = 0;  // everything the host wrote: frame, ACK or EOT
    std::int32_t bytesIn = 0;   // everything read, the ACK included
    TraceVerdict verdict = TraceVerdict::CommunicationError;
    TraceSource source = TraceSource::Command;
    // st0 st1 st2 of a positive reply, E1 E0 of a negative one.
    std::array<std::uint8_t, 3> code{};
    std::uint8_t codeLength = 0;
};

// The verdict of a complete reply, with its status bytes or error code.
void SetReplyVerdict(TraceRecord& record, const Reply& reply);

// The last exchanges in the order they happened, the oldest dropped once `capacity` is reached.
// Each record has a sequence number that never changes while it is kept, so a view can follow
// the trace while its front is dropped.
class ExchangeTrace final : public QObject {
    Q_OBJECT
  public:
    static constexpr std::size_t kDefaultCapacity = 100000;
    using WallClock = std::function<std::int64_t()>;

    // The wall clock stamps each record; by default the system's time.
    explicit ExchangeTrace(std::size_t capacity = kDefaultCapacity, WallClock wallClock = {});

    std::int64_t wallNowMs() const;
    void setWallClock(WallClock wallClock) { wallClock_ = std::move(wallClock); }

    void record(TraceRecord record);
    // Drops every record, as a full ring drops its oldest: sequence numbers go on from where
    // they were, so a view following the trace sees its rows go rather than change.
    void clear();

    std::size_t capacity() const { return capacity_; }
    std::size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    // i = 0 is the oldest record kept.
    const TraceRecord& at(std::size_t i) const { return records_[(head_ + i) % records_.size()]; }

    // Sequence numbers: the oldest kept, and one past the newest.
    std::uint64_t firstSeq() const { return dropped_; }
    std::uint64_t endSeq() const { return dropped_ + records_.size(); }
    // nullptr for a record already dropped or not yet made.
    const TraceRecord* bySeq(std::uint64_t seq) const;

  signals:
    // After each record (the oldest may have been dropped to make room) and after a clear.
    void recorded();

  private:
    std::size_t capacity_;
    WallClock wallClock_;
    std::vector<TraceRecord> records_;
    std::size_t head_ = 0;  // the oldest record once the ring is full
    std::uint64_t dropped_ = 0;
};

}  // namespace qrd
