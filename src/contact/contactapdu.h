#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "commandrunner.h"
#include "frame.h"

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QVBoxLayout;

namespace qrd {

struct CommandContext;

// The sub-commands of the CPU card at the contacts (CM 'Q') and of the SAM slots (CM 'R'):
// both families speak the same commands to a microprocessor chip.
namespace cmd::chip {
inline constexpr std::uint8_t kColdReset = '0';
inline constexpr std::uint8_t kPowerDown = '1';
inline constexpr std::uint8_t kState = '2';
inline constexpr std::uint8_t kWarmReset = '8';
inline constexpr std::uint8_t kApdu = '9';
inline constexpr std::uint8_t kChooseSlot = '@';  // SAM slots only

// The data byte of a cold reset: VCC 5 V within EMV2000 V4.0, or plain ISO/IEC 7816-3.
inline constexpr std::uint8_t kProfileEmv = '0';
inline constexpr std::uint8_t kProfileIso = '3';
}  // namespace cmd::chip

// The text of the box that replaces the reader's error text when a cold reset within the EMV
// profile is refused with "69"; the card's protocol byte follows the code.
QString EmvRefusalText(const Reply& reply);

// The state of a powered chip and its clock, from a positive state reply; nullopt for a state
// byte the reader does not define or a reply without one.
std::optional<QString> ChipStateLine(const Reply& reply);

// What differs between the CPU card window and the SAM window in their shared controls.
struct ChipWindowNames {
    std::uint8_t cm;
    const char* profileOption;  // the two options are named with their index: "CPUVCCOPTION0"
    const char* coldReset;
    const char* warmReset;
    const char* send;
    const char* powerDown;
    const char* powerDownCaption;
    std::span<const char* const> apduList;
};

// A window that drives one microprocessor chip by APDU: cold reset with a profile, warm
// reset, one command APDU at a time, the state query and power down. The window keeps no card
// state; the reader knows whether the chip is powered. The windows are open only while the
// port is, so their commands skip the port guard.
class ChipCardDialog : public QDialog {
    Q_OBJECT
  protected:
    ChipCardDialog(const CommandContext& context, const ChipWindowNames& names);

    // Where a window puts the controls of its own, above the shared ones.
    QVBoxLayout* ownArea() const { return ownArea_; }

    // The positive reply to the state query.
    virtual void showState(const Reply& reply) = 0;

    // Runs one command of this window's family; `build` returns the data after PM or nullopt
    // when a check refused it.
    void run(std::uint8_t pm, const std::function<std::optional<QByteArray>()>& build,
             const OnReply& onPositive, const OnReply& onNegative = nullptr);

    const CommandContext& context_;
    QLineEdit* resetText_ = nullptr;

  private:
    void reset(bool cold);
    void sendApdu();
    void showResetReply(const Reply& reply);
    void showResetRefusal(const Reply& reply, bool cold);

    std::uint8_t cm_;
    QVBoxLayout* ownArea_ = nullptr;
    QButtonGroup* profile_ = nullptr;
    QComboBox* apduText_ = nullptr;
    QLineEdit* backText_ = nullptr;
};

}  // namespace qrd
