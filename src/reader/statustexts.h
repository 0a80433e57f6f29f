#pragma once

#include <QString>
#include <array>
#include <cstdint>

namespace qrd {

// The three lines of a card-status reply: card position, card stack, capture bin. A value
// outside the reader's table gives an empty line.
std::array<QString, 3> CardStatusLines(std::uint8_t position, std::uint8_t stack, std::uint8_t bin);

// "On" for '1', "Off" for '0', blank for anything else.
QString SensorStateText(std::uint8_t value);

inline constexpr int kSensorCount = 12;

}  // namespace qrd
