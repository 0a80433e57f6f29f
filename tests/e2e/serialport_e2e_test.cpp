#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "clock.h"
#include "commlog.h"
#include "frame.h"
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

    void SetUp() override {
        ASSERT_TRUE(sim.started()) << sim.error().toStdString();
        ASSERT_EQ(port.open(sim.device(), 115200).result, OpenResult::Ok);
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
