/*
 * Checks the serial port and the reader link on a real device instead of a fake: normal exchanges,
 * a damaged reply, silence, a hang-up, and a peer that reads its line late. The fixture starts a
 * simulator and opens the port to it before a test body runs. The late-reader test builds its own
 * rig and compares the link's exchange with the continuous test's step, which works on the port
 * directly.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "autotestexchange.h"
#include "autotestlog.h"
#include "clock.h"
#include "commands.h"
#include "commlog.h"
#include "frame.h"
#include "latereadingpeer.h"
#include "linktexts.h"
#include "readerlink.h"
#include "recordingprompter.h"
#include "simprocess.h"
#include "systemserialport.h"

using namespace qrd;
using namespace qrd::test;

namespace {

class RealLineTest : public ::testing::Test {
  protected:
    RealLineTest() : port(clock), link(port, clock, log, prompter) {}

    // The set-up is here and not in the constructor because ASSERT_* returns from its function,
    // which a constructor does not allow. After a fatal failure here googletest skips the test
    // body.
    void SetUp() override {
        ASSERT_TRUE(sim.started()) << sim.error().toStdString();
        ASSERT_EQ(port.open(sim.device(), 115200).result, OpenResult::Ok);
        // The port was opened directly, so the link has to be told.
        link.setPortOpen(true);
    }

    SimProcess sim;
    SteadyClock clock;
    SystemSerialPort port;
    StringCommLog log;
    RecordingPrompter prompter;
    ReaderLink link;
};

}  // namespace

TEST_F(RealLineTest, ACardStatusExchangeCompletesOverThePseudoTerminal) {
    // Repeated to show that one exchange leaves nothing behind that disturbs the next; the log is
    // cleared so that its end belongs to the current round.
    for (int i = 0; i < 3; ++i) {
        log.clear();
        const ExchangeResult r = link.exchange(EncodeCommandFrame(0, '1', '0'));
        ASSERT_TRUE(r.succeeded()) << log.text().toStdString();
        EXPECT_TRUE(r.reply.isPositive());
        EXPECT_EQ(r.reply.count(), 8);
        EXPECT_TRUE(prompter.prompts.empty());
        EXPECT_TRUE(log.text().endsWith("SD: 06\r\n"));
    }
    // Modem lines do not exist on a pseudo-terminal; that must not break the port.
    port.setRts(false);
    port.setDtr(false);
    EXPECT_TRUE(link.exchange(EncodeCommandFrame(0, '1', '1')).succeeded());
}

TEST_F(RealLineTest, ALineFaultReachesTheToolAsItWouldFromAReader) {
    sim.command("fault badbcc");
    const ExchangeResult r = link.exchange(EncodeCommandFrame(0, '1', '0'));
    EXPECT_EQ(r.result, -1);
    ASSERT_EQ(prompter.prompts.size(), 1u);
    EXPECT_EQ(prompter.prompts[0].text, text::kDataError);
}

TEST_F(RealLineTest, AQuietLineTimesOutAtTheDeadlineAndStaysUsable) {
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(port.waitForBytes(1, 300), WaitResult::TimedOut);
    const qint64 took = timer.elapsed();
    // Nothing was sent, so no byte can arrive and the full 300 ms must pass. The lower bound
    // leaves 10 ms for timer rounding, the upper one leaves room for a busy machine.
    EXPECT_GE(took, 290);
    EXPECT_LT(took, 1500);
    EXPECT_EQ(port.bytesAvailable(), 0);
    EXPECT_TRUE(link.exchange(EncodeCommandFrame(0, '1', '0')).succeeded())
        << log.text().toStdString();
}

TEST_F(RealLineTest, AHangUpEndsTheWaitAtOnce) {
    sim.command("fault hangup");
    QElapsedTimer timer;
    timer.start();
    const ExchangeResult r = link.exchange(EncodeCommandFrame(0, '1', '0'));
    const qint64 took = timer.elapsed();
    EXPECT_EQ(r.result, -1);
    ASSERT_EQ(prompter.prompts.size(), 1u);
    EXPECT_EQ(prompter.prompts[0].text, text::kCommunicationError);
    // Well inside the first (3 s) limit: the wait ended on the hang-up, not on a deadline.
    EXPECT_LT(took, 2000);
}

namespace {

// Drops the lines it is given, despite its name; nullopt reports that no failure occurred.
class MemoryLines final : public AutotestLineSink {
  public:
    std::optional<LogFailure> appendLine(const QString&) override { return std::nullopt; }
};

// A fresh rig is made for each case, so prompts and log text do not carry over. The initialisers
// use earlier members, so the order of declaration matters.
struct LateLineRig {
    SteadyClock clock;
    SystemSerialPort port{clock};
    StringCommLog log;
    RecordingPrompter prompter;
    ReaderLink link{port, clock, log, prompter};
    MemoryLines lines;
};

struct BackToBackCase {
    const char* name;
    // Runs exchange i; true when the reader's reply came and was taken.
    std::function<bool(LateLineRig&, const QByteArray& frame, int i)> exchange;
};

bool LinkExchange(LateLineRig& rig, const QByteArray& frame) {
    return rig.link.exchange(frame).succeeded();
}

// Bypasses rig.link: the step gets the port and the line sink, so it writes nothing to rig.log.
bool ContinuousTestStep(LateLineRig& rig, const QByteArray& frame) {
    return ExchangeStep(rig.port, frame, rig.lines).verdict == StepVerdict::Positive;
}

}  // namespace

// A sequence, the continuous test and a script start the next exchange the moment the last one
// ends; a reader that reads its line late must still get every ACK.
TEST(LateReaderLine, TwentyCardStatusExchangesBackToBackAreEachAcknowledged) {
    constexpr int kExchanges = 20;
    const BackToBackCase cases[] = {
        {"the link's exchange",
         [](LateLineRig& rig, const QByteArray& f, int) { return LinkExchange(rig, f); }},
        {"the continuous test's step",
         [](LateLineRig& rig, const QByteArray& f, int) { return ContinuousTestStep(rig, f); }},
        {"the two in turn",
         [](LateLineRig& rig, const QByteArray& f, int i) {
             // Even rounds take the step and odd ones the link, ten of each in twenty.
             return i % 2 ? LinkExchange(rig, f) : ContinuousTestStep(rig, f);
         }},
    };
    LateReadingPeer peer(100);
    ASSERT_TRUE(peer.ready()) << peer.error().toStdString();
    const QByteArray frame = EncodeCommandFrame(0, cmd::kStatus, cmd::status::kCard);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One peer serves all three cases and its counts run on, so the checks use differences: 20
        // more ACKs per case and no more EOTs.
        const LateReadingPeer::Handshakes before = peer.handshakes();
        ASSERT_GE(before.acks, 0);
        LateLineRig rig;
        ASSERT_EQ(rig.port.open(peer.device(), 9600).result, OpenResult::Ok);
        rig.link.setPortOpen(true);
        for (int i = 0; i < kExchanges; ++i)
            ASSERT_TRUE(c.exchange(rig, frame, i)) << "exchange " << i << "\n"
                                                   << rig.log.text().toStdString();
        EXPECT_TRUE(rig.prompter.prompts.empty());
        rig.port.close();
        const LateReadingPeer::Handshakes after = peer.handshakes();
        EXPECT_EQ(after.acks - before.acks, kExchanges);
        EXPECT_EQ(after.eots, before.eots);
    }
}
