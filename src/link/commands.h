#pragma once

#include <cstdint>

// The command families (CM) and the sub-commands (PM) the tool sends.
namespace qrd::cmd {

inline constexpr std::uint8_t kInitialise = 0x30;
inline constexpr std::uint8_t kStatus = 0x31;
inline constexpr std::uint8_t kMoveCard = 0x32;
inline constexpr std::uint8_t kEntry = 0x33;
inline constexpr std::uint8_t kDetectType = 0x50;
inline constexpr std::uint8_t kCpuCard = 0x51;
inline constexpr std::uint8_t kSam = 0x52;
inline constexpr std::uint8_t kSle44 = 0x53;
inline constexpr std::uint8_t kI2cCard = 0x54;
inline constexpr std::uint8_t kRfCard = 0x60;
inline constexpr std::uint8_t kEeprom = 0xA0;
inline constexpr std::uint8_t kUsageCounter = 0xA1;
inline constexpr std::uint8_t kSerialNumber = 0xA2;
inline constexpr std::uint8_t kConfiguration = 0xA3;
inline constexpr std::uint8_t kCaptureCounter = 0xA5;

// The initialisation codes. '2' and '6' are not initialisation codes: the reader refuses them
// with negative reply "01" (parameter not correct) and does nothing, so no dialog offers them.
namespace init {
inline constexpr std::uint8_t kToGate = '0';
inline constexpr std::uint8_t kCapture = '1';
inline constexpr std::uint8_t kNoMove = '3';
inline constexpr std::uint8_t kToGateCounting = '4';
inline constexpr std::uint8_t kCaptureCounting = '5';
inline constexpr std::uint8_t kNoMoveCounting = '7';
}  // namespace init

namespace status {
inline constexpr std::uint8_t kCard = '0';
inline constexpr std::uint8_t kSensors = '1';
}  // namespace status

namespace move {
inline constexpr std::uint8_t kGateHeld = '0';
inline constexpr std::uint8_t kIcContact = '1';
inline constexpr std::uint8_t kRfAntenna = '2';
inline constexpr std::uint8_t kCaptureBin = '3';
inline constexpr std::uint8_t kGateReleased = '9';
}  // namespace move

namespace entry {
inline constexpr std::uint8_t kAllow = '0';
inline constexpr std::uint8_t kProhibit = '1';
inline constexpr std::uint8_t kToRf = '0';
inline constexpr std::uint8_t kToBin = '1';
}  // namespace entry

// The SLE44xx family: power, state and the card commands of each chip.
namespace sle44 {
inline constexpr std::uint8_t kPowerUp = '0';
inline constexpr std::uint8_t kPowerDown = '1';
inline constexpr std::uint8_t kState = '2';
inline constexpr std::uint8_t kSle4442 = '3';
inline constexpr std::uint8_t kSle4428 = '4';
}  // namespace sle44

// The I2C EEPROM family (powered down with the SLE44xx command).
namespace i2c {
inline constexpr std::uint8_t kPowerUp = '0';
inline constexpr std::uint8_t kState = '2';
inline constexpr std::uint8_t kCardCommand = '3';
}  // namespace i2c

namespace detect {
inline constexpr std::uint8_t kContact = '0';
inline constexpr std::uint8_t kContactless = '1';
}  // namespace detect

namespace record {
inline constexpr std::uint8_t kRead = '0';
inline constexpr std::uint8_t kWrite = '1';
}  // namespace record

namespace rf {
inline constexpr std::uint8_t kActivate = '0';
inline constexpr std::uint8_t kRelease = '1';
inline constexpr std::uint8_t kState = '2';
// Mifare keys, blocks and purses, Ultralight pages: a 7816-shaped command for the card.
inline constexpr std::uint8_t kCardCommand = '3';
inline constexpr std::uint8_t kTypeAApdu = '4';
inline constexpr std::uint8_t kTypeBApdu = '5';
}  // namespace rf

}  // namespace qrd::cmd
