#pragma once

#include <QByteArray>
#include <QString>

namespace qrd {

// "SD: " and the frame, 24 bytes on the first line and 25 on each further line, each break
// followed by seven spaces; ends with CR LF.
QString FormatSentFrame(const QByteArray& frame);

// "RD: " with the four header bytes and the remainder on one line of 26 bytes, then lines of
// 25; no break after the last byte; ends with CR LF.
QString FormatReceivedReply(const QByteArray& header, const QByteArray& remainder);

// "RD: " and one byte (the reader's ACK or NAK), with CR LF.
QString FormatReceivedByte(std::uint8_t byte);

// The host's ACK and EOT as the log shows them, with CR LF.
const QString& SentAckLine();
const QString& SentEotLine();

}  // namespace qrd
