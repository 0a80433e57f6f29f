/*
 * Checks both directions of the reader protocol at byte level. Command frames are built by
 * EncodeCommandFrame and their last byte is compared with ComputeBcc, while Reply is fed hand-made
 * bytes and read back through its accessors. Address parsing is tested apart from both.
 */
#include <gtest/gtest.h>
#include "bytes.h"

#include "commands.h"
#include "frame.h"

using namespace qrd;
using qrd::test::Hex;

namespace {

struct FrameCase {
    const char* name;
    std::uint8_t address;
    std::uint8_t cm;
    std::uint8_t pm;
    QByteArray data;
    QByteArray expected;  // whole frame
};

}  // namespace

TEST(CommandFrame, EncodesTheKnownFrames) {
    const FrameCase cases[] = {
        {"move to gate, not held", 0x00, '2', '9', {}, Hex("F2000003433239 03BA")},
        {"card status", 0x00, '1', '0', {}, Hex("F2000003433130 03B0")},
        {"address F", 0x0F, '1', '0', {}, Hex("F20F0003433130 03BF")},
        {"entry to RF", 0x00, '3', '0', "0", Hex("F200000443333030 0385")},
    };
    for (const auto& c : cases) {
        const QByteArray frame = EncodeCommandFrame(c.address, c.cm, c.pm, c.data);
        EXPECT_EQ(frame.toHex(' ').toUpper(), c.expected.toHex(' ').toUpper()) << c.name;
        // Works on the finished frame because ComputeBcc leaves out the last byte, where the BCC
        // itself sits.
        EXPECT_EQ(ComputeBcc(frame), static_cast<std::uint8_t>(frame.back())) << c.name;
    }
}

TEST(CommandFrame, LenCountsTheTextOnly) {
    // The EEPROM write: 'C' A0 '1', start, length and 32 bytes.
    QByteArray data = Hex("0020") + QByteArray(32, '0');
    const QByteArray frame = EncodeCommandFrame(0x00, cmd::kEeprom, '1', data);
    // TEXT is 3 + 2 + 32 = 37 bytes (0x25); F2, address, two length bytes, ETX and BCC add 6,
    // giving 43.
    ASSERT_EQ(frame.size(), 43);
    EXPECT_EQ(static_cast<std::uint8_t>(frame[2]), 0x00);
    EXPECT_EQ(static_cast<std::uint8_t>(frame[3]), 0x25);
    EXPECT_EQ(static_cast<std::uint8_t>(frame[41]), 0x03);

    // A TEXT longer than 255 bytes puts its high byte first.
    const QByteArray big = EncodeCommandFrame(0x01, 'Q', '9', QByteArray(300, '\x5A'));
    EXPECT_EQ(static_cast<std::uint8_t>(big[2]), 0x01);
    // 3 + 300 = 303 = 0x012F, so the length bytes are 01 2F and the frame is 309 bytes long.
    EXPECT_EQ(static_cast<std::uint8_t>(big[3]), 0x2F);
    EXPECT_EQ(big.size(), 309);
}

TEST(CommandFrame, BccIgnoresWhatTheLastSlotHeld) {
    QByteArray frame = Hex("F20000034332390300");
    // XOR of everything before the last byte: F2^00^00^03^43^32^39^03 = BA.
    EXPECT_EQ(ComputeBcc(frame), 0xBA);
    frame[8] = '\x55';
    EXPECT_EQ(ComputeBcc(frame), 0xBA);
    EXPECT_EQ(ComputeBcc(QByteArray()), 0x00);
}

TEST(ReaderAddress, SixteenDigitsMapToTheirValue) {
    const QString digits = "0123456789ABCDEF";
    for (int i = 0; i < 16; ++i) EXPECT_EQ(ParseReaderAddress(digits.mid(i, 1)), i);
    EXPECT_EQ(ParseReaderAddress("a"), 0x0A);
    EXPECT_FALSE(ParseReaderAddress("").has_value());
    // Exactly one digit is accepted, so this is rejected and not read as 0x10.
    EXPECT_FALSE(ParseReaderAddress("10").has_value());
    EXPECT_FALSE(ParseReaderAddress("G").has_value());
}

TEST(ReplyView, ReadsPositiveNegativeAndCardReplies) {
    // A negative "10": 'N' CM PM '1' '0' ETX BCC.
    const Reply negative(Hex("4E3239313003") + QByteArray(1, '\x00'));
    EXPECT_EQ(negative.count(), 7);
    EXPECT_TRUE(negative.isNegative());
    EXPECT_FALSE(negative.isPositive());
    // The error code follows N, CM and PM, at indexes 3 and 4.
    EXPECT_EQ(negative.errorHigh(), '1');
    EXPECT_EQ(negative.errorLow(), '0');

    // A positive TEXT of six bytes carries no data: index 6 is the ETX.
    const Reply bare(Hex("503130303030") + Hex("0300"));
    EXPECT_TRUE(bare.isPositive());
    EXPECT_EQ(bare.status(0), '0');
    EXPECT_TRUE(bare.data().isEmpty());
    EXPECT_EQ(bare.at(6), kEtx);

    // A card command ends its data with SW1 SW2.
    const Reply card(Hex("505333303030") + Hex("AABB9000") + Hex("0300"));
    // Data runs from index 6 up to the ETX and still includes SW1 and SW2, which are its last two
    // bytes.
    EXPECT_EQ(card.data(), Hex("AABB9000"));
    EXPECT_EQ(card.sw1(), 0x90);
    EXPECT_EQ(card.sw2(), 0x00);
}

TEST(ReplyView, ReadsOutsideTheReplyAsZero) {
    const Reply empty;
    EXPECT_FALSE(empty.isPositive());
    EXPECT_FALSE(empty.isNegative());
    EXPECT_EQ(empty.at(0), 0);
    EXPECT_EQ(empty.sw1(), 0);
    EXPECT_TRUE(empty.data().isEmpty());

    const Reply shortReply(Hex("50"));
    // Status digits start at index 3, so status(2) asks for index 5 of a one-byte reply.
    EXPECT_EQ(shortReply.status(2), 0);
    EXPECT_EQ(shortReply.at(-1), 0);
    EXPECT_EQ(shortReply.at(1025), 0);
    EXPECT_TRUE(shortReply.textFrom(6).isEmpty());
}
