/*
 * Checks the three ways a typed APDU can come out of ParseApduText: bytes, no value for an odd
 * number of characters, and a DataError for a pair that is not hexadecimal or for too many bytes.
 */
#include <gtest/gtest.h>

#include "apdutext.h"
#include "hex.h"

using namespace qrd;

TEST(ApduText, PairsOfDigitsBecomeBytes) {
    struct Case {
        const char* text;
        const char* bytes;
    };
    // An empty text gives an empty array, not a missing value.
    const Case cases[] = {
        {"", ""},     {"0084000008", "0084000008"},         {"00a4040000", "00A4040000"},
        {" 5", "05"},  // a pair is trimmed of blanks before it is read
        {"5 ", "05"}, {"00A40000023F00", "00A40000023F00"},
    };
    for (const auto& c : cases) {
        const auto bytes = ParseApduText(QString::fromLatin1(c.text));
        ASSERT_TRUE(bytes.has_value()) << c.text;
        EXPECT_EQ(bytes->toHex().toUpper(), QByteArray(c.bytes)) << c.text;
    }
}

TEST(ApduText, AnOddLengthIsRefusedWithoutAnError) {
    EXPECT_EQ(ParseApduText(QStringLiteral("00A40000023F0")), std::nullopt);
    EXPECT_EQ(ParseApduText(QStringLiteral("0")), std::nullopt);
}

TEST(ApduText, ABadPairOrTooManyBytesIsADataError) {
    // Each of these has an even length, so it gets past the odd-length refusal; the last one
    // stands for 253 bytes.
    for (const QString& text :
         {QStringLiteral("00G0"), QStringLiteral("0x84"), QStringLiteral("00  "),
          QStringLiteral("-1"), QStringLiteral("００"), QString(2 * 253, u'0')})
        EXPECT_THROW(ParseApduText(text), DataError) << text.size();
    // The longest APDU that fits one frame.
    const auto longest = ParseApduText(QString(2 * kMaxApduBytes, u'F'));
    ASSERT_TRUE(longest.has_value());
    EXPECT_EQ(longest->size(), kMaxApduBytes);
    EXPECT_EQ(longest->count('\xFF'), kMaxApduBytes);
}
