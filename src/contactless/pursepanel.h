#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

class QComboBox;
class QGroupBox;

namespace qrd {

struct CommandContext;

// The largest value a purse takes: the card keeps a signed 32-bit value.
inline constexpr long long kMaxPurseValue = 2147483647;

// A decimal purse value as the four value bytes, least significant first (decimal ->
// hexadecimal -> PadHex8 -> digit pairs 7-8, 5-6, 3-4, 1-2); nullopt for an empty text, a
// character other than a digit, or a value above kMaxPurseValue.
std::optional<QByteArray> PurseValueBytes(const QString& decimal);

// The frame "钱包操作", working on the sector chosen in `sector`.
QGroupBox* NewPurseFrame(const CommandContext& context, QComboBox* sector);

}  // namespace qrd
