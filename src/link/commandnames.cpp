/*
 * Turns a command's two bytes into the Chinese caption shown to the user. CommandName searches a
 * constant table for the pair, and both bytes are needed because sub-commands repeat between
 * families: '0' is a card status query under kStatus but allows card entry under kEntry. Nothing
 * here changes at run time.
 */
#include "commandnames.h"

#include "commands.h"

namespace qrd {

namespace {

// One row of the table. `name` is decoded with fromUtf8, so the compiler has to emit the literals
// as UTF-8.
struct NamedCommand {
    std::uint8_t cm;
    std::uint8_t pm;
    const char* name;
};

// The CPU card and SAM windows' sub-commands (the contact folder keeps their constants).
constexpr std::uint8_t kChipColdReset = '0';
// The rows for kCpuCard and kSam share these sub-commands; only the family byte tells the two
// cards apart.
constexpr std::uint8_t kChipPowerDown = '1';
constexpr std::uint8_t kChipState = '2';
constexpr std::uint8_t kChipWarmReset = '8';
constexpr std::uint8_t kChipApdu = '9';
// Used with kSam alone, as the CPU card rows have no slot to choose.
constexpr std::uint8_t kChipChooseSlot = '@';
// The same bytes as cold reset and power down above. They do not clash, since they are paired with
// kEeprom.
constexpr std::uint8_t kEepromRead = '0';
constexpr std::uint8_t kEepromWrite = '1';

// Names from the captions of the buttons that send each command; where several windows share
// a caption, the card or window is named with it.
constexpr NamedCommand kNames[] = {
    {cmd::kInitialise, cmd::init::kToGate, "读卡器初始化"},
    {cmd::kInitialise, cmd::init::kCapture, "读卡器初始化"},
    {cmd::kInitialise, cmd::init::kNoMove, "读卡器初始化"},
    {cmd::kInitialise, cmd::init::kToGateCounting, "读卡器初始化"},
    {cmd::kInitialise, cmd::init::kCaptureCounting, "读卡器初始化"},
    {cmd::kInitialise, cmd::init::kNoMoveCounting, "读卡器初始化"},
    {cmd::kStatus, cmd::status::kCard, "卡片状态"},
    {cmd::kStatus, cmd::status::kSensors, "传感器状态"},
    {cmd::kMoveCard, cmd::move::kGateReleased, "前端不持卡位"},
    {cmd::kMoveCard, cmd::move::kGateHeld, "前端持卡位"},
    {cmd::kMoveCard, cmd::move::kRfAntenna, "移动到RF位"},
    {cmd::kMoveCard, cmd::move::kIcContact, "移动到IC位"},
    {cmd::kMoveCard, cmd::move::kCaptureBin, "移到回收盒"},
    {cmd::kEntry, cmd::entry::kAllow, "允许进卡"},
    {cmd::kEntry, cmd::entry::kProhibit, "禁止进卡"},
    {cmd::kDetectType, cmd::detect::kContact, "测IC卡型"},
    {cmd::kDetectType, cmd::detect::kContactless, "测RF卡型"},
    {cmd::kCpuCard, kChipColdReset, "CPU卡冷复位"},
    {cmd::kCpuCard, kChipPowerDown, "CPU卡下电"},
    {cmd::kCpuCard, kChipState, "CPU卡查状态"},
    {cmd::kCpuCard, kChipWarmReset, "CPU卡热复位"},
    {cmd::kCpuCard, kChipApdu, "CPU卡发送"},
    {cmd::kSam, kChipColdReset, "SAM卡冷复位"},
    {cmd::kSam, kChipPowerDown, "SAM卡下电"},
    {cmd::kSam, kChipState, "SAM卡查状态"},
    {cmd::kSam, kChipWarmReset, "SAM卡热复位"},
    {cmd::kSam, kChipApdu, "SAM卡发送"},
    {cmd::kSam, kChipChooseSlot, "选择卡座"},
    {cmd::kSle44, cmd::sle44::kPowerUp, "SLE44xx复位(激活)"},
    {cmd::kSle44, cmd::sle44::kPowerDown, "IC卡下电(释放)"},
    {cmd::kSle44, cmd::sle44::kState, "SLE44xx查卡状态"},
    {cmd::kSle44, cmd::sle44::kSle4442, "SLE4442卡操作"},
    {cmd::kSle44, cmd::sle44::kSle4428, "SLE4428卡操作"},
    {cmd::kI2cCard, cmd::i2c::kPowerUp, "24Cxx复位(激活)"},
    {cmd::kI2cCard, cmd::i2c::kState, "24Cxx查卡状态"},
    {cmd::kI2cCard, cmd::i2c::kCardCommand, "24Cxx读写数据"},
    {cmd::kRfCard, cmd::rf::kActivate, "RF卡复位(激活)"},
    {cmd::kRfCard, cmd::rf::kRelease, "RF卡下电(释放)"},
    {cmd::kRfCard, cmd::rf::kState, "RF卡查卡状态"},
    {cmd::kRfCard, cmd::rf::kCardCommand, "RF卡操作"},
    {cmd::kRfCard, cmd::rf::kTypeAApdu, "TYPE A发送(APDU)"},
    {cmd::kRfCard, cmd::rf::kTypeBApdu, "TYPE B发送(APDU)"},
    {cmd::kEeprom, kEepromRead, "读EEROM"},
    {cmd::kEeprom, kEepromWrite, "写EEROM"},
    {cmd::kUsageCounter, cmd::record::kRead, "读卡机使用次数"},
    {cmd::kUsageCounter, cmd::record::kWrite, "初始化操作记录"},
    {cmd::kSerialNumber, cmd::record::kRead, "读卡机序列号"},
    {cmd::kSerialNumber, cmd::record::kWrite, "写卡机序列号"},
    {cmd::kConfiguration, cmd::record::kRead, "卡机配置状况"},
    {cmd::kCaptureCounter, cmd::record::kRead, "读没收卡次数"},
    {cmd::kCaptureCounter, cmd::record::kWrite, "初始化计数器"},
};

}  // namespace

// For example, 0x31 with '0' gives "卡片状态" and 0x31 with '1' gives "传感器状态". A new command needs its
// own row in kNames, or it shows as unknown.
QString CommandName(std::uint8_t cm, std::uint8_t pm) {
    // No pair occurs twice in the table, so the order of rows is free; were one repeated, the
    // earlier row would win.
    for (const auto& entry : kNames)
        if (entry.cm == cm && entry.pm == pm) return QString::fromUtf8(entry.name);
    // Also reached when the family is known but the sub-command is not, as with kInitialise and
    // '2', or kI2cCard and '1': I2C cards are powered down through kSle44, and that row names it.
    return QStringLiteral("未知命令");
}

}  // namespace qrd
