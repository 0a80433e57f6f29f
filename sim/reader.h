#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wire.h"

namespace qrdsim {

// Where the one card in the channel is. A card released at the gate can be taken by hand; a
// held one stays until the reader moves it.
enum class CardPlace { None, GateHeld, GateFree, Rf, Ic };

// What a command handler decides: a positive reply with data after the status bytes, or a
// negative one with its two-character code.
struct Answer {
    bool positive = true;
    Bytes data;
    char code[2] = {'0', '0'};

    static Answer ok(Bytes data = {}) { return Answer{true, std::move(data), {'0', '0'}}; }
    static Answer fail(const char (&c)[3]) { return Answer{false, {}, {c[0], c[1]}}; }
};

struct Command {
    std::uint8_t cm = 0;
    std::uint8_t pm = 0;
    Bytes data;
};

class Reader;

// The commands of one card family (contact CPU, SLE44xx, contactless ...). The reader routes a
// CM to the family registered for it; a CM nobody claims is unknown to the reader.
class CardFamily {
  public:
    virtual ~CardFamily() = default;
    virtual Answer handle(Reader& reader, const Command& command) = 0;

    // Console words that set up this family's cards; nullopt when the words are not its own.
    virtual std::optional<std::string> console(Reader& reader,
                                               const std::vector<std::string>& words) {
        (void)reader;
        (void)words;
        return std::nullopt;
    }
    // Lines for the console's help and status (each line ending in '\n').
    virtual std::string help() const { return {}; }
    virtual std::string status(const Reader& reader) const {
        (void)reader;
        return {};
    }
};

inline constexpr int kStackFewMax = 10;  // 1..10 cards read as "few", more as "enough"
inline constexpr int kDefaultBinCapacity = 50;
inline constexpr std::size_t kEepromSize = 32;
inline constexpr std::size_t kSerialMax = 18;

// Everything the reader keeps. Public on purpose: tests and the console set it up directly.
struct ReaderState {
    CardPlace card = CardPlace::None;
    int stack = 30;
    int bin = 0;
    int binCapacity = kDefaultBinCapacity;
    bool entryAllowed = false;
    // '0' RF, '1' bin, or 0 for "where the applied parameters say"
    std::uint8_t entryTarget = 0;
    bool captureCounting = false;
    bool initialised = false;
    bool requireInit = false;  // answer "B0" until the first initialisation
    std::uint32_t dispensed = 0;
    std::uint32_t icUses = 0;
    std::uint32_t rfMoves = 0;
    // A worn board's odd answer for a usage counter (dispense, ic, rf) in place of its eight
    // digits, until the counter is written; empty: the digits.
    std::array<std::string, 3> counterAnswers{};
    std::array<char, 3> captureCounter{'0', '0', '0'};
    std::string serial = "QRD640-0001";
    std::array<std::uint8_t, kEepromSize> eeprom{};
    // The parameters as the last initialisation (or power-up) took them.
    std::array<std::uint8_t, kEepromSize> applied{};
    std::string firmware = "QRD-640 SIM V1.00";

    ReaderState();
};

// The card reader behind the link: takes one command, changes its state, answers.
class Reader {
  public:
    Reader();

    // The whole reply TEXT: 'P' CM PM st0 st1 st2 data, or 'N' CM PM e1 e0.
    Bytes execute(const Command& command);
    Answer answer(const Command& command);
    Bytes negativeText(const Command& command, char e1, char e0) const;

    // Routes a CM, or one PM of it (the type detection 'P' is shared by the contact and the
    // contactless cards), to a family. One family may take several routes.
    void registerFamily(std::uint8_t cm, std::shared_ptr<CardFamily> family,
                        std::optional<std::uint8_t> pm = std::nullopt);
    bool claims(const Command& command) const { return route(command) != nullptr; }
    // The first family that takes the console words.
    std::optional<std::string> familyConsole(const std::vector<std::string>& words);
    std::string familyHelp() const;
    std::string familyStatus() const;

    ReaderState& state() { return s_; }
    const ReaderState& state() const { return s_; }

    std::array<std::uint8_t, 3> statusBytes() const;
    // PSS1..PSS10, KS1, KS2 as '0' / '1'
    std::array<std::uint8_t, 12> sensors() const;

    // A card from outside at the gate; false when entry is prohibited or the channel is busy.
    bool insertCard();
    // The user pulls a released card out of the gate; false when there is none to take.
    bool takeCard();

    static bool IsGate(CardPlace p) { return p == CardPlace::GateHeld || p == CardPlace::GateFree; }

  private:
    Answer initialise(const Command& c);
    Answer status(const Command& c);
    Answer move(const Command& c);
    Answer entry(const Command& c);
    Answer eeprom(const Command& c);
    Answer usageCounters(const Command& c);
    Answer serialNumber(const Command& c);
    Answer configuration(const Command& c);
    Answer captureCounter(const Command& c);

    // Carries the card in the channel (dispensing one if there is none) to a place or the bin.
    Answer deliver(CardPlace target, bool toBin);
    Answer capture();
    void arrive(CardPlace target);

    CardFamily* route(const Command& command) const;

    ReaderState s_;
    // Whole CMs and single (CM, PM) pairs; a pair wins over its CM.
    std::map<std::uint8_t, std::shared_ptr<CardFamily>> cmRoutes_;
    std::map<std::pair<std::uint8_t, std::uint8_t>, std::shared_ptr<CardFamily>> pmRoutes_;
    std::vector<std::shared_ptr<CardFamily>> families_;
};

}  // namespace qrdsim
