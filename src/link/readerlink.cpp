#include "readerlink.h"

#include "clock.h"
#include "commlog.h"
#include "exchangetrace.h"
#include "hex.h"
#include "linktexts.h"
#include "logformat.h"
#include "prompter.h"
#include "serialport.h"
#include "waitcursor.h"

namespace qrd {

ReaderLink::ReaderLink(SerialPort& port, Clock& clock, CommLog& log, Prompter& prompter)
    : port_(port), clock_(clock), log_(log), prompter_(prompter) {}

ExchangeResult ReaderLink::exchange(const QByteArray& frame) {
    if (!portOpen_) {
        prompter_.warning(text::kWarningTitle, text::kPortNotOpen);
        return {0, {}};
    }
    const WaitCursor busy;
    if (!trace_) return run(frame, nullptr);

    TraceRecord record;
    record.wallMs = trace_->wallNowMs();
    record.frame = frame;
    ExchangeResult result = run(frame, &record);
    if (result.result == -2)
        record.verdict = TraceVerdict::Timeout;
    else if (result.result == 0)
        SetReplyVerdict(record, result.reply);
    trace_->record(std::move(record));
    return result;
}

ExchangeResult ReaderLink::run(const QByteArray& frame, TraceRecord* record) {
    // Set while a silent or wrong line is the likely cause; the user is told which.
    bool linkPhase = false;
    // The clock is read for the marks only when someone keeps them.
    std::int64_t sentAt = 0;
    const auto sinceSent = [&] { return static_cast<std::int32_t>(clock_.nowMs() - sentAt); };
    const auto wrote = [&](qsizetype n) {
        if (record) record->bytesOut += static_cast<std::int32_t>(n);
    };
    const auto got = [&](const QByteArray& bytes) {
        if (record) record->bytesIn += static_cast<std::int32_t>(bytes.size());
    };
    auto fail = [&] {
        if (record)
            record->verdict =
                linkPhase ? TraceVerdict::CommunicationError : TraceVerdict::DataError;
        prompter_.warning(text::kWarningTitle,
                          linkPhase ? text::kCommunicationError : text::kDataError);
        log_.append(text::kCrLf);
        log_.showEnd();
        return ExchangeResult{-1, {}};
    };

    if (!port_.clearInput() || !port_.clearOutput() || !port_.write(frame)) return fail();
    if (record) sentAt = clock_.nowMs();
    wrote(frame.size());
    log_.append(FormatSentFrame(frame));

    linkPhase = true;
    // A missing ACK alone is no failure: the reply may still come.
    switch (port_.waitForBytes(1, limits_.ackMs)) {
        case WaitResult::Failed:
            return fail();
        case WaitResult::TimedOut:
            break;
        case WaitResult::Ready: {
            const QByteArray ack = port_.read(1);
            got(ack);
            if (ack.size() != 1) return fail();
            if (record && static_cast<std::uint8_t>(ack[0]) == kAck) record->ackMs = sinceSent();
            log_.append(FormatReceivedByte(static_cast<std::uint8_t>(ack[0])));
            if (static_cast<std::uint8_t>(ack[0]) != kAck) return fail();
            break;
        }
    }

    switch (port_.waitForBytes(kHeaderSize, limits_.headerMs)) {
        case WaitResult::Failed:
            return fail();
        case WaitResult::Ready:
            break;
        case WaitResult::TimedOut: {
            // Drained before the wait for what the reader says to it, like the ACK below.
            if (!port_.write(QByteArray(1, static_cast<char>(kEot))) ||
                !port_.drain(limits_.drainMs))
                return fail();
            wrote(1);
            log_.append(SentEotLine());
            const WaitResult late = port_.waitForBytes(1, limits_.afterEotMs);
            if (late == WaitResult::Failed) return fail();
            if (late == WaitResult::Ready) {
                const QByteArray after = port_.read(0);
                got(after);
                log_.append(QStringLiteral("RD: ") + BytesToHexSpaced(after.left(2)));
                if (after.size() < 2) return fail();
            }
            prompter_.warning(text::kWarningTitle, text::kTimeout);
            // The caller's closing CR LF ends the open "RD: " line.
            return {-2, {}};
        }
    }
    const QByteArray header = port_.read(kHeaderSize);
    got(header);
    linkPhase = false;
    if (header.size() != kHeaderSize) return fail();
    const int need =
        ((static_cast<std::uint8_t>(header[2]) << 8) | static_cast<std::uint8_t>(header[3])) + 2;

    if (port_.waitForBytes(need, limits_.remainderMs) != WaitResult::Ready) {
        log_.append(QStringLiteral("RD: ") + BytesToHexSpaced(header));
        return fail();
    }
    const QByteArray remainder = port_.read(0);
    got(remainder);
    log_.append(FormatReceivedReply(header, remainder));
    if (remainder.size() < need) return fail();
    if (record) record->replyMs = sinceSent();

    // A reply damaged on the line must not reach the user as card data: check the BCC over
    // the header, TEXT and ETX. Bytes after the frame are logged above but not handed over.
    const QByteArray frameRest = remainder.left(need);
    if (ComputeBcc(header + frameRest) != static_cast<std::uint8_t>(frameRest[need - 1]))
        return fail();

    // The exchange is over only when the ACK has left: the next exchange starts by clearing
    // the output, and a reader that misses the ACK counts the reply as not taken.
    if (!port_.write(QByteArray(1, static_cast<char>(kAck))) || !port_.drain(limits_.drainMs))
        return fail();
    wrote(1);
    log_.append(SentAckLine());
    if (need > kReplyCapacity) return fail();
    return {0, Reply(frameRest)};
}

}  // namespace qrd
