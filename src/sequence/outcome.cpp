/*
 * Turns the exchange trace into the frames a press caused, and puts frames and boxes into the form
 * a sequence file uses. FramesSince picks the records, Expecting makes exact patterns of what was
 * seen, Matches holds a file's expectation against it, and Describe prints an expectation as a
 * line. Bytes go through BytesAsText both when a pattern is made and when it is compared, so the
 * two sides agree.
 */
#include "outcome.h"

#include <algorithm>

#include "exchangetrace.h"
#include "frame.h"

namespace qrd::seq {

namespace {

FrameVerdict FromTrace(TraceVerdict verdict) {
    switch (verdict) {
        case TraceVerdict::Positive:
            return FrameVerdict::Positive;
        case TraceVerdict::Negative:
            return FrameVerdict::Negative;
        case TraceVerdict::OtherReply:
            return FrameVerdict::Other;
        case TraceVerdict::DataError:
            return FrameVerdict::DataError;
        case TraceVerdict::CommunicationError:
            return FrameVerdict::CommError;
        case TraceVerdict::Timeout:
            return FrameVerdict::Timeout;
        case TraceVerdict::LogFailed:
            return FrameVerdict::LogFailed;
    }
    // Reached only by a value outside the enumeration; the switch has no default, so a compiler
    // can warn when a new verdict is left out.
    return FrameVerdict::CommError;
}

}  // namespace

std::vector<FrameSeen> FramesSince(const ExchangeTrace& trace, std::uint64_t from,
                                   const std::vector<SeqRange>& skip) {
    std::vector<FrameSeen> frames;
    // A `from` below the trace's first number is raised to it: from 5 with a trace holding [8, 10)
    // looks at 8 and 9.
    for (std::uint64_t seq = std::max(from, trace.firstSeq()); seq < trace.endSeq(); ++seq) {
        const bool skipped = std::any_of(skip.begin(), skip.end(), [seq](const SeqRange& range) {
            return seq >= range.first && seq < range.end;
        });
        if (skipped) continue;
        const std::optional<TraceRecord> record = trace.bySeq(seq);
        if (!record || record->source != TraceSource::Command) continue;
        // STX, ADDR, LEN (two bytes), TEXT, ETX, BCC.
        const QByteArray& frame = record->frame;
        // A frame too short for header, ETX and BCC gives an empty text but still counts; one of
        // kHeaderSize + 5 bytes gives 3.
        const QByteArray text = frame.size() >= kHeaderSize + 2
                                    ? frame.mid(kHeaderSize, frame.size() - kHeaderSize - 2)
                                    : QByteArray();
        frames.push_back(
            {text, FromTrace(record->verdict),
             QByteArray(reinterpret_cast<const char*>(record->code.data()), record->codeLength)});
    }
    return frames;
}

BoxExpectation Expecting(const Box& box) {
    return {box.icon, Pattern::literal(box.title), Pattern::literal(box.text)};
}

FrameExpectation Expecting(const FrameSeen& frame) {
    FrameExpectation expected{Pattern::literal(BytesAsText(frame.text)), frame.verdict, {}};
    // Without a code the pattern stays unset, and Matches then compares text and verdict only.
    if (!frame.code.isEmpty()) expected.code = Pattern::literal(BytesAsText(frame.code));
    return expected;
}

bool Matches(const BoxExpectation& expected, const Box& box) {
    return expected.icon == box.icon && expected.title.matches(box.title) &&
           expected.text.matches(box.text);
}

bool Matches(const FrameExpectation& expected, const FrameSeen& frame) {
    if (!expected.text.matches(BytesAsText(frame.text)) || expected.verdict != frame.verdict)
        return false;
    return !expected.code || expected.code->matches(BytesAsText(frame.code));
}

QString Describe(const BoxExpectation& box) {
    return QStringLiteral("box %1 %2 %3")
        .arg(IconName(box.icon), PrintPattern(box.title, false), PrintPattern(box.text, false));
}

QString Describe(const FrameExpectation& frame) {
    QString line = QStringLiteral("frame %1 %2")
                       .arg(PrintPattern(frame.text, true), VerdictName(frame.verdict));
    if (frame.code) line += u' ' + PrintPattern(*frame.code, true);
    return line;
}

}  // namespace qrd::seq
