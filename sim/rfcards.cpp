/*
 * Reads and prints console hex and numbers, and plays the reader's contactless side against one
 * simulated card. A single family object sits behind two routes, so commands, detection and
 * console words share the same card and key store. A command first settles whether an earlier
 * activation still counts, then is answered by the reader's side or passed to the card. Card
 * sub-commands and APDUs need an activation before them; storing a key does not. Reader-level
 * failures come back as negative codes, whereas a status word, even one reporting an error,
 * travels inside a positive reply.
 */
#include <charconv>
#include <cstdio>

#include "cards.h"
#include "reader.h"
#include "rfcard.h"

namespace qrdsim {

std::string HexText(const Bytes& bytes, const char* separator) {
    std::string text;
    char cell[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) text += separator;
        std::snprintf(cell, sizeof cell, "%02X", bytes[i]);
        text += cell;
    }
    return text;
}

// The words are joined before pairs are cut, so 3F 00 and 3F00 read alike. A start past the last
// word finds no digits and gives nullopt.
std::optional<Bytes> ParseHex(const std::vector<std::string>& words, std::size_t from) {
    std::string digits;
    for (std::size_t i = from; i < words.size(); ++i) digits += words[i];
    if (digits.empty() || digits.size() % 2) return std::nullopt;
    Bytes out;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        unsigned value = 0;
        const char* first = digits.data() + i;
        auto [end, ec] = std::from_chars(first, first + 2, value, 16);
        // from_chars stops at the first character that is not a digit: 4G would pass as 4 without
        // the check on end.
        if (ec != std::errc() || end != first + 2) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(value));
    }
    return out;
}

// A minus sign is accepted, so callers check the lower bound themselves. 0x1F gives 31; a bare 0x
// is too short to count as hexadecimal, reads as decimal 0 and fails on the leftover x. A value
// too large for long long gives nullopt.
std::optional<long long> ParseNumber(const std::string& word) {
    const bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
    const char* first = word.data() + (hex ? 2 : 0);
    const char* last = word.data() + word.size();
    long long value = 0;
    auto [end, ec] = std::from_chars(first, last, value, hex ? 16 : 10);
    if (ec != std::errc() || end != last || first == last) return std::nullopt;
    return value;
}

std::string ConsoleError(const std::string& what) {
    return "error: " + what + "\n";
}

namespace {

constexpr std::uint8_t kContactless = 0x60;
constexpr std::uint8_t kDetect = 'P';

struct Kind {
    const char* word;
    std::unique_ptr<RfCard> (*make)();
};
const Kind kKinds[] = {
    {"s50", [] { return MakeMifareClassic(16); }},
    {"s70", [] { return MakeMifareClassic(kMaxSectors); }},
    {"ultralight", [] { return MakeUltralight(); }},
    {"typea", [] { return MakeCpuCard('A'); }},
    {"typeb", [] { return MakeCpuCard('B'); }},
};

// Listing the words here lets the family claim them and explain the mismatch even when the station
// is empty or holds a card that does not take them.
const char* const kCardWords[] = {"rfkey", "rfblock", "rfaccess", "rfvalue", "rfpage"};

// Kept in step by hand: a new entry in kKinds or another kMaxSectors has to be carried over here
// and into the error texts of cardWord and storeWord.
const char kHelp[] =
    "rfcard none|s50|s70|ultralight|typea|typeb   a factory-fresh card for the RF station\n"
    "rfcard uid HEX              its serial number (S50/S70 4 bytes, Ultralight 7, Type A 4\n"
    "                            or 7, Type B PUPI 4)\n"
    "rfkey SECTOR A|B KEY        a sector key on the S50/S70 card (6 hex bytes)\n"
    "rfblock SECTOR BLOCK [HEX]  show or set a block of the S50/S70 card (16 hex bytes)\n"
    "rfaccess SECTOR C C C C     access bits C1C2C3 of the data groups and the trailer,\n"
    "                            e.g. rfaccess 1 000 000 110 011\n"
    "rfvalue SECTOR BLOCK N      make a block a value block holding N\n"
    "rfpage PAGE [HEX]           show or set an Ultralight page 2-15 (4 hex bytes)\n"
    "rfstore SECTOR A|B KEY      a key in the reader's key store (sector 0-39)\n"
    "  SECTOR, BLOCK, PAGE: decimal or 0x-hexadecimal\n";

// The contactless side of the reader: the RF field, the activation, the key store in its
// EEPROM, and the one card that may lie at the RF station.
class ContactlessFamily final : public CardFamily {
  public:
    ContactlessFamily() : card_(MakeMifareClassic(16)) {}

    Answer handle(Reader& reader, const Command& c) override {
        // A stale activation is cleared before anything else, so below this line active_ alone
        // tells whether the card is active and no branch compares move counts again.
        if (!active(reader)) drop();
        if (c.cm == kDetect) {
            if (!c.data.empty()) return Answer::fail("04");
            // Detection reports a card that merely lies in the field; PM '2' below reports one
            // only while it is activated.
            return Answer::ok(code(inField(reader)));
        }
        switch (c.pm) {
            case '0':
                return activate(reader, c.data);
            case '1':
                if (!c.data.empty()) return Answer::fail("04");
                drop();
                return Answer::ok();
            case '2':
                if (!c.data.empty()) return Answer::fail("04");
                return Answer::ok(code(active_));
            case '3':
                return subCommand(reader, c.data);
            case '4':
            case '5':
                return apdu(reader, c.pm, c.data);
            default:
                return Answer::fail("01");
        }
    }

    std::optional<std::string> console(Reader& reader, const std::vector<std::string>& w) override {
        (void)reader;
        if (w.empty()) return std::nullopt;
        if (w[0] == "rfcard") return cardWord(w);
        if (w[0] == "rfstore") return storeWord(w);
        for (const char* word : kCardWords) {
            if (w[0] != word) continue;
            if (card_)
                if (auto reply = card_->console(w)) return reply;
            return ConsoleError(w[0] + " does not apply to " +
                                (card_ ? "the " + card_->name() + " card" : "an empty station") +
                                " (rfcard chooses the card)");
        }
        return std::nullopt;
    }

    std::string help() const override { return kHelp; }

    std::string status(const Reader& reader) const override {
        if (!card_) return "rfcard none\n";
        std::string line = "rfcard " + card_->name() + "  uid " + HexText(card_->uid()) +
                           "  in field " + (inField(reader) ? "yes" : "no") + "  active ";
        // Asks active() rather than active_, since the card may have moved after the last command
        // and this const method cannot drop the activation.
        line += active(reader)
                    ? std::string("yes (order ") + char(order_[0]) + char(order_[1]) + ")"
                    : std::string("no");
        const std::string more = card_->describe();
        if (!more.empty()) line += "  " + more;
        line += "\n";
        // Only keys that differ from the factory key are listed: key B of sector 5 set to
        // 010203040506 shows as 5B 010203040506.
        std::string stored;
        for (int s = 0; s < kMaxSectors; ++s)
            for (int t : {kKeyA, kKeyB})
                if (keys_.keys[s][t] != kFactoryKey)
                    stored += " " + std::to_string(s) + (t == kKeyA ? "A " : "B ") +
                              HexText(Bytes(keys_.keys[s][t].begin(), keys_.keys[s][t].end()));
        return line + "rfstore" +
               (stored.empty() ? " factory key FFFFFFFFFFFF everywhere" : stored) + "\n";
    }

  private:
    bool inField(const Reader& reader) const {
        return card_ && reader.state().card == CardPlace::Rf;
    }
    // A card that left the field, or was carried away and back, lost its power and with it
    // the activation.
    bool active(const Reader& reader) const {
        // A card activated at move count 7 is no longer active at count 9, even if it lies in the
        // field again.
        return active_ && inField(reader) && reader.state().rfMoves == activatedAt_;
    }
    void drop() {
        active_ = false;
        if (card_) card_->deselect();
    }
    Bytes code(bool present) const {
        if (!present) return {'0', '0'};
        const auto c = card_->code();
        return {c[0], c[1]};
    }

    // The order names the protocols to try, and '0' in second place matches no card. 'A','0'
    // reaches only a Type A card; 'B','A' reaches either kind.
    Answer activate(const Reader& reader, const Bytes& order) {
        if (order.size() != 2) return Answer::fail("04");
        const bool first = order[0] == 'A' || order[0] == 'B';
        const bool second = order[1] == 'A' || order[1] == 'B' || order[1] == '0';
        if (!first || !second) return Answer::fail("04");
        // Comes after the order checks, so a malformed order leaves a running activation alone,
        // while a well-formed one ends it even if no card answers.
        drop();
        // A card of the other protocol never hears the reader's request: to the reader the
        // field looks empty.
        if (!inField(reader) || (card_->protocol() != order[0] && card_->protocol() != order[1]))
            return Answer::fail("63");
        active_ = true;
        activatedAt_ = reader.state().rfMoves;
        order_ = {order[0], order[1]};
        return Answer::ok(card_->select());
    }

    // The key store is the reader's own memory: storing a key needs no card.
    Bytes storeKey(const Bytes& c) {
        if (c[0] != 0x00) return WithSw({}, kSwWrongCla);
        // The size is tested first so that c[4] exists when it is read; subCommand vouches only
        // for four bytes. Eleven is four header bytes, the length 6 and six key bytes.
        if (c.size() != 11 || c[4] != 6) return WithSw({}, kSwWrongLength);
        // P1 picks key A (0) or B (1) and P2 the sector. Both index the store directly in the copy
        // below, so sector 40 and up must stop here.
        if (c[2] > 1 || c[3] >= kMaxSectors) return WithSw({}, kSwWrongP1P2);
        std::copy(c.begin() + 5, c.end(), keys_.keys[c[3]][c[2]].begin());
        return WithSw({}, kSwOk);
    }

    Answer subCommand(const Reader& reader, const Bytes& c) {
        if (c.size() < 4) return Answer::fail("04");
        // Has to stay ahead of the field and activation checks, which would refuse the key while
        // no card is active.
        if (c[1] == 0xD0) return Answer::ok(storeKey(c));
        if (!inField(reader)) return Answer::fail("63");
        if (!active_) return Answer::fail("65");
        // A halted card does not answer: to the reader it is a card that says nothing.
        if (!card_->listening()) return Answer::fail("63");
        auto reply = card_->mifare(c, keys_);
        if (!reply) return Answer::fail("62");
        return Answer::ok(std::move(*reply));
    }

    Answer apdu(const Reader& reader, std::uint8_t pm, const Bytes& c) {
        if (c.empty()) return Answer::fail("04");
        if (!inField(reader)) return Answer::fail("63");
        if (!active_) return Answer::fail("65");
        auto reply = card_->apdu(pm, c);
        if (!reply) return Answer::fail("62");
        return Answer::ok(std::move(*reply));
    }

    std::string cardWord(const std::vector<std::string>& w) {
        if (w.size() >= 2 && w[1] == "uid") {
            const auto uid = ParseHex(w, 2);
            if (!card_) return ConsoleError("no card at the RF station (rfcard s50 first)");
            if (!uid || !card_->setUid(*uid))
                return ConsoleError(
                    "rfcard uid HEX: S50/S70 take 4 bytes, Ultralight 7, Type A "
                    "4 or 7, Type B 4");
            // The host was given the old number at activation, so it must activate again to be
            // told the new one.
            drop();
            return "ok rfcard " + card_->name() + " uid " + HexText(card_->uid()) + "\n";
        }
        if (w.size() == 2 && w[1] == "none") {
            card_.reset();
            active_ = false;
            return "ok rfcard none\n";
        }
        if (w.size() == 2)
            for (const auto& k : kKinds)
                if (w[1] == k.word) {
                    card_ = k.make();
                    // Without this, a card swapped in at the RF station would inherit the old
                    // one's activation, as the move count has not changed, and take commands
                    // without having been selected. The key store is left as it was.
                    active_ = false;
                    return "ok rfcard " + card_->name() + " uid " + HexText(card_->uid()) + "\n";
                }
        return ConsoleError("rfcard none|s50|s70|ultralight|typea|typeb, or rfcard uid HEX");
    }

    std::string storeWord(const std::vector<std::string>& w) {
        // Every use of w[1] to w[3] is guarded by the word count, so a short line ends in the one
        // error below.
        const auto sector = w.size() >= 4 ? ParseNumber(w[1]) : std::nullopt;
        const bool a = w.size() >= 4 && (w[2] == "A" || w[2] == "a");
        const bool b = w.size() >= 4 && (w[2] == "B" || w[2] == "b");
        const auto key = w.size() >= 4 ? ParseHex(w, 3) : std::nullopt;
        if (!sector || *sector < 0 || *sector >= kMaxSectors || !(a || b) || !key ||
            key->size() != 6)
            return ConsoleError("rfstore SECTOR A|B KEY (sector 0-39, six hex bytes)");
        std::copy(key->begin(), key->end(), keys_.keys[*sector][a ? kKeyA : kKeyB].begin());
        return "ok rfstore sector " + std::to_string(*sector) + " key " + (a ? "A " : "B ") +
               HexText(*key) + "\n";
    }

    std::unique_ptr<RfCard> card_;
    KeyStore keys_;
    bool active_ = false;
    std::uint32_t activatedAt_ = 0;  // the reader's RF move count when the card was activated
    // Read only by status while the card is active, so the initial zeros are not printed.
    std::array<std::uint8_t, 2> order_{};
};

}  // namespace

void RegisterContactlessCards(Reader& reader) {
    auto family = std::make_shared<ContactlessFamily>();
    reader.registerFamily(kContactless, family);
    // Only PM '1' of the detection command is claimed here. handle tells the two routes apart by
    // CM and does not look at this PM.
    reader.registerFamily(kDetect, family, std::uint8_t{'1'});
}

}  // namespace qrdsim
