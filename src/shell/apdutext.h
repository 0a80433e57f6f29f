#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace qrd {

// The most APDU bytes one command frame carries: its length counts them plus 'C' CM PM, and
// the reader reads only the low byte of that length.
inline constexpr int kMaxApduBytes = 252;

// A command APDU typed as hexadecimal text, two characters per byte, no separators. Each pair
// is trimmed of blanks and read as one byte (digits in either case), so "0 " and " 0" are 00.
// Returns nullopt for a text of odd length: the windows refuse it with a message of their own.
// Throws DataError for a pair that is no hexadecimal byte (two blanks included) and for more
// than kMaxApduBytes bytes, so the data guard refuses it before anything is sent. An empty text
// is an empty APDU.
std::optional<QByteArray> ParseApduText(const QString& text);

}  // namespace qrd
