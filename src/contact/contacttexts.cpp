/*
 * Turns the codes and state bytes of a contact card reply into the texts the user sees, by
 * searching small constant tables from top to bottom. The functions share no state and can be
 * called in any order. A detection code that matches no row still gets an error text, while the
 * other lookups return nullopt, which the memory card tabs take as a reason to show no box.
 */
#include "contacttexts.h"

#include <algorithm>

namespace qrd {

namespace {

struct CardTypeEntry {
    const char* code;
    const char* text;
    std::optional<IcTab> tab;
};

const CardTypeEntry kCardTypes[] = {
    {"00", "末知卡类型", std::nullopt},     {"10", "T=0 CPU Card", IcTab::CpuSam},
    {"11", "T=1 CPU Card", IcTab::CpuSam},  {"20", "SLE4442 Card", IcTab::Sle4442},
    {"21", "SLE4428 Card", IcTab::Sle4428}, {"30", "24C01 Card", IcTab::I2c24xx},
    {"31", "24C02 Card", IcTab::I2c24xx},   {"32", "24C04 Card", IcTab::I2c24xx},
    {"33", "24C08 Card", IcTab::I2c24xx},   {"34", "24C16 Card", IcTab::I2c24xx},
    {"35", "24C32 Card", IcTab::I2c24xx},   {"36", "24C64 Card", IcTab::I2c24xx},
    {"37", "24C128 Card", IcTab::I2c24xx},  {"38", "24C256 Card", IcTab::I2c24xx},
};
const char kUnknownCardType[] = "未知卡类型错误";

struct ResetEntry {
    std::array<std::uint8_t, 4> answer;
    const char* message;
};
constexpr ResetEntry kResetAnswers[] = {
    {{0xA2, 0x13, 0x10, 0x91}, "SLE4442卡复位(激活)成功"},
    {{0x92, 0x23, 0x10, 0x91}, "SLE4428卡复位(激活)成功"},
};

struct StateEntry {
    std::uint8_t state;
    const char* title;
    const char* text;
};
constexpr StateEntry kSle44States[] = {
    {'0', "查卡状态)", "SLE4442/4428 卡末激活"},
    {'1', "查卡状态", "SLE4442卡已激活"},
    {'2', "查卡状态", "SLE4428卡已激活"},
};

struct SizeEntry {
    std::uint8_t state;
    const char* text;
};
// The states are characters, so byte 0x31 means 24C01. The row after '8' is ':', so an index
// computed as state - '0' would miss the last row.
constexpr SizeEntry kI2cStates[] = {
    {'0', "无I2C卡激活"},  {'1', "24C01卡激活"},  {'2', "24C02卡激活"}, {'3', "24C04卡激活"},
    {'4', "24C08卡激活"},  {'5', "24C16卡激活"},  {'6', "24C32卡激活"}, {'7', "24C64卡激活"},
    {'8', "24C128卡激活"}, {':', "24C256卡激活"},
};

}  // namespace

DetectedContactCard ContactCardFromCode(const QString& code) {
    const QString trimmed = code.trimmed();
    for (const auto& entry : kCardTypes)
        if (trimmed == QLatin1String(entry.code)) return {QString::fromUtf8(entry.text), entry.tab};
    return {QString::fromUtf8(kUnknownCardType), std::nullopt};
}

std::optional<QString> Sle44ResetMessage(const QByteArray& answerToReset) {
    // The std::equal below takes no end for the second range, so a shorter answer would be read
    // past its end.
    if (answerToReset.size() != 4) return std::nullopt;
    // Where char is signed, the byte 0xA2 reads as -94 and would not equal 162; the cast in the
    // comparison restores it.
    for (const auto& entry : kResetAnswers)
        if (std::equal(entry.answer.begin(), entry.answer.end(), answerToReset.begin(),
                       [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }))
            return QString::fromUtf8(entry.message);
    return std::nullopt;
}

std::optional<StateMessage> Sle44StateMessage(std::uint8_t state) {
    for (const auto& entry : kSle44States)
        if (entry.state == state)
            return StateMessage{QString::fromUtf8(entry.title), QString::fromUtf8(entry.text)};
    return std::nullopt;
}

std::optional<QString> I2cStateMessage(std::uint8_t state) {
    for (const auto& entry : kI2cStates)
        if (entry.state == state) return QString::fromUtf8(entry.text);
    return std::nullopt;
}

}  // namespace qrd
