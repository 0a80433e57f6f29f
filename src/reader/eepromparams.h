#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace qrd::eeprom {

// The parameter block: the first 32 bytes of the reader's EEPROM.
inline constexpr std::uint8_t kBlockStart = 0x00;
inline constexpr int kBlockLength = 32;
inline constexpr std::uint8_t kReadPm = '0';
inline constexpr std::uint8_t kWritePm = '1';
// Bytes no list sets (the issuing mechanism and the reserved tail) are written as this.
inline constexpr std::uint8_t kFiller = '0';
inline constexpr int kCustomerCodeLength = 3;

// The reader's own defaults: "7V10ER220002" and twenty '0'.
inline constexpr std::array<std::uint8_t, kBlockLength> kInitialBytes = {
    '7', 'V', '1', '0', 'E', 'R', '2', '2', '0', '0', '0', '2', '0', '0', '0', '0',
    '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0'};

struct Entry {
    const char* text;  // UTF-8
    std::uint8_t code;
};

enum class ListKind {
    Identifier,    // editable; its text must be one of its entries
    CustomerCode,  // editable; its first three characters are bytes themselves
    Coded,         // one entry, one code
    ReportedOnly,  // shows what the reader holds but is never written from
};

struct ParameterList {
    const char* objectName;
    const char* label;  // UTF-8
    ListKind kind;
    int firstByte;
    std::span<const Entry> entries;
    int initial;
};

inline constexpr int kListCount = 10;
// In the order the lists are written from, Combo1 first.
const std::array<ParameterList, kListCount>& ParameterLists();

// What a list holds when the parameters are set from the lists.
struct ListReading {
    QString text;
    int index = -1;  // -1: nothing selected
};

struct Encoding {
    // Cells in the order they are set; on a failure, those set before it.
    std::vector<std::pair<int, std::uint8_t>> cells;
    // Position in ParameterLists() of the first list that cannot be encoded.
    std::optional<int> failedList;
};

Encoding EncodeParameters(std::span<const ListReading, kListCount> lists);

// What a list shows after a read; neither set leaves the list as it was.
struct ListUpdate {
    std::optional<int> entry;
    std::optional<QString> text;
};

// `block` holds the EEPROM bytes from byte 0, as many as the reader sent.
std::array<ListUpdate, kListCount> DecodeParameters(const QByteArray& block);

}  // namespace qrd::eeprom
