// Whatever a reader or a broken cable sends, the exchange ends within its limits, reports
// exactly one failure or hands over one well-checked frame, and never reads out of bounds
// (the sanitizer build runs this too).
#include <gtest/gtest.h>

#include <random>

#include "bytes.h"
#include "commlog.h"
#include "fakeport.h"
#include "frame.h"
#include "readerlink.h"
#include "recordingprompter.h"

using namespace qrd;
using namespace qrd::test;

namespace {

QByteArray RandomBytes(std::mt19937& rng, int n) {
    std::uniform_int_distribution<int> byte(0, 255);
    QByteArray out;
    for (int i = 0; i < n; ++i) out.append(static_cast<char>(byte(rng)));
    return out;
}

// One reader's answer, built from pieces that are each sometimes right and sometimes not.
void Script(std::mt19937& rng, FakePort& port) {
    auto chance = [&](int percent) {
        return std::uniform_int_distribution<int>(0, 99)(rng) < percent;
    };
    auto when = [&](int maxMs) { return std::uniform_int_distribution<int>(0, maxMs)(rng); };
    std::int64_t t = 0;
    if (chance(80))
        port.arrive(t = when(3500), QByteArray(1, chance(85) ? char(kAck) : char(kNak)));
    if (chance(85)) {
        const int length = chance(90) ? std::uniform_int_distribution<int>(0, 40)(rng)
                                      : std::uniform_int_distribution<int>(0, 1100)(rng);
        QByteArray reply = ReplyFrame(RandomBytes(rng, length));
        if (chance(10)) reply[reply.size() - 1] = char(reply.back() ^ 0x5A);
        if (chance(10))
            reply.truncate(std::uniform_int_distribution<int>(0, int(reply.size()))(rng));
        if (chance(10)) reply = RandomBytes(rng, std::uniform_int_distribution<int>(0, 60)(rng));
        if (chance(10)) reply += RandomBytes(rng, std::uniform_int_distribution<int>(1, 30)(rng));
        // Sometimes in pieces, as a slow line delivers it.
        while (!reply.isEmpty()) {
            const int piece = chance(50)
                                  ? int(reply.size())
                                  : std::uniform_int_distribution<int>(1, int(reply.size()))(rng);
            port.arrive(t += when(chance(90) ? 50 : 7000), reply.left(piece));
            reply.remove(0, piece);
        }
    }
    if (chance(15)) {
        const QByteArray late = RandomBytes(rng, std::uniform_int_distribution<int>(1, 3)(rng));
        port.onWrite = [&port, late](const QByteArray& w) {
            if (w == QByteArray(1, char(kEot))) port.arrive(100, late);
        };
    }
    if (chance(5)) port.hangUp(when(16000));
}

// The bytes of the last "RD: " entry before the closing "SD: 06": header and remainder.
QByteArray LoggedReply(const QString& log) {
    const qsizetype end = log.lastIndexOf(QStringLiteral("SD: 06"));
    const qsizetype start = log.lastIndexOf(QStringLiteral("RD: "), end);
    QString hex = log.mid(start + 4, end - start - 4);
    hex.remove(QLatin1Char(' ')).remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
    return QByteArray::fromHex(hex.toLatin1());
}

}  // namespace

TEST(LinkRobustness, AnyAnswerEndsInTimeWithOneVerdict) {
    const QByteArray frame = Hex("F2000003433130 03B0");
    int succeeded = 0, failed = 0, timedOut = 0;
    for (unsigned seed = 1; seed <= 3000; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        ManualClock clock;
        FakePort port(clock);
        StringCommLog log;
        RecordingPrompter prompter;
        ReaderLink link(port, clock, log, prompter);
        link.setPortOpen(true);
        Script(rng, port);

        const ExchangeResult r = link.exchange(frame);

        ASSERT_LE(clock.nowMs(), 3000 + 6000 + 6000);
        ASSERT_TRUE(log.text().startsWith("SD: F2 00 00 03 43 31 30 03 B0 \r\n"));
        switch (r.result) {
            case 0: {
                ++succeeded;
                ASSERT_GT(r.reply.count(), 0);
                ASSERT_LE(r.reply.count(), kReplyCapacity);
                EXPECT_TRUE(prompter.prompts.empty());
                ASSERT_TRUE(log.text().endsWith("SD: 06\r\n"));
                EXPECT_EQ(port.writes.back(), QByteArray(1, char(kAck)));
                // What was handed over is the frame the log shows, and its check byte holds.
                const QByteArray received = LoggedReply(log.text());
                ASSERT_GE(received.size(), 4 + r.reply.count());
                const int len = (std::uint8_t(received[2]) << 8) | std::uint8_t(received[3]);
                EXPECT_EQ(r.reply.count(), len + 2);
                EXPECT_EQ(received.mid(4, r.reply.count()), r.reply.bytes());
                EXPECT_EQ(ComputeBcc(received.left(4 + r.reply.count())),
                          r.reply.at(r.reply.count() - 1));
                break;
            }
            case -1:
                ++failed;
                EXPECT_EQ(r.reply.count(), 0);
                EXPECT_EQ(prompter.prompts.size(), 1u);
                EXPECT_TRUE(log.text().endsWith("\r\n"));
                break;
            case -2:
                ++timedOut;
                EXPECT_EQ(r.reply.count(), 0);
                EXPECT_EQ(prompter.prompts.size(), 1u);
                EXPECT_LE(clock.nowMs(), 3000 + 6000 + 3000);
                break;
            default:
                FAIL() << "result " << r.result;
        }
    }
    // The scripts reach every outcome, so each branch above was checked.
    EXPECT_GT(succeeded, 100);
    EXPECT_GT(failed, 100);
    EXPECT_GT(timedOut, 100);
}
