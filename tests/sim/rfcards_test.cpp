/*
 * Tests the simulated contactless cards through the reader's RF commands: activation and release,
 * sector keys and access bits, value blocks, page cards with lock bits, and processor cards that
 * take APDUs. A helper station places a chosen card at the RF position, wraps each command in a
 * short call, and turns a reply into hex text or into "N" plus the negative code. Results
 * therefore come at two levels: the reader's refusal, such as N63, and the card's own status word,
 * such as 6F00. Sequence matters, because a sector opens only after activation and a key check,
 * and a refused key or lost field undoes that. Console words prepare the cards and are tested
 * themselves at the end.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>

#include "simbench.h"

namespace qrdsim::test {
namespace {

// "00 A4 0000" -> bytes; blanks are ignored.
Bytes H(const std::string& hex) {
    // Blanks go first so that the pairs below line up whatever the spacing. "00 A4 0000" becomes
    // 00A40000 and then four bytes.
    std::string digits;
    for (char ch : hex)
        if (!std::isspace(static_cast<unsigned char>(ch))) digits += ch;
    Bytes out;
    // The bound stops before a lone last digit, so an odd count drops that digit. A pair that
    // starts with a non-hex character makes stoul throw, which ends the test.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// Writes upper-case digits without blanks. Expected strings compared with its result directly must
// have the same form; tables with blanks are passed through H and back first.
std::string HexOf(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (std::uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 0x0F];
    }
    return s;
}

// The command code for the card at the RF station. Its parameters, as used below: '0' activates,
// '1' releases, '2' asks for the state, '3' sends a sub-command, and '4' and '5' send an APDU to a
// type A or type B card.
constexpr std::uint8_t kRf = 0x60;

// A reader with a chosen card lying at the RF station.
struct Station {
    Bench b;

    // The card is put in place by writing the state, so no move is made and the stack keeps its
    // cards. The check is an EXPECT because the ASSERT macros return from the function, which a
    // constructor does not allow.
    explicit Station(const std::string& kind = "s50") {
        EXPECT_EQ(console("rfcard " + kind).rfind("ok", 0), 0u) << kind;
        b.engine.state().card = CardPlace::Rf;
    }
    std::string console(const std::string& line) { return b.engine.console(line); }
    // The two characters give the order in which card types are tried; a '0' in second place means
    // no second try. Both characters are read, so the string needs at least two.
    Reply activate(const char* order = "AB") {
        return b.send(Cmd(kRf, '0', {std::uint8_t(order[0]), std::uint8_t(order[1])}));
    }
    std::string state() { return b.send(Cmd(kRf, '2')).dataText(); }
    std::string detect() { return b.send(Cmd('P', '1')).dataText(); }
    Reply sub(const std::string& hex) { return b.send(Cmd(kRf, '3', H(hex))); }
    // The card's status word of a sub-command, or "N" and the negative code.
    std::string sw(const std::string& hex) { return Sw(sub(hex)); }
    // Folds both levels of failure into one string: "N65" is the reader's refusal, "6F00" the
    // card's. Positive data of fewer than two bytes cannot hold a status word and gives "short",
    // which matches no expected value.
    static std::string Sw(const Reply& r) {
        if (!r.positive()) return "N" + r.code();
        const Bytes d = r.data();
        return d.size() < 2 ? "short" : HexOf(Bytes(d.end() - 2, d.end()));
    }
    // Reply data without the status word, as hex.
    static std::string Body(const Reply& r) {
        const Bytes d = r.data();
        return d.size() < 2 ? "" : HexOf(Bytes(d.begin(), d.end() - 2));
    }
    // P1 is 00 for key A and P2 is the sector; 06 is the key's length in bytes. Sector 33 gives
    // "00 20 00 21 06" with the twelve key digits after it.
    std::string verifyA(int sector, const std::string& key = "FFFFFFFFFFFF") {
        char head[32];
        std::snprintf(head, sizeof head, "00 20 00 %02X 06", sector);
        return sw(head + key);
    }
    // The same command with P1 set to 01, which selects key B.
    std::string verifyB(int sector, const std::string& key = "FFFFFFFFFFFF") {
        char head[32];
        std::snprintf(head, sizeof head, "00 20 01 %02X 06", sector);
        return sw(head + key);
    }
    // The closing 01 is the number of blocks to read, not a data length.
    Reply read(int sector, int block) {
        char cmd[32];
        std::snprintf(cmd, sizeof cmd, "00 B0 %02X %02X 01", sector, block);
        return sub(cmd);
    }
    // As in a read, the head ends in the number of blocks, so the data must be sixteen bytes for
    // the one block announced here.
    std::string write(int sector, int block, const std::string& data) {
        char head[32];
        std::snprintf(head, sizeof head, "00 D1 %02X %02X 01", sector, block);
        return sw(head + data);
    }
    // Serves three instructions that differ in one byte: D2 sets a value, D3 adds and D4
    // subtracts. The value is four bytes, lowest byte first, so 100 is "64000000".
    std::string purse(std::uint8_t ins, int sector, int block, const std::string& value) {
        char head[32];
        std::snprintf(head, sizeof head, "00 %02X %02X %02X 04", ins, sector, block);
        return sw(head + value);
    }
    // Reading a value ends after the four header bytes; a length byte behind them would be
    // answered with 6700.
    Reply readValue(int sector, int block) {
        char cmd[32];
        std::snprintf(cmd, sizeof cmd, "00 B1 %02X %02X", sector, block);
        return sub(cmd);
    }
};

// Sixteen bytes, exactly one block, all different so that a shifted or mixed-up copy would show.
// They do not form a value block, and the purse tests rely on that too.
const std::string kData = "00112233445566778899AABBCCDDEEFF";

TEST(RfActivation, OrderDecidesWhichCardAnswersAndTheFamilyItReports) {
    struct Case {
        const char* kind;
        const char* uid;
        const char* order;
        const char* reply;  // data after the status bytes, or "N" and the negative code
        const char* state;  // state query afterwards
    };
    // A reply opens with a family byte (4D, 41 or 42). The 4D and 41 replies go on with two bytes,
    // the UID's length and the UID. Order "BA" still finds a type A card at the second try,
    // whereas "B0" tries type B alone and gives 63. A failed activation leaves the state at 00.
    const Case cases[] = {
        {"s50", "11223344", "AB", "4D 0004 04 11223344", "10"},
        {"s50", "11223344", "BA", "4D 0004 04 11223344", "10"},
        {"s50", "11223344", "A0", "4D 0004 04 11223344", "10"},
        {"s50", "11223344", "B0", "N63", "00"},
        {"s70", "A1B2C3D4", "BA", "4D 0002 04 A1B2C3D4", "11"},
        {"ultralight", "04112233445566", "AB", "4D 0044 07 04112233445566", "12"},
        {"ultralight", "04112233445566", "B0", "N63", "00"},
        {"typea", "01020304", "A0", "41 0004 04 01020304 20 0A78807002515244534D", "20"},
        {"typea", "01020304050607", "BA", "41 0044 07 01020304050607 20 0A78807002515244534D",
         "20"},
        {"typea", "01020304", "B0", "N63", "00"},
        {"typeb", "CAFE0001", "AB", "42 50 CAFE0001 00000000 008181", "30"},
        {"typeb", "CAFE0001", "B0", "42 50 CAFE0001 00000000 008181", "30"},
        {"typeb", "CAFE0001", "A0", "N63", "00"},
    };
    for (const auto& c : cases) {
        Station st(c.kind);
        ASSERT_EQ(st.console(std::string("rfcard uid ") + c.uid).rfind("ok", 0), 0u) << c.kind;
        const Reply r = st.activate(c.order);
        const std::string what = std::string(c.kind) + " " + c.order;
        // 'N' is no hex digit, so it cannot be mistaken for the start of expected data.
        if (c.reply[0] == 'N') {
            EXPECT_EQ("N" + r.code(), c.reply) << what;
        } else {
            ASSERT_TRUE(r.positive()) << what;
            EXPECT_EQ(r.status(), "220") << what;
            // Passing the expected text through H and HexOf removes its blanks, so both sides have
            // the same form.
            EXPECT_EQ(HexOf(r.data()), HexOf(H(c.reply))) << what;
        }
        EXPECT_EQ(st.state(), c.state) << what;
    }
}

TEST(RfActivation, DetectionReportsTheCardInTheFieldWithoutActivatingIt) {
    struct Case {
        const char* kind;
        CardPlace place;
        const char* code;
    };
    // Detection uses the same two-digit codes as the state query after an activation. A card at IC
    // or at the gate is in the reader but outside the field, so the answer is 00, as it is for no
    // card.
    const Case cases[] = {
        {"s50", CardPlace::Rf, "10"},        {"s70", CardPlace::Rf, "11"},
        {"ultralight", CardPlace::Rf, "12"}, {"typea", CardPlace::Rf, "20"},
        {"typeb", CardPlace::Rf, "30"},      {"none", CardPlace::Rf, "00"},
        {"s50", CardPlace::Ic, "00"},        {"s50", CardPlace::GateHeld, "00"},
        {"s50", CardPlace::None, "00"},
    };
    for (const auto& c : cases) {
        Station st(c.kind);
        st.b.engine.state().card = c.place;
        const Reply r = st.b.send(Cmd('P', '1'));
        ASSERT_TRUE(r.positive()) << c.kind;
        EXPECT_EQ(r.dataText(), c.code) << c.kind;
        // The state is still 00, so seeing a card does not make it ready for sub-commands.
        EXPECT_EQ(st.state(), "00") << c.kind;
    }
}

TEST(RfActivation, ReleaseAndLeavingTheFieldEndTheActivation) {
    Station st;
    EXPECT_EQ(st.state(), "00");
    EXPECT_EQ(st.sw("00 20 00 01 06 FFFFFFFFFFFF"), "N65");  // present, not activated
    ASSERT_TRUE(st.activate().positive());
    EXPECT_EQ(st.verifyA(1), "9000");

    // From here the card is still in the field but no longer active, which gives 65 and not the 63
    // of an empty field.
    const Reply release = st.b.send(Cmd(kRf, '1'));
    EXPECT_TRUE(release.positive());
    EXPECT_TRUE(release.data().empty());
    EXPECT_EQ(st.state(), "00");
    EXPECT_EQ(st.read(1, 0).code(), "65");
    EXPECT_TRUE(st.b.send(Cmd(kRf, '1')).positive());  // releasing twice is harmless

    // Activation again starts without the old authentication.
    st.activate();
    // 6F00 comes from the card itself: it is active again, but sector 1 has to be opened anew
    // because the earlier key check went with the release.
    EXPECT_EQ(Station::Sw(st.read(1, 0)), "6F00");

    // Carried to the gate and back: the card lost power on the way.
    st.verifyA(1);
    EXPECT_TRUE(st.b.send(Cmd('2', '0')).positive());
    EXPECT_EQ(st.state(), "00");
    // Bringing the card back to the RF station does not restore the activation that the trip to
    // the gate ended; the host has to activate it again.
    EXPECT_TRUE(st.b.send(Cmd('2', '2')).positive());
    EXPECT_EQ(st.state(), "00");
    EXPECT_EQ(st.read(1, 0).code(), "65");
}

TEST(RfActivation, NoCardInTheFieldAnswers63) {
    struct Case {
        const char* kind;
        CardPlace place;
    };
    const Case cases[] = {
        {"none", CardPlace::Rf}, {"s50", CardPlace::Ic}, {"typea", CardPlace::None}};
    for (const auto& c : cases) {
        Station st(c.kind);
        st.b.engine.state().card = c.place;
        EXPECT_EQ(st.activate().code(), "63") << c.kind;
        // The field is checked before the activation: the card is not active either, yet the code
        // is 63 and not 65.
        EXPECT_EQ(st.sw("00 B0 01 00 01"), "N63") << c.kind;
        EXPECT_EQ(st.b.send(Cmd(kRf, '4', H("0084000008"))).code(), "63") << c.kind;
        EXPECT_EQ(st.b.send(Cmd(kRf, '5', H("0084000008"))).code(), "63") << c.kind;
        EXPECT_EQ(st.state(), "00") << c.kind;
        // A release succeeds even with nothing to release, so a host can send it without asking
        // for the state first.
        EXPECT_TRUE(st.b.send(Cmd(kRf, '1')).positive()) << c.kind;
    }
}

TEST(RfActivation, MalformedCommandsAreRefused) {
    struct Case {
        std::uint8_t cm, pm;
        const char* data;
        const char* code;
    };
    // The activation data are characters in hex: 4330 is "C0", 3041 is "0A" and 4143 is "AC", none
    // of them a valid order, while 41 and 414230 have the wrong length. Release, state and
    // detection take no data at all. 00B001 is one byte short of a four-byte header. Parameter '6'
    // is unknown and gives 01 instead of 04.
    const Case cases[] = {
        {kRf, '0', "", "04"},     {kRf, '0', "41", "04"},   {kRf, '0', "414230", "04"},
        {kRf, '0', "4330", "04"}, {kRf, '0', "3041", "04"}, {kRf, '0', "4143", "04"},
        {kRf, '1', "00", "04"},   {kRf, '2', "00", "04"},   {kRf, '3', "00B001", "04"},
        {kRf, '4', "", "04"},     {kRf, '6', "", "01"},     {'P', '1', "00", "04"},
    };
    for (const auto& c : cases) {
        Station st;
        EXPECT_EQ(st.b.send(Cmd(c.cm, c.pm, H(c.data))).code(), c.code) << c.pm << " " << c.data;
    }
}

TEST(RfMifare, VerifyingAKeyOpensOnlyItsSector) {
    struct Case {
        const char* command;
        const char* sw;
        const char* readAfter;  // block 0 of sector 2 afterwards; N63: a halted card is silent
    };
    // Two kinds of failure leave the card differently. A wrong key gives 6F01 and halts it, so the
    // following read gets N63. A bad sector, key type, length, class or instruction is refused
    // without halting, so the read is heard and answered 6F00 because sector 2 is closed. The
    // fourth row offers key A's value as key B.
    const Case cases[] = {
        {"00 20 00 02 06 112233445566", "9000", "9000"},
        {"00 20 00 02 06 FFFFFFFFFFFF", "6F01", "N63"},
        {"00 20 01 02 06 A0A1A2A3A4A5", "9000", "9000"},
        {"00 20 01 02 06 112233445566", "6F01", "N63"},
        {"00 20 00 03 06 FFFFFFFFFFFF", "9000", "6F00"},  // another sector
        {"00 20 00 10 06 FFFFFFFFFFFF", "6B00", "6F00"},  // an S50 has sectors 0-15
        {"00 20 02 02 06 112233445566", "6B00", "6F00"},
        {"00 20 00 02 05 1122334455", "6700", "6F00"},
        {"00 20 00 02", "6700", "6F00"},
        {"80 20 00 02 06 112233445566", "6E00", "6F00"},
        {"00 99 00 02", "6D00", "6F00"},
    };
    for (const auto& c : cases) {
        // A new station for each row, since a halted card or an open sector would change the
        // outcome of the next one.
        Station st;
        st.console("rfkey 2 A 112233445566");
        st.console("rfkey 2 B A0A1A2A3A4A5");
        st.console("rfaccess 2 000 000 000 011");  // key B not readable, so usable
        st.activate();
        EXPECT_EQ(st.sw(c.command), c.sw) << c.command;
        EXPECT_EQ(Station::Sw(st.read(2, 0)), c.readAfter) << c.command;
    }
}

// A real card halts after a key it refuses: it hears nothing, a right key included, until the
// reader selects it again; then the sector is closed until a key opens it.
TEST(RfMifare, AFailedVerifyHaltsTheCardUntilItIsActivatedAgain) {
    for (const char* kind : {"s50", "s70"}) {
        SCOPED_TRACE(kind);
        Station st(kind);
        st.activate();
        ASSERT_EQ(st.verifyA(1), "9000");
        EXPECT_EQ(Station::Sw(st.read(1, 1)), "9000");
        // The sector is open at this point, so the refused key also takes away access that had
        // already been granted.
        EXPECT_EQ(st.verifyA(1, "000000000000"), "6F01");
        EXPECT_NE(st.console("status").find("halted"), std::string::npos);
        EXPECT_EQ(Station::Sw(st.read(1, 1)), "N63");
        EXPECT_EQ(st.verifyA(1), "N63");
        // Another sector and the other key get no answer either: the halt concerns the whole card.
        EXPECT_EQ(st.verifyB(2), "N63");
        EXPECT_NE(st.state(), "00") << "the reader still holds the card as activated";

        EXPECT_TRUE(st.activate().positive());
        // Activation ends the halt but opens nothing; the read is answered again, and refused,
        // until the right key is given.
        EXPECT_EQ(Station::Sw(st.read(1, 1)), "6F00");
        EXPECT_EQ(st.verifyA(1), "9000");
        EXPECT_EQ(Station::Sw(st.read(1, 1)), "9000");
    }
}

TEST(RfMifare, KeyBThatCanBeReadOpensNothing) {
    Station st;  // transport configuration: key B is readable with key A
    st.activate();
    // The key itself matches, so the check succeeds and the card is not halted. The rights are
    // what is withheld: as long as key B can be read from the trailer it counts as data, and the
    // block stays closed to it.
    EXPECT_EQ(st.verifyB(1), "9000");
    EXPECT_EQ(Station::Sw(st.read(1, 0)), "6F00");
    EXPECT_EQ(st.write(1, 0, kData), "6F00");
}

TEST(RfMifare, BlocksAreReadAndWrittenOnlyInTheAuthenticatedSector) {
    Station st("s70");
    st.activate();
    EXPECT_EQ(Station::Sw(st.read(1, 1)), "6F00");
    EXPECT_EQ(st.write(1, 1, kData), "6F00");

    // Opens sector 1 alone. The same read and write that were refused above now succeed, while
    // sector 2 stays closed.
    ASSERT_EQ(st.verifyA(1), "9000");
    EXPECT_EQ(st.write(1, 1, kData), "9000");
    const Reply back = st.read(1, 1);
    EXPECT_EQ(Station::Body(back), kData);
    EXPECT_EQ(Station::Sw(back), "9000");
    EXPECT_EQ(Station::Sw(st.read(2, 1)), "6F00");

    // Two blocks at once, and blocks beyond the sector.
    EXPECT_EQ(st.sw("00 D1 01 00 02" + kData + kData), "9000");
    EXPECT_EQ(Station::Body(st.sub("00 B0 01 00 02")), kData + kData);
    // An ordinary sector has blocks 0 to 3, so two blocks starting at 3 would run into block 4.
    // The range is checked as a whole, and a count of zero is refused with the same 6B00.
    EXPECT_EQ(st.sw("00 B0 01 03 02"), "6B00");
    EXPECT_EQ(st.sw("00 B0 01 04 01"), "6B00");
    EXPECT_EQ(st.sw("00 B0 01 01 00"), "6B00");
    // The count announces one block of sixteen bytes but two bytes follow, which is a length
    // error. The next line leaves the count out and is a length error too.
    EXPECT_EQ(st.sw("00 D1 01 01 01 0011"), "6700");
    EXPECT_EQ(st.sw("00 B0 01 01"), "6700");

    // The large sectors of the 4K card have sixteen blocks, the last one the trailer.
    ASSERT_EQ(st.verifyA(33), "9000");
    EXPECT_EQ(st.write(33, 14, kData), "9000");
    EXPECT_EQ(Station::Body(st.read(33, 14)), kData);
    EXPECT_EQ(Station::Body(st.read(33, 15)), "000000000000FF078069FFFFFFFFFFFF");
    // Hex 21 is sector 33 and hex 10 is block 16, one past the last. Sectors end at 39, so 40 is
    // refused below as a bad parameter and not as a wrong key.
    EXPECT_EQ(st.sw("00 B0 21 10 01"), "6B00");
    EXPECT_EQ(st.verifyA(40), "6B00");
}

TEST(RfMifare, TheManufacturerBlockHoldsTheSerialNumberAndIsNeverWritten) {
    struct Case {
        const char* kind;
        const char* head;  // UID, BCC, SAK, ATQA
    };
    // The check byte after the UID is the XOR of its four bytes: 11 ^ 22 ^ 33 ^ 44 = 44. The next
    // byte and the first of the last two tell the two cards apart.
    const Case cases[] = {{"s50", "1122334444080400"}, {"s70", "1122334444180200"}};
    for (const auto& c : cases) {
        Station st(c.kind);
        st.console("rfcard uid 11 22 33 44");
        st.activate();
        ASSERT_EQ(st.verifyA(0), "9000");
        const std::string before = Station::Body(st.read(0, 0));
        // Sixteen hex characters are the first eight bytes of the block, the part that the table
        // describes.
        EXPECT_EQ(before.substr(0, 16), c.head) << c.kind;
        EXPECT_EQ(st.write(0, 0, kData), "6F00") << c.kind;
        // The write starts at the protected block and would run on into block 1. The last check of
        // this loop finds block 1 still all zeros, so the refusal comes before any block is
        // stored.
        EXPECT_EQ(st.sw("00 D1 00 00 02" + kData + kData), "6F00") << c.kind;
        EXPECT_EQ(Station::Body(st.read(0, 0)), before) << c.kind;
        EXPECT_EQ(Station::Body(st.read(0, 1)), std::string(32, '0')) << c.kind;
    }
}

TEST(RfMifare, TheTrailerHidesKeyAAndCarriesNewKeys) {
    Station st;
    st.activate();
    ASSERT_EQ(st.verifyA(3), "9000");
    // The trailer is key A, four access bytes and key B, in this order. Key A reads as zeros
    // though it is FFFFFFFFFFFF; key B shows because the transport configuration lets key A read
    // it.
    EXPECT_EQ(Station::Body(st.read(3, 3)), "000000000000FF078069FFFFFFFFFFFF");

    // One write replaces both keys and the access bits together. In 7F 07 88 the bits for block 3
    // are C1 = 0, C2 = 1 and C3 = 1, each held once plain and once inverted.
    EXPECT_EQ(st.write(3, 3, "A1A2A3A4A5A6 7F078869 B1B2B3B4B5B6"), "9000");  // 011: B not readable
    EXPECT_EQ(st.verifyA(3), "6F01");
    // The old key was refused just above, which halted the card; without this activation the right
    // key would get N63.
    st.activate();
    EXPECT_EQ(st.verifyA(3, "A1A2A3A4A5A6"), "9000");
    // Now both keys read as zeros, because 011 hides key B as well. The access bytes remain
    // visible.
    EXPECT_EQ(Station::Body(st.read(3, 3)), "0000000000007F078869000000000000");
    // Under 011 only key B may change the keys; key A may not.
    EXPECT_EQ(st.write(3, 3, "FFFFFFFFFFFF 7F078869 FFFFFFFFFFFF"), "6F00");
    EXPECT_EQ(st.sw("00 D5 00 03 06 FFFFFFFFFFFF"), "6F00");

    // Key B can no longer be read, so it now carries rights: the same key change that key A was
    // refused on the line above goes through with it.
    ASSERT_EQ(st.verifyB(3, "B1B2B3B4B5B6"), "9000");
    EXPECT_EQ(st.sw("00 D5 00 03 06 C1C2C3C4C5C6"), "9000");
    EXPECT_EQ(st.verifyA(3, "A1A2A3A4A5A6"), "6F01");
    st.activate();
    EXPECT_EQ(st.verifyA(3, "C1C2C3C4C5C6"), "9000");
}

TEST(RfMifare, ChangingKeyAUnderTransportConfiguration) {
    Station st;
    st.activate();
    EXPECT_EQ(st.sw("00 D5 00 05 06 010203040506"), "6F00");  // not authenticated
    ASSERT_EQ(st.verifyA(5), "9000");
    EXPECT_EQ(st.sw("00 D5 00 05 06 010203040506"), "9000");
    // Length and key type are checked on an open sector, so these two codes come from the
    // malformed commands and not from a lack of rights.
    EXPECT_EQ(st.sw("00 D5 00 05 05 0102030405"), "6700");
    EXPECT_EQ(st.sw("00 D5 02 05 06 010203040506"), "6B00");
    // Release and activation drop the authentication, so the next checks start from a closed card
    // and compare with the key as stored.
    st.b.send(Cmd(kRf, '1'));
    st.activate();
    EXPECT_EQ(st.verifyA(5), "6F01");
    st.activate();
    EXPECT_EQ(st.verifyA(5, "010203040506"), "9000");
    // The access bytes and key B are as before: this instruction replaces key A alone, unlike a
    // write of the whole trailer.
    EXPECT_EQ(Station::Body(st.read(5, 3)), "000000000000FF078069FFFFFFFFFFFF");
}

TEST(RfMifare, AccessBitsDecideWhichKeyMayDoWhat) {
    struct Case {
        const char* group0;  // C1C2C3 of blocks 0 (sector 1), trailer 011 so key B counts
        bool keyB;
        const char* op;
        const char* sw;
    };
    // The rows take one rule from several sides. Under 110, key A may subtract but not add while
    // key B may add; under 001, key A may subtract, but adding is refused even to key B and so is
    // setting a new value. Under 010 key A may read, and writing is closed to key B too.
    const Case cases[] = {
        {"100", false, "read", "9000"}, {"100", false, "write", "6F00"},
        {"100", true, "write", "9000"}, {"010", true, "write", "6F00"},
        {"010", false, "read", "9000"}, {"101", false, "read", "6F00"},
        {"101", true, "read", "9000"},  {"111", true, "read", "6F00"},
        {"110", false, "inc", "6F00"},  {"110", true, "inc", "9000"},
        {"110", false, "dec", "9000"},  {"001", false, "dec", "9000"},
        {"001", true, "inc", "6F00"},   {"001", false, "init", "6F00"},
        {"000", false, "inc", "9000"},  {"011", false, "read", "6F00"},
    };
    for (const auto& c : cases) {
        Station st;
        // The last group is the trailer's. It has to be 011, since with a readable key B the rows
        // that use it would be refused for that reason alone.
        st.console(std::string("rfaccess 1 ") + c.group0 + " 000 000 011");
        // Block 0 starts as a valid purse of 100, so an add or subtract can fail through the
        // access bits only, not through the format or the limits.
        st.console("rfvalue 1 0 100");
        st.activate();
        ASSERT_EQ(c.keyB ? st.verifyB(1) : st.verifyA(1), "9000");
        const std::string op = c.op;
        // Stays empty if the operation's name matches none of the branches, so a mistyped row
        // fails the comparison instead of passing.
        std::string sw;
        if (op == "read") sw = Station::Sw(st.read(1, 0));
        if (op == "write") sw = st.write(1, 0, kData);
        if (op == "inc") sw = st.purse(0xD3, 1, 0, "01000000");
        if (op == "dec") sw = st.purse(0xD4, 1, 0, "01000000");
        if (op == "init") sw = st.purse(0xD2, 1, 0, "05000000");
        EXPECT_EQ(sw, c.sw) << c.group0 << (c.keyB ? " B " : " A ") << op;
    }
}

TEST(RfPurse, InitialiseAddSubtractAndReadInTheCardsValueFormat) {
    Station st;
    st.activate();
    ASSERT_EQ(st.verifyA(1), "9000");
    // 100 is hex 64. The block address is counted over the whole card: sector 1 times 4 plus block
    // 1 is 5, and its inverse is FA.
    EXPECT_EQ(st.purse(0xD2, 1, 1, "64000000"), "9000");
    // value, inverted value, value, address (block 5) twice with its inverse
    EXPECT_EQ(Station::Body(st.read(1, 1)), "640000009BFFFFFF6400000005FA05FA");
    Reply r = st.readValue(1, 1);
    EXPECT_EQ(Station::Body(r), "64000000");
    EXPECT_EQ(Station::Sw(r), "9000");

    // 10000 is hex 2710, sent as 10 27. Added to 100 it makes 10100, hex 2774, which reads back as
    // 74 27.
    EXPECT_EQ(st.purse(0xD3, 1, 1, "10270000"), "9000");  // + 10000
    EXPECT_EQ(Station::Body(st.readValue(1, 1)), "74270000");
    // Takes away the exact balance, so zero itself is allowed; the next subtraction of 1 is
    // refused and leaves the zero in place.
    EXPECT_EQ(st.purse(0xD4, 1, 1, "74270000"), "9000");  // - 10100
    EXPECT_EQ(Station::Body(st.readValue(1, 1)), "00000000");

    EXPECT_EQ(st.purse(0xD4, 1, 1, "01000000"), "6F00");  // below nothing
    EXPECT_EQ(Station::Body(st.readValue(1, 1)), "00000000");

    EXPECT_EQ(st.purse(0xD2, 1, 2, "FFFFFF7F"), "9000");
    EXPECT_EQ(st.purse(0xD3, 1, 2, "01000000"), "6F00");  // past 2147483647
    // Adding nothing at the upper limit is accepted, so it is the sum that is checked and not
    // whether the purse is already full.
    EXPECT_EQ(st.purse(0xD3, 1, 2, "00000000"), "9000");
    EXPECT_EQ(Station::Body(st.readValue(1, 2)), "FFFFFF7F");
    EXPECT_EQ(Station::Body(st.read(1, 2)), "FFFFFF7F00000080FFFFFF7F06F906F9");
}

TEST(RfPurse, BlocksThatAreNoPurseOrNotOpenAreRefused) {
    struct Case {
        const char* setup;  // console line
        const char* command;
        const char* sw;
    };
    // A value block must agree with itself. The third row has FB where the inverse of 05 should be
    // FA, and the fourth has 65 in the second copy of a value that is 64 in the first. The trailer
    // is refused with 6F00, whereas block 4 does not exist and gives 6B00. The last row shows that
    // a negative value set from the console can be read.
    const Case cases[] = {
        {"rfblock 1 1 "
         "00112233445566778899AABBCCDDEEFF",
         "00 B1 01 01", "6F00"},
        {"rfblock 1 1 "
         "00112233445566778899AABBCCDDEEFF",
         "00 D3 01 01 04 01000000", "6F00"},
        {"rfblock 1 1 "
         "64000000 9BFFFFFF 64000000 05FA05FB",
         "00 D4 01 01 04 01000000", "6F00"},
        {"rfblock 1 1 "
         "64000000 9BFFFFFF 65000000 05FA05FA",
         "00 B1 01 01", "6F00"},
        {"rfvalue 2 1 100", "00 B1 02 01", "6F00"},              // sector 2 is not open
        {"rfvalue 1 1 100", "00 D2 01 03 04 01000000", "6F00"},  // the trailer
        {"rfvalue 1 1 100", "00 B1 01 03", "6F00"},
        {"rfvalue 1 1 100", "00 D3 01 04 04 01000000", "6B00"},
        {"rfvalue 1 1 100", "00 D3 01 01 03 010000", "6700"},
        {"rfvalue 1 1 100", "00 B1 01 01 04", "6700"},
        {"rfvalue 1 1 -1", "00 B1 01 01", "9000"},
    };
    for (const auto& c : cases) {
        Station st;
        // The setup has to be accepted, otherwise a row expecting a refusal could pass for the
        // wrong reason.
        ASSERT_EQ(st.console(c.setup).rfind("ok", 0), 0u) << c.setup;
        st.activate();
        ASSERT_EQ(st.verifyA(1), "9000");
        EXPECT_EQ(st.sw(c.command), c.sw) << c.setup << " / " << c.command;
    }
    Station st;  // the manufacturer block is no purse either
    st.activate();
    st.verifyA(0);
    EXPECT_EQ(st.purse(0xD2, 0, 0, "01000000"), "6F00");
    EXPECT_EQ(Station::Sw(st.readValue(0, 0)), "6F00");
}

TEST(RfKeyStore, StoredKeysOpenSectorsWithoutSendingThem) {
    Station st;
    st.b.engine.state().card = CardPlace::None;  // the store is the reader's, no card needed
    // P1 picks key A or B and P2 the slot. Hex 27 is slot 39, the last one, and hex 28 is refused.
    EXPECT_EQ(st.sw("00 D0 00 04 06 010203040506"), "9000");
    EXPECT_EQ(st.sw("00 D0 01 27 06 0A0B0C0D0E0F"), "9000");
    EXPECT_EQ(st.sw("00 D0 00 28 06 010203040506"), "6B00");
    EXPECT_EQ(st.sw("00 D0 02 04 06 010203040506"), "6B00");
    EXPECT_EQ(st.sw("00 D0 00 04 05 0102030405"), "6700");
    EXPECT_EQ(st.sw("80 D0 00 04 06 010203040506"), "6E00");
    EXPECT_NE(st.console("status").find("4A 010203040506 39B 0A0B0C0D0E0F"), std::string::npos)
        << st.console("status");

    st.b.engine.state().card = CardPlace::Rf;
    // Gives the card the same key as the reader's slot 4A. The two are stored separately, so
    // changing one does not change the other.
    st.console("rfkey 4 A 010203040506");
    st.activate();
    // Names the sector and key type only; the reader takes the key from its store. A length byte
    // behind the header, as tried further down, is refused.
    EXPECT_EQ(st.sw("00 21 00 04"), "9000");
    EXPECT_EQ(Station::Sw(st.read(4, 0)), "9000");
    EXPECT_EQ(st.sw("00 21 00 06"), "9000");  // the factory key, as stored from the start
    EXPECT_EQ(st.sw("00 21 00 04 06"), "6700");
    // The store has a slot 16 but an S50 has no sector 16, so the card's size decides here.
    EXPECT_EQ(st.sw("00 21 00 10"), "6B00");

    // Overwrites the reader's copy while the card keeps its own key. The two no longer match, and
    // the refusal halts the card just as a key sent in the command would.
    EXPECT_EQ(st.sw("00 D0 00 04 06 FFFFFFFFFFFF"), "9000");
    EXPECT_EQ(st.sw("00 21 00 04"), "6F01");
    st.activate();
    EXPECT_EQ(Station::Sw(st.read(4, 0)), "6F00");
}

TEST(RfUltralight, ReadAnswersFourPagesWrappingAtTheEnd) {
    Station st("ultralight");
    st.console("rfcard uid 04 11 22 33 44 55 66");
    st.console("rfpage 15 F0F1F2F3");
    st.activate();
    // BCC0 = 88 ^ 04 ^ 11 ^ 22, BCC1 = 33 ^ 44 ^ 55 ^ 66, then the maker's byte 48.
    const Reply r = st.sub("00 B0 00 00 01");
    // Pages 0 to 3 in turn. The first check byte is 88 ^ 04 ^ 11 ^ 22 = BF and the second 33 ^ 44
    // ^ 55 ^ 66 = 44.
    EXPECT_EQ(Station::Body(r), "041122BF334455664448000000000000");
    EXPECT_EQ(Station::Sw(r), "9000");
    // Starting at page 14, the four pages are 14, 15, 0 and 1: the count goes on from the first
    // page again.
    EXPECT_EQ(Station::Body(st.sub("00 B0 0E 00 01")), "00000000F0F1F2F3041122BF33445566");
    EXPECT_EQ(st.sw("00 B0 10 00 01"), "6B00");
    // A page needs one number, so P2 must be 0, and the count must be 1 although four pages come
    // back.
    EXPECT_EQ(st.sw("00 B0 04 01 01"), "6B00");
    EXPECT_EQ(st.sw("00 B0 04 00 02"), "6B00");
    EXPECT_EQ(st.sw("00 B0 04 00"), "6700");
    // Key checks and purse instructions are unknown to this card, so it answers 6D00 and not with
    // a refused key.
    EXPECT_EQ(st.sw("00 20 00 04 06 FFFFFFFFFFFF"), "6D00");  // no keys on this card
    EXPECT_EQ(st.sw("00 D2 04 00 04 01000000"), "6D00");
}

TEST(RfUltralight, WritesFollowTheSerialLockAndOtpRules) {
    struct Case {
        const char* lock;  // page 2 set up before: BCC1 internal lock0 lock1
        int page;
        const char* data;
        const char* sw;
        const char* after;  // page read back afterwards
    };
    // In the last two bytes of page 2 each lock bit stands for a page: in the first of them 08 is
    // page 3 and 10 is page 4, in the second 01 is page 8 and 80 is page 15. New bits are added to
    // the old: 01 00 written with 10 80 gives 11 80, and writing zeros clears nothing. A frozen
    // bit is passed over silently, so such a write still answers 9000.
    const Case cases[] = {
        {"44480000", 0, "01020304", "6F00", "041122BF"},
        {"44480000", 1, "01020304", "6F00", "33445566"},
        {"44480000", 4, "01020304", "9000", "01020304"},
        {"44480000", 15, "01020304", "9000", "01020304"},
        {"44480000", 16, "01020304", "6B00", ""},
        // lock bytes are only ever set; bytes 0 and 1 of page 2 stay
        {"44480100", 2, "FFFF1080", "9000", "44481180"},
        {"44481180", 2, "00000000", "9000", "44481180"},
        // block-lock bits freeze lock bits: BL-OTP, BL 9-4, BL 15-10
        {"44480100", 2, "00000800", "9000", "44480100"},
        {"44480200", 2, "0000F003", "9000", "44480200"},
        {"44480400", 2, "000000FC", "9000", "44480400"},
        {"44480400", 2, "00000003", "9000", "44480403"},
        // locked pages
        {"44481000", 4, "01020304", "6F00", "00000000"},
        {"44481000", 5, "01020304", "9000", "01020304"},
        {"44480001", 8, "01020304", "6F00", "00000000"},
        {"44480080", 15, "01020304", "6F00", "00000000"},
        {"44480800", 3, "01000000", "6F00", "00000000"},
    };
    for (const auto& c : cases) {
        Station st("ultralight");
        st.console("rfcard uid 04 11 22 33 44 55 66");
        st.console(std::string("rfpage 2 ") + c.lock);
        st.activate();
        char head[32];
        std::snprintf(head, sizeof head, "00 D1 %02X 00 01", c.page);
        EXPECT_EQ(st.sw(head + std::string(c.data)), c.sw) << c.lock << " page " << c.page;
        // An empty entry marks page 16, which does not exist and cannot be read back.
        if (*c.after) {
            std::snprintf(head, sizeof head, "00 B0 %02X 00 01", c.page);
            // A read returns four pages; the first eight hex characters are the page that was
            // asked for.
            EXPECT_EQ(Station::Body(st.sub(head)).substr(0, 8), c.after)
                << c.lock << " page " << c.page;
        }
    }
}

TEST(RfUltralight, OtpBitsAccumulate) {
    Station st("ultralight");
    st.activate();
    // The first write sets 01 and 80 in separate bytes, the second adds 02. The result is 03 in
    // the first byte, with the 80 left alone although the second write sent 00 there.
    EXPECT_EQ(st.sw("00 D1 03 00 01 01000080"), "9000");
    EXPECT_EQ(st.sw("00 D1 03 00 01 02000000"), "9000");
    EXPECT_EQ(Station::Body(st.sub("00 B0 03 00 01")).substr(0, 8), "03000080");
}

TEST(RfCpu, ApdusReachOnlyTheCardOfTheirProtocol) {
    const std::string fci = "6F15840E315041592E5359532E4444463031A503880101";
    struct Case {
        const char* kind;
        std::uint8_t pm;
        const char* apdu;
        const char* reply;  // response APDU in hex, or "N" and the negative code
    };
    // Parameter '4' reaches a type A card and '5' a type B card; a crossed pair, or a card without
    // APDUs, gives N62 from the reader. The 6700 rows stop within the header, announce two data
    // bytes and bring none, select with one byte instead of two, or ask for a challenge of zero
    // bytes. Selecting works with and without a trailing length byte.
    const Case cases[] = {
        {"typea", '4', "00A40000023F00", "FCI9000"},
        {"typea", '4', "00A40000023F0000", "FCI9000"},
        {"typeb", '5', "00A404000E315041592E5359532E4444463031", "FCI9000"},
        {"typea", '4', "00A40000022F01", "6A82"},
        {"typea", '4', "00A404000E315041592E5359532E4444463032", "6A82"},
        {"typea", '4', "00A4000002", "6700"},
        {"typea", '4', "00A4000001 3F", "6700"},
        {"typea", '4', "00A40300023F00", "6B00"},
        {"typea", '4', "00A40001023F00", "6B00"},
        {"typeb", '5', "00CA000000", "6D00"},
        {"typea", '4', "80A40000023F00", "6E00"},
        {"typea", '4', "00A4", "6700"},
        {"typea", '4', "008400", "6700"},
        {"typea", '4', "0084000000", "6700"},
        {"typea", '4', "0084010008", "6B00"},
        {"typea", '5', "0084000008", "N62"},
        {"typeb", '4', "0084000008", "N62"},
        {"s50", '4', "0084000008", "N62"},
        {"ultralight", '5', "0084000008", "N62"},
        {"typea", '3', "00B0010001", "N62"},
        {"typeb", '3', "00B0010001", "N62"},
    };
    for (const auto& c : cases) {
        Station st(c.kind);
        st.activate();
        const Reply r = st.b.send(Cmd(kRf, c.pm, H(c.apdu)));
        std::string want = c.reply;
        // "FCI" in the table stands for the long select answer above; whatever follows it, here
        // the status word, is kept.
        if (want.rfind("FCI", 0) == 0) want = fci + want.substr(3);
        const std::string got = r.positive() ? HexOf(r.data()) : "N" + r.code();
        EXPECT_EQ(got, want) << c.kind << " " << c.apdu;
        if (r.positive()) {
            // A positive text begins with 'P', the command code and the parameter, so index 2 must
            // repeat the parameter that was sent.
            EXPECT_EQ(r.text[2], c.pm);
        }
    }
}

TEST(RfCpu, GetChallengeGivesFreshBytesOfTheLengthAsked) {
    for (const char* kind : {"typea", "typeb"}) {
        Station st(kind);
        st.activate();
        // The fifth letter of "typea" or "typeb" selects the parameter that fits the card's
        // protocol.
        const std::uint8_t pm = kind[4] == 'a' ? '4' : '5';
        const Reply first = st.b.send(Cmd(kRf, pm, H("0084000008")));
        const Reply second = st.b.send(Cmd(kRf, pm, H("0084000008")));
        // Eight random bytes plus two of status word make 10; a request for four makes 6.
        ASSERT_EQ(first.data().size(), 10u) << kind;
        EXPECT_EQ(Station::Sw(first), "9000") << kind;
        EXPECT_NE(Station::Body(first), Station::Body(second)) << kind;
        EXPECT_EQ(st.b.send(Cmd(kRf, pm, H("0084000004"))).data().size(), 6u) << kind;
    }
}

TEST(RfConsole, WordsSetUpTheCard) {
    struct Case {
        const char* kind;
        const char* line;
        const char* command;  // sent after activation (and verifying sector 1 key A when it
                              // is a Mifare Classic card), hex
        const char* reply;    // its reply data, hex
    };
    // The console takes decimal or 0x numbers, and hex data with or without blanks. -5 is stored
    // as FFFFFFFB and read back lowest byte first as FBFFFFFF. The read of page 15 wraps, so pages
    // 0 to 2 with the preset UID follow it. In the access row 010 leaves the block readable but
    // not writable.
    const Case cases[] = {
        {"s50", "rfblock 0x01 2 00112233445566778899AABBCCDDEEFF", "00B0010201",
         "00112233445566778899AABBCCDDEEFF9000"},
        {"s50", "rfvalue 1 1 -5", "00B10101", "FBFFFFFF9000"},
        {"s50", "rfkey 1 A 11 22 33 44 55 66", "00200001 06 112233445566", "9000"},
        {"s50", "rfaccess 1 010 000 000 001",
         "00D1010001"
         "00112233445566778899AABBCCDDEEFF",
         "6F00"},
        {"ultralight", "rfpage 4 DE AD BE EF", "00B0040001",
         "DEADBEEF0000000000000000000000009000"},
        {"ultralight", "rfpage 0x0F 01020304", "00B00F0001",
         "01020304 045A3CEA 960E7180 69480000 9000"},
    };
    for (const auto& c : cases) {
        Station st(c.kind);
        const std::string reply = st.console(c.line);
        EXPECT_EQ(reply.rfind("ok", 0), 0u) << c.line << ": " << reply;
        st.activate();
        // A refused key halts the card: it is selected again before the command.
        if (std::string(c.kind) != "ultralight" && st.verifyA(1) != "9000") st.activate();
        EXPECT_EQ(HexOf(st.sub(c.command).data()), HexOf(H(c.reply))) << c.line;
    }
    Station st("s70");  // without data the word shows the block as stored, keys included
    // A read through the card would show key A as zeros; the console shows FF. Block 15 is the
    // trailer of one of the large sectors.
    EXPECT_EQ(st.console("rfblock 39 15"),
              "ok sector 39 block 15 FF FF FF FF FF FF FF 07 80 69 FF FF FF FF FF FF\n");
}

TEST(RfConsole, BadWordsAreRefusedAndChangeNothing) {
    struct Case {
        const char* kind;
        const char* line;
    };
    // The UID's length depends on the card: four bytes for S50 and type B, seven for Ultralight.
    // The rfvalue rows aim at the trailer, at the manufacturer block and at one past the largest
    // value. The other rows use sectors, pages or slots just out of range, short data, an unknown
    // key or access digit, or a word that does not fit the card.
    const Case cases[] = {
        {"s50", "rfcard"},
        {"s50", "rfcard mifare"},
        {"s50", "rfcard uid 112233"},
        {"s50", "rfcard uid 11223344556677"},
        {"s50", "rfcard uid 1122334G"},
        {"typeb", "rfcard uid 11223344556677"},
        {"ultralight", "rfcard uid 11223344"},
        {"none", "rfcard uid 11223344"},
        {"s50", "rfkey 16 A FFFFFFFFFFFF"},
        {"s50", "rfkey 1 C FFFFFFFFFFFF"},
        {"s50", "rfkey 1 A FFFF"},
        {"s50", "rfblock 1 4"},
        {"s50", "rfblock 1 0 00"},
        {"s50", "rfaccess 1 000 000 000"},
        {"s50", "rfaccess 1 000 000 000 002"},
        {"s50", "rfvalue 1 3 5"},
        {"s50", "rfvalue 0 0 5"},
        {"s50", "rfvalue 1 1 2147483648"},
        {"s50", "rfpage 4 00000000"},
        {"typea", "rfblock 1 1"},
        {"none", "rfkey 1 A FFFFFFFFFFFF"},
        {"ultralight", "rfpage 1 00000000"},
        {"ultralight", "rfpage 16 00000000"},
        {"ultralight", "rfpage 4 000000"},
        {"s50", "rfstore 40 A FFFFFFFFFFFF"},
        {"s50", "rfstore 1 A FFFF"},
    };
    for (const auto& c : cases) {
        Station st(c.kind);
        // The status text serves as a snapshot of the card, the key store and the reader;
        // comparing it afterwards shows that a refused line left no partial change in what it
        // reports.
        const std::string before = st.console("status");
        const std::string reply = st.console(c.line);
        EXPECT_EQ(reply.rfind("error: ", 0), 0u) << c.kind << " / " << c.line << ": " << reply;
        EXPECT_EQ(st.console("status"), before) << c.line;
    }
}

TEST(RfConsole, HelpAndStatusShowTheCard) {
    Station st;
    const std::string help = st.console("help");
    for (const char* word :
         {"rfcard", "rfkey", "rfblock", "rfaccess", "rfvalue", "rfpage", "rfstore"})
        EXPECT_NE(help.find(word), std::string::npos) << word;
    // An order other than the usual one, so that the status text has to show what was really sent.
    st.activate("BA");
    st.verifyA(2);
    const std::string status = st.console("status");
    EXPECT_NE(status.find("rfcard s50  uid 5A3C960E  in field yes  active yes (order BA)  "
                          "authenticated sector 2 key A"),
              std::string::npos)
        << status;
    // Swapping the card for none replaces the active, authenticated one; detection then finds an
    // empty field although the card position is still RF.
    st.console("rfcard none");
    EXPECT_EQ(st.detect(), "00");
    EXPECT_NE(st.console("status").find("rfcard none"), std::string::npos);
}

}  // namespace
}  // namespace qrdsim::test
