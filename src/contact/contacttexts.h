#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

namespace qrd {

// Tabs of SSTab2, in their order.
enum class IcTab { CpuSam, Sle4442, Sle4428, At88sc102, I2c24xx, At88sc1604, At88sc1608, At45d041 };

struct DetectedContactCard {
    QString text;
    std::optional<IcTab> tab;  // the tab to show; none for an unknown card
};

// The card type code of a detection reply (two characters, blanks trimmed).
DetectedContactCard ContactCardFromCode(const QString& code);

// The SLE44xx answer to reset: the activation message, or nullopt for any other answer.
std::optional<QString> Sle44ResetMessage(const QByteArray& answerToReset);

struct StateMessage {
    QString title;
    QString text;
};
// The SLE44xx activation state; nullopt for a byte outside the table.
std::optional<StateMessage> Sle44StateMessage(std::uint8_t state);
// The active 24Cxx size; nullopt for a byte outside the table ('9' included).
std::optional<QString> I2cStateMessage(std::uint8_t state);

// The factory transport codes the PSC fields start with: public, printed in the chips' data
// sheets, and what a new card answers to.
inline constexpr std::array<std::uint8_t, 3> kSle4442TransportPsc{0xFF, 0xFF, 0xFF};
inline constexpr std::array<std::uint8_t, 2> kSle4428TransportPsc{0xFF, 0xFF};

}  // namespace qrd
