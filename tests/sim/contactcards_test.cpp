/*
 * Checks how the simulated reader handles contact cards: memory cards with a PSC, I2C memory
 * cards, processor cards and the SAM slots. A Station sets up a chip through the console and puts
 * the card at the contacts; the tests then send reader commands and compare either the reader's
 * two-digit error code or, in a positive reply, the card's own status word. Most card commands
 * need a reset first, and power, presented PSCs, attempt counters and memory carry over from one
 * command to the next on the same Station. Within a test the order of the commands is therefore
 * part of what is checked.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "simbench.h"

namespace qrdsim::test {
namespace {

// "00 B0 00 10 08" -> bytes
Bytes H(const std::string& hex) {
    Bytes out;
    std::string digits;
    // Spaces go first, so "00 B0" and "00B0" give the same bytes.
    for (char ch : hex)
        if (ch != ' ') digits += ch;
    // Digits are taken in pairs; a single digit left at the end is dropped.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

std::string HexOf(const Bytes& bytes) {
    std::string s;
    // Two hex digits and the terminating zero.
    char cell[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(cell, sizeof cell, "%02X", b);
        s += cell;
    }
    return s;
}

// The card's status word at the end of a positive reply, as four hex digits.
std::string Sw(const Reply& r) {
    // Both iterators must come from the same vector, hence the local copy. A reply with fewer than
    // two data bytes gives an empty string, which equals none of the status words expected below.
    const Bytes d = r.data();
    return d.size() >= 2 ? HexOf({d.end() - 2, d.end()}) : "";
}
// The card's data before its status word.
std::string CardData(const Reply& r) {
    // An empty result can mean a bare status word or a reply too short to hold one; Sw() tells the
    // two apart.
    const Bytes d = r.data();
    return d.size() >= 2 ? HexOf({d.begin(), d.end() - 2}) : "";
}

// A reader whose card carries the given chip and lies at the IC contacts.
struct Station : Bench {
    // The chip is chosen on the console, but the card is placed by writing the state directly. No
    // reader command has run yet, so the contacts start without power.
    explicit Station(const std::string& chip) {
        console("iccard " + chip);
        engine.state().card = CardPlace::Ic;
    }
    void console(const std::string& line) {
        const std::string reply = engine.console(line);
        EXPECT_EQ(reply.rfind("ok", 0), 0u) << line << ": " << reply;
    }
    // The hex text becomes the raw data of the command. A parameter that is a character is
    // therefore written as its code: "30" sends '0' and "35" sends '5'.
    Reply cmd(std::uint8_t cm, std::uint8_t pm, const std::string& hex = "") {
        return send(Cmd(cm, pm, H(hex)));
    }
    // SLE4442 / SLE4428 sub-commands on a powered card
    Reply s42(const std::string& hex) { return cmd('S', '3', hex); }
    Reply s28(const std::string& hex) { return cmd('S', '4', hex); }
};

TEST(ContactDetection, TheCodeNamesTheChipAtTheContacts) {
    struct Case {
        const char* chip;
        const char* code;
    };
    const Case cases[] = {
        {"none", "00"},  {"cpu-t0", "10"}, {"cpu-t1", "11"}, {"sle4442", "20"}, {"sle4428", "21"},
        {"24c01", "30"}, {"24c02", "31"},  {"24c04", "32"},  {"24c08", "33"},   {"24c16", "34"},
        {"24c32", "35"}, {"24c64", "36"},  {"24c128", "37"}, {"24c256", "38"},
    };
    for (const auto& c : cases) {
        Station s(c.chip);
        const Reply r = s.cmd('P', '0');
        ASSERT_TRUE(r.positive()) << c.chip;
        EXPECT_EQ(r.dataText(), c.code) << c.chip;
        // This holds for "none" as well: a card without a chip is still a card at the contacts,
        // although its code is 00.
        EXPECT_EQ(r.status()[0], '2') << c.chip;
    }
    // The chip is known only while the card lies at the contacts.
    for (CardPlace away : {CardPlace::None, CardPlace::Rf, CardPlace::GateHeld}) {
        Station s("sle4442");
        // The chip set-up stays as it was and only the position changes, so 00 here comes from the
        // position alone.
        s.engine.state().card = away;
        EXPECT_EQ(s.cmd('P', '0').dataText(), "00");
    }
}

// The chip is set before any card is in place, and the card dispensed afterwards carries it.
TEST(ContactDetection, ACardMovedToTheContactsIsFound) {
    Station s("cpu-t1");
    s.engine.state().card = CardPlace::None;
    ASSERT_TRUE(s.cmd('2', '1').positive());  // dispensed to the IC station
    EXPECT_EQ(s.cmd('P', '0').dataText(), "11");
}

TEST(ContactStation, WithoutACardAtTheContactsCardCommandsAnswer63) {
    const struct {
        std::uint8_t cm, pm;
        const char* data;
    } commands[] = {
        {'S', '0', ""},   {'S', '3', "00 B0 00 00 04"}, {'S', '4', "00 B0 00 00 04"},
        {'T', '0', "30"}, {'T', '3', "00 B0 00 00 04"}, {'Q', '0', "30"},
        {'Q', '8', ""},   {'Q', '9', "00 84 00 00 08"},
    };
    // Every chip meets every command, so position is checked before chip kind and power. A sle4442
    // given T 0 answers 62 when it lies at the contacts, but 63 here.
    for (CardPlace away : {CardPlace::None, CardPlace::Rf, CardPlace::GateFree}) {
        for (const char* chip : {"sle4442", "sle4428", "24c02", "cpu-t0"}) {
            Station s(chip);
            s.engine.state().card = away;
            for (const auto& c : commands)
                EXPECT_EQ(s.cmd(c.cm, c.pm, c.data).code(), "63") << chip << " " << c.cm << c.pm;
        }
    }
    // The card is in place this time, yet a missing chip gives the same code as a missing card.
    Station empty("none");  // a card without a chip at the contacts
    EXPECT_EQ(empty.cmd('S', '0').code(), "63");
    EXPECT_EQ(empty.cmd('Q', '0', "33").code(), "63");
    // State queries report nothing powered; switching the contacts off always works.
    for (std::uint8_t cm : {'S', 'T', 'Q'}) EXPECT_EQ(empty.cmd(cm, '2').dataText(), "0") << cm;
    EXPECT_TRUE(empty.cmd('S', '1').positive());
    EXPECT_TRUE(empty.cmd('Q', '1').positive());
}

// The error code shows which check comes first. No row powers the card, yet a chip of another kind
// gives 62 and not 65, so the kind is compared before the power. Malformed data gives 04 and an
// unknown sub-command gives 01.
TEST(ContactStation, EachFamilyRefusesAChipOfAnotherKindAndCommandsBeforePowerUp) {
    const struct {
        const char* chip;
        std::uint8_t cm, pm;
        const char* data;
        const char* code;
    } cases[] = {
        {"cpu-t0", 'S', '0', "", "62"},
        {"24c16", 'S', '0', "", "62"},
        {"sle4428", 'S', '3', "00 B0 00 00 04", "62"},
        {"sle4442", 'S', '4', "00 B0 00 00 04", "62"},
        {"sle4442", 'T', '0', "30", "62"},
        {"24c02", 'T', '0', "35", "62"},  // a size code that is not the card's
        {"sle4442", 'Q', '0', "33", "62"},
        {"sle4442", 'S', '3', "00 B0 00 00 04", "65"},
        {"sle4428", 'S', '4', "00 B0 00 00 04", "65"},
        {"24c02", 'T', '3', "00 B0 00 00 04", "65"},
        {"cpu-t0", 'Q', '8', "", "65"},
        {"cpu-t1", 'Q', '9', "00 84 00 00 08", "65"},
        {"cpu-t0", 'Q', '0', "31", "04"},  // neither the EMV nor the ISO profile
        {"24c02", 'T', '0', "39", "04"},   // '9' is no size code
        {"sle4442", 'S', '5', "", "01"},
    };
    for (const auto& c : cases) {
        // A new Station for each row keeps the contacts off, which the rows expecting 65 rely on.
        Station s(c.chip);
        EXPECT_EQ(s.cmd(c.cm, c.pm, c.data).code(), c.code) << c.chip << " " << c.cm << c.pm;
    }
}

// The answer to S 2 carries two facts: 0 means no power, while 1 and 2 mean powered and also tell
// the sle4442 from the sle4428.
TEST(Sle44xxPower, ResetGivesTheAtrAndTheStateFollowsTheContacts) {
    const struct {
        const char* chip;
        const char* atr;
        const char* state;
    } cases[] = {{"sle4442", "A2131091", "1"}, {"sle4428", "92231091", "2"}};
    for (const auto& c : cases) {
        Station s(c.chip);
        EXPECT_EQ(s.cmd('S', '2').dataText(), "0") << c.chip;
        const Reply reset = s.cmd('S', '0');
        ASSERT_TRUE(reset.positive()) << c.chip;
        EXPECT_EQ(HexOf(reset.data()), c.atr) << c.chip;
        EXPECT_EQ(s.cmd('S', '2').dataText(), c.state) << c.chip;
        EXPECT_TRUE(s.cmd('S', '1').positive());
        EXPECT_EQ(s.cmd('S', '2').dataText(), "0") << c.chip;
    }
}

// Leaving the contacts ends both the power and the PSC's effect, and coming back restores neither.
// The second reset brings back the power only, so the write after it is still refused with 6F00.
TEST(Sle44xxPower, ACardThatLeavesTheContactsLosesPowerAndItsPsc) {
    Station s("sle4442");
    s.cmd('S', '0');
    ASSERT_EQ(Sw(s.s42("00 20 03 01 03 FF FF FF")), "9000");
    ASSERT_TRUE(s.cmd('2', '2').positive());  // to the RF station
    ASSERT_TRUE(s.cmd('2', '1').positive());  // and back
    EXPECT_EQ(s.cmd('S', '2').dataText(), "0");
    EXPECT_EQ(s.s42("00 B0 00 00 04").code(), "65");
    s.cmd('S', '0');
    EXPECT_EQ(Sw(s.s42("00 D0 00 20 01 55")), "6F00");  // the PSC has to be presented again
}

// The counter holds one set bit for each attempt left. A wrong PSC clears the highest one, 07 to
// 03 to 01 to 00, and a right one restores 07 as long as a bit is left. The attempt that clears
// the last bit already answers 6F02 instead of 6F01.
TEST(Sle4442, PscAttemptsCountDownAndTheThirdWrongOneLocksTheCard) {
    Station s("sle4442");
    s.console("iccard psc 12 34 56");
    s.cmd('S', '0');
    const struct {
        const char* psc;
        const char* sw;
        const char* counter;  // security memory byte 0 afterwards
    } steps[] = {
        {"12 34 57", "6F01", "03"}, {"00 00 00", "6F01", "01"}, {"12 34 56", "9000", "07"},
        {"FF FF FF", "6F01", "03"}, {"FF FF FF", "6F01", "01"}, {"FF FF FF", "6F02", "00"},
        {"12 34 56", "6F02", "00"},  // locked: not even the right PSC opens it
    };
    // The rows run on one card, and each counter value builds on the row before.
    for (const auto& step : steps) {
        EXPECT_EQ(Sw(s.s42(std::string("00 20 03 01 03 ") + step.psc)), step.sw) << step.psc;
        // The counter can be read without a valid PSC, even on a locked card.
        EXPECT_EQ(CardData(s.s42("00 B0 02 00 01")), step.counter) << step.psc;
    }
    // The third row had opened this card, but that no longer counts once it is locked.
    EXPECT_EQ(Sw(s.s42("00 D0 00 20 01 AA")), "6F00");
    // The length is checked before the lock, so this gives 6700 and not 6F02.
    EXPECT_EQ(Sw(s.s42("00 20 03 01 03 12 34")), "6700");  // a PSC of two bytes is not tried
}

// Area 02 is the security memory: byte 0 is the attempt counter and bytes 1 to 3 are the PSC.
// Reading the PSC before it is presented succeeds but returns zeros, so a caller cannot tell from
// the status word that the value is masked.
TEST(Sle4442, ThePscReadsAsZerosUntilPresentedAndCanBeChanged) {
    Station s("sle4442");
    s.cmd('S', '0');
    EXPECT_EQ(CardData(s.s42("00 B0 02 00 04")), "07000000");
    EXPECT_EQ(Sw(s.s42("00 D0 02 01 03 11 22 33")), "6F00");  // change before presenting
    ASSERT_EQ(Sw(s.s42("00 20 03 01 03 FF FF FF")), "9000");
    EXPECT_EQ(CardData(s.s42("00 B0 02 00 04")), "07FFFFFF");
    EXPECT_EQ(Sw(s.s42("00 D0 02 01 03 11 22 33")), "9000");
    EXPECT_EQ(CardData(s.s42("00 B0 02 00 04")), "07112233");

    // The power cycle shows that the new PSC is stored in the card: the old one now costs an
    // attempt, and the new one opens it.
    s.cmd('S', '1');
    s.cmd('S', '0');
    EXPECT_EQ(Sw(s.s42("00 20 03 01 03 FF FF FF")), "6F01");
    EXPECT_EQ(Sw(s.s42("00 20 03 01 03 11 22 33")), "9000");
}

// Area 00 is the main memory and area 01 holds its protection bits, where a cleared bit means
// protected. F0 in the first map byte therefore protects bytes 0 to 3. Protection is final for a
// byte even when the PSC is valid.
TEST(Sle4442, MainMemoryIsWrittenOnlyAfterThePscAndNeverOverProtectedBytes) {
    Station s("sle4442");
    s.cmd('S', '0');
    EXPECT_EQ(Sw(s.s42("00 D0 00 20 03 01 0A FF")), "6F00");
    EXPECT_EQ(CardData(s.s42("00 B0 00 20 03")), "FFFFFF");

    ASSERT_EQ(Sw(s.s42("00 20 03 01 03 FF FF FF")), "9000");
    EXPECT_EQ(Sw(s.s42("00 D0 00 1E 03 01 0A FF")), "9000");
    // Reading starts one byte before the write and ends one after it, so a write that spilled over
    // would show.
    EXPECT_EQ(CardData(s.s42("00 B0 00 1D 05")), "FF010AFFFF");

    // Bytes 0-3 hold the ATR and leave the factory protected.
    EXPECT_EQ(CardData(s.s42("00 B0 01 00 04")), "F0FFFFFF");
    // The range covers bytes 2 to 5, of which only 2 and 3 are protected. The whole write is
    // refused, and the next read still finds FF in bytes 4 and 5.
    EXPECT_EQ(Sw(s.s42("00 D0 00 02 04 00 00 00 00")), "6F00");
    EXPECT_EQ(CardData(s.s42("00 B0 00 00 08")), "A2131091FFFFFFFF");

    // Protecting confirms the content: a differing byte is refused, nothing is protected.
    EXPECT_EQ(Sw(s.s42("00 D0 01 1E 02 01 0B")), "6F00");
    EXPECT_EQ(CardData(s.s42("00 B0 01 00 04")), "F0FFFFFF");
    EXPECT_EQ(Sw(s.s42("00 D0 01 1E 02 01 0A")), "9000");
    // Byte 0x1E belongs to map byte 0x1E / 8 = 3, bit 6, and 0x1F to bit 7. Clearing both turns FF
    // into 3F.
    EXPECT_EQ(CardData(s.s42("00 B0 01 00 04")), "F0FFFF3F");  // bits of bytes 0x1E, 0x1F
    EXPECT_EQ(Sw(s.s42("00 D0 00 1F 01 77")), "6F00");
    // The neighbour below the protected pair can still be written, so protection works byte by
    // byte.
    EXPECT_EQ(Sw(s.s42("00 D0 00 1D 01 77")), "9000");
    EXPECT_EQ(Sw(s.s42("00 D0 01 1F 02 0A FF")), "6700");  // only bytes 0x00-0x1F have a bit
}

// A start address outside the area gives 6B00, while a valid start with too long a run gives 6700.
// For example, 0xF8 + 0x10 = 0x108 runs past the 0x100 bytes of main memory.
TEST(Sle4442, OutOfRangeAndMalformedCommandsGiveTheirStatusWords) {
    Station s("sle4442");
    s.console("iccard load 10 01 02 03 04 05 06 07 08");
    s.cmd('S', '0');
    EXPECT_EQ(CardData(s.s42("00 B0 00 10 08")), "0102030405060708");
    // 0x80 bytes are 128, which makes 256 hex digits.
    EXPECT_EQ(CardData(s.s42("00 B0 00 00 80")).size(), 256u);
    EXPECT_EQ(Sw(s.s42("00 B0 00 00 80")), "9000");
    const struct {
        const char* apdu;
        const char* sw;
    } cases[] = {
        {"00 B0 00 F8 10", "6700"},  // past the end of main memory
        {"00 B0 01 04 01", "6B00"},  // the protection memory has four bytes
        {"00 B0 02 02 04", "6700"},    {"00 B0 03 00 01", "6B00"},  // no fourth area
        {"00 D0 00 10 02 01", "6700"},  // fewer data bytes than announced
        {"00 84 00 00 08", "6D00"},    {"80 B0 00 00 04", "6E00"},
    };
    for (const auto& c : cases) EXPECT_EQ(Sw(s.s42(c.apdu)), c.sw) << c.apdu;
    // Without the length byte the reader itself refuses the command with 04, so there is no status
    // word from the card.
    EXPECT_EQ(s.s42("00 B0 00 00").code(), "04");  // no length byte
}

// Works like the sle4442 but with eight attempts. The counter lies in the data memory at 0x3FD and
// the PSC behind it at 0x3FE and 0x3FF, so one read of three bytes shows both.
TEST(Sle4428, EightWrongPscsLockTheCardAndARightOneRestoresTheCounter) {
    Station s("sle4428");
    s.console("iccard psc 4C 28");
    s.cmd('S', '0');
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Sw(s.s28("00 20 00 00 02 00 00")), "6F01") << i;
    // Five of the eight bits are cleared, leaving the lowest three: 07.
    EXPECT_EQ(CardData(s.s28("00 B0 03 FD 01")), "07");
    EXPECT_EQ(Sw(s.s28("00 20 00 00 02 4C 28")), "9000");
    EXPECT_EQ(CardData(s.s28("00 B0 03 FD 03")), "FF4C28");

    // Seven wrong attempts leave one bit; the eighth clears it and locks the card. The PSC then
    // reads as zeros again.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(Sw(s.s28("00 20 00 00 02 00 00")), "6F01") << i;
    EXPECT_EQ(Sw(s.s28("00 20 00 00 02 00 00")), "6F02");
    EXPECT_EQ(Sw(s.s28("00 20 00 00 02 4C 28")), "6F02");
    EXPECT_EQ(CardData(s.s28("00 B0 03 FD 03")), "000000");
}

// The high digit of the first address byte selects the operation and the low one carries the upper
// address bits. For writing, 0 stores data, 1 stores and protects, and 2 protects only; for
// reading, 1 selects the protection map. "13 F0" thus means store and protect at 0x3F0.
TEST(Sle4428, TheThreeKindsOfWriteAndTheProtectionBits) {
    Station s("sle4428");
    s.cmd('S', '0');
    EXPECT_EQ(Sw(s.s28("00 D0 13 F0 02 AA 55")), "6F00");  // no PSC yet
    ASSERT_EQ(Sw(s.s28("00 20 00 00 02 FF FF")), "9000");

    EXPECT_EQ(Sw(s.s28("00 D0 13 F0 02 AA 55")), "9000");  // with protection bit
    EXPECT_EQ(CardData(s.s28("00 B0 03 F0 02")), "AA55");
    EXPECT_EQ(Sw(s.s28("00 D0 03 F1 01 00")), "6F00");  // a protected byte stays
    // The map has one bit for each of the 0x400 bytes, so it is 0x80 bytes long.
    const Reply bits = s.s28("00 B0 10 00 80");
    ASSERT_EQ(Sw(bits), "9000");
    const std::string map = CardData(bits);
    ASSERT_EQ(map.size(), 256u);
    // Everything below map byte 0x7E must still be FF: no byte up to 0x3EF is protected.
    EXPECT_EQ(map.substr(0, 2 * 0x7E), std::string(2 * 0x7E, 'F'));
    EXPECT_EQ(map.substr(2 * 0x7E, 4), "FCFF");  // bytes 0x3F0, 0x3F1 in map byte 0x7E

    EXPECT_EQ(Sw(s.s28("00 D0 00 10 03 01 02 03")), "9000");  // without protection bit
    // Byte 0x10 takes a second value because the plain write set no protection. Memory now holds
    // 09 02 03, which the next two commands are compared with.
    EXPECT_EQ(Sw(s.s28("00 D0 00 10 01 09")), "9000");
    EXPECT_EQ(Sw(s.s28("00 D0 20 10 02 09 03")), "6F00");  // protect only what matches
    EXPECT_EQ(Sw(s.s28("00 D0 20 10 02 09 02")), "9000");
    // Bytes 0x10 and 0x11 are bits 0 and 1 of map byte 0x10 / 8 = 2, so FF becomes FC.
    EXPECT_EQ(CardData(s.s28("00 B0 10 02 01")), "FC");
    EXPECT_EQ(CardData(s.s28("00 B0 00 10 03")), "090203");

    const struct {
        const char* apdu;
        const char* sw;
    } refused[] = {
        {"00 D0 04 00 01 00", "6B00"},     // address above 0x3FF
        {"00 D0 30 00 01 00", "6B00"},     // no fourth kind of write
        {"00 D0 03 FC 02 00 00", "6F00"},  // the counter is not written as data
        {"00 B0 03 FF 02", "6700"},       {"00 B0 10 80 01", "6B00"},  // the map has 0x80 bytes
    };
    // The PSC is still valid here, so these refusals come from the addresses and not from a
    // missing PSC. The write at 0x3FC is two bytes long and would reach the counter at 0x3FD.
    for (const auto& c : refused) EXPECT_EQ(Sw(s.s28(c.apdu)), c.sw) << c.apdu;
}

TEST(Sle4428, ChangingThePscNeedsThePresentOne) {
    Station s("sle4428");
    s.cmd('S', '0');
    EXPECT_EQ(Sw(s.s28("00 24 01 00 02 12 34")), "6F00");
    ASSERT_EQ(Sw(s.s28("00 20 00 00 02 FF FF")), "9000");
    EXPECT_EQ(Sw(s.s28("00 24 01 00 02 12 34")), "9000");
    // A second reset without switching off first is enough to require the PSC again, and the
    // changed PSC survives it.
    s.cmd('S', '0');
    EXPECT_EQ(Sw(s.s28("00 20 00 00 02 FF FF")), "6F01");
    EXPECT_EQ(Sw(s.s28("00 20 00 00 02 12 34")), "9000");
}

// Activation with '0' fits any size, and T 2 then reports the code of the chip found. The codes
// run from '1' to '8' and go on with ':', as '9' is not a size code.
TEST(I2cCard, EachSizeActivatesWithItsCodeAndEndsAtItsLastAddress) {
    const struct {
        const char* chip;
        char code;
        std::size_t size;
    } cases[] = {
        {"24c01", '1', 0x80},   {"24c02", '2', 0x100},   {"24c04", '3', 0x200},
        {"24c08", '4', 0x400},  {"24c16", '5', 0x800},   {"24c32", '6', 0x1000},
        {"24c64", '7', 0x2000}, {"24c128", '8', 0x4000}, {"24c256", ':', 0x8000},
    };
    // Formats an address as the two bytes of the command, high byte first: 0x1FFE becomes "1F FE".
    auto at = [](std::size_t address) {
        char text[8];
        std::snprintf(text, sizeof text, "%02X %02X", unsigned(address >> 8),
                      unsigned(address & 0xFF));
        return std::string(text);
    };
    for (const auto& c : cases) {
        Station s(c.chip);
        EXPECT_EQ(s.cmd('T', '2').dataText(), "0") << c.chip;
        ASSERT_TRUE(s.cmd('T', '0', "30").positive()) << c.chip;
        EXPECT_EQ(s.cmd('T', '2').dataText(), std::string(1, c.code)) << c.chip;
        // Starting two bytes before the end, a length of 2 just fits and 3 is one too many. For
        // the 24c01 that is 0x7E + 2 = 0x80 against 0x81. A start at the size itself is already
        // outside and gives 6B00.
        const std::string last = at(c.size - 2);
        EXPECT_EQ(Sw(s.cmd('T', '3', "00 D0 " + last + " 02 AA 55")), "9000") << c.chip;
        EXPECT_EQ(CardData(s.cmd('T', '3', "00 B0 " + last + " 02")), "AA55") << c.chip;
        EXPECT_EQ(Sw(s.cmd('T', '3', "00 B0 " + last + " 03")), "6700") << c.chip;
        EXPECT_EQ(Sw(s.cmd('T', '3', "00 B0 " + at(c.size) + " 01")), "6B00") << c.chip;
        EXPECT_EQ(Sw(s.cmd('T', '3', "00 D0 " + at(c.size) + " 01 00")), "6B00") << c.chip;
    }
}

TEST(I2cCard, ReadsAndWritesFromTwoAddressBytesAndPowersDownWithTheSleCommand) {
    Station s("24c16");
    s.console("iccard load 120 11 22 33");
    ASSERT_TRUE(s.cmd('T', '0', "35").positive());  // its own size code is accepted too
    EXPECT_EQ(CardData(s.cmd('T', '3', "00 B0 01 20 03")), "112233");
    EXPECT_EQ(Sw(s.cmd('T', '3', "00 D0 00 00 03 AA 55 01")), "9000");
    // Three bytes were written; the fourth still reads FF.
    EXPECT_EQ(CardData(s.cmd('T', '3', "00 B0 00 00 04")), "AA5501FF");
    // A length of zero is a valid read that returns the status word and no data.
    const Reply none = s.cmd('T', '3', "00 B0 00 00 00");
    EXPECT_EQ(HexOf(none.data()), "9000");
    EXPECT_EQ(Sw(s.cmd('T', '3', "00 D0 00 00 02 01")), "6700");
    EXPECT_EQ(Sw(s.cmd('T', '3', "00 A4 00 00 02")), "6D00");

    // S 1 switches off the contacts whatever chip lies there, so the I2C state goes back to 0 too.
    EXPECT_TRUE(s.cmd('S', '1').positive());
    EXPECT_EQ(s.cmd('T', '2').dataText(), "0");
    EXPECT_EQ(s.cmd('T', '3', "00 B0 00 00 01").code(), "65");
}

// The ATR's check byte makes the exclusive-or of T0 to TCK zero.
bool TckHolds(const Bytes& atr) {
    std::uint8_t x = 0;
    // Starts at 1 because the first byte, TS, does not take part in the check byte.
    for (std::size_t i = 1; i < atr.size(); ++i) x ^= atr[i];
    return x == 0;
}

// The reply starts with the protocol character, followed by the ATR. So d[1] is its first byte,
// TS, and d[2] is T0, whose low half gives the number of historical bytes. An ordinary card
// answers the EMV profile '0' and the ISO profile '3' alike.
TEST(CpuCard, ColdAndWarmResetGiveTheProtocolAndTheAtr) {
    const std::pair<const char*, char> chips[] = {{"cpu-t0", '0'}, {"cpu-t1", '1'}};
    for (const auto& [chip, protocol] : chips) {
        for (const char* profile : {"30", "33"}) {
            Station s(chip);
            EXPECT_EQ(s.cmd('Q', '2').dataText(), "0");
            const Reply cold = s.cmd('Q', '0', profile);
            ASSERT_TRUE(cold.positive()) << chip << profile;
            const Bytes d = cold.data();
            ASSERT_GE(d.size(), 3u);
            EXPECT_EQ(d[0], protocol);
            EXPECT_EQ(d[1], 0x3B);
            const Bytes atr(d.begin() + 1, d.end());
            // The T=1 card sends five bytes more than the T=0 card, the check byte among them. An
            // ATR that offers only T=0 has no check byte, which is why the next check leaves that
            // card out.
            EXPECT_EQ(atr.size(), 4u + (d[2] & 0x0F) + (protocol == '1' ? 5u : 0u)) << chip;
            EXPECT_TRUE(protocol == '0' || TckHolds(atr)) << chip;
            EXPECT_EQ(s.cmd('Q', '2').dataText(), "1");
            // A warm reset works only on a powered card and repeats the cold reset's answer byte
            // for byte.
            EXPECT_EQ(s.cmd('Q', '8').data(), d);
            EXPECT_TRUE(s.cmd('Q', '1').positive());
            EXPECT_EQ(s.cmd('Q', '2').dataText(), "0");
        }
    }
}

TEST(CpuCard, ACardOutsideTheEmvProfileAnswers69WithItsAtr) {
    Station s("cpu-t0");
    s.console("iccard emv off");
    // The ISO reset comes first because it accepts this card and so yields the ATR expected in the
    // refusal.
    const Reply iso = s.cmd('Q', '0', "33");
    ASSERT_TRUE(iso.positive());
    EXPECT_EQ(s.cmd('Q', '2').dataText(), "1");
    // 'N' CM PM '6' '9', then the protocol byte and the ATR the ISO reset gave.
    Bytes expected{'N', 'Q', '0', '6', '9'};
    const Bytes card = iso.data();
    expected.insert(expected.end(), card.begin(), card.end());
    // The whole reply is compared, since this negative answer carries card data behind its error
    // code.
    EXPECT_EQ(s.cmd('Q', '0', "30").text, expected);
    // The refused reset also ends the power that the ISO reset had switched on, so an APDU then
    // gets 65.
    EXPECT_EQ(s.cmd('Q', '2').dataText(), "0");
    EXPECT_EQ(s.cmd('Q', '9', "00 84 00 00 08").code(), "65");
}

// The same SELECT shows the difference between the protocols: T=1 returns the 24 bytes of the FCI
// at once, while T=0 answers 6118, where 0x18 = 24 is the number of bytes waiting.
TEST(CpuCard, ApdusAnswerLikeACardOfTheirProtocol) {
    const struct {
        const char* chip;
        const char* apdu;
        std::size_t dataBytes;
        const char* sw;
    } cases[] = {
        {"cpu-t0", "0084000008", 8, "9000"},
        {"cpu-t1", "0084000004", 4, "9000"},
        {"cpu-t0", "0084000010", 0, "6700"},
        {"cpu-t0", "0084010008", 0, "6B00"},
        {"cpu-t0", "00A40000023F00", 0, "6118"},  // T=0: the FCI waits for GET RESPONSE
        {"cpu-t1", "00A40000023F00", 24, "9000"},
        {"cpu-t1", "00A404000E315041592E5359532E4444463031", 30, "9000"},
        {"cpu-t0", "00A40000023F01", 0, "6A82"},
        {"cpu-t0", "00A40000033F0000", 0, "6700"},
        {"cpu-t0", "00C0000018", 0, "6985"},  // nothing waiting
        {"cpu-t0", "00B0000010", 0, "6D00"},
        {"cpu-t1", "8084000008", 0, "6E00"},
    };
    for (const auto& c : cases) {
        Station s(c.chip);
        // Without this reset the APDU would be answered with 65 and never reach the card.
        s.cmd('Q', '0', "33");
        const Reply r = s.cmd('Q', '9', c.apdu);
        ASSERT_TRUE(r.positive()) << c.chip << " " << c.apdu;
        EXPECT_EQ(Sw(r), c.sw) << c.chip << " " << c.apdu;
        EXPECT_EQ(CardData(r).size(), 2 * c.dataBytes) << c.chip << " " << c.apdu;
    }
}

// The bytes waiting are used up step by step. Asking for 0x20 is refused with the right length,
// 6C18, and consumes nothing; 0x10 leaves 24 - 16 = 8, reported as 6108; the last 8 end with 9000.
TEST(CpuCard, GetResponseHandsOverTheFciInPiecesAndChallengesDiffer) {
    Station s("cpu-t0");
    s.cmd('Q', '0', "30");
    ASSERT_EQ(Sw(s.cmd('Q', '9', "00A40000023F00")), "6118");
    EXPECT_EQ(Sw(s.cmd('Q', '9', "00C0000020")), "6C18");  // more than is waiting
    const Reply first = s.cmd('Q', '9', "00C0000010");
    EXPECT_EQ(Sw(first), "6108");
    const Reply rest = s.cmd('Q', '9', "00C0000008");
    EXPECT_EQ(Sw(rest), "9000");
    // 6F is followed by the length 0x16 = 22, which with these two bytes makes the 24 announced.
    // Tag 84 then holds the selected file's identifier, 3F00.
    EXPECT_EQ(CardData(first).substr(0, 12), "6F1684023F00");
    // Nothing is left, so the same request that just succeeded now gives 6985.
    EXPECT_EQ(Sw(s.cmd('Q', '9', "00C0000008")), "6985");

    const std::string a = CardData(s.cmd('Q', '9', "0084000008"));
    const std::string b = CardData(s.cmd('Q', '9', "0084000008"));
    EXPECT_EQ(a.size(), 16u);
    EXPECT_NE(a, b);
    EXPECT_EQ(s.cmd('Q', '9', "008400").code(), "04");  // less than a command header
    EXPECT_EQ(s.cmd('Q', '9').code(), "04");
}

// R 2 answers with two characters: the power of the chosen slot, then its number counted from
// zero. "02" is slot 3 without power, and "10" is slot 1 with power.
TEST(Sam, TheChosenSlotAnswersWhateverLiesAtTheContacts) {
    Station s("none");
    s.engine.state().card = CardPlace::None;
    // Slot 1 holds a T=0 SAM from the start and is the one chosen.
    EXPECT_EQ(s.cmd('R', '2').dataText(), "00");
    const Reply reset = s.cmd('R', '0', "30");
    ASSERT_TRUE(reset.positive());
    EXPECT_EQ(reset.data()[0], '0');
    EXPECT_EQ(s.cmd('R', '2').dataText(), "10");
    EXPECT_EQ(Sw(s.cmd('R', '9', "0084000008")), "9000");

    ASSERT_TRUE(s.cmd('R', '@', "32").positive());  // slot 3, empty
    EXPECT_EQ(s.cmd('R', '2').dataText(), "02");
    EXPECT_EQ(s.cmd('R', '0', "30").code(), "63");
    EXPECT_EQ(s.cmd('R', '9', "0084000008").code(), "63");
    // The SAM is put in while slot 3 is chosen, so the code changes from 63, empty, to 65, not
    // powered.
    s.console("sam 3 t1");
    EXPECT_EQ(s.cmd('R', '8').code(), "65");
    const Reply t1 = s.cmd('R', '0', "33");
    ASSERT_TRUE(t1.positive());
    const Bytes t1Data = t1.data();
    EXPECT_EQ(t1Data[0], '1');
    EXPECT_TRUE(TckHolds(Bytes(t1Data.begin() + 1, t1Data.end())));
    EXPECT_EQ(Sw(s.cmd('R', '9', "00A40000023F00")), "9000");

    // The slot was powered by the ISO reset above; the refused EMV reset switches it off, as with
    // a card at the contacts.
    s.console("sam 3 emv off");
    EXPECT_EQ(s.cmd('R', '0', "30").code(), "69");
    EXPECT_EQ(s.cmd('R', '2').dataText(), "02");

    // Slot 1 kept its power while slot 3 was in use.
    ASSERT_TRUE(s.cmd('R', '@', "30").positive());
    EXPECT_EQ(s.cmd('R', '2').dataText(), "10");
    EXPECT_TRUE(s.cmd('R', '1').positive());
    EXPECT_EQ(s.cmd('R', '2').dataText(), "00");

    // '8' would be a ninth slot. An empty parameter and one of two characters are refused too, and
    // the choice stays on slot 1.
    for (const char* bad : {"38", "3D", "", "3031"})
        EXPECT_EQ(s.cmd('R', '@', bad).code(), "04") << bad;
    EXPECT_EQ(s.cmd('R', '2').dataText(), "00");
}

// Limits come from the chip. A PSC has three bytes on the sle4442 and two on the sle4428, with at
// most 3 and 8 tries. On the 24c01 two bytes fit at 0x7E but not at 0x7F. Loading the sle4428
// stops at 0x3FC, before its counter, and protecting the sle4442 must end by 0x1F: 0x1C + 4 = 0x20
// just fits.
TEST(ContactConsole, SetupWordsAreCheckedAgainstTheChip) {
    const struct {
        const char* chip;
        const char* line;
        bool ok;
    } cases[] = {
        {"sle4442", "iccard psc 11 22 33", true},
        {"sle4442", "iccard psc 11 22", false},
        {"sle4428", "iccard psc 11 22", true},
        {"sle4428", "iccard psc 11 22 33", false},
        {"cpu-t0", "iccard psc 11 22 33", false},
        {"sle4442", "iccard psc 11 22 GG", false},
        {"sle4442", "iccard tries 0", true},
        {"sle4442", "iccard tries 4", false},
        {"sle4428", "iccard tries 8", true},
        {"24c01", "iccard tries 1", false},
        {"24c01", "iccard load 7E 01 02", true},
        {"24c01", "iccard load 7F 01 02", false},
        {"sle4428", "iccard load 3FC 01", true},
        {"sle4428", "iccard load 3FD 01", false},
        {"sle4442", "iccard protect 1C 4", true},
        {"sle4442", "iccard protect 1F 2", false},
        {"cpu-t1", "iccard emv off", true},
        {"sle4442", "iccard emv off", false},
        {"none", "iccard 24c512", false},
        {"none", "iccard", false},
        {"none", "sam 8 t1", true},
        {"none", "sam 9 t0", false},
        {"none", "sam 0 t0", false},
        {"none", "sam 2 t2", false},
        {"none", "sam 2 emv off", false},  // an empty slot
        {"none", "sam 1 emv off", true},
    };
    for (const auto& c : cases) {
        Engine e;
        // Only the second line is judged; this one merely puts the chip in place.
        e.console(std::string("iccard ") + c.chip);
        const std::string reply = e.console(c.line);
        EXPECT_EQ(reply.rfind(c.ok ? "ok" : "error: ", 0), 0u)
            << c.chip << " / " << c.line << ": " << reply;
    }
}

TEST(ContactConsole, StatusAndHelpShowTheCardsAndASetupWordTakesEffect) {
    Station s("sle4442");
    s.console("iccard tries 1");
    s.console("sam 2 t1");
    const std::string status = s.engine.console("status");
    EXPECT_NE(status.find("iccard sle4442"), std::string::npos) << status;
    EXPECT_NE(status.find("tries 1"), std::string::npos) << status;
    EXPECT_NE(status.find("2:t1"), std::string::npos) << status;
    EXPECT_NE(s.engine.console("help").find("iccard none|sle4442"), std::string::npos);

    // Setting the tries to 1 leaves a single attempt, so the first wrong PSC already locks the
    // card.
    s.cmd('S', '0');
    EXPECT_EQ(Sw(s.s42("00 20 03 01 03 00 00 00")), "6F02");  // the last attempt gone

    // A new chip is a fresh card with its contacts off.
    s.console("iccard sle4442");
    // Naming the same chip again still replaces the card: the contacts are off and the locked
    // counter is back at 07.
    EXPECT_EQ(s.cmd('S', '2').dataText(), "0");
    s.cmd('S', '0');
    EXPECT_EQ(CardData(s.s42("00 B0 02 00 01")), "07");
}

}  // namespace
}  // namespace qrdsim::test
