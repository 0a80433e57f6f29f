/*
 * Drives a simulated serial port against an in-process engine and checks what a host sees through
 * open, write, wait and read. Each test shares one engine and one clock with the port, so faults
 * or delays set on the engine show up in the port's waits. Three tests use a manual clock that the
 * waits themselves advance; the last one sleeps on a real clock.
 */
#include "simulatedport.h"

#include <gtest/gtest.h>

#include <chrono>

#include "manualclock.h"
#include "simbench.h"

namespace qrd::test {
namespace {

// The explicit size keeps zero bytes, such as the address and the high length byte, from ending
// the array early.
QByteArray Q(const qrdsim::Bytes& b) {
    return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
}

const QByteArray kStatusFrame = Q(qrdsim::test::Frame(0, {'C', '1', '0'}));

TEST(SimulatedPort, LateHeaderCostsSimulatedTimeNotRealTime) {
    qrdsim::Engine engine;
    ManualClock clock;
    SimulatedPort port(engine, clock);
    ASSERT_EQ(port.open("sim", 9600).result, OpenResult::Ok);
    engine.console("fault lateheader");

    const auto wallStart = std::chrono::steady_clock::now();
    ASSERT_TRUE(port.write(kStatusFrame));
    EXPECT_EQ(port.waitForBytes(1, 3000), WaitResult::Ready);
    EXPECT_EQ(port.read(1), QByteArray(1, '\x06'));
    EXPECT_EQ(clock.nowMs(), 0);

    // The host's 6 s header wait runs out just before the reply...
    EXPECT_EQ(port.waitForBytes(4, 6000), WaitResult::TimedOut);
    // A timed-out wait uses up its whole limit, so the next one starts at 6000 and returns after
    // 500 of its 3000 ms.
    EXPECT_EQ(clock.nowMs(), 6000);
    EXPECT_EQ(port.bytesAvailable(), 0);
    // ...which a longer wait sees arrive at 6.5 s.
    EXPECT_EQ(port.waitForBytes(4, 3000), WaitResult::Ready);
    EXPECT_EQ(clock.nowMs(), 6500);
    EXPECT_EQ(port.read(0), Q(qrdsim::test::Frame(0, {'P', '1', '0', '0', '2', '0'})));
    EXPECT_LT(std::chrono::steady_clock::now() - wallStart, std::chrono::seconds(1));
}

TEST(SimulatedPort, ReadsInPiecesAndClearsWhatIsWaiting) {
    qrdsim::Engine engine;
    ManualClock clock;
    SimulatedPort port(engine, clock);
    port.open("sim", 9600);
    port.write(kStatusFrame);
    // 13 bytes are the one-byte 0x06 plus a 12-byte reply frame: six of text and six of framing.
    ASSERT_EQ(port.waitForBytes(13, 1000), WaitResult::Ready);
    EXPECT_EQ(clock.nowMs(), engine.replyDelayMs());
    EXPECT_EQ(port.read(5).size(), 5);
    EXPECT_EQ(port.bytesAvailable(), 8);
    EXPECT_TRUE(port.clearInput());
    EXPECT_EQ(port.bytesAvailable(), 0);
    EXPECT_EQ(port.waitForBytes(1, 3000), WaitResult::TimedOut);
    EXPECT_EQ(clock.nowMs(), engine.replyDelayMs() + 3000);
    // Clearing input leaves the record of sent bytes alone.
    EXPECT_EQ(port.written(), kStatusFrame);
}

TEST(SimulatedPort, HangUpFailsTheWaitAndTheWrites) {
    qrdsim::Engine engine;
    ManualClock clock;
    SimulatedPort port(engine, clock);
    port.open("sim", 9600);
    engine.console("fault hangup");
    EXPECT_TRUE(port.write(kStatusFrame));
    EXPECT_EQ(port.waitForBytes(1, 3000), WaitResult::Failed);
    // The failure is reported at once, without spending the 3000 ms limit.
    EXPECT_EQ(clock.nowMs(), 0);
    EXPECT_FALSE(port.write(kStatusFrame));
    EXPECT_FALSE(port.clearInput());
}

TEST(SimulatedPort, WithARealClockTheWaitSleepsUntilTheReply) {
    qrdsim::Engine engine;
    engine.setReplyDelayMs(30);
    SteadyClock clock;
    SimulatedPort port(engine, clock);
    port.open("sim", 9600);
    port.write(kStatusFrame);
    const std::int64_t start = clock.nowMs();
    ASSERT_EQ(port.waitForBytes(13, 3000), WaitResult::Ready);
    const std::int64_t took = clock.nowMs() - start;
    EXPECT_GE(took, 30);
    // Well under the 3000 ms limit, so the wait must end on the reply's arrival.
    EXPECT_LT(took, 1000);
}

}  // namespace
}  // namespace qrd::test
