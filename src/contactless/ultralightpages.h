#pragma once

#include <QByteArray>
#include <cstdint>

namespace qrd::ultralight {

// An Ultralight card as the page commands see it: 16 pages of 4 bytes, read and written one
// page at a time by a 7816-shaped command for the card.
constexpr int kPageSize = 4;
constexpr std::uint8_t kReadPage = 0xB0;
constexpr std::uint8_t kWritePage = 0xD1;
// Pages 0 and 1 hold the serial number, page 2 the lock bytes, page 3 the OTP bits.
constexpr int kLastSerialPage = 1;
constexpr int kLockPage = 2;
constexpr int kOtpPage = 3;

// The command's P1 (the page), P2 (0) and count (one page).
inline QByteArray PageHead(int page) {
    QByteArray head;
    head.append(static_cast<char>(page)).append('\0').append('\x01');
    return head;
}

}  // namespace qrd::ultralight
