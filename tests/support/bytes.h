#pragma once

#include <QByteArray>
#include <cstdint>

#include "frame.h"

namespace qrd::test {

// Bytes written as hexadecimal digits, blanks allowed: Hex("F2 00 00 03").
inline QByteArray Hex(const char* hex) {
    return QByteArray::fromHex(hex);
}

// The host's acknowledgement of a reply.
inline const QByteArray kHostAck = QByteArray(1, '\x06');

// What the host writes for one command that the reader answers: the frame, then its ACK.
inline QByteArray SentFor(const char* frameHex) {
    return Hex(frameHex) + kHostAck;
}

// A reply frame around the given TEXT, as a reader sends it, with a correct check byte.
inline QByteArray ReplyFrame(const QByteArray& text, std::uint8_t address = 0) {
    QByteArray f;
    f.append(char(kStx)).append(char(address));
    f.append(char(text.size() >> 8)).append(char(text.size() & 0xFF));
    f.append(text).append(char(kEtx)).append('\0');
    f[f.size() - 1] = char(ComputeBcc(f));
    return f;
}

}  // namespace qrd::test
