#include "logformat.h"

#include "hex.h"
#include "linktexts.h"

namespace qrd {

namespace {
const QString kContinuation = QStringLiteral("\r\n       ");
}

QString FormatSentFrame(const QByteArray& frame) {
    QString out = QStringLiteral("SD: ");
    out.reserve(4 + frame.size() * 3 + (frame.size() / 25 + 1) * 9 + 2);
    int counter = 1;
    for (char b : frame) {
        out += ByteToHex(static_cast<std::uint8_t>(b));
        out += QLatin1Char(' ');
        if (++counter % 25 == 0) {
            counter = 0;
            out += kContinuation;
        }
    }
    out += text::kCrLf;
    return out;
}

QString FormatReceivedReply(const QByteArray& header, const QByteArray& remainder) {
    QString out = QStringLiteral("RD: ") + BytesToHexSpaced(header);
    out.reserve(out.size() + remainder.size() * 3 + (remainder.size() / 25 + 1) * 9 + 2);
    for (qsizetype k = 0; k < remainder.size(); ++k) {
        out += ByteToHex(static_cast<std::uint8_t>(remainder[k]));
        out += QLatin1Char(' ');
        if ((k + 4) % 25 == 0 && k + 1 < remainder.size()) out += kContinuation;
    }
    out += text::kCrLf;
    return out;
}

}  // namespace qrd
