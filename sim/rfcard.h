#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wire.h"

namespace qrdsim {

// Card status words the contactless cards answer with. The reader passes them on at the end of
// the reply data, high byte first.
enum Sw : std::uint16_t {
    kSwOk = 0x9000,
    kSwWrongLength = 0x6700,
    kSwWrongP1P2 = 0x6B00,
    kSwFailed = 0x6F00,
    kSwWrongKey = 0x6F01,
    kSwUnknownIns = 0x6D00,
    kSwWrongCla = 0x6E00,
    kSwFileNotFound = 0x6A82,
};

using MifareKey = std::array<std::uint8_t, 6>;
inline constexpr MifareKey kFactoryKey{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Sectors of the largest Mifare Classic card (4K: 32 small + 8 large).
inline constexpr int kMaxSectors = 40;
inline constexpr int kKeyA = 0;
inline constexpr int kKeyB = 1;

// The Mifare keys the reader keeps in its EEPROM, one A and one B per sector.
struct KeyStore {
    std::array<std::array<MifareKey, 2>, kMaxSectors> keys;
    KeyStore() {
        for (auto& pair : keys) pair = {kFactoryKey, kFactoryKey};
    }
};

// One card that may lie in the RF field. The family keeps the reader's side (field, activation,
// key store); a card answers for its own memory and protocol.
class RfCard {
  public:
    virtual ~RfCard() = default;

    virtual std::string name() const = 0;  // its console word: s50, s70, ultralight, typea, typeb
    virtual std::uint8_t protocol() const = 0;  // 'A' or 'B'
    // The two characters the reader reports for this card in state and detection replies.
    virtual std::array<std::uint8_t, 2> code() const = 0;

    // Selected by the reader: the family byte of the activation reply and what follows it.
    // Selecting again forgets whatever the card had been told since.
    virtual Bytes select() = 0;
    virtual void deselect() {}
    // False while the card keeps silent whatever it is sent: a Mifare Classic halts after a key
    // it refuses, until it is selected again.
    virtual bool listening() const { return true; }

    virtual const Bytes& uid() const = 0;
    // False when the card cannot carry a serial number of that length.
    virtual bool setUid(const Bytes& uid) = 0;

    // A Mifare sub-command (CLA INS P1 P2 ...): data and status word, or nothing when the card
    // does not speak Mifare at all.
    virtual std::optional<Bytes> mifare(const Bytes& command, const KeyStore& keys) {
        (void)command;
        (void)keys;
        return std::nullopt;
    }
    // An APDU sent with PM '4' (Type A) or '5' (Type B): the response APDU, or nothing when the
    // card does not take APDUs over that protocol.
    virtual std::optional<Bytes> apdu(std::uint8_t pm, const Bytes& command) {
        (void)pm;
        (void)command;
        return std::nullopt;
    }

    // Console words that set up this card's memory; nullopt when the word is not its own.
    virtual std::optional<std::string> console(const std::vector<std::string>& words) {
        (void)words;
        return std::nullopt;
    }
    // What the status line says about the card beyond its kind and serial number.
    virtual std::string describe() const { return {}; }
};

std::unique_ptr<RfCard> MakeMifareClassic(int sectors);
std::unique_ptr<RfCard> MakeUltralight();
std::unique_ptr<RfCard> MakeCpuCard(std::uint8_t protocol);

// Console helpers shared by the card models.
std::string HexText(const Bytes& bytes, const char* separator = "");
// Hexadecimal digits, blanks between pairs allowed; nullopt for anything else or an odd count.
std::optional<Bytes> ParseHex(const std::vector<std::string>& words, std::size_t from);
// Decimal, or hexadecimal with a 0x prefix.
std::optional<long long> ParseNumber(const std::string& word);
std::string ConsoleError(const std::string& what);

}  // namespace qrdsim
