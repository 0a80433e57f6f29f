// The two exchanges on the line, ReaderLink and the continuous test's step, against a reader
// the input plays: which bytes arrive and when, and when the line drops. Whatever arrives, the
// exchange ends within its waits with one verdict, and a reply it hands over is a frame that
// arrived with its length and check byte holding.
//
// Input: byte 0 picks the exchange (bit 0: the step) and, for the step, the autotest log line
// from which writing fails (bits 1..3; 4 and above: never). Then events: a delay byte (steps of
// 40 ms after the previous event) and a count byte; count 255 is a hang-up at that moment,
// otherwise that many bytes arrive then.
#include <QByteArray>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "autotestexchange.h"
#include "commlog.h"
#include "fakeport.h"
#include "frame.h"
#include "fuzzcheck.h"
#include "manualclock.h"
#include "readerlink.h"
#include "recordingprompter.h"

using namespace qrd;
using namespace qrd::test;

namespace {

// Card status at address 0.
const QByteArray kFrame = QByteArray::fromHex("F2000003433130 03B0");
constexpr std::int64_t kDelayStepMs = 40;
constexpr std::uint8_t kHangUp = 0xFF;

struct Script {
    // Every byte that reaches the port after the exchange cleared its input, in order.
    QByteArray arrived;
};

Script Play(const std::uint8_t* data, std::size_t size, FakePort& port) {
    Script script;
    // Bytes due at the same moment reach the port as one arrival, as they would be read.
    QByteArray due;
    std::int64_t dueAt = 0;
    const auto deliver = [&] {
        if (due.isEmpty()) return;
        port.arrive(dueAt, due);
        // What is there when the exchange starts is cleared away before the frame goes out.
        if (dueAt > 0) script.arrived += due;
        due.clear();
    };
    std::int64_t at = 0;
    std::size_t i = 0;
    while (i + 2 <= size) {
        at += data[i] * kDelayStepMs;
        const std::uint8_t count = data[i + 1];
        i += 2;
        if (at != dueAt) {
            deliver();
            dueAt = at;
        }
        if (count == kHangUp) {
            port.hangUp(at);
            continue;
        }
        const std::size_t n = std::min<std::size_t>(count, size - i);
        due.append(reinterpret_cast<const char*>(data + i), qsizetype(n));
        i += n;
    }
    deliver();
    return script;
}

// A reply handed over must stand in what arrived right behind four header bytes (after the
// reader's ACK, or where the ACK would have been), with the header's length and a check byte
// over header, TEXT and ETX.
bool ArrivedAsFrame(const QByteArray& arrived, const QByteArray& reply, bool exactLength) {
    for (qsizetype skip : {0, 1}) {
        if (skip == 1 && (arrived.isEmpty() || std::uint8_t(arrived[0]) != kAck)) continue;
        if (arrived.size() < skip + kHeaderSize + reply.size()) continue;
        const QByteArray header = arrived.mid(skip, kHeaderSize);
        if (arrived.mid(skip + kHeaderSize, reply.size()) != reply) continue;
        const int length = (std::uint8_t(header[2]) << 8) | std::uint8_t(header[3]);
        if (exactLength ? reply.size() != length + 2 : reply.size() < length + 2) continue;
        if (ComputeBcc(header + reply) != std::uint8_t(reply.back())) continue;
        return true;
    }
    return false;
}

void FuzzLink(const std::uint8_t* data, std::size_t size) {
    ManualClock clock;
    FakePort port(clock);
    StringCommLog log;
    RecordingPrompter prompter;
    ReaderLink link(port, clock, log, prompter);
    link.setPortOpen(true);
    const Script script = Play(data, size, port);

    const ExchangeResult r = link.exchange(kFrame);

    const LinkLimits& limits = link.limits();
    FUZZ_CHECK(clock.nowMs() <=
               limits.ackMs + limits.headerMs + std::max(limits.remainderMs, limits.afterEotMs));
    // A line already gone when the exchange starts takes no frame and fails it.
    FUZZ_CHECK(port.writes.empty() ? r.result == -1 : port.writes.front() == kFrame);
    FUZZ_CHECK(log.text().endsWith(QStringLiteral("\r\n")) || r.result == -2);
    const bool eotSent = port.written().contains(char(kEot));
    switch (r.result) {
        case 0:
            FUZZ_CHECK(r.reply.count() > 0 && r.reply.count() <= kReplyCapacity);
            FUZZ_CHECK(prompter.prompts.empty());
            FUZZ_CHECK(port.writes.back() == QByteArray(1, char(kAck)));
            FUZZ_CHECK(!eotSent);
            FUZZ_CHECK(ArrivedAsFrame(script.arrived, r.reply.bytes(), true));
            break;
        case -1:
            FUZZ_CHECK(r.reply.count() == 0);
            FUZZ_CHECK(prompter.prompts.size() == 1);
            break;
        case -2:
            FUZZ_CHECK(r.reply.count() == 0);
            FUZZ_CHECK(prompter.prompts.size() == 1);
            FUZZ_CHECK(eotSent);
            FUZZ_CHECK(clock.nowMs() <= limits.ackMs + limits.headerMs + limits.afterEotMs);
            break;
        default:
            FUZZ_CHECK(false);
    }
}

// The autotest log in memory, refusing every line from a given one on.
class MemoryLines final : public AutotestLineSink {
  public:
    explicit MemoryLines(int refuseFrom) : refuseFrom_(refuseFrom) {}
    std::optional<LogFailure> appendLine(const QString& line) override {
        if (refuseFrom_ >= 0 && lines >= refuseFrom_)
            return LogFailure{QStringLiteral("/log.txt"), QStringLiteral("Disk full")};
        ++lines;
        last = line;
        return std::nullopt;
    }
    int lines = 0;
    QString last;

  private:
    int refuseFrom_;
};

void FuzzStep(std::uint8_t options, const std::uint8_t* data, std::size_t size) {
    const int refuseFrom = (options >> 1) & 7;
    ManualClock clock;
    FakePort port(clock);
    MemoryLines lines(refuseFrom < 4 ? refuseFrom : -1);
    const Script script = Play(data, size, port);
    const StepLimits limits;

    const StepOutcome out = ExchangeStep(port, kFrame, lines, limits);

    FUZZ_CHECK(clock.nowMs() <= limits.ackMs + limits.headerMs + limits.remainderMs);
    FUZZ_CHECK(!port.written().contains(char(kEot)));
    FUZZ_CHECK(out.logFailure.has_value() == (out.verdict == StepVerdict::LogFailed));
    switch (out.verdict) {
        case StepVerdict::Positive:
        case StepVerdict::Negative:
        case StepVerdict::Unrecognised: {
            const Reply& reply = out.reply;
            FUZZ_CHECK(reply.count() >= 2);
            FUZZ_CHECK(reply.isPositive() == (out.verdict == StepVerdict::Positive));
            FUZZ_CHECK(reply.isNegative() == (out.verdict == StepVerdict::Negative));
            FUZZ_CHECK(ArrivedAsFrame(script.arrived, reply.bytes(), false));
            FUZZ_CHECK(port.writes.back() == QByteArray(1, char(kAck)));
            FUZZ_CHECK(lines.lines == 4 && lines.last == AutotestHostAckLine());
            break;
        }
        case StepVerdict::CommunicationError:
            FUZZ_CHECK(out.reply.count() == 0);
            break;
        case StepVerdict::LogFailed:
            FUZZ_CHECK(out.reply.count() == 0);
            FUZZ_CHECK(refuseFrom < 4 && lines.lines == refuseFrom);
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    if (data[0] & 1)
        FuzzStep(data[0], data + 1, size - 1);
    else
        FuzzLink(data + 1, size - 1);
    return 0;
}
