/*
 * Runs one step of the continuous test over the serial port: send a frame, await its ACK, read the
 * header and remainder, acknowledge, then check and classify the reply. RunStep holds that
 * sequence and writes a log line for each part as it happens. ExchangeStep calls it directly or,
 * when given a trace, wraps it with a record of times, byte counts and verdict. A refused log line
 * does not interrupt the exchange but overrides its outcome at the end.
 */
#include "autotestexchange.h"

#include "clock.h"
#include "exchangetrace.h"
#include "hex.h"
#include "linktexts.h"
#include "serialport.h"

namespace qrd {

namespace {

const QString kBreak = QStringLiteral("\r\n    ");
constexpr int kBytesPerLine = 25;

void AppendByte(QString& out, std::uint8_t byte) {
    out += ByteToHex(byte);
    out += QLatin1Char(' ');
}

// QByteArray holds plain char, which may be signed. Without the cast a byte such as 0xF0 could
// turn negative and spoil the comparisons and the length arithmetic.
std::uint8_t At(const QByteArray& bytes, qsizetype i) {
    return static_cast<std::uint8_t>(bytes[i]);
}

}  // namespace

QString AutotestSentLine(const QByteArray& frame) {
    QString out = QStringLiteral("SD: ");
    // Four characters for the prefix, three per byte, and room for one break more than can occur:
    // 50 bytes reserve 4 + 150 + 18 = 172 and use 166.
    out.reserve(4 + frame.size() * 3 + (frame.size() / kBytesPerLine + 1) * kBreak.size());
    for (qsizetype i = 0; i < frame.size(); ++i) {
        AppendByte(out, At(frame, i));
        // The break also follows a frame that ends exactly on a multiple of 25, so a 25-byte line
        // ends in CR LF and four blanks.
        if ((i + 1) % kBytesPerLine == 0) out += kBreak;
    }
    return out;
}

QString AutotestAckLine(std::uint8_t byte) {
    QString out = QStringLiteral("RD: ");
    AppendByte(out, byte);
    return out;
}

QString AutotestReplyLine(const QByteArray& header, const QByteArray& remainder) {
    QString out = QStringLiteral("RD: ");
    out.reserve(4 + (header.size() + remainder.size()) * 3 +
                (remainder.size() / kBytesPerLine + 1) * kBreak.size());
    for (qsizetype i = 0; i < header.size(); ++i) AppendByte(out, At(header, i));
    for (qsizetype k = 0; k < remainder.size(); ++k) {
        AppendByte(out, At(remainder, k));
        // The first match is k = 21, so the first line holds the header and 22 remainder bytes;
        // later lines hold 25 each.
        if ((k + 4) % kBytesPerLine == 0) out += kBreak;
    }
    return out;
}

QString AutotestHostAckLine() {
    return QStringLiteral("SD: 06") + text::kCrLf;
}

namespace {

// The step itself; `record` and `clock`, when given, receive its times and byte counts.
StepOutcome RunStep(SerialPort& port, const QByteArray& frame, AutotestLineSink& log,
                    const StepLimits& limits, TraceRecord* record, Clock* clock) {
    std::int64_t sentAt = 0;
    // Dereferences `clock`, so it may be called only when `record` is set; ExchangeStep passes
    // both or neither.
    const auto sinceSent = [&] { return static_cast<std::int32_t>(clock->nowMs() - sentAt); };
    const auto wrote = [&](qsizetype n) {
        if (record) record->bytesOut += static_cast<std::int32_t>(n);
    };
    const auto got = [&](const QByteArray& bytes) {
        if (record) record->bytesIn += static_cast<std::int32_t>(bytes.size());
    };
    std::optional<LogFailure> failure;
    // A line that does not reach the file stops the run, but only once the exchange is over:
    // the reader is mid-exchange until its reply is read and acknowledged. The lines after a
    // refused one are not tried; the first refusal is the one reported.
    const auto log_line = [&](const QString& line) {
        if (!failure) failure = log.appendLine(line);
    };
    // Every return goes through here, so a refused line turns even a communication error into
    // LogFailed, and the reply is dropped.
    const auto done = [&](StepOutcome outcome) {
        if (failure) return StepOutcome{StepVerdict::LogFailed, {}, failure};
        return outcome;
    };
    const auto communicationError = [&] { return done(StepOutcome{}); };

    // Input is cleared before the write, so that a byte left from an earlier step is not taken for
    // this frame's ACK.
    if (!port.clearInput() || !port.write(frame)) return communicationError();
    if (record) sentAt = clock->nowMs();
    wrote(frame.size());
    log_line(AutotestSentLine(frame));

    if (port.waitForBytes(1, limits.ackMs) != WaitResult::Ready) return communicationError();
    const QByteArray ack = port.read(1);
    got(ack);
    if (ack.size() != 1) return communicationError();
    // Timed only for a real ACK. Another byte is still counted and logged before the step fails,
    // so the log shows what the reader sent.
    if (record && At(ack, 0) == kAck) record->ackMs = sinceSent();
    log_line(AutotestAckLine(At(ack, 0)));
    if (At(ack, 0) != kAck) return communicationError();

    if (port.waitForBytes(kHeaderSize, limits.headerMs) != WaitResult::Ready)
        return communicationError();
    const QByteArray header = port.read(kHeaderSize);
    got(header);
    if (header.size() != kHeaderSize) return communicationError();
    // Header bytes 2 and 3 are the text length, high byte first, and the 2 added covers ETX and
    // BCC. For example, 01 02 gives 258 + 2 = 260. The result is at least 2, so the remainder has
    // a last byte to check even when the text is empty.
    const std::int64_t need = ((At(header, 2) << 8) | At(header, 3)) + 2;

    if (port.waitForBytes(need, limits.remainderMs) != WaitResult::Ready)
        return communicationError();
    const QByteArray remainder = port.read(0);
    got(remainder);
    if (remainder.size() < need) return communicationError();
    // Taken before the reply is logged, so the time spent writing the file is not counted as the
    // reader's.
    if (record) record->replyMs = sinceSent();
    log_line(AutotestReplyLine(header, remainder));

    // The step is over only when the ACK has left: whatever comes next may clear the output.
    if (!port.write(QByteArray(1, static_cast<char>(kAck))) || !port.drain(limits.drainMs))
        return communicationError();
    // Counted only after the drain succeeded. The ACK goes out before the check byte is compared,
    // so a reply that fails the check has been acknowledged too.
    wrote(1);
    log_line(AutotestHostAckLine());

    // The last byte read is the check byte over everything before it.
    if (ComputeBcc(header + remainder) != At(remainder, remainder.size() - 1))
        return communicationError();

    const Reply reply(remainder);
    if (reply.isPositive()) return done({StepVerdict::Positive, reply, std::nullopt});
    if (reply.isNegative()) return done({StepVerdict::Negative, reply, std::nullopt});
    return done({StepVerdict::Unrecognised, reply, std::nullopt});
}

}  // namespace

StepOutcome ExchangeStep(SerialPort& port, const QByteArray& frame, AutotestLineSink& log,
                         const StepLimits& limits, const StepTrace* trace) {
    if (!trace) return RunStep(port, frame, log, limits, nullptr, nullptr);

    TraceRecord record;
    // The wall time is read before anything is sent, so it marks the start of the step, while
    // ackMs and replyMs count from the moment the write returned.
    record.wallMs = trace->trace.wallNowMs();
    record.frame = frame;
    record.source = TraceSource::ContinuousTest;
    StepOutcome outcome = RunStep(port, frame, log, limits, &record, &trace->clock);
    switch (outcome.verdict) {
        case StepVerdict::Positive:
        case StepVerdict::Negative:
        case StepVerdict::Unrecognised:
            // These three verdicts are the ones that carry a checked reply; the other two leave
            // `outcome.reply` default-constructed, so their verdict is set directly.
            SetReplyVerdict(record, outcome.reply);
            break;
        case StepVerdict::CommunicationError:
            record.verdict = TraceVerdict::CommunicationError;
            break;
        case StepVerdict::LogFailed:
            record.verdict = TraceVerdict::LogFailed;
            break;
    }
    // Reached for every verdict, so failed steps are traced as well, with the byte counts they got
    // to.
    trace->trace.record(std::move(record));
    return outcome;
}

}  // namespace qrd
