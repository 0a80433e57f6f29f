/*
 * Pins down the framing between host and reader: which bytes are acknowledged, refused or ignored,
 * and when the answer goes out. The tests feed raw bytes or built frames into the engine at the
 * bench's time, then look at the drained output, the timed output or the parsed reply. A good
 * frame yields an ACK and then a reply frame, a wrong check byte yields a NAK, and a frame for
 * another address yields nothing. Input is kept by the engine between calls, so a frame may arrive
 * in pieces and leftovers may precede it.
 */
#include <gtest/gtest.h>

#include "simbench.h"

namespace qrdsim::test {
namespace {

TEST(Protocol, MoveToGateIsAcknowledgedAndAnsweredInOneFrame) {
    Bench b;
    // The move to the gate (not held) at address 0, exactly as the host sends it.
    b.engine.receive({0xF2, 0x00, 0x00, 0x03, 0x43, 0x32, 0x39, 0x03, 0xBA}, b.now);
    const Bytes wire = b.drain();
    // ACK, then the reply: a card dispensed to the gate, 29 cards left, bin not full.
    Bytes expected{0x06};
    const Bytes reply = Frame(0, {'P', '2', '9', '1', '2', '0'});
    expected.insert(expected.end(), reply.begin(), reply.end());
    EXPECT_EQ(wire, expected);
}

TEST(Protocol, WrongCheckByteIsRefusedWithNakAndNotCarriedOut) {
    Bench b;
    Bytes frame = Frame(0, Cmd('2', '9'));
    // The last byte is the XOR of all bytes before it. For this move the frame is F2 00 00 03 43
    // 32 39 03 and the check byte BA, so one flipped bit makes it BB.
    frame.back() ^= 0x01;
    b.engine.receive(frame, b.now);
    EXPECT_EQ(b.drain(), Bytes{0x15});
    // The bench starts with 30 cards and an empty channel; both unchanged means that the move was
    // refused before anything was carried out.
    EXPECT_EQ(b.engine.state().stack, 30);
    EXPECT_EQ(b.engine.state().card, CardPlace::None);
}

TEST(Protocol, OnlyFramesForItsOwnAddressAreAnswered) {
    Bench b;
    b.engine.receive(Frame(1, Cmd('1', '0')), b.now);
    // Nothing at all is queued, not even a NAK, since a refusal would collide with the addressed
    // reader's answer on a shared line.
    EXPECT_EQ(b.engine.nextOutputTime(), std::nullopt);

    b.engine.setAddress(0x0B);
    EXPECT_TRUE(b.send(Cmd('1', '0'), 0).wire.empty());
    const Reply r = b.send(Cmd('1', '0'), 0x0B);
    ASSERT_TRUE(r.positive());
    // Index 0 is the ACK and index 1 the start byte F2, so the address is at index 2.
    EXPECT_EQ(r.wire.at(2), 0x0B);  // the reply carries the reader's address
}

TEST(Protocol, UnknownCommandCodeIsAnsweredWithCode00) {
    Bench b;
    // CMs neither the reader nor a card family claims
    for (std::uint8_t cm : {std::uint8_t{'4'}, std::uint8_t{'U'}, std::uint8_t{'_'},
                            std::uint8_t{0xA4}, std::uint8_t{0xFF}}) {
        const Reply r = b.send(Cmd(cm, '0'));
        EXPECT_TRUE(r.ack) << int(cm);
        // A negative text is 'N', the command code, the parameter as sent (here '0') and a
        // two-character code, here "00".
        EXPECT_EQ(r.text, (Bytes{'N', cm, '0', '0', '0'})) << int(cm);
    }
}

TEST(Protocol, UnknownParameterOfAKnownCommandIsAnsweredWithCode01) {
    struct Case {
        std::uint8_t cm, pm;
    };
    const Case cases[] = {{'0', '2'},  {'0', '6'},  {'0', '8'},  {'1', '2'},
                          {'2', '4'},  {'2', '8'},  {'3', '2'},  {0xA0, '2'},
                          {0xA1, '2'}, {0xA2, '2'}, {0xA3, '1'}, {0xA5, '2'}};
    // The command code is known in all these rows, so the answer is 01 and not the 00 of an
    // unknown command.
    for (const auto& c : cases) {
        Bench b;
        EXPECT_EQ(b.send(Cmd(c.cm, c.pm)).code(), "01") << int(c.cm) << " " << int(c.pm);
    }
}

// Whatever came before, a good frame that follows is answered exactly once.
TEST(Protocol, NoiseBeforeAFrameDoesNotStopTheNextOne) {
    struct Case {
        const char* what;
        Bytes before;
        std::int64_t pauseMs;
    };
    // The pause matters in the last row: the frame breaks off after one text byte, and 1500 ms
    // pass before the good frame is sent.
    const Case cases[] = {
        {"stray host ACK and EOT", {0x06, 0x04, 0x06}, 0},
        {"junk bytes", {0x00, 0x41, 0xFF, 0x03}, 0},
        {"a length beyond any command", {0xF2, 0x00, 0x7F, 0xFF}, 0},
        {"a frame without its ETX", {0xF2, 0x00, 0x00, 0x03, 'C', '1', '0', 0x00, 0x00}, 0},
        {"a frame for another address", Frame(5, Cmd('1', '0')), 0},
        {"a frame the host abandoned", {0xF2, 0x00, 0x00, 0x03, 'C'}, 1500},
    };
    for (const auto& c : cases) {
        Bench b;
        b.engine.receive(c.before, b.now);
        b.now += c.pauseMs;
        // Throws away whatever the noise itself provoked, such as a NAK, so that the reply below
        // belongs to the good frame.
        b.drain();
        const Reply r = b.send(Cmd('1', '0'));
        EXPECT_TRUE(r.ack) << c.what;
        EXPECT_EQ(r.text, (Bytes{'P', '1', '0', '0', '2', '0'})) << c.what;
    }
}

TEST(Protocol, FrameArrivingOneByteAtATimeIsAnsweredOnceComplete) {
    Bench b;
    const Bytes frame = Frame(0, Cmd('1', '0'));
    for (std::size_t i = 0; i < frame.size(); ++i) {
        // Checked before each byte goes in, the last one included, so an answer to an incomplete
        // frame is caught. The gap of 10 ms between bytes must not count as an abandoned frame.
        EXPECT_EQ(b.engine.nextOutputTime(), std::nullopt) << "answered after byte " << i;
        b.engine.receive({frame[i]}, b.now);
        b.now += 10;
    }
    const Bytes wire = b.drain();
    ASSERT_FALSE(wire.empty());
    EXPECT_EQ(wire[0], 0x06);
}

TEST(Protocol, ReplyFollowsTheAckAfterTheReplyDelay) {
    Bench b;
    b.engine.setReplyDelayMs(40);
    b.now = 1000;
    b.engine.receive(Frame(0, Cmd('1', '0')), b.now);
    const auto t = b.timeline();
    // Two separate outputs are expected: the ACK at 1000, the moment of receipt, and the reply 40
    // ms later at 1040.
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0], (std::pair<std::int64_t, Bytes>{1000, {0x06}}));
    EXPECT_EQ(t[1].first, 1040);
    EXPECT_EQ(t[1].second, Frame(0, {'P', '1', '0', '0', '2', '0'}));
}

}  // namespace
}  // namespace qrdsim::test
