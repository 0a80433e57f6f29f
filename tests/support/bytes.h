#pragma once

#include <QByteArray>

namespace qrd::test {

// Bytes written as hexadecimal digits, blanks allowed: Hex("F2 00 00 03").
inline QByteArray Hex(const char* hex) {
    return QByteArray::fromHex(hex);
}

}  // namespace qrd::test
