/*
 * Runs ExchangeStep against a scripted port, a manual clock and a log in memory, so that limits of
 * several seconds are checked to the millisecond. A step sends a frame, waits for the reader's
 * ACK, reads a four-byte header and then the remainder, acknowledges the reply and judges it,
 * logging as it goes. One table plays the ways this can end; further tests make the log refuse a
 * line and check how long frames are broken into log lines.
 */
#include <gtest/gtest.h>

#include <QStringList>
#include <functional>

#include "autotestexchange.h"
#include "bytes.h"
#include "fakeport.h"

using namespace qrd;
using namespace qrd::test;

namespace {

// The autotest log in memory; it can be told to refuse a line.
class MemoryLines final : public AutotestLineSink {
  public:
    // Counts the lines stored so far, so with refuseFrom at 2 the first two are taken and the
    // third fails. A refused line is not stored, so later ones are refused as well. The default of
    // -1 refuses nothing.
    std::optional<LogFailure> appendLine(const QString& line) override {
        if (refuseFrom >= 0 && lines.size() >= refuseFrom)
            return LogFailure{QStringLiteral("/x/log.txt"), QStringLiteral("Disk full")};
        lines << line;
        return std::nullopt;
    }
    QStringList lines;
    qsizetype refuseFrom = -1;
};

// Initialise, capture into the bin: 'C' '0' '1' at address 0.
const QByteArray kInitFrame = Hex("F2 00 00 03 43 30 31 03 B0");
// A blank follows each byte, the last included. B0 is the XOR of the eight bytes before it, and
// the 03 after F2 00 00 counts the text bytes 43 30 31.
const QString kSentLine = "SD: F2 00 00 03 43 30 31 03 B0 ";
const QString kAckLine = "RD: 06 ";
// Unlike the other lines, this one has its own line end in place of the trailing blank.
const QString kHostAckLine = "SD: 06\r\n";
const QByteArray kAckByte = Hex("06");

struct StepCase {
    const char* name;
    std::function<void(FakePort&)> script;
    StepVerdict verdict;
    QStringList lines;
    // Whether 06 is written after the frame; if not, nothing may be.
    bool hostAcked;
    std::int64_t endsAtMs;  // when the step gives up or finishes
};

}  // namespace

TEST(AutotestExchange, EachAnswerGivesItsVerdictLogLinesAndTiming) {
    const QByteArray positive = ReplyFrame("P01000");
    const QString positiveLine = "RD: F2 00 00 06 50 30 31 30 30 30 03 96 ";
    const QByteArray negative = ReplyFrame("N0110");
    QByteArray badCheck = positive;
    // Flips one bit of the check byte: 96 becomes D6, as the expected log line of that case shows.
    badCheck[badCheck.size() - 1] = char(badCheck.back() ^ 0x40);

    const StepCase cases[] = {
        {"positive reply",
         [&](FakePort& p) {
             p.arrive(5, kAckByte);
             p.arrive(40, positive);
         },
         StepVerdict::Positive,
         {kSentLine, kAckLine, positiveLine, kHostAckLine},
         true,
         40},
        {"negative reply",
         [&](FakePort& p) {
             p.arrive(5, kAckByte);
             p.arrive(40, negative);
         },
         StepVerdict::Negative,
         {kSentLine, kAckLine, "RD: F2 00 00 05 4E 30 31 31 30 03 BA ", kHostAckLine},
         true,
         40},
        {"reply neither P nor N",
         [&](FakePort& p) {
             // The verdict depends on the first text byte, but the exchange itself is complete, so
             // the reply is logged and acknowledged like a positive one.
             p.arrive(5, kAckByte);
             p.arrive(40, ReplyFrame("X01000"));
         },
         StepVerdict::Unrecognised,
         {kSentLine, kAckLine, "RD: F2 00 00 06 58 30 31 30 30 30 03 9E ", kHostAckLine},
         true,
         40},
        {"reader silent: only the frame is logged, error after 3 s",
         [](FakePort&) {},
         StepVerdict::CommunicationError,
         {kSentLine},
         false,
         3000},
        {"ACK after 3 s",
         [&](FakePort& p) { p.arrive(3001, kAckByte + positive); },
         StepVerdict::CommunicationError,
         {kSentLine},
         false,
         3000},
        {"NAK instead of ACK",
         [](FakePort& p) { p.arrive(5, Hex("15")); },
         StepVerdict::CommunicationError,
         {kSentLine, "RD: 15 "},
         false,
         5},
        {"reply without ACK",
         [&](FakePort& p) { p.arrive(5, positive); },
         StepVerdict::CommunicationError,
         {kSentLine, "RD: F2 "},
         false,
         5},
        {"header within 8 s, longer than the link waits",
         [&](FakePort& p) {
             // Each wait counts from the arrival before it: an ACK at 2999 and a header 7999
             // later, at 10998, are both 1 ms inside their limits of 3 s and 8 s.
             p.arrive(2999, kAckByte);
             p.arrive(2999 + 7999, positive);
         },
         StepVerdict::Positive,
         {kSentLine, kAckLine, positiveLine, kHostAckLine},
         true,
         2999 + 7999},
        {"header after 8 s",
         [&](FakePort& p) {
             p.arrive(1, kAckByte);
             p.arrive(1 + 8001, positive);
         },
         StepVerdict::CommunicationError,
         {kSentLine, kAckLine},
         false,
         1 + 8000},
        {"remainder after 3 s",
         [&](FakePort& p) {
             p.arrive(1, kAckByte);
             // The first four bytes are the header. It starts a fresh 3 s wait for the rest, which
             // ends at 3010, 1 ms before the rest arrives; the header alone is not logged.
             p.arrive(10, positive.left(4));
             p.arrive(10 + 3001, positive.mid(4));
         },
         StepVerdict::CommunicationError,
         {kSentLine, kAckLine},
         false,
         10 + 3000},
        {"remainder short of LEN + 2",
         [&](FakePort& p) {
             p.arrive(1, kAckByte);
             // LEN is 6, so 8 bytes must follow the header but 7 do. The step waits out the limit
             // and neither logs nor acknowledges the part it got.
             p.arrive(10, positive.chopped(1));
         },
         StepVerdict::CommunicationError,
         {kSentLine, kAckLine},
         false,
         10 + 3000},
        {"wrong check byte: logged and acknowledged, then refused",
         [&](FakePort& p) {
             p.arrive(5, kAckByte);
             p.arrive(40, badCheck);
         },
         StepVerdict::CommunicationError,
         {kSentLine, kAckLine, "RD: F2 00 00 06 50 30 31 30 30 30 03 D6 ", kHostAckLine},
         true,
         40},
        {"line drops while waiting for the header",
         [&](FakePort& p) {
             p.arrive(5, kAckByte);
             // The hang-up ends the wait at once, at 100 and not at 8005.
             p.hangUp(100);
         },
         StepVerdict::CommunicationError,
         {kSentLine, kAckLine},
         false,
         100},
    };

    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        FakePort port(clock);
        MemoryLines log;
        // If kept, AA would be read where the ACK is expected.
        port.arrive(0, Hex("AA BB"));  // stale bytes from before: discarded
        c.script(port);

        const StepOutcome outcome = ExchangeStep(port, kInitFrame, log);

        EXPECT_EQ(outcome.verdict, c.verdict);
        EXPECT_EQ(log.lines, c.lines);
        EXPECT_FALSE(outcome.logFailure.has_value());
        ASSERT_FALSE(port.writes.empty());
        EXPECT_EQ(port.writes[0], kInitFrame);
        const std::vector<QByteArray> afterFrame(port.writes.begin() + 1, port.writes.end());
        EXPECT_EQ(afterFrame,
                  c.hostAcked ? std::vector<QByteArray>{kAckByte} : std::vector<QByteArray>{});
        // The time tells which limit ended the step, or that none was waited out.
        EXPECT_EQ(clock.nowMs(), c.endsAtMs);
    }
}

TEST(AutotestExchange, ACheckedReplyIsHandedOverWhateverItsFirstByte) {
    ManualClock clock;
    FakePort port(clock);
    MemoryLines log;
    port.arrive(5, kAckByte);
    port.arrive(40, ReplyFrame("N0110"));

    const StepOutcome outcome = ExchangeStep(port, kInitFrame, log);

    ASSERT_EQ(outcome.verdict, StepVerdict::Negative);
    EXPECT_EQ(outcome.reply.errorHigh(), '1');
    EXPECT_EQ(outcome.reply.errorLow(), '0');
}

TEST(AutotestExchange, ALineTheLogRefusesEndsTheStepAfterTheExchangeAndNamesTheFile) {
    // Refusing the frame's line, the ACK's line, the reply's line and the host ACK's in turn.
    const QByteArray reply = ReplyFrame("P01000");
    const QStringList allLines = {kSentLine, kAckLine,
                                  AutotestReplyLine(reply.left(4), reply.mid(4)), kHostAckLine};
    for (qsizetype refuseFrom : {0, 1, 2, 3}) {
        SCOPED_TRACE(refuseFrom);
        ManualClock clock;
        FakePort port(clock);
        MemoryLines log;
        log.refuseFrom = refuseFrom;
        port.arrive(5, kAckByte);
        port.arrive(40, reply);

        const StepOutcome outcome = ExchangeStep(port, kInitFrame, log);

        // The failed log outranks the reply, which is positive here.
        EXPECT_EQ(outcome.verdict, StepVerdict::LogFailed);
        ASSERT_TRUE(outcome.logFailure.has_value());
        EXPECT_EQ(outcome.logFailure->path, "/x/log.txt");
        EXPECT_EQ(outcome.logFailure->reason, "Disk full");
        // The reader is not left mid-exchange: its reply is read and acknowledged.
        EXPECT_EQ(port.writes, std::vector<QByteArray>({kInitFrame, kAckByte}));
        EXPECT_EQ(port.bytesAvailable(), 0);
        // Nothing is tried after the line refused.
        EXPECT_EQ(log.lines, allLines.mid(0, refuseFrom));
    }
}

TEST(AutotestLogLines, ANineByteFrameIsOneLine) {
    EXPECT_EQ(AutotestSentLine(kInitFrame), kSentLine);
}

TEST(AutotestLogLines, LongFramesAndRepliesBreakWithFourBlanks) {
    QByteArray frame26;
    // These bytes are no valid frame, but formatting does not need one; counting up shows where
    // the line breaks: after 18, the 25th byte.
    for (int i = 0; i < 26; ++i) frame26.append(char(i));
    EXPECT_EQ(AutotestSentLine(frame26),
              "SD: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 "
              "\r\n    19 ");

    // A 28-byte TEXT: 30 remainder bytes; the first line holds the header and 22 of them.
    const QByteArray reply = ReplyFrame(QByteArray("P10000") + "ABCDEFGHIJKLMNOPQRSTUV");
    // 4 header bytes, 28 (hex 1C) of text, the 03 and the check byte; the second line gets the 8
    // that do not fit.
    ASSERT_EQ(reply.size(), 34);
    EXPECT_EQ(AutotestReplyLine(reply.left(4), reply.mid(4)),
              "RD: F2 00 00 1C 50 31 30 30 30 30 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 "
              "\r\n    51 52 53 54 55 56 03 9B ");

    // The break after remainder byte 21 comes even when it is the last byte.
    const QByteArray reply22 = ReplyFrame(QByteArray("P10000") + "ABCDEFGHIJKLMN");
    // 4 + 20 + 2, so exactly 22 follow the header and nothing is left for the line the break
    // opens.
    ASSERT_EQ(reply22.size(), 26);
    EXPECT_TRUE(AutotestReplyLine(reply22.left(4), reply22.mid(4)).endsWith(" \r\n    "));
}

TEST(AutotestExchange, AReplyLongerThan25BytesIsLoggedOnTwoLines) {
    ManualClock clock;
    FakePort port(clock);
    MemoryLines log;
    port.arrive(5, kAckByte);
    port.arrive(40, ReplyFrame(QByteArray("P10000") + "ABCDEFGHIJKLMNOPQRSTUV"));

    EXPECT_EQ(ExchangeStep(port, kInitFrame, log).verdict, StepVerdict::Positive);
    // The broken reply is one entry with the line end inside it, so there are still four entries.
    EXPECT_EQ(log.lines,
              QStringList({kSentLine, kAckLine,
                           "RD: F2 00 00 1C 50 31 30 30 30 30 41 42 43 44 45 46 47 48 49 4A 4B 4C "
                           "4D 4E 4F 50 \r\n    51 52 53 54 55 56 03 9B ",
                           kHostAckLine}));
}
