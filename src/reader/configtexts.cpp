/*
 * Turns the reader's configuration bytes into the text lines of the configuration report. One
 * constant table ties each line to its bytes and, where a byte is a code, to the texts for its
 * codes. The captions, the decoding and the check of single bytes all go through that table, so a
 * changed row changes them together. Nothing is kept between calls.
 */
#include "configtexts.h"

#include <cstdint>
#include <span>

namespace qrd {

namespace {

struct Choice {
    char code;
    const char* text;
};

// A row with choices is decoded from the byte at first alone, so its count has to be 1; a row of
// characters reads count bytes.
struct ConfigRow {
    const char* label;
    int first;  // index in the snapshot
    int count;  // bytes the line is made of
    // No choices: the bytes are shown as the characters they are.
    std::span<const Choice> choices;
};

constexpr Choice kModel[] = {{'7', "QRD-640"}};
constexpr Choice kCardFunctions[] = {
    {'0', "无读写卡功能"},
    {'I', "仅支持接触式IC卡读写"},
    {'C', "仅支持RF 卡读写"},
    {'E', "支持IC卡+RF卡读写操作"},
};
constexpr Choice kInterface[] = {{'R', "RS-232 通讯接口"}, {'U', "USB 通讯接口"}};
constexpr Choice kIcEquipment[] = {
    {'0', "无IC卡读写"},
    {'1', "有IC卡触点组件,供第三方模块使用"},
    {'2', "QRD标准IC卡读写"},
};
constexpr Choice kRfEquipment[] = {
    {'0', "无RF卡读写"},
    {'1', "有RF卡触点组件,供第三方模块使用"},
    {'2', "QRD标准RF卡读写"},
};
constexpr Choice kSamSlots[] = {
    {'0', "无SAM卡操作功能"},   {'1', "支持一个SAM卡操作"}, {'2', "支持二个SAM卡操作"},
    {'3', "支持三个SAM卡操作"}, {'4', "支持四个SAM卡操作"}, {'5', "支持五个SAM卡操作"},
};
constexpr Choice kIssuing[] = {{'0', "搓卡组件发卡"}, {'1', "拔卡组件发卡"}};

// The ranges cover bytes 0 to 9 without gap or overlap: the three-byte row takes 1 to 3, so the
// next starts at 4. A row that grows moves the first of those after it.
constexpr ConfigRow kRows[kConfigRowCount] = {
    {"QRD读卡器标识字", 0, 1, kModel},        {"客户软件代码", 1, 3, {}},
    {"支持卡操作类型", 4, 1, kCardFunctions}, {"通讯接口类型", 5, 1, kInterface},
    {"IC卡读写功能类型", 6, 1, kIcEquipment}, {"RF卡读写功能类型", 7, 1, kRfEquipment},
    {"SAM卡操作功能", 8, 1, kSamSlots},       {"发卡组件类型", 9, 1, kIssuing},
};

QString DecodeRow(const ConfigRow& row, const QByteArray& snapshot) {
    const auto byteAt = [&snapshot](int i) -> std::uint8_t {
        return i < snapshot.size() ? static_cast<std::uint8_t>(snapshot[i]) : 0;
    };
    if (row.choices.empty()) {
        QString text;
        for (int i = row.first; i < row.first + row.count; ++i)
            // A missing byte adds nothing rather than an invisible NUL character.
            if (const std::uint8_t b = byteAt(i)) text.append(QChar(b));
        return text;
    }
    // A missing byte arrives here as 0; the codes are printable characters, so it matches none and
    // the line stays empty.
    const std::uint8_t value = byteAt(row.first);
    for (const Choice& choice : row.choices)
        if (static_cast<std::uint8_t>(choice.code) == value) return QString::fromUtf8(choice.text);
    return {};
}

}  // namespace

QString ConfigRowLabel(int row) {
    return row >= 0 && row < kConfigRowCount ? QString::fromUtf8(kRows[row].label) : QString();
}

std::array<QString, kConfigRowCount> ConfigLines(const QByteArray& ConfigSnapshot) {
    std::array<QString, kConfigRowCount> lines;
    for (int row = 0; row < kConfigRowCount; ++row)
        lines[row] = DecodeRow(kRows[row], ConfigSnapshot);
    return lines;
}

// Index 3 gives row 1, as 1 <= 3 < 1 + 3; a negative index or 10 lies in no range and gives -1.
int ConfigRowOfByte(int index) {
    for (int row = 0; row < kConfigRowCount; ++row)
        if (index >= kRows[row].first && index < kRows[row].first + kRows[row].count) return row;
    return -1;
}

bool ConfigByteShown(int index, std::uint8_t byte) {
    const int row = ConfigRowOfByte(index);
    if (row < 0) return false;
    if (kRows[row].choices.empty()) return byte <= 0x7F;
    for (const Choice& choice : kRows[row].choices)
        if (static_cast<std::uint8_t>(choice.code) == byte) return true;
    return false;
}

}  // namespace qrd
