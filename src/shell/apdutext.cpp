/*
 * Turns hexadecimal text into bytes; both length checks come before the first pair is read.
 */
#include "apdutext.h"

#include "hex.h"

namespace qrd {

std::optional<QByteArray> ParseApduText(const QString& text) {
    if (text.size() % 2 != 0) return std::nullopt;
    const qsizetype n = text.size() / 2;
    if (n > kMaxApduBytes)
        throw DataError(QStringLiteral("APDU of %1 bytes, at most %2").arg(n).arg(kMaxApduBytes));
    QByteArray bytes;
    bytes.reserve(n);
    // Blanks are trimmed within a pair only: "0 1F" gives 00 1F.
    for (qsizetype i = 0; i < n; ++i)
        bytes.append(static_cast<char>(HexByteOrThrow(QStringView(text).mid(2 * i, 2).trimmed())));
    return bytes;
}

}  // namespace qrd
