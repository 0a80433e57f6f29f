/*
 * Runs the host's side of a reader exchange against a scripted port and a manual clock, so waits
 * of several seconds are checked to the millisecond without real time passing. A test schedules
 * the reader's bytes first, or installs a write handler that answers the host, and then calls the
 * exchange. The result code, the reply, the log text, the prompts and the port's writes are
 * compared afterwards. Further tests run exchanges back to back to see that the closing byte
 * leaves the port, and check how the log formatters break long frames into lines.
 */
#include <gtest/gtest.h>
#include "bytes.h"

#include "autotestexchange.h"
#include "autotestlog.h"

#include "commlog.h"
#include "fakeport.h"
#include "frame.h"
#include "linktexts.h"
#include "logformat.h"
#include "readerlink.h"
#include "recordingprompter.h"

using namespace qrd;
using namespace qrd::test;

namespace {

// With LEN 6 this gives a 12-byte frame: four header bytes, the six characters, 03 and the check
// byte.
const QByteArray kMoveReplyText = "P29000";
const QString kSent = "SD: F2 00 00 03 43 32 39 03 BA \r\n";

// Holds one link wired to fakes. The link starts with its port flag set, because an exchange with
// the flag clear sends nothing.
class LinkTest : public ::testing::Test {
  protected:
    LinkTest() : port(clock), link(port, clock, log, prompter) { link.setPortOpen(true); }

    // The text C29 in a frame with LEN 3. The last byte is the XOR of those before it:
    // F2^00^00^03^43^32^39^03 = BA.
    ExchangeResult Exchange() { return link.exchange(Hex("F2000003433239 03BA")); }
    // Host writes after the frame itself.
    QList<QByteArray> Answers() const {
        QList<QByteArray> rest(port.writes.begin(), port.writes.end());
        if (!rest.isEmpty()) rest.removeFirst();
        return rest;
    }

    // Members are built in the order declared here, whatever the initialiser list says. The port
    // needs the clock, and the link needs all four others, so the link stays last; it is then also
    // destroyed first.
    ManualClock clock;
    FakePort port;
    StringCommLog log;
    RecordingPrompter prompter;
    ReaderLink link;
};

}  // namespace

TEST_F(LinkTest, ASuccessfulExchangeHandsOverTheReplyAndLogsEveryByte) {
    port.arrive(5, QByteArray(1, char(kAck)));
    port.arrive(40, ReplyFrame(kMoveReplyText));

    const ExchangeResult r = Exchange();

    EXPECT_EQ(r.result, 0);
    ASSERT_TRUE(r.succeeded());
    // The four header bytes are stripped, while 03 and the check byte stay: LEN 6 + 2 = 8 bytes.
    EXPECT_EQ(r.reply.bytes(), Hex("503239303030039C"));
    EXPECT_TRUE(prompter.prompts.empty());
    EXPECT_EQ(log.text(), kSent +
                              "RD: 06\r\n"
                              "RD: F2 00 00 06 50 32 39 30 30 30 03 9C \r\n"
                              "SD: 06\r\n");
    ASSERT_EQ(port.writes.size(), 2u);
    EXPECT_EQ(port.writes[0], Hex("F2000003433239 03BA"));
    EXPECT_EQ(port.writes[1], Hex("06"));
}

TEST_F(LinkTest, AClosedPortIsReportedAndNothingIsSent) {
    link.setPortOpen(false);
    const ExchangeResult r = Exchange();
    // The code is 0 here as after a success, so a caller must ask succeeded() to tell the two
    // apart.
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.reply.count(), 0);
    EXPECT_FALSE(r.succeeded());
    EXPECT_TRUE(port.writes.empty());
    EXPECT_TRUE(log.text().isEmpty());
    ASSERT_EQ(prompter.prompts.size(), 1u);
    EXPECT_EQ(prompter.prompts[0].text, "请先设置串口");
    EXPECT_EQ(prompter.prompts[0].title, "警告");
    EXPECT_EQ(prompter.prompts[0].icon, PromptIcon::Warning);
}

namespace {

enum class Message { None, Communication, Data, Timeout };

// One scripted reader and what the exchange must make of it. The script runs before the exchange
// starts, so a reaction to a host byte has to go through onWrite.
struct OutcomeCase {
    const char* name;
    std::function<void(FakePort&)> script;
    int result;
    Message message;
    // A null string skips the comparison, which spares the cases with very long replies from
    // spelling out their log.
    QString logAfterFrame;  // the log after the "SD: " line of the frame
    bool hostAcks;          // whether the host sent its ACK
    int replyCount;
};

QString MessageText(Message m) {
    switch (m) {
        case Message::Communication:
            return text::kCommunicationError;
        case Message::Data:
            return text::kDataError;
        case Message::Timeout:
            return text::kTimeout;
        case Message::None:
            break;
    }
    return {};
}

const QByteArray kAckByte(1, char(kAck));

}  // namespace

TEST_F(LinkTest, EachOutcomeGivesItsResultMessageAndLog) {
    const QByteArray reply = ReplyFrame(kMoveReplyText);
    QByteArray badBcc = reply;
    // Flipping the lowest bit turns the check byte 9C into 9D and leaves the rest of the frame
    // valid.
    badBcc[badBcc.size() - 1] = char(badBcc.back() ^ 0x01);
    // 6 + 1018 = 1024 characters, and 03 and the check byte make 1026, one more than the longest
    // reply handed over.
    const QByteArray longText = QByteArray("P29000") + QByteArray(1018, 'D');  // LEN 1024
    // 6 + 1017 + 2 = 1025, the longest reply that still succeeds.
    const QByteArray fullText = QByteArray("P29000") + QByteArray(1017, 'D');  // LEN 1023

    const OutcomeCase cases[] = {
        {"NAK instead of ACK", [](FakePort& p) { p.arrive(5, Hex("15")); }, -1,
         Message::Communication, "RD: 15\r\n\r\n", false, 0},
        {"reply without ACK", [&](FakePort& p) { p.arrive(5, reply); }, -1, Message::Communication,
         "RD: F2\r\n\r\n", false, 0},
        {"no answer at all", [](FakePort&) {}, -2, Message::Timeout, "SD: 04\r\n", false, 0},
        {"one byte after EOT",
         [&](FakePort& p) {
             p.onWrite = [&p](const QByteArray& w) {
                 // Sent only in answer to the host's EOT, so this byte cannot be taken for an ACK
                 // or a header.
                 if (w == Hex("04")) p.arrive(100, Hex("07"));
             };
         },
         -1, Message::Communication, "SD: 04\r\nRD: 07 \r\n", false, 0},
        {"two bytes after EOT",
         [&](FakePort& p) {
             p.onWrite = [&p](const QByteArray& w) {
                 // Three bytes are offered but the expected log ends after 07 08, with no line
                 // break. The outcome is also a timeout, where a single byte counts as a
                 // communication error.
                 if (w == Hex("04")) p.arrive(100, Hex("070809"));
             };
         },
         -2, Message::Timeout, "SD: 04\r\nRD: 07 08 ", false, 0},
        {"late ACK misaligns the header",
         [&](FakePort& p) {
             // Past the 3 s ACK wait, so this byte is read as the start of the header. The four
             // header bytes become 06 F2 00 00 and the real length byte 06 falls outside them.
             p.arrive(3500, kAckByte);
             p.arrive(3510, reply);
         },
         -1, Message::Data, "RD: 06 F2 00 00 06 50 32 39 30 30 30 03 9C \r\n\r\n", false, 0},
        {"header without the rest",
         [&](FakePort& p) {
             p.arrive(5, kAckByte);
             // The header plus two of the eight bytes that should follow. The expected log shows
             // the header alone, so the partial remainder leaves no trace there.
             p.arrive(10, reply.left(6));
         },
         -1, Message::Data, "RD: 06\r\nRD: F2 00 00 06 \r\n", false, 0},
        {"wrong check byte",
         [&](FakePort& p) {
             p.arrive(5, kAckByte);
             p.arrive(10, badBcc);
         },
         -1, Message::Data, "RD: 06\r\nRD: F2 00 00 06 50 32 39 30 30 30 03 9D \r\n\r\n", false, 0},
        {"extra bytes after the frame",
         [&](FakePort& p) {
             p.arrive(5, kAckByte);
             // The surplus AA BB appears in the log but not in the reply, which keeps its 8 bytes.
             p.arrive(10, reply + Hex("AABB"));
         },
         0, Message::None, "RD: 06\r\nRD: F2 00 00 06 50 32 39 30 30 30 03 9C AA BB \r\nSD: 06\r\n",
         true, 8},
        {"reply of 1026 bytes",
         [&](FakePort& p) {
             p.arrive(5, kAckByte);
             // The frame itself is valid, so the host still sends its ACK although the result is
             // -1 and no reply is handed over.
             p.arrive(10, ReplyFrame(longText));
         },
         -1,
         Message::Data,
         {},
         true,
         0},
        {"reply of exactly 1025 bytes",
         [&](FakePort& p) {
             p.arrive(5, kAckByte);
             p.arrive(10, ReplyFrame(fullText));
         },
         0,
         Message::None,
         {},
         true,
         1025},
        {"line drops while waiting for ACK", [](FakePort& p) { p.hangUp(50); }, -1,
         Message::Communication, "\r\n", false, 0},
        {"line drops while waiting for the rest",
         [&](FakePort& p) {
             p.arrive(5, kAckByte);
             // The header and one byte more, then the line goes. The verdict is the same data
             // error as for a remainder that never comes.
             p.arrive(10, reply.left(5));
             p.hangUp(50);
         },
         -1, Message::Data, "RD: 06\r\nRD: F2 00 00 06 \r\n", false, 0},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own clock, port, log and prompter, so bytes still scheduled or
        // prompts recorded by one case cannot reach the next.
        ManualClock caseClock;
        FakePort casePort(caseClock);
        StringCommLog caseLog;
        RecordingPrompter casePrompter;
        ReaderLink caseLink(casePort, caseClock, caseLog, casePrompter);
        caseLink.setPortOpen(true);
        c.script(casePort);

        const ExchangeResult r = caseLink.exchange(Hex("F2000003433239 03BA"));

        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.reply.count(), c.replyCount);
        if (c.message == Message::None) {
            EXPECT_TRUE(casePrompter.prompts.empty());
        } else {
            ASSERT_EQ(casePrompter.prompts.size(), 1u);
            EXPECT_EQ(casePrompter.prompts[0].text, MessageText(c.message));
            EXPECT_EQ(casePrompter.prompts[0].title, "警告");
            EXPECT_EQ(casePrompter.prompts[0].icon, PromptIcon::Warning);
        }
        ASSERT_TRUE(caseLog.text().startsWith(kSent));
        // isNull rather than isEmpty: only a case that gave no log at all is skipped.
        if (!c.logAfterFrame.isNull()) {
            EXPECT_EQ(caseLog.text().mid(kSent.size()), c.logAfterFrame);
        }
        // The frame ends in BA and EOT is 04, so a final 06 in the written bytes can only be the
        // host's ACK.
        EXPECT_EQ(casePort.written().endsWith(kAckByte), c.hostAcks);
    }
}

TEST_F(LinkTest, TheWaitsLastThreeSixAndThreeSeconds) {
    // Stays -1 if EOT is never written, which then fails the check below.
    std::int64_t eotAt = -1;
    port.onWrite = [&](const QByteArray& w) {
        if (w == Hex("04")) eotAt = clock.nowMs();
    };
    const ExchangeResult r = Exchange();
    EXPECT_EQ(r.result, -2);
    // 3 s for the ACK and 6 s for a header pass before the host gives up and sends EOT at 9000 ms.
    // The last 3 s wait for a reaction to it.
    EXPECT_EQ(eotAt, 3000 + 6000);
    EXPECT_EQ(clock.nowMs(), 3000 + 6000 + 3000);
}

TEST_F(LinkTest, AnAckJustInsideThreeSecondsIsTheAck) {
    // One millisecond before the wait ends. The reply at 8900 is then 5901 ms after the ACK.
    port.arrive(2999, kAckByte);
    port.arrive(8900, ReplyFrame(kMoveReplyText));  // inside the 6 s header wait
    const ExchangeResult r = Exchange();
    EXPECT_TRUE(r.succeeded());
}

TEST_F(LinkTest, TheRemainderMayTakeSixSecondsAfterTheHeader) {
    const QByteArray reply = ReplyFrame(kMoveReplyText);
    port.arrive(5, kAckByte);
    port.arrive(10, reply.left(4));
    // The other eight bytes come 5990 ms after the header, 10 ms inside the limit.
    port.arrive(10 + 5990, reply.mid(4));
    EXPECT_TRUE(Exchange().succeeded());
}

TEST_F(LinkTest, StrayBytesFromAnEarlierExchangeAreDiscarded) {
    // Already waiting when the exchange starts. Without the clearing before the send, the first 06
    // would pass for the ACK and 06 F2 would begin the header.
    port.arrive(0, Hex("0606F2"));
    port.onWrite = [this](const QByteArray& w) {
        // Answers the frame only. The host's own one-byte ACK must not set off a second reply.
        if (w.size() > 1) {
            port.arrive(5, kAckByte);
            port.arrive(10, ReplyFrame(kMoveReplyText));
        }
    };
    EXPECT_TRUE(Exchange().succeeded());
}

TEST_F(LinkTest, AFailedPortIsADataErrorBeforeAnythingIsLogged) {
    port.setOpen(false);  // the flag says open, the line does not
    const ExchangeResult r = Exchange();
    EXPECT_EQ(r.result, -1);
    ASSERT_EQ(prompter.prompts.size(), 1u);
    EXPECT_EQ(prompter.prompts[0].text, text::kDataError);
    // There is no "SD: " line, because the frame never went out. A port that fails gives -1,
    // whereas a cleared flag gives 0.
    EXPECT_EQ(log.text(), "\r\n");
}

namespace {

// How an exchange ends, each with the byte it leaves for the reader.
class NoLines final : public AutotestLineSink {
  public:
    // Reports no failure and drops the line, so the step under test is never stopped by its log.
    std::optional<LogFailure> appendLine(const QString&) override { return std::nullopt; }
};

struct EndingCase {
    const char* name;
    std::function<void(FakePort&)> answer;  // installed before each exchange
    // The exchange (the link's unless given); returns the link's result code.
    std::function<int(FakePort&, ReaderLink&)> exchange;
    int result;
    QByteArray lastByte;  // the host's last byte of the exchange
};

// Makes the port answer every frame written to it with an ACK and the given reply. The handler
// outlives this call, so it keeps its own copy of the reply, but it refers to the port, which must
// still exist when it runs.
void AnswerWithReply(FakePort& p, const QByteArray& reply) {
    p.onWrite = [&p, reply](const QByteArray& w) {
        // The host's ACK and EOT are single bytes and get no answer.
        if (w.size() < 4) return;
        p.arrive(1, kAckByte);
        p.arrive(5, reply);
    };
}

}  // namespace

// At 9600 baud a byte takes a millisecond to leave; an exchange that returns sooner leaves its
// ACK or EOT to be dropped by the next exchange's clearing.
TEST_F(LinkTest, BackToBackExchangesLetEveryAckAndEotLeaveThePort) {
    const QByteArray reply = ReplyFrame(kMoveReplyText);
    // Runs the step on the port directly, without the link, and turns its verdict into the link's
    // codes so that one table serves both.
    const auto continuousTestStep = [](FakePort& p, ReaderLink&) {
        NoLines lines;
        const StepOutcome o = ExchangeStep(p, Hex("F2000003433239 03BA"), lines);
        return o.verdict == StepVerdict::Positive ? 0 : -1;
    };
    const EndingCase cases[] = {
        {"a reply", [&](FakePort& p) { AnswerWithReply(p, reply); }, nullptr, 0, Hex("06")},
        {"a reply with bytes after it", [&](FakePort& p) { AnswerWithReply(p, reply + Hex("55")); },
         nullptr, 0, Hex("06")},
        {"a reply too long to hand over",
         [&](FakePort& p) {
             AnswerWithReply(p, ReplyFrame(QByteArray("P29000") + QByteArray(1018, 'D')));
         },
         nullptr, -1, Hex("06")},
        {"no reply", [](FakePort& p) { p.onWrite = nullptr; }, nullptr, -2, Hex("04")},
        {"a step of the continuous test", [&](FakePort& p) { AnswerWithReply(p, reply); },
         continuousTestStep, 0, Hex("06")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock caseClock;
        FakePort casePort(caseClock);
        // Output now stays in the port for a millisecond, so an exchange that returned without
        // waiting would leave its last byte unsent.
        casePort.outputDelayMs = 1;
        StringCommLog caseLog;
        RecordingPrompter casePrompter;
        ReaderLink caseLink(casePort, caseClock, caseLog, casePrompter);
        caseLink.setPortOpen(true);

        // One exchange is not enough: a byte left behind would be dropped by the clearing of the
        // one after it.
        for (int i = 0; i < 3; ++i) {
            c.answer(casePort);
            const int result = c.exchange ? c.exchange(casePort, caseLink)
                                          : caseLink.exchange(Hex("F2000003433239 03BA")).result;
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(casePort.writes.back(), c.lastByte);
            EXPECT_EQ(casePort.unsentOutput(), QByteArray()) << "exchange " << i;
        }
        // Covers all three exchanges, where the check in the loop looks only at the moment each
        // one returns.
        EXPECT_EQ(casePort.discardedOutput, QByteArray());
    }
}

TEST_F(LinkTest, AnAckThatCannotLeaveThePortFailsTheExchange) {
    AnswerWithReply(port, ReplyFrame(kMoveReplyText));
    // One millisecond longer than the link waits for its output to leave. The reply is complete
    // and valid, yet the exchange must end as a data error.
    port.outputDelayMs = link.limits().drainMs + 1;
    const ExchangeResult r = Exchange();
    EXPECT_EQ(r.result, -1);
    EXPECT_FALSE(r.succeeded());
    ASSERT_EQ(prompter.prompts.size(), 1u);
    EXPECT_EQ(prompter.prompts[0].text, text::kDataError);
}

// With 50 bytes the lines hold 24, 25 and 1. Continuation lines are indented by seven spaces.
TEST(LogFormat, FramesBreakAfter24ThenEvery25Bytes) {
    struct Case {
        int bytes;
        QList<int> lines;  // bytes per line
        bool breakAtEnd;
    } cases[] = {{9, {9}, false},      {23, {23}, false},    {24, {24}, true},
                 {25, {24, 1}, false}, {49, {24, 25}, true}, {50, {24, 25, 1}, false},
                 {43, {24, 19}, false}};
    for (const auto& c : cases) {
        const QString text = FormatSentFrame(QByteArray(c.bytes, '\x11'));
        QString expected = "SD: ";
        for (int i = 0; i < c.lines.size(); ++i) {
            if (i > 0) expected += "\r\n       ";
            expected += QString("11 ").repeated(c.lines[i]);
        }
        // A line that is exactly full, as with 24 or 49 bytes, is broken at once, so an indented
        // line without bytes comes before the final line end.
        if (c.breakAtEnd) expected += "\r\n       ";
        expected += "\r\n";
        EXPECT_EQ(text, expected) << c.bytes;
    }
}

// The first line holds the 4 header bytes and 22 more. Unlike in sent frames, a break comes only
// when another byte follows, so 22 and 47 end without an empty line.
TEST(LogFormat, RepliesCarry26BytesOnTheFirstLineAnd25Later) {
    struct Case {
        int remainder;
        QList<int> lines;  // remainder bytes per line
    } cases[] = {{8, {8}}, {22, {22}}, {23, {22, 1}}, {47, {22, 25}}, {48, {22, 25, 1}}};
    for (const auto& c : cases) {
        // The header's length bytes are zero throughout, so the layout must follow the size of the
        // remainder passed in.
        const QString text = FormatReceivedReply(Hex("F2000000"), QByteArray(c.remainder, '\x22'));
        QString expected = "RD: F2 00 00 00 ";
        for (int i = 0; i < c.lines.size(); ++i) {
            if (i > 0) expected += "\r\n       ";
            expected += QString("22 ").repeated(c.lines[i]);
        }
        expected += "\r\n";
        EXPECT_EQ(text, expected) << c.remainder;
    }
}
