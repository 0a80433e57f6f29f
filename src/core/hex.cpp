/*
 * Converts between bytes and hexadecimal text. Formatting emits upper-case digits; parsing goes
 * digit by digit, accumulating value * 16 + d, and reports unusable input as an empty optional,
 * which HexByteOrThrow turns into a DataError. DoubleType and PadHex8 only adjust the length and
 * do not check that the characters are digits.
 */
#include "hex.h"

namespace qrd {

namespace {
constexpr char kDigits[] = "0123456789ABCDEF";

int HexDigitValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    return -1;
}
}  // namespace

QString ByteToHex(std::uint8_t byte) {
    const QChar text[2] = {QLatin1Char(kDigits[byte >> 4]), QLatin1Char(kDigits[byte & 0x0F])};
    return QString(text, 2);
}

QString BytesToHex(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex().toUpper());
}

QString BytesToHexSpaced(const QByteArray& bytes) {
    QString out;
    // Two digits and a space per byte, so the appends below need no reallocation.
    out.reserve(bytes.size() * 3);
    for (char b : bytes) {
        AppendHexByte(out, static_cast<std::uint8_t>(b));
        out.append(QLatin1Char(' '));
    }
    return out;
}

std::optional<std::uint8_t> ParseHexByte(QStringView text) {
    if (text.isEmpty()) return std::nullopt;
    unsigned value = 0;
    for (QChar c : text) {
        const int d = HexDigitValue(c);
        if (d < 0) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(d);
        // Checked after each digit, so a long text cannot overflow: "1FF" runs 1, 31, 511 and is
        // refused, while "007" passes as 7.
        if (value > 0xFF) return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

std::uint8_t HexByteOrThrow(QStringView text) {
    if (auto b = ParseHexByte(text)) return *b;
    throw DataError(QStringLiteral("not a hexadecimal byte: \"%1\"").arg(text.toString()));
}

QString DoubleType(const QString& text) {
    switch (text.size()) {
        case 0:
            return QStringLiteral("00");
        case 1:
            return QLatin1Char('0') + text;
        case 2:
            return text;
        default:
            return QString();
    }
}

QString PadHex8(const QString& text) {
    const auto rest = text.size() % 8;
    if (rest == 0) return text;
    // "12345" leaves a rest of 5, so three zeros go in front: "00012345".
    return QString(8 - rest, QLatin1Char('0')) + text;
}

// Unlike ParseHexByte, this refuses lower-case digits and gives 0 for an empty text.
std::optional<std::uint32_t> HexToNumber(QStringView text) {
    std::uint64_t value = 0;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        int d = -1;
        if (u >= u'0' && u <= u'9') d = u - u'0';
        if (u >= u'A' && u <= u'F') d = u - u'A' + 10;
        if (d < 0) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(d);
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace qrd
