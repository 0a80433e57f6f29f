/*
 * Checks the conversions between bytes and hex text against literal expected values, including
 * what happens to empty, lower-case and overlong input.
 */
#include <gtest/gtest.h>

#include "hex.h"

using namespace qrd;

TEST(HexText, ByteToHexIsTwoUpperCaseDigits) {
    EXPECT_EQ(ByteToHex(0x00), "00");
    EXPECT_EQ(ByteToHex(0x0A), "0A");
    EXPECT_EQ(ByteToHex(0xBA), "BA");
    EXPECT_EQ(BytesToHexSpaced(QByteArray::fromHex("f2000a")), "F2 00 0A ");
}

TEST(HexText, ParseHexByteAcceptsOnlyOneByteOfDigits) {
    struct Case {
        const char* text;
        int expected;  // -1: refused
    } cases[] = {{"0", 0},      {"7", 7},   {"ff", 255}, {"Ff", 255}, {"0A", 10},
                 {"00FF", 255}, {"", -1},   {"100", -1}, {"G", -1},   {" 1", -1},
                 {"1 ", -1},    {"-1", -1}, {"&H1", -1}, {"0x1", -1}, {"1.", -1}};
    for (const auto& c : cases) {
        const auto b = ParseHexByte(QString::fromUtf8(c.text));
        // A refusal is an empty optional. "00FF" giving 255 while "100" is refused shows that the
        // value decides, not the number of digits.
        if (c.expected < 0) {
            EXPECT_FALSE(b.has_value()) << c.text;
        } else {
            ASSERT_TRUE(b.has_value()) << c.text;
            EXPECT_EQ(*b, c.expected) << c.text;
        }
    }
    EXPECT_THROW(HexByteOrThrow(u"1G"), DataError);
    EXPECT_EQ(HexByteOrThrow(u"a5"), 0xA5);
}

TEST(HexText, DoubleTypeMakesTwoCharacters) {
    EXPECT_EQ(DoubleType("7"), "07");
    EXPECT_EQ(DoubleType(""), "00");
    EXPECT_EQ(DoubleType("1F"), "1F");
    EXPECT_EQ(DoubleType("123"), "");
}

TEST(HexText, PadHex8FillsToTheNextMultipleOfEight) {
    EXPECT_EQ(PadHex8(""), "");
    EXPECT_EQ(PadHex8("1"), "00000001");
    EXPECT_EQ(PadHex8("7FFFFFFF"), "7FFFFFFF");
    // Nine digits spill into a second group of eight, so seven zeros go in front to make sixteen.
    EXPECT_EQ(PadHex8("123456789"), "0000000123456789");
}

TEST(HexText, HexToNumberReadsUpperCaseDigitsUpTo32Bits) {
    EXPECT_EQ(HexToNumber(u"FFFFFFFF"), 4294967295u);
    EXPECT_EQ(HexToNumber(u"000003E8"), 1000u);
    EXPECT_EQ(HexToNumber(u""), 0u);
    EXPECT_FALSE(HexToNumber(u"ff").has_value());
    // Nine digits here need 33 bits. The refusal is an empty result, unlike the empty text above,
    // which is a valid 0.
    EXPECT_FALSE(HexToNumber(u"100000000").has_value());
}
