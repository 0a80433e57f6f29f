#pragma once

#include <QByteArray>
#include <QObject>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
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
    QByteArray frame;           // the frame as sent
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
//
// A session keeps up to 100 000 records for as long as the program runs, and most of them
// repeat a handful of frames (a status poll, the continuous test's moves), so records are kept
// packed: fixed-size slots in blocks that are freed whole from the front, each naming its frame
// in a table where identical frames are kept once. A record costs 32 bytes and no allocation of
// its own; a frame's bytes go when the last record that sent it is dropped.
class ExchangeTrace final : public QObject {
    Q_OBJECT
  public:
    static constexpr std::size_t kDefaultCapacity = 100000;
    using WallClock = std::function<std::int64_t()>;

    // The wall clock stamps each record; by default the system's time.
    explicit ExchangeTrace(std::size_t capacity = kDefaultCapacity, WallClock wallClock = {});
    ~ExchangeTrace() override;

    std::int64_t wallNowMs() const;
    void setWallClock(WallClock wallClock) { wallClock_ = std::move(wallClock); }

    void record(const TraceRecord& record);
    // Drops every record, as a full ring drops its oldest: sequence numbers go on from where
    // they were, so a view following the trace sees its rows go rather than change.
    void clear();

    std::size_t capacity() const { return capacity_; }
    std::size_t size() const { return static_cast<std::size_t>(end_ - first_); }
    bool empty() const { return end_ == first_; }
    // i = 0 is the oldest record kept; i must be below size(). The frame shares the trace's
    // bytes.
    TraceRecord at(std::size_t i) const;

    // Sequence numbers: the oldest kept, and one past the newest.
    std::uint64_t firstSeq() const { return first_; }
    std::uint64_t endSeq() const { return end_; }
    // Nothing for a record already dropped or not yet made.
    std::optional<TraceRecord> bySeq(std::uint64_t seq) const;

    // How many different frames the kept records hold between them.
    std::size_t distinctFrames() const { return frameIds_.size(); }

  signals:
    // After each record (the oldest may have been dropped to make room) and after a clear.
    void recorded();

  private:
    struct Slot;
    struct Frame {
        QByteArray bytes;
        std::uint32_t uses = 0;
    };
    static constexpr std::uint64_t kSlotsPerBlock = 4096;

    const Slot& slot(std::uint64_t seq) const;
    Slot& newSlot(std::uint64_t seq);
    std::uint32_t holdFrame(const QByteArray& bytes);
    void releaseFrame(std::uint32_t id);
    void dropOldest();

    std::size_t capacity_;
    WallClock wallClock_;
    // Block k holds the slots of sequence numbers blocksFirst_ + k * kSlotsPerBlock on.
    std::deque<std::unique_ptr<Slot[]>> blocks_;
    std::uint64_t blocksFirst_ = 0;
    std::uint64_t first_ = 0;
    std::uint64_t end_ = 0;
    std::vector<Frame> frames_;
    std::vector<std::uint32_t> freeFrames_;
    // Keys view the bytes of frames_, which stay where they are while the frame is held.
    // (std::hash rather than qHash: Qt's AES hash of a short key is several times slower
    // than the rest of a record on some processors.)
    std::unordered_map<std::string_view, std::uint32_t> frameIds_;
};

}  // namespace qrd
