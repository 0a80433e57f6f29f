#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>

namespace qrd {

// The reader's configuration bytes: model, customer software code (three bytes), card
// functions, interface, IC, RF and SAM equipment, card issuing mechanism.
inline constexpr int kConfigSnapshotSize = 10;
inline constexpr int kConfigRowCount = 8;

// The caption of each line of the configuration report, in order.
QString ConfigRowLabel(int row);

// The lines of the configuration report. A byte outside its table gives an empty line; bytes
// missing from a short snapshot count as 0x00.
std::array<QString, kConfigRowCount> ConfigLines(const QByteArray& ConfigSnapshot);

// The row of the report a configuration byte belongs to, and whether the report can show the
// byte: one of its row's choices, or a one-byte (ASCII) character where the row shows characters.
int ConfigRowOfByte(int index);
bool ConfigByteShown(int index, std::uint8_t byte);

}  // namespace qrd
