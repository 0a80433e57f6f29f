/*
 * Builds command frames with their check byte, and reads reader addresses and reply TEXT within
 * bounds.
 */
#include "frame.h"

namespace qrd {

std::uint8_t ComputeBcc(const QByteArray& buffer) {
    // A buffer of one byte or none gives 0, as there is nothing before the check byte's slot.
    std::uint8_t bcc = 0;
    for (qsizetype i = 0; i + 1 < buffer.size(); ++i) bcc ^= static_cast<std::uint8_t>(buffer[i]);
    return bcc;
}

QByteArray EncodeCommandFrame(std::uint8_t address, std::uint8_t cm, std::uint8_t pm,
                              const QByteArray& data) {
    // Counts 'C', CM and PM besides the data: without data LEN is 3 and the whole frame 9 bytes.
    const auto len = static_cast<std::uint16_t>(3 + data.size());
    QByteArray frame;
    frame.reserve(len + 6);
    frame.append(static_cast<char>(kStx));
    frame.append(static_cast<char>(address));
    frame.append(static_cast<char>(len >> 8));
    frame.append(static_cast<char>(len & 0xFF));
    frame.append(static_cast<char>(kCommandByte));
    frame.append(static_cast<char>(cm));
    frame.append(static_cast<char>(pm));
    frame.append(data);
    frame.append(static_cast<char>(kEtx));
    // Holds the check byte's place, since ComputeBcc() leaves out the last byte; without it the
    // ETX would be skipped.
    frame.append('\0');
    frame[frame.size() - 1] = static_cast<char>(ComputeBcc(frame));
    return frame;
}

std::optional<std::uint8_t> ParseReaderAddress(const QString& text) {
    if (text.size() != 1) return std::nullopt;
    const int v = QStringLiteral("0123456789ABCDEF").indexOf(text.at(0).toUpper());
    if (v < 0) return std::nullopt;
    return static_cast<std::uint8_t>(v);
}

QByteArray Reply::textFrom(int first) const {
    const int last = lastTextIndex();
    if (first < 0 || first > last) return {};
    return bytes_.mid(first, last - first + 1);
}

}  // namespace qrd
