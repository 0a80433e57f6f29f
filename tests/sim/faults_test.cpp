#include <gtest/gtest.h>

#include "simbench.h"

namespace qrdsim::test {
namespace {

using Timeline = std::vector<std::pair<std::int64_t, Bytes>>;

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Every case sends the move to the gate (not held) with an empty channel and 30 cards, at
// time 0 and with a reply delay of 5 ms. Carried out, it answers 'P' '2' '9' '1' '2' '0'.
const Bytes kMove = Cmd('2', '9');
const Bytes kReply = Frame(0, {'P', '2', '9', '1', '2', '0'});
const Bytes kAckB{0x06};

struct FaultCase {
    std::string arm;
    Timeline wire;
    bool carriedOut;
    // Bytes answering a host EOT sent at 9 s, when the host gives up on the reply.
    Bytes afterEot;
};

std::vector<FaultCase> Cases() {
    Bytes truncated(kReply.begin(), kReply.end() - 2);
    Bytes badBcc = kReply;
    badBcc.back() ^= 0xFF;
    Bytes overlongText{'P', '2', '9', '1', '2', '0'};
    overlongText.resize(1024, '0');
    return {
        {"clear", {{0, kAckB}, {5, kReply}}, true, {}},
        {"fault silence", {}, false, {}},
        {"fault nak", {{0, {0x15}}}, false, {}},
        {"fault noack", {{5, kReply}}, true, {}},
        {"fault lateack", {{3500, Join({kAckB, kReply})}}, true, {}},
        {"fault lateheader", {{0, kAckB}, {6500, kReply}}, true, {}},
        {"fault truncated", {{0, kAckB}, {5, truncated}}, true, {}},
        {"fault overlong", {{0, kAckB}, {5, Frame(0, overlongText)}}, true, {}},
        {"fault badbcc", {{0, kAckB}, {5, badBcc}}, true, {}},
        {"fault extra 3", {{0, kAckB}, {5, Join({kReply, {0x55, 0x55, 0x55}})}}, true, {}},
        {"fault negative 10", {{0, kAckB}, {5, Frame(0, {'N', '2', '9', '1', '0'})}}, false, {}},
        {"fault eot1", {{0, kAckB}}, true, {0x15}},
        {"fault eot2", {{0, kAckB}}, true, {0x15, 0x15}},
    };
}

TEST(Faults, EachFaultShowsOnTheWireForOneExchangeOnly) {
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.arm);
        Bench b;
        ASSERT_EQ(b.engine.console(c.arm).rfind("ok", 0), 0u);
        b.engine.receive(Frame(0, kMove), 0);
        EXPECT_EQ(b.timeline(), c.wire);
        EXPECT_EQ(b.engine.state().stack, c.carriedOut ? 29 : 30);

        b.now = 9000;
        b.engine.receive({0x04}, b.now);
        EXPECT_EQ(b.drain(), c.afterEot);

        // The next exchange is a plain one again.
        b.now = 20000;
        const Reply r = b.send(Cmd('1', '0'));
        EXPECT_TRUE(r.ack);
        EXPECT_TRUE(r.positive());
        EXPECT_EQ(b.engine.armed().fault, Fault::None);
    }
}

TEST(Faults, OverlongReplyIsTooLongForTheHostButWellFormed) {
    Bench b;
    b.engine.console("fault overlong");
    const Reply r = b.send(Cmd('1', '0'));
    ASSERT_TRUE(r.ack);
    ASSERT_EQ(r.text.size(), 1024u);  // parsed, so ETX and BCC are right
    EXPECT_GT(r.text.size() + 2, 1025u);
}

TEST(Faults, HangUpDropsTheLineForGood) {
    Bench b;
    b.engine.console("fault hangup");
    b.engine.receive(Frame(0, Cmd('1', '0')), 0);
    EXPECT_TRUE(b.engine.hungUp());
    EXPECT_TRUE(b.drain().empty());
    b.engine.receive(Frame(0, Cmd('1', '0')), 100);
    EXPECT_TRUE(b.drain().empty());
}

TEST(Faults, FramesThatAreNotTheReadersLeaveTheFaultArmed) {
    Bench b;
    b.engine.console("fault silence");
    b.engine.receive(Frame(3, Cmd('1', '0')), 0);  // another reader's
    Bytes bad = Frame(0, Cmd('1', '0'));
    bad.back() ^= 0x40;
    b.engine.receive(bad, 0);
    EXPECT_EQ(b.drain(), Bytes{0x15});
    EXPECT_TRUE(b.send(Cmd('1', '0')).wire.empty());  // the armed silence hits this one
}

TEST(Faults, EotWithoutAnArmedFaultIsNotAnswered) {
    Bench b;
    b.send(Cmd('1', '0'));
    b.engine.receive({0x04}, b.now);
    EXPECT_TRUE(b.drain().empty());
    EXPECT_EQ(b.engine.hostEots(), 1);
}

}  // namespace
}  // namespace qrdsim::test
