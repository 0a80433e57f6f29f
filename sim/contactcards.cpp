/*
 * Simulates the chip on the card at the IC contacts and the SAMs in their slots. One
 * ContactStation serves five command codes: handle first drops power that no longer belongs to the
 * card present, then passes the command to the method for its family. The chip, a record of which
 * family powered it, and the SAM slots are shared by these methods and by the console words
 * "iccard" and "sam". A card has to be powered by its own family before it takes commands, and
 * leaving the station or changing the chip ends that.
 */
#include <array>
#include <charconv>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cards.h"
#include "contactchips.h"
#include "reader.h"

namespace qrdsim {

namespace {

// Slots are '0' to '7' in the reader's commands and 1 to 8 on the console; sams_ and currentSam_
// count from 0.
constexpr int kSamSlots = 8;

// Negative codes of the contact station.
constexpr char kNoCard[] = "63";      // nothing answers at the contacts
constexpr char kWrongChip[] = "62";   // the chip does not speak this family's protocol
constexpr char kNotPowered[] = "65";  // a card command before the card was reset
constexpr char kEmvRefused[] = "69";  // the card's ATR is outside the EMV profile
// The data of a command has the wrong length or a value that is not allowed.
constexpr char kBadData[] = "04";
// The command's pm is not one the family knows.
constexpr char kBadParameter[] = "01";

using Chip = std::variant<std::monostate, Sle4442, Sle4428, I2cEeprom, CpuCard>;

// Protocol 0 gets the T=0 text and any other value the T=1 text; callers pass 0 or 1.
CpuCard IcCpu(int protocol) {
    return CpuCard(protocol, protocol == 0 ? "QRD-IC T=0" : "QRD-IC T=1");
}
CpuCard Sam(int protocol) {
    return CpuCard(protocol, protocol == 0 ? "QRD-SAM T=0" : "QRD-SAM T=1");
}

// Bytes are separated by one blank with none in front, so {0x0A, 0xFF} becomes "0A FF". The
// longest cell is a blank, two digits and the terminating zero.
std::string Hex(const Bytes& bytes) {
    std::string s;
    char cell[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(cell, sizeof cell, "%s%02X", s.empty() ? "" : " ", b);
        s += cell;
    }
    return s;
}

// Accepts bare hex digits up to and including max. A "0x" prefix or a trailing character stops the
// parse before the end, a minus sign is not taken for an unsigned type, and overflow sets ec; all
// of these give nullopt.
std::optional<std::size_t> HexNumber(const std::string& s, std::size_t max) {
    std::size_t v = 0;
    const char* end = s.data() + s.size();
    auto [p, ec] = std::from_chars(s.data(), end, v, 16);
    if (s.empty() || ec != std::errc() || p != end || v > max) return std::nullopt;
    return v;
}

// All or nothing: one bad word refuses the whole list. With no words from that position on, the
// result is an empty list and not nullopt, so callers that need bytes also check the count. "A 0B"
// gives the two bytes 0A and 0B.
std::optional<Bytes> HexBytes(const std::vector<std::string>& words, std::size_t from) {
    Bytes out;
    for (std::size_t i = from; i < words.size(); ++i) {
        if (words[i].size() > 2) return std::nullopt;
        const auto b = HexNumber(words[i], 0xFF);
        if (!b) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(*b));
    }
    return out;
}

std::string Error(const std::string& what) {
    return "error: " + what + "\n";
}

// The array reference admits exactly two characters and the terminating zero, so a code of another
// length does not compile. Used where a refusal still carries data.
Answer Fail(const char (&code)[3], Bytes data = {}) {
    Answer a = Answer::fail(code);
    a.data = std::move(data);
    return a;
}

// The protocol as a digit, '0' or '1', followed by the ATR.
Bytes ResetData(const CpuCard& card) {
    Bytes out{static_cast<std::uint8_t>('0' + card.protocol())};
    out.insert(out.end(), card.atr().begin(), card.atr().end());
    return out;
}

// Cold reset profiles: '0' VCC 5 V within EMV, '3' VCC 5 V plain ISO/IEC 7816-3.
bool ValidProfile(const Bytes& data) {
    return data.size() == 1 && (data[0] == '0' || data[0] == '3');
}

// A CPU card (at the contacts or in a SAM slot) and whether it is powered.
struct CpuSeat {
    // An invalid profile is refused before anything changes, so a powered card stays powered.
    // After that check power is cleared first and comes back only on success.
    Answer coldReset(CpuCard& card, const Bytes& data) {
        if (!ValidProfile(data)) return Answer::fail(kBadData);
        powered = false;
        card.reset();
        // Profile '0' demands an EMV card. The refusal still returns the protocol and ATR, but the
        // card stays unpowered, so a later warm reset or APDU answers 65. Profile '3' does not
        // look at the emv flag.
        if (data[0] == '0' && !card.emv) return Fail(kEmvRefused, ResetData(card));
        powered = true;
        return Answer::ok(ResetData(card));
    }
    // Resets a card that already has power and leaves it powered; it cannot replace the first cold
    // reset.
    Answer warmReset(CpuCard& card, const Bytes& data) {
        if (!data.empty()) return Answer::fail(kBadData);
        if (!powered) return Answer::fail(kNotPowered);
        card.reset();
        return Answer::ok(ResetData(card));
    }
    Answer apdu(CpuCard& card, const Bytes& data) {
        if (!powered) return Answer::fail(kNotPowered);
        // CLA INS P1 P2 at least; the reader cannot make a card command of less.
        if (data.size() < 4) return Answer::fail(kBadData);
        return Answer::ok(card.command(data));
    }

    bool powered = false;
};

// The slot can be empty. Power is kept beside the card and not in it, so whoever replaces the card
// has to clear seat.powered too.
struct SamSlot {
    std::optional<CpuCard> card;
    CpuSeat seat;
};

// The IC contact station and the SAM slots.
class ContactStation final : public CardFamily {
  public:
    // Power is brought up to date before the dispatch, which is why the methods below can test
    // power_ directly instead of calling livePower.
    Answer handle(Reader& reader, const Command& c) override {
        dropPowerIfCardLeft(reader);
        switch (c.cm) {
            case 'P':
                return detect(reader, c);
            case 'Q':
                return cpu(reader, c);
            case 'R':
                return sam(c);
            case 'S':
                return sle(reader, c);
            case 'T':
                return i2c(reader, c);
            default:
                return Answer::fail("00");
        }
    }

    // nullopt means the words are not for this family; a usage error is returned as text instead.
    std::optional<std::string> console(Reader& reader, const std::vector<std::string>& w) override {
        if (w.empty()) return std::nullopt;
        if (w[0] == "iccard") return icCardWords(reader, w);
        if (w[0] == "sam") return samWords(w);
        return std::nullopt;
    }

    std::string help() const override {
        return "iccard none|sle4442|sle4428|24c01..24c256|cpu-t0|cpu-t1\n"
               "                            the chip of the card (a fresh one, contacts off)\n"
               "iccard psc XX XX [XX]       the card's PSC (3 bytes SLE4442, 2 bytes SLE4428)\n"
               "iccard tries N              PSC attempts left (0 locks the card)\n"
               "iccard load ADDR XX ..      put bytes in the card's memory (hex address)\n"
               "iccard protect ADDR LEN     protect bytes of an SLE44xx card (hex)\n"
               "iccard emv on|off           whether the CPU card passes the EMV cold reset\n"
               "sam N none|t0|t1            the SAM in slot N (1-8)\n"
               "sam N emv on|off            whether that SAM passes the EMV cold reset\n";
    }

    // Being const, it cannot drop stale power, so it asks livePower and shows the contacts as off
    // even if power_ still holds an old value.
    std::string status(const Reader& reader) const override {
        std::string s = "iccard " + chipName();
        s += std::string("  contacts ") + (livePower(reader) == Power::Off ? "off" : "on");
        // Generic because the two SLE chips are separate types with the same accessors; their PSCs
        // differ in length, 3 and 2 bytes.
        auto security = [&s](const auto& card) {
            const auto psc = card.psc();
            s += "  psc " + Hex(Bytes(psc.begin(), psc.end())) + "  tries " +
                 std::to_string(card.tries()) + "  verified " + (card.verified() ? "yes" : "no");
        };
        if (const auto* c = std::get_if<Sle4442>(&chip_)) security(*c);
        if (const auto* c = std::get_if<Sle4428>(&chip_)) security(*c);
        if (const auto* c = std::get_if<CpuCard>(&chip_))
            s += std::string("  emv ") + (c->emv ? "on" : "off") + "  atr " + Hex(c->atr());
        s += "\nsam slot " + std::to_string(currentSam_ + 1) + " chosen;";
        for (int i = 0; i < kSamSlots; ++i) {
            const SamSlot& slot = sams_[static_cast<std::size_t>(i)];
            s += " " + std::to_string(i + 1) + ":";
            s += !slot.card ? "none" : (slot.card->protocol() == 0 ? "t0" : "t1");
            if (slot.seat.powered) s += "(on)";
        }
        return s + "\n";
    }

  private:
    // Records which family switched the contacts on. A command of another family does not find its
    // own value here and treats the card as not powered.
    enum class Power { Off, Sle, I2c, Cpu };

    // The contacts lose the card when it leaves the station or another one arrives there.
    Power livePower(const Reader& reader) const {
        const ReaderState& s = reader.state();
        // icUses serves as the number of the card's visit. If power came on at use 5 and the
        // counter now stands at 6, another card has arrived, even though a card is again at the IC
        // position. Setting the counter to a different value on the console ends the power in the
        // same way.
        if (s.card != CardPlace::Ic || s.icUses != poweredAtUse_) return Power::Off;
        return power_;
    }
    void dropPowerIfCardLeft(const Reader& reader) {
        if (livePower(reader) == Power::Off) powerOff();
    }
    // Both records of contact power have to go together, or a CPU card would still accept APDUs
    // after the contacts went off. The SAM slots are left alone, as they have their own power.
    void powerOff() {
        power_ = Power::Off;
        cpuSeat_.powered = false;
    }
    // Stores the current use with the power, so livePower can tell when this visit is over.
    void powerOn(const Reader& reader, Power p) {
        power_ = p;
        poweredAtUse_ = reader.state().icUses;
    }

    // A card whose chip is "none" counts as absent here, so chip commands answer 63 for it just as
    // for an empty station.
    bool cardPresent(const Reader& reader) const {
        return reader.state().card == CardPlace::Ic &&
               !std::holds_alternative<std::monostate>(chip_);
    }

    std::string chipName() const {
        if (std::holds_alternative<Sle4442>(chip_)) return "sle4442";
        if (std::holds_alternative<Sle4428>(chip_)) return "sle4428";
        if (const auto* c = std::get_if<I2cEeprom>(&chip_))
            return I2cEeprom::NameOf(c->sizeIndex());
        if (const auto* c = std::get_if<CpuCard>(&chip_))
            return c->protocol() == 0 ? "cpu-t0" : "cpu-t1";
        return "none";
    }

    // Works from the chip type alone and neither needs nor changes power. An absent or unknown
    // card is a successful answer of "00", not a failure.
    Answer detect(const Reader& reader, const Command& c) {
        if (c.pm != '0') return Answer::fail(kBadParameter);
        if (!c.data.empty()) return Answer::fail(kBadData);
        std::string code = "00";  // nothing the reader knows at the contacts
        if (!cardPresent(reader)) return Answer::ok(Bytes(code.begin(), code.end()));
        if (std::holds_alternative<Sle4442>(chip_)) code = "20";
        if (std::holds_alternative<Sle4428>(chip_)) code = "21";
        // The second digit is the size index counted from 0, unlike SizeCode, which starts at '1'.
        // A 24C256 has index 8 and is reported as "38", while SizeCode gives ':'.
        if (const auto* e = std::get_if<I2cEeprom>(&chip_))
            code = {'3', static_cast<char>('0' + e->sizeIndex())};
        if (const auto* cpu = std::get_if<CpuCard>(&chip_))
            code = cpu->protocol() == 0 ? "10" : "11";
        return Answer::ok(Bytes(code.begin(), code.end()));
    }

    // pm '0' powers up, '1' switches off, '2' reports the state, '3' commands an SLE4442 and '4'
    // an SLE4428.
    Answer sle(Reader& reader, const Command& c) {
        switch (c.pm) {
            case '0': {
                if (!c.data.empty()) return Answer::fail(kBadData);
                if (!cardPresent(reader)) return Answer::fail(kNoCard);
                // Power goes off before the chip type is examined, so a power-up that meets the
                // wrong chip leaves the contacts off.
                powerOff();
                Bytes atr;
                if (auto* card = std::get_if<Sle4442>(&chip_)) {
                    card->powerUp();
                    atr = card->answerToReset();
                } else if (auto* card4428 = std::get_if<Sle4428>(&chip_)) {
                    card4428->powerUp();
                    atr = card4428->answerToReset();
                } else {
                    return Answer::fail(kWrongChip);
                }
                // Reached for the two SLE chips alone; the other types have already returned.
                powerOn(reader, Power::Sle);
                return Answer::ok(atr);
            }
            case '1':
                // The contacts switch off with or without a card.
                if (!c.data.empty()) return Answer::fail(kBadData);
                powerOff();
                return Answer::ok();
            case '2': {
                // '0' means not powered by this family, '1' a powered SLE4442 and '2' a powered
                // SLE4428.
                std::uint8_t state = '0';
                if (power_ == Power::Sle)
                    state = std::holds_alternative<Sle4442>(chip_) ? '1' : '2';
                return Answer::ok({state});
            }
            case '3':
            case '4': {
                // The order decides which code the host sees when several things are wrong: no
                // card, then wrong chip, then no power, then short data.
                if (!cardPresent(reader)) return Answer::fail(kNoCard);
                const bool want4442 = c.pm == '3';
                if (want4442 ? !std::holds_alternative<Sle4442>(chip_)
                             : !std::holds_alternative<Sle4428>(chip_))
                    return Answer::fail(kWrongChip);
                if (power_ != Power::Sle) return Answer::fail(kNotPowered);
                // A chip command has at least five bytes, such as 00 B0 00 00 20.
                if (c.data.size() < 5) return Answer::fail(kBadData);
                // std::get throws if the variant holds another type; the chip check above rules
                // that out.
                return Answer::ok(want4442 ? std::get<Sle4442>(chip_).command(c.data)
                                           : std::get<Sle4428>(chip_).command(c.data));
            }
            default:
                return Answer::fail(kBadParameter);
        }
    }

    // card is null when the chip is not an I2C EEPROM, so each use of it has to follow a check of
    // the pointer or of power_.
    Answer i2c(Reader& reader, const Command& c) {
        auto* card = std::get_if<I2cEeprom>(&chip_);
        switch (c.pm) {
            case '0': {
                // '0' lets the reader find the size; a size code must name the card's own.
                if (c.data.size() != 1) return Answer::fail(kBadData);
                const std::uint8_t asked = c.data[0];
                // '9' is not a size code: the codes run from '1' to '8' and continue with ':'.
                const bool sizeCode = (asked >= '1' && asked <= '8') || asked == ':';
                if (asked != '0' && !sizeCode) return Answer::fail(kBadData);
                if (!cardPresent(reader)) return Answer::fail(kNoCard);
                // As with the SLE power-up, the old power ends first, so a wrong chip or a size
                // code that does not match leaves the contacts off.
                powerOff();
                if (!card) return Answer::fail(kWrongChip);
                if (sizeCode && asked != SizeCode(card->sizeIndex()))
                    return Answer::fail(kWrongChip);
                powerOn(reader, Power::I2c);
                return Answer::ok();
            }
            // card is dereferenced without a null check. That holds because Power::I2c is set only
            // with an EEPROM in chip_, and changing the chip on the console switches the power
            // off.
            case '2':
                return Answer::ok(
                    {power_ == Power::I2c ? SizeCode(card->sizeIndex()) : std::uint8_t{'0'}});
            case '3':
                if (!cardPresent(reader)) return Answer::fail(kNoCard);
                if (!card) return Answer::fail(kWrongChip);
                if (power_ != Power::I2c) return Answer::fail(kNotPowered);
                if (c.data.size() < 5) return Answer::fail(kBadData);
                return Answer::ok(card->command(c.data));
            default:
                return Answer::fail(kBadParameter);
        }
    }

    // '1' .. '8' for 24C01 .. 24C128, then ':' for 24C256 ('9' is skipped).
    static std::uint8_t SizeCode(int sizeIndex) {
        // Plain counting would give '9' for index 8, so that size gets ':' instead. Index 0 gives
        // '1' and index 7 gives '8'.
        return sizeIndex == 8 ? ':' : static_cast<std::uint8_t>('1' + sizeIndex);
    }

    // pm '0' is the cold reset, '8' the warm reset, '9' an APDU, '1' switches off and '2' reports
    // the clock.
    Answer cpu(Reader& reader, const Command& c) {
        // Handled before the card checks, so switching off succeeds with no card or with another
        // chip.
        if (c.pm == '1') {
            if (!c.data.empty()) return Answer::fail(kBadData);
            powerOff();
            return Answer::ok();
        }
        if (c.pm == '2') return Answer::ok({power_ == Power::Cpu ? kClock : std::uint8_t{'0'}});
        // An unknown pm is refused before the data and the card are looked at, so it answers 01
        // even at an empty station.
        if (c.pm != '0' && c.pm != '8' && c.pm != '9') return Answer::fail(kBadParameter);
        if (c.pm == '0' && !ValidProfile(c.data)) return Answer::fail(kBadData);
        if (!cardPresent(reader)) return Answer::fail(kNoCard);
        auto* card = std::get_if<CpuCard>(&chip_);
        if (!card) return Answer::fail(kWrongChip);
        if (c.pm == '0') {
            // The contacts go off, the seat tries the reset, and powerOn follows only if the seat
            // ended up powered. A card refused under the EMV profile therefore leaves both power_
            // and the seat off.
            powerOff();
            Answer a = cpuSeat_.coldReset(*card, c.data);
            if (cpuSeat_.powered) powerOn(reader, Power::Cpu);
            return a;
        }
        // Both test cpuSeat_.powered themselves. It agrees with power_, since the cold reset above
        // sets the two together and powerOff clears them together.
        return c.pm == '8' ? cpuSeat_.warmReset(*card, c.data) : cpuSeat_.apdu(*card, c.data);
    }

    // Takes no Reader, because the SAMs do not depend on the card at the station: they keep their
    // power when that card leaves. Apart from '@', the commands act on the slot chosen last.
    Answer sam(const Command& c) {
        SamSlot& slot = sams_[static_cast<std::size_t>(currentSam_)];
        switch (c.pm) {
            case '@':
                // Allows '0' to '7'; '8' is the first value refused.
                if (c.data.size() != 1 || c.data[0] < '0' || c.data[0] >= '0' + kSamSlots)
                    return Answer::fail(kBadData);
                // Choosing a slot resets nothing, so several SAMs can stay powered while the host
                // switches between them.
                currentSam_ = c.data[0] - '0';
                return Answer::ok();
            case '1':
                if (!c.data.empty()) return Answer::fail(kBadData);
                slot.seat.powered = false;
                return Answer::ok();
            case '2':
                // Two characters: the clock, or '0' without power, then the chosen slot. With the
                // third slot powered and chosen this is "12".
                return Answer::ok({slot.seat.powered ? kClock : std::uint8_t{'0'},
                                   static_cast<std::uint8_t>('0' + currentSam_)});
            case '0':
                // The profile is checked before the slot, so bad data answers 04 even for an empty
                // slot.
                if (!ValidProfile(c.data)) return Answer::fail(kBadData);
                if (!slot.card) return Answer::fail(kNoCard);
                return slot.seat.coldReset(*slot.card, c.data);
            case '8':
            case '9':
                if (!slot.card) return Answer::fail(kNoCard);
                return c.pm == '8' ? slot.seat.warmReset(*slot.card, c.data)
                                   : slot.seat.apdu(*slot.card, c.data);
            default:
                return Answer::fail(kBadParameter);
        }
    }

    std::string icCardWords(Reader& reader, const std::vector<std::string>& w) {
        dropPowerIfCardLeft(reader);
        if (w.size() == 2) {
            // Optional around Chip, because an empty Chip is itself a valid choice ("none") and
            // must differ from a word that names no chip.
            std::optional<Chip> chip;
            if (w[1] == "none") chip = Chip{};
            if (w[1] == "sle4442") chip = Chip{Sle4442{}};
            if (w[1] == "sle4428") chip = Chip{Sle4428{}};
            if (w[1] == "cpu-t0") chip = Chip{IcCpu(0)};
            if (w[1] == "cpu-t1") chip = Chip{IcCpu(1)};
            for (int i = 0; i < I2cEeprom::kSizes; ++i)
                if (w[1] == I2cEeprom::NameOf(i)) chip = Chip{I2cEeprom(i)};
            if (chip) {
                // The old chip goes with its memory, PSC and tries. Power is dropped as well, so
                // the new one needs its own power-up and a record for the former type cannot
                // outlive it.
                chip_ = std::move(*chip);
                powerOff();
                return "ok iccard " + chipName() + "\n";
            }
        }
        const std::string what = w.size() > 1 ? w[1] : "";
        // At most one of the two is non-null. They are taken after the chip change above, which
        // returns, so they point into the present chip_.
        auto* s42 = std::get_if<Sle4442>(&chip_);
        auto* s28 = std::get_if<Sle4428>(&chip_);
        if (what == "psc") {
            // A missing PSC gives an empty list, which fails both length checks below and ends in
            // the usage error.
            const auto psc = HexBytes(w, 2);
            if (s42 && psc && psc->size() == 3)
                s42->setPsc({(*psc)[0], (*psc)[1], (*psc)[2]});
            else if (s28 && psc && psc->size() == 2)
                s28->setPsc({(*psc)[0], (*psc)[1]});
            else
                return Error("iccard psc XX XX XX (SLE4442) or XX XX (SLE4428)");
            return "ok iccard psc " + Hex(*psc) + "\n";
        }
        if (what == "tries") {
            // Without an SLE card the SLE4428 limit is used just for parsing; the check below then
            // refuses the command. The word is read as hex, which makes no difference for limits
            // up to 8.
            const int most = s42 ? Sle4442::kTries : Sle4428::kTries;
            const auto n =
                w.size() == 3 ? HexNumber(w[2], static_cast<std::size_t>(most)) : std::nullopt;
            if (!(s42 || s28) || !n) return Error("iccard tries 0-3 (SLE4442) or 0-8 (SLE4428)");
            if (s42) s42->setTries(static_cast<int>(*n));
            if (s28) s28->setTries(static_cast<int>(*n));
            return "ok iccard tries " + w[2] + "\n";
        }
        if (what == "load") {
            // Four words at least, so a load without a single byte is refused here.
            const auto address = w.size() >= 4 ? HexNumber(w[2], 0xFFFF) : std::nullopt;
            const auto bytes = HexBytes(w, 3);
            // Stays false for a CPU card or no chip. For a memory card its own load reports the
            // outcome, so the one message covers a bad address, bad bytes and a wrong card.
            bool done = false;
            if (address && bytes) {
                if (s42) done = s42->load(*address, *bytes);
                if (s28) done = s28->load(*address, *bytes);
                if (auto* e = std::get_if<I2cEeprom>(&chip_)) done = e->load(*address, *bytes);
            }
            if (!done) return Error("iccard load ADDR XX .. (a memory card, within its memory)");
            return "ok iccard load " + std::to_string(bytes->size()) + " bytes\n";
        }
        if (what == "protect") {
            const auto address = w.size() == 4 ? HexNumber(w[2], 0xFFFF) : std::nullopt;
            // The length is hex like the address: "iccard protect 0 10" covers 16 bytes.
            const auto count = w.size() == 4 ? HexNumber(w[3], 0xFFFF) : std::nullopt;
            bool done = false;
            if (address && count) {
                if (s42) done = s42->protect(*address, *count);
                if (s28) done = s28->protect(*address, *count);
            }
            if (!done)
                return Error("iccard protect ADDR LEN (SLE4442 bytes 00-1F, SLE4428 000-3FC)");
            return "ok iccard protect " + w[2] + " " + w[3] + "\n";
        }
        if (what == "emv") {
            auto* card = std::get_if<CpuCard>(&chip_);
            const bool on = w.size() == 3 && w[2] == "on";
            // The size is tested before w[2] is compared, so a short command does not read past
            // the words.
            if (!card || w.size() != 3 || (!on && w[2] != "off"))
                return Error("iccard emv on|off (a CPU card)");
            // Leaves the present power alone; the flag counts at the next cold reset with profile
            // '0'.
            card->emv = on;
            return "ok iccard emv " + w[2] + "\n";
        }
        return Error(
            "iccard none|sle4442|sle4428|24c01..24c256|cpu-t0|cpu-t1, or psc, tries, load, "
            "protect, emv");
    }

    std::string samWords(const std::vector<std::string>& w) {
        // One character of at most 8, so 0-8 can come through and the next line removes 0. Slot 1
        // is sams_[0].
        const auto n =
            w.size() >= 3 && w[1].size() == 1 ? HexNumber(w[1], kSamSlots) : std::nullopt;
        if (!n || *n < 1) return Error("sam N none|t0|t1, sam N emv on|off (N 1-8)");
        SamSlot& slot = sams_[*n - 1];
        if (w.size() == 3 && (w[2] == "none" || w[2] == "t0" || w[2] == "t1")) {
            // Cleared before the card is replaced, so a newly fitted SAM starts unpowered and
            // needs a cold reset. "none" leaves the slot empty.
            slot.seat.powered = false;
            slot.card.reset();
            if (w[2] != "none") slot.card = Sam(w[2] == "t0" ? 0 : 1);
            return "ok sam " + w[1] + " " + w[2] + "\n";
        }
        if (w.size() == 4 && w[2] == "emv" && (w[3] == "on" || w[3] == "off")) {
            if (!slot.card) return Error("sam " + w[1] + " is empty");
            slot.card->emv = w[3] == "on";
            return "ok sam " + w[1] + " emv " + w[3] + "\n";
        }
        return Error("sam N none|t0|t1, sam N emv on|off (N 1-8)");
    }

    // The clock a powered CPU card runs at: '1' 3.57 MHz.
    static constexpr std::uint8_t kClock = '1';

    // Starts as monostate, a card without a chip, until "iccard" picks one.
    Chip chip_;
    Power power_ = Power::Off;
    // Has a meaning only while power_ is not Off.
    std::uint32_t poweredAtUse_ = 0;
    CpuSeat cpuSeat_;
    // Filled by a lambda called on the spot, since one slot differs from the rest: slot 1 holds a
    // T=0 SAM and the others are empty.
    std::array<SamSlot, kSamSlots> sams_ = [] {
        std::array<SamSlot, kSamSlots> slots{};
        slots[0].card = Sam(0);  // a reader leaves the factory with one SAM fitted
        return slots;
    }();
    // Changed by the '@' command alone; the console's "sam N" edits a slot without choosing it.
    int currentSam_ = 0;
};

}  // namespace

// The five codes share one station because they work on the same chip and the same power: an SLE
// power-up has to end the power of a CPU card. 'P' is registered for pm '0' only, as the
// contactless cards answer 'P' '1'.
void RegisterContactCards(Reader& reader) {
    auto station = std::make_shared<ContactStation>();
    reader.registerFamily('P', station, '0');
    for (std::uint8_t cm : {'Q', 'R', 'S', 'T'}) reader.registerFamily(cm, station);
}

}  // namespace qrdsim
