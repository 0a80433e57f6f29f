#include "logformat.h"

#include "hex.h"
#include "linktexts.h"

namespace qrd {

// Each line is built in one string sized for it first: a byte costs two characters and a space
// written in place, never a string of its own (the log line was half the cost of an exchange).
namespace {
const QString kContinuation = QStringLiteral("\r\n       ");

qsizetype LineSize(qsizetype bytes) {
    return 4 + bytes * 3 + (bytes / 25 + 1) * kContinuation.size() + 2;
}
}  // namespace

QString FormatSentFrame(const QByteArray& frame) {
    QString out;
    out.reserve(LineSize(frame.size()));
    out += QLatin1String("SD: ");
    int counter = 1;
    for (char b : frame) {
        AppendHexByte(out, static_cast<std::uint8_t>(b));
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
    QString out;
    out.reserve(LineSize(header.size() + remainder.size()));
    out += QLatin1String("RD: ");
    for (char b : header) {
        AppendHexByte(out, static_cast<std::uint8_t>(b));
        out += QLatin1Char(' ');
    }
    for (qsizetype k = 0; k < remainder.size(); ++k) {
        AppendHexByte(out, static_cast<std::uint8_t>(remainder[k]));
        out += QLatin1Char(' ');
        if ((k + 4) % 25 == 0 && k + 1 < remainder.size()) out += kContinuation;
    }
    out += text::kCrLf;
    return out;
}

QString FormatReceivedByte(std::uint8_t byte) {
    QString out;
    out.reserve(8);
    out += QLatin1String("RD: ");
    AppendHexByte(out, byte);
    out += text::kCrLf;
    return out;
}

const QString& SentAckLine() {
    static const QString line = QStringLiteral("SD: 06") + text::kCrLf;
    return line;
}

const QString& SentEotLine() {
    static const QString line = QStringLiteral("SD: 04") + text::kCrLf;
    return line;
}

}  // namespace qrd
