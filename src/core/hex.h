#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>

namespace qrd {

// Two upper-case hexadecimal digits, leading zero below 0x10.
QString ByteToHex(std::uint8_t byte);

// The two digits appended in place: nothing allocated once `out` has room, as the log's lines
// of every exchange are built.
inline void AppendHexByte(QString& out, std::uint8_t byte) {
    constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    const QChar digits[2] = {QChar(kDigits[byte >> 4]), QChar(kDigits[byte & 0x0F])};
    out.append(digits, 2);
}

// A byte sequence as "XX XX XX" (each byte followed by one space).
QString BytesToHexSpaced(const QByteArray& bytes);
// Two upper-case digits per byte, joined without separators: "3B8E".
QString BytesToHex(const QByteArray& bytes);

// Strict byte parsing: digits in either case, nothing else (no blanks, no sign, no prefix);
// empty text and values above 0xFF are refused.
std::optional<std::uint8_t> ParseHexByte(QStringView text);

// Raised by conversions that a handler runs under the data guard.
class DataError {
  public:
    explicit DataError(QString what) : what_(std::move(what)) {}
    const QString& what() const { return what_; }

  private:
    QString what_;
};

// ParseHexByte that throws DataError, for handlers that convert many fields at once.
std::uint8_t HexByteOrThrow(QStringView text);

// Makes a hexadecimal byte text two characters long: "" -> "00", "7" -> "07",
// two characters unchanged, anything longer -> "".
QString DoubleType(const QString& text);

// Pads with leading zeros up to the next multiple of 8 characters; a multiple of 8
// (the empty text included) is returned unchanged.
QString PadHex8(const QString& text);

// Reads upper-case hexadecimal digits as an unsigned number; nullopt for any other character
// or a value beyond 32 bits.
std::optional<std::uint32_t> HexToNumber(QStringView text);

}  // namespace qrd
