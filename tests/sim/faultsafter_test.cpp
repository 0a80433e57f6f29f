/*
 * Exercises faults that are armed with a countdown: a console line ending in "after N" lets N good
 * exchanges pass and then disturbs the next one. The tests arm a fault through the engine's
 * console, send card status requests through the bench, and judge the reply on the wire, the armed
 * fault or the status text. The countdown lives in the engine, so the order of exchanges matters
 * and a new bench or engine is built for each case. Where a test looks for recovery, it first
 * moves the bench's clock on by 10 s.
 */
#include <gtest/gtest.h>

#include <functional>

#include "simbench.h"

namespace qrdsim::test {
namespace {

const Bytes kCardStatus = Cmd('1', '0');

// Searching from position 0 makes rfind a prefix test, so an "ok" later in the console's reply
// does not count.
bool Ok(const std::string& consoleReply) {
    return consoleReply.rfind("ok", 0) == 0;
}

struct AfterCase {
    std::string arm;
    // What the exchange that the fault hits looks like.
    std::function<bool(const Reply&, const Engine&)> fired;
};

// The count 0 row pins the lower edge: no exchange passes first and the very next one is hit.
TEST(FaultAfterN, GoodExchangesPassFirstThenTheFaultFiresOnce) {
    const AfterCase cases[] = {
        {"fault negative A1 after 3",
         [](const Reply& r, const Engine&) { return r.ack && r.code() == "A1"; }},
        {"fault jam after 3",
         [](const Reply& r, const Engine&) { return r.ack && r.code() == "10"; }},
        {"fault silence after 3", [](const Reply& r, const Engine&) { return r.wire.empty(); }},
        {"fault nak after 3", [](const Reply& r, const Engine&) { return r.wire == Bytes{0x15}; }},
        {"fault hangup after 3", [](const Reply&, const Engine& e) { return e.hungUp(); }},
        {"fault jam after 0",
         [](const Reply& r, const Engine&) { return r.ack && r.code() == "10"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arm);
        Bench b;
        ASSERT_TRUE(Ok(b.engine.console(c.arm)));
        // The count is taken from the last character of the line, so "fault jam after 3" gives 3.
        // This works for one digit only: "after 12" would be read as 2.
        const int good = c.arm.back() - '0';
        for (int i = 0; i < good; ++i) {
            const Reply r = b.send(kCardStatus);
            ASSERT_TRUE(r.ack && r.positive()) << "exchange " << i;
        }
        const Reply hit = b.send(kCardStatus);
        EXPECT_TRUE(c.fired(hit, b.engine));
        // A line that has been hung up carries nothing more, so the recovery checks below cannot
        // apply to it.
        if (b.engine.hungUp()) continue;
        b.now += 10000;
        EXPECT_TRUE(b.send(kCardStatus).positive());  // once only
        EXPECT_EQ(b.engine.armed().fault, Fault::None);
    }
}

// Unlike the other faults a hang is not used up: the reader stays silent until it is cleared.
TEST(FaultAfterN, AHangLastsUntilTheFaultIsCleared) {
    Bench b;
    ASSERT_TRUE(Ok(b.engine.console("fault hang after 2")));
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(b.send(kCardStatus).positive()) << "exchange " << i;
    for (int i = 0; i < 3; ++i) {
        b.now += 10000;
        EXPECT_TRUE(b.send(kCardStatus).wire.empty()) << "silent exchange " << i;
    }
    // A fault that is used up leaves Fault::None here; the hang is still armed after three silent
    // exchanges, and only the clear below ends it.
    EXPECT_EQ(b.engine.armed().fault, Fault::Hang);
    ASSERT_TRUE(Ok(b.engine.console("clear")));
    b.now += 10000;
    EXPECT_TRUE(b.send(kCardStatus).positive());
}

// With a count of 1, a single miscounted frame would show: the first good request would already
// meet silence instead of the second.
TEST(FaultAfterN, OnlyTheReadersGoodFramesCountDown) {
    Bench b;
    ASSERT_TRUE(Ok(b.engine.console("fault silence after 1")));
    b.engine.receive(Frame(3, kCardStatus), 0);  // another reader's
    Bytes bad = Frame(0, kCardStatus);
    // Flipping a bit of the last byte spoils the check byte alone, so the frame still has its
    // proper length and address 0.
    bad.back() ^= 0x40;
    b.engine.receive(bad, 0);
    // The one NAK belongs to the damaged frame; the frame for address 3 adds nothing to the
    // output.
    EXPECT_EQ(b.drain(), Bytes{0x15});

    EXPECT_TRUE(b.send(kCardStatus).positive());
    EXPECT_TRUE(b.send(kCardStatus).wire.empty());
}

TEST(FaultAfterN, StatusShowsTheCountdownAndClearDisarms) {
    Bench b;
    ASSERT_TRUE(Ok(b.engine.console("fault negative 10 after 2")));
    EXPECT_NE(b.engine.console("status").find("fault negative 10 after 2"), std::string::npos);
    b.send(kCardStatus);
    EXPECT_NE(b.engine.console("status").find("fault negative 10 after 1"), std::string::npos);
    ASSERT_TRUE(Ok(b.engine.console("clear")));
    // Had the clear not worked, this exchange would use up the remaining count of 1 and the next
    // would be answered with code 10 instead of a positive reply.
    b.send(kCardStatus);
    EXPECT_TRUE(b.send(kCardStatus).positive());
}

TEST(FaultAfterN, MalformedLinesAreRefusedAndArmNothing) {
    for (const char* line :
         {"fault silence after", "fault silence after x", "fault silence after -1",
          "fault silence after 1000001", "fault after 2", "fault negative after 2", "fault jam 10",
          "fault extra after 2", "fault silence 2 after 1"}) {
        SCOPED_TRACE(line);
        // A new engine for each line, so a fault armed by one line cannot hide behind the next.
        Engine e;
        EXPECT_EQ(e.console(line).rfind("error", 0), 0u);
        EXPECT_EQ(e.armed().fault, Fault::None);
    }
}

}  // namespace
}  // namespace qrdsim::test
