/*
 * Turns single status characters into the words shown for them. Each small table pairs a character
 * with its UTF-8 text, and one shared lookup serves the card position, stack, bin and sensor
 * texts.
 */
#include "statustexts.h"

namespace qrd {

namespace {

struct ValueText {
    char value;
    const char* text;
};

constexpr ValueText kPosition[] = {
    {'0', "卡机通道内无卡"}, {'1', "出卡口处有一张卡"}, {'2', "卡机内RF/IC卡位有卡"}};
constexpr ValueText kStack[] = {{'0', "发卡栈无卡"}, {'1', "发卡栈卡少"}, {'2', "发卡栈卡足"}};
constexpr ValueText kBin[] = {{'0', "回收箱未满"}, {'1', "回收箱卡满"}};

// A byte that the table does not list gives an empty QString: '2' passed to SensorStateText shows
// nothing.
template <size_t N>
QString Lookup(const ValueText (&table)[N], std::uint8_t value) {
    for (const auto& entry : table)
        if (static_cast<std::uint8_t>(entry.value) == value) return QString::fromUtf8(entry.text);
    return {};
}

}  // namespace

std::array<QString, 3> CardStatusLines(std::uint8_t position, std::uint8_t stack,
                                       std::uint8_t bin) {
    return {Lookup(kPosition, position), Lookup(kStack, stack), Lookup(kBin, bin)};
}

QString SensorStateText(std::uint8_t value) {
    static constexpr ValueText kStates[] = {{'0', "Off"}, {'1', "On"}};
    return Lookup(kStates, value);
}

}  // namespace qrd
