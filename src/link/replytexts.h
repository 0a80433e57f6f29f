#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "frame.h"

namespace qrd {

class Prompter;

// The description of a negative-reply code ("10" -> "Card jam"); nullopt for a code the reader
// does not define, lower-case letters included.
std::optional<QString> NegativeReplyDescription(const QString& code);

// Every code of the table, in the reader's order ("00" ... "B0"), for what must cover them all.
QStringList NegativeReplyCodes();

// Shows the reader's refusal under "Negative response:" and the two code characters as
// received. An unknown code shows nothing.
void ShowNegativeReply(Prompter& prompter, std::uint8_t e1, std::uint8_t e0);

// The text of a card status word SW1 SW2, "未知错误" for any word not in the table.
QString StatusWordText(std::uint8_t sw1, std::uint8_t sw2);

// SW1 SW2 of a card command's reply as four hexadecimal digits, "9000".
QString StatusWordDigits(const Reply& reply);

}  // namespace qrd
