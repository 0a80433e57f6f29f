/*
 * Carries out the reader's commands on a simulated state: one card position, a stack, a capture
 * bin, counters, EEPROM and serial number. execute() has answer() pick the handler by cm, passing
 * what is not built in to a registered card family, and wraps the result in a positive or negative
 * text. Card movements from host commands and from the simulated user meet in arrive() and
 * capture(), which keep the counters in step. Parameters exist twice: commands write eeprom, while
 * the reader works from applied, which initialise() refreshes.
 */
#include "reader.h"

#include "cards.h"

#include <algorithm>
#include <cstdio>

namespace qrdsim {

namespace {

constexpr std::uint8_t kDefaultEeprom[kEepromSize] = {
    '7', 'V', '1', '0', 'E', 'R', '2', '2', '0', '0', '0', '2', '0', '0', '0', '0',
    '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0'};

constexpr std::size_t kStopPositionByte = 11;

bool IsDigit(std::uint8_t b) {
    return b >= '0' && b <= '9';
}
bool IsHexDigit(std::uint8_t b) {
    return IsDigit(b) || (b >= 'A' && b <= 'F') || (b >= 'a' && b <= 'f');
}

// The remainder keeps the result at exactly eight digits: 123 gives 00000123, and 4294967295 gives
// 94967295.
Bytes EightDigits(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08u", static_cast<unsigned>(value % 100000000u));
    return Bytes(text, text + 8);
}

}  // namespace

ReaderState::ReaderState() {
    std::copy(std::begin(kDefaultEeprom), std::end(kDefaultEeprom), eeprom.begin());
    applied = eeprom;  // power-up loads the parameters
}

Reader::Reader() {
    RegisterContactCards(*this);
    RegisterContactlessCards(*this);
}

// A family may be registered for several codes but is listed once, so that its help and status are
// not repeated. The search and the push come first because the pointer is moved into the route
// afterwards.
void Reader::registerFamily(std::uint8_t cm, std::shared_ptr<CardFamily> family,
                            std::optional<std::uint8_t> pm) {
    if (std::find(families_.begin(), families_.end(), family) == families_.end())
        families_.push_back(family);
    if (pm)
        pmRoutes_[{cm, *pm}] = std::move(family);
    else
        cmRoutes_[cm] = std::move(family);
}

// A route for the exact cm and pm wins over one for the whole cm. The pointer stays owned by the
// reader's tables.
CardFamily* Reader::route(const Command& c) const {
    if (auto it = pmRoutes_.find({c.cm, c.pm}); it != pmRoutes_.end()) return it->second.get();
    if (auto it = cmRoutes_.find(c.cm); it != cmRoutes_.end()) return it->second.get();
    return nullptr;
}

// Families are asked in the order of their registration, and the first one that answers ends the
// search.
std::optional<std::string> Reader::familyConsole(const std::vector<std::string>& words) {
    for (const auto& family : families_)
        if (auto reply = family->console(*this, words)) return reply;
    return std::nullopt;
}

std::string Reader::familyHelp() const {
    std::string text;
    for (const auto& family : families_) text += family->help();
    return text;
}

std::string Reader::familyStatus() const {
    std::string text;
    for (const auto& family : families_) text += family->status(*this);
    return text;
}

// Position is 0 for no card, 1 at the gate and 2 at the antenna or the contacts. The stack digit
// is 0 for empty, 1 up to kStackFewMax and 2 above it.
std::array<std::uint8_t, 3> Reader::statusBytes() const {
    std::uint8_t position = '0';
    if (IsGate(s_.card)) position = '1';
    if (s_.card == CardPlace::Rf || s_.card == CardPlace::Ic) position = '2';
    const std::uint8_t stack = s_.stack <= 0 ? '0' : (s_.stack <= kStackFewMax ? '1' : '2');
    const std::uint8_t bin = s_.bin >= s_.binCapacity ? '1' : '0';
    return {position, stack, bin};
}

// One '0' or '1' character per sensor. A card at the gate with an empty stack, an empty bin that
// has room and a closed shutter gives 110000000000.
std::array<std::uint8_t, 12> Reader::sensors() const {
    std::array<bool, 12> on{};
    // The channel runs gate (PSS1, PSS2), RF antenna (PSS3, PSS4), IC contacts (PSS5, PSS6).
    on[0] = on[1] = IsGate(s_.card);
    on[2] = on[3] = s_.card == CardPlace::Rf;
    on[4] = on[5] = s_.card == CardPlace::Ic;
    on[6] = s_.stack > kStackFewMax;    // PSS7: stack level above "few"
    on[7] = s_.bin > 0;                 // PSS8: something lies in the bin
    on[8] = s_.entryAllowed;            // PSS9: gate shutter open
    on[9] = false;                      // PSS10: spare
    on[10] = s_.stack > 0;              // KS1: stack not empty
    on[11] = s_.bin >= s_.binCapacity;  // KS2: bin full
    std::array<std::uint8_t, 12> out{};
    for (std::size_t i = 0; i < on.size(); ++i) out[i] = on[i] ? '1' : '0';
    return out;
}

Bytes Reader::negativeText(const Command& c, char e1, char e0) const {
    return {'N', c.cm, c.pm, static_cast<std::uint8_t>(e1), static_cast<std::uint8_t>(e0)};
}

Bytes Reader::execute(const Command& c) {
    const Answer a = answer(c);
    if (!a.positive) {
        // A refused cold reset may still carry what the card said (protocol byte and ATR).
        Bytes text = negativeText(c, a.code[0], a.code[1]);
        text.insert(text.end(), a.data.begin(), a.data.end());
        return text;
    }
    // Taken after the command has run, so the host sees where the card is now.
    const auto st = statusBytes();
    Bytes text{'P', c.cm, c.pm, st[0], st[1], st[2]};
    text.insert(text.end(), a.data.begin(), a.data.end());
    return text;
}

Answer Reader::answer(const Command& c) {
    // Before initialisation B0 is given only to commands 1 to 3 and to those that claims()
    // accepts; an unknown cm still falls through to 00.
    if (s_.requireInit && !s_.initialised && c.cm != '0') {
        const bool reaches = c.cm == '1' || c.cm == '2' || c.cm == '3' || claims(c);
        if (reaches) return Answer::fail("B0");
    }
    switch (c.cm) {
        case '0':
            return initialise(c);
        case '1':
            return status(c);
        case '2':
            return move(c);
        case '3':
            return entry(c);
        case 0xA0:
            return eeprom(c);
        case 0xA1:
            return usageCounters(c);
        case 0xA2:
            return serialNumber(c);
        case 0xA3:
            return configuration(c);
        case 0xA5:
            return captureCounter(c);
        default:
            break;
    }
    if (CardFamily* family = route(c)) return family->handle(*this, c);
    return Answer::fail("00");
}

// The pm code holds two choices: what happens to a card in the channel, and whether captures are
// counted, which holds for '4' and above. So '1' and '5' both capture, but only '5' counts.
Answer Reader::initialise(const Command& c) {
    enum class Then { ToGate, Capture, Stay };
    Then then;
    switch (c.pm) {
        case '0':
        case '4':
            then = Then::ToGate;
            break;
        case '1':
        case '5':
            then = Then::Capture;
            break;
        case '3':
        case '7':
            then = Then::Stay;
            break;
        default:
            // '2' and '6' included: not initialisation codes, refused untouched.
            return Answer::fail("01");
    }
    // Set before the capture below, so that this capture already follows the new mode.
    s_.captureCounting = c.pm >= '4';
    s_.applied = s_.eeprom;
    s_.initialised = true;
    s_.entryAllowed = false;
    if (s_.card != CardPlace::None) {
        if (then == Then::ToGate) s_.card = CardPlace::GateHeld;
        if (then == Then::Capture) {
            // A full bin answers A1, though the parameters are loaded and the reader counts as
            // initialised by then.
            Answer a = capture();
            if (!a.positive) return a;
        }
    }
    return Answer::ok(Bytes(s_.firmware.begin(), s_.firmware.end()));
}

Answer Reader::status(const Command& c) {
    // No data is needed here, since execute() adds the three status bytes to each positive answer.
    if (c.pm == '0') return Answer::ok();
    if (c.pm == '1') {
        const auto s = sensors();
        return Answer::ok(Bytes(s.begin(), s.end()));
    }
    return Answer::fail("01");
}

Answer Reader::move(const Command& c) {
    switch (c.pm) {
        case '0':
            return deliver(CardPlace::GateHeld, false);
        case '1':
            return deliver(CardPlace::Ic, false);
        case '2':
            return deliver(CardPlace::Rf, false);
        case '3':
            return deliver(CardPlace::None, true);
        case '9':
            return deliver(CardPlace::GateFree, false);
        default:
            return Answer::fail("01");
    }
}

// Moves the card already in the channel, or draws one from the stack if there is none. With 3
// cards stacked and an empty channel, a move to the contacts leaves 2 and raises dispensed and
// icUses by one each.
Answer Reader::deliver(CardPlace target, bool toBin) {
    if (s_.card == CardPlace::None) {
        if (s_.stack <= 0) return Answer::fail("A0");
        // Checked before the stack is touched, so a refused capture does not use up a card.
        if (toBin && s_.bin >= s_.binCapacity) return Answer::fail("A1");
        --s_.stack;
        ++s_.dispensed;
    }
    if (toBin) return capture();
    arrive(target);
    return Answer::ok();
}

void Reader::arrive(CardPlace target) {
    s_.card = target;
    if (target == CardPlace::Ic) ++s_.icUses;
    if (target == CardPlace::Rf) ++s_.rfMoves;
}

// Used by commands, initialisation and inserted cards alike. With a full bin nothing changes and
// the card stays where it was.
Answer Reader::capture() {
    if (s_.bin >= s_.binCapacity) return Answer::fail("A1");
    s_.card = CardPlace::None;
    ++s_.bin;
    if (s_.captureCounting) {
        auto& cc = s_.captureCounter;
        // The host may have stored letters in the counter; such a value is left alone. Otherwise
        // 199 becomes 200, and 999 stays.
        if (std::all_of(cc.begin(), cc.end(), [](char ch) { return IsDigit(ch); })) {
            int n = (cc[0] - '0') * 100 + (cc[1] - '0') * 10 + (cc[2] - '0');
            if (n < 999) ++n;
            cc = {static_cast<char>('0' + n / 100), static_cast<char>('0' + n / 10 % 10),
                  static_cast<char>('0' + n % 10)};
        }
    }
    return Answer::ok();
}

Answer Reader::entry(const Command& c) {
    if (c.pm == '1') {
        if (!c.data.empty()) return Answer::fail("04");
        s_.entryAllowed = false;
        return Answer::ok();
    }
    if (c.pm != '0') return Answer::fail("01");
    if (c.data.size() > 1) return Answer::fail("04");
    if (c.data.size() == 1 && c.data[0] != '0' && c.data[0] != '1') return Answer::fail("04");
    s_.entryAllowed = true;
    // Zero, unlike the character '0', means that the host named no target and the stop position
    // parameter decides.
    s_.entryTarget = c.data.empty() ? 0 : c.data[0];
    return Answer::ok();
}

// Plays the user putting in a card, which needs an open shutter and an empty channel. The card is
// first held at the gate, then moved on according to the stop position.
bool Reader::insertCard() {
    if (!s_.entryAllowed || s_.card != CardPlace::None) return false;
    s_.card = CardPlace::GateHeld;
    // Read from applied, so a stop position newly written to the EEPROM has no effect until the
    // next initialisation. The host's target overrides it: '0' leads to the antenna, '1' to the
    // bin.
    std::uint8_t stop = s_.applied[kStopPositionByte];
    if (s_.entryTarget == '0') stop = '2';
    if (s_.entryTarget == '1') stop = '4';
    switch (stop) {
        case '0':
            s_.card = CardPlace::GateFree;
            break;
        case '1':
            break;
        case '3':
            arrive(CardPlace::Ic);
            break;
        case '4':
            capture();
            break;  // a full bin leaves the card held at the gate
        default:
            arrive(CardPlace::Rf);
            break;
    }
    return true;
}

// A card held at the gate cannot be taken; it has to be released first, by move '9' or stop
// position '0'.
bool Reader::takeCard() {
    if (s_.card != CardPlace::GateFree) return false;
    s_.card = CardPlace::None;
    return true;
}

Answer Reader::eeprom(const Command& c) {
    if (c.pm != '0' && c.pm != '1') return Answer::fail("01");
    if (c.data.size() < 2) return Answer::fail("04");
    const std::size_t start = c.data[0];
    const std::size_t length = c.data[1];
    // Both values were widened from a byte, so 255 + 255 is compared as 510 and does not wrap.
    if (length == 0 || start + length > kEepromSize) return Answer::fail("04");
    if (c.pm == '0') {
        if (c.data.size() != 2) return Answer::fail("04");
        return Answer::ok(Bytes(s_.eeprom.begin() + static_cast<std::ptrdiff_t>(start),
                                s_.eeprom.begin() + static_cast<std::ptrdiff_t>(start + length)));
    }
    if (c.data.size() != 2 + length) return Answer::fail("04");
    // Only the stored copy changes; the working parameters follow at the next initialisation.
    std::copy(c.data.begin() + 2, c.data.end(),
              s_.eeprom.begin() + static_cast<std::ptrdiff_t>(start));
    return Answer::ok();
}

// The first data byte selects the counter. A non-empty text in counterAnswers is sent in place of
// the number, and writing the counter clears that text.
Answer Reader::usageCounters(const Command& c) {
    if (c.pm != '0' && c.pm != '1') return Answer::fail("01");
    if (c.data.empty()) return Answer::fail("04");
    std::uint32_t* counter = nullptr;
    std::string* odd = nullptr;
    switch (c.data[0]) {
        case '0':
            counter = &s_.dispensed;
            odd = &s_.counterAnswers[0];
            break;
        case '1':
            counter = &s_.icUses;
            odd = &s_.counterAnswers[1];
            break;
        case '2':
            counter = &s_.rfMoves;
            odd = &s_.counterAnswers[2];
            break;
        default:
            return Answer::fail("04");
    }
    if (c.pm == '0') {
        if (c.data.size() != 1) return Answer::fail("04");
        if (!odd->empty()) return Answer::ok(Bytes(odd->begin(), odd->end()));
        return Answer::ok(EightDigits(*counter));
    }
    // One selector byte and exactly eight digits, so the value is at most 99999999 and fits 32
    // bits.
    if (c.data.size() != 9 || !std::all_of(c.data.begin() + 1, c.data.end(), IsDigit))
        return Answer::fail("04");
    std::uint32_t value = 0;
    for (auto it = c.data.begin() + 1; it != c.data.end(); ++it) value = value * 10 + (*it - '0');
    *counter = value;
    odd->clear();
    return Answer::ok();
}

Answer Reader::serialNumber(const Command& c) {
    if (c.pm == '0') {
        if (c.data.size() != 1) return Answer::fail("04");
        // The data byte is the most the host wants; a shorter serial number is returned whole,
        // without padding.
        const std::size_t n = std::min<std::size_t>(c.data[0], s_.serial.size());
        return Answer::ok(
            Bytes(s_.serial.begin(), s_.serial.begin() + static_cast<std::ptrdiff_t>(n)));
    }
    if (c.pm != '1') return Answer::fail("01");
    if (c.data.empty()) return Answer::fail("04");
    const std::size_t n = c.data[0];
    // The length byte must match what follows: 3 needs exactly three characters, four data bytes
    // in all.
    if (n < 1 || n > kSerialMax || c.data.size() != n + 1) return Answer::fail("04");
    s_.serial.assign(c.data.begin() + 1, c.data.end());
    return Answer::ok();
}

Answer Reader::configuration(const Command& c) {
    if (c.pm != '0') return Answer::fail("01");
    // Reports the parameters in force, which can differ from what the EEPROM commands read back.
    return Answer::ok(Bytes(s_.applied.begin(), s_.applied.begin() + 10));
}

Answer Reader::captureCounter(const Command& c) {
    if (c.pm == '0') return Answer::ok(Bytes(s_.captureCounter.begin(), s_.captureCounter.end()));
    if (c.pm != '1') return Answer::fail("01");
    // Hex letters are accepted and stored as sent, but capture() then stops counting until three
    // decimal digits are written.
    if (c.data.size() != 3 || !std::all_of(c.data.begin(), c.data.end(), IsHexDigit))
        return Answer::fail("04");
    for (std::size_t i = 0; i < 3; ++i) s_.captureCounter[i] = static_cast<char>(c.data[i]);
    return Answer::ok();
}

}  // namespace qrdsim
