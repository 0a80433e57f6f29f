/*
 * Translates between the ten parameter lists and the 32-byte EEPROM block. One constant table
 * gives each list its kind, first byte and entries, and both directions walk it in the same order.
 * Encoding turns list readings into pairs of cell and byte and stops at the first list it cannot
 * encode. Decoding turns bytes from the reader into one update per list. No state is kept between
 * calls.
 */
#include "eepromparams.h"

namespace qrd::eeprom {

namespace {

constexpr Entry kIdentifier[] = {{"QRD-640", '7'}};
// The customer code has no codes: its characters are the bytes.
constexpr Entry kCustomerCode[] = {{"V10", 0}};
// The position of an entry matters as much as its code: a Coded list is encoded by its selected
// index, so these rows must stand in the order in which the list shows them.
constexpr Entry kCardFunctions[] = {
    {"无读写卡功能", '0'}, {"IC卡读写", 'I'}, {"RF 卡读写", 'C'}, {"IC卡+RF卡读写", 'E'}};
constexpr Entry kInterface[] = {{"RS232C", 'R'}, {"USB", 'U'}};
constexpr Entry kIcModule[] = {
    {"无IC卡读写", '0'}, {"第三方模块使用", '1'}, {"QRD标准IC卡读写", '2'}};
constexpr Entry kRfModule[] = {
    {"无RF卡读写", '0'}, {"第三方模块使用", '1'}, {"QRD标准RF卡读写", '2'}};
constexpr Entry kSamSlots[] = {{"无SAM卡操作功能", '0'},   {"支持一个SAM卡操作", '1'},
                               {"支持二个SAM卡操作", '2'}, {"支持三个SAM卡操作", '3'},
                               {"支持四个SAM卡操作", '4'}, {"支持五个SAM卡操作", '5'}};
// Used for decoding only. A reader that reports '1' selects the second entry, but encoding writes
// kFiller to this byte whatever the list shows.
constexpr Entry kIssuingMechanism[] = {{"搓卡组件发卡", '0'}, {"拔卡组件发卡", '1'}};
constexpr Entry kLongCard[] = {{"不检测长卡", '0'}, {"检测并处理长卡", '1'}};
constexpr Entry kStopPosition[] = {{"停前端不持卡位", '0'},
                                   {"停前端持卡位", '1'},
                                   {"停RF卡操作位(默认)", '2'},
                                   {"停IC卡操作位", '3'},
                                   {"停回收位", '4'}};

// The row order is the meaning of failedList and of the positions in the readings and updates.
// First bytes must not overlap: Combo2 fills bytes 1 to 3, so Combo3 starts at 4. The last column
// is an index into the entries, not a code; together the initial entries give the first twelve of
// kInitialBytes, for example index 3 of Combo3 is 'E'.
constexpr std::array<ParameterList, kListCount> kLists = {{
    {"Combo1", "QRD读卡器标识字", ListKind::Identifier, 0, kIdentifier, 0},
    {"Combo2", "客户软件代码", ListKind::CustomerCode, 1, kCustomerCode, 0},
    {"Combo3", "支持卡操作类型", ListKind::Coded, 4, kCardFunctions, 3},
    {"Combo4", "通讯接口类型", ListKind::Coded, 5, kInterface, 0},
    {"Combo5", "IC卡读写功能类型", ListKind::Coded, 6, kIcModule, 2},
    {"Combo6", "RF卡读写功能类型", ListKind::Coded, 7, kRfModule, 2},
    {"Combo7", "SAM卡操作功能", ListKind::Coded, 8, kSamSlots, 0},
    {"Combo8", "发卡组件类型", ListKind::ReportedOnly, 9, kIssuingMechanism, 0},
    {"Combo9", "长卡处理类型", ListKind::Coded, 10, kLongCard, 0},
    {"Combo10", "前端进卡后停卡位设置", ListKind::Coded, 11, kStopPosition, 2},
}};

// Bytes 12 to 31 are reserved: no list sets them.
constexpr int kFirstReservedByte = 12;

std::optional<int> EntryWithCode(const ParameterList& list, std::uint8_t code) {
    for (std::size_t i = 0; i < list.entries.size(); ++i)
        if (list.entries[i].code == code) return static_cast<int>(i);
    return std::nullopt;
}

// The match is exact, including case and blanks, so an edited text that differs in one character
// finds no entry.
std::optional<int> EntryWithText(const ParameterList& list, const QString& text) {
    for (std::size_t i = 0; i < list.entries.size(); ++i)
        if (QString::fromUtf8(list.entries[i].text) == text) return static_cast<int>(i);
    return std::nullopt;
}

// One cell per character, so only characters that are one byte in any code page.
std::optional<QByteArray> CustomerCodeBytes(const QString& text) {
    // Must come before first(), which requires that many characters. Longer text is cut, not
    // refused: "V10A" gives 'V', '1', '0'.
    if (text.size() < kCustomerCodeLength) return std::nullopt;
    QByteArray bytes;
    for (const QChar c : text.first(kCustomerCodeLength)) {
        if (c.unicode() > 0x7F) return std::nullopt;
        bytes.append(static_cast<char>(c.unicode()));
    }
    return bytes;
}

}  // namespace

const std::array<ParameterList, kListCount>& ParameterLists() {
    return kLists;
}

// On success the result names every byte of the block exactly once: 11 cells from the lists, then
// byte 9, then the 20 reserved bytes. The cells are therefore not in ascending order, as 9 follows
// 11.
Encoding EncodeParameters(std::span<const ListReading, kListCount> lists) {
    Encoding result;
    auto set = [&result](int cell, std::uint8_t byte) { result.cells.emplace_back(cell, byte); };
    for (int i = 0; i < kListCount; ++i) {
        const ParameterList& list = kLists[static_cast<std::size_t>(i)];
        const ListReading& reading = lists[static_cast<std::size_t>(i)];
        std::optional<int> entry;
        switch (list.kind) {
            case ListKind::Identifier:
                // An editable list: what counts is the text, not the remembered index.
                entry = EntryWithText(list, reading.text);
                break;
            case ListKind::CustomerCode:
                if (const auto bytes = CustomerCodeBytes(reading.text)) {
                    for (int k = 0; k < kCustomerCodeLength; ++k)
                        set(list.firstByte + k, static_cast<std::uint8_t>(bytes->at(k)));
                    // Goes on to the next list: the three cells are already set, and the
                    // single-entry step after the switch would report a failure.
                    continue;
                }
                break;
            case ListKind::Coded:
                // An index of -1 or one past the entries leaves `entry` empty, which makes this
                // list the failed one.
                if (reading.index >= 0 && reading.index < static_cast<int>(list.entries.size()))
                    entry = reading.index;
                break;
            case ListKind::ReportedOnly:
                // The reading is not looked at, so a list with nothing selected cannot fail here.
                continue;
        }
        if (!entry) {
            result.failedList = i;
            return result;
        }
        set(list.firstByte, list.entries[static_cast<std::size_t>(*entry)].code);
    }
    // Reached only when no list failed, so a partial result holds no filler cells.
    for (const ParameterList& list : kLists)
        if (list.kind == ListKind::ReportedOnly) set(list.firstByte, kFiller);
    for (int cell = kFirstReservedByte; cell < kBlockLength; ++cell) set(cell, kFiller);
    return result;
}

std::array<ListUpdate, kListCount> DecodeParameters(const QByteArray& block) {
    std::array<ListUpdate, kListCount> updates;
    for (std::size_t i = 0; i < kLists.size(); ++i) {
        const ParameterList& list = kLists[i];
        // A short block updates only the lists whose first byte it holds: with 8 bytes, Combo1 to
        // Combo6 change and the others get an empty update.
        if (list.firstByte >= block.size()) continue;
        // The cast keeps bytes from 0x80 up positive where char is signed, so that they compare
        // correctly with the codes.
        const auto byte = static_cast<std::uint8_t>(block.at(list.firstByte));
        switch (list.kind) {
            case ListKind::Identifier:
                // A foreign identifier is shown as it is, so that setting it is refused.
                if (const auto entry = EntryWithCode(list, byte))
                    updates[i].entry = entry;
                else
                    updates[i].text = QString(QChar(static_cast<char16_t>(byte)));
                break;
            case ListKind::CustomerCode:
                // Latin-1 turns each byte into one character, so any byte can be shown. One above
                // 0x7F is refused by CustomerCodeBytes when the lists are encoded again.
                updates[i].text =
                    QString::fromLatin1(block.mid(list.firstByte, kCustomerCodeLength));
                break;
            case ListKind::Coded:
            case ListKind::ReportedOnly:
                // An unknown code gives no entry, and the update then asks for no change.
                updates[i].entry = EntryWithCode(list, byte);
                break;
        }
    }
    return updates;
}

}  // namespace qrd::eeprom
