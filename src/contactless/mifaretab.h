#pragma once

#include <array>
#include <cstdint>

class QWidget;

namespace qrd {

struct RfPageControls;

// The public factory key of Mifare Classic cards, in every key cell when the window opens.
inline constexpr std::array<std::uint8_t, 6> kTransportKey = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The tab "S50/S70": serial number, sector, keys, block data and the purse frame.
QWidget* NewMifareTab(RfPageControls& controls);

}  // namespace qrd
