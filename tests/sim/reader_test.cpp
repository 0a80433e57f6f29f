/*
 * Drives the reader's own commands, from card transport, status and initialisation to EEPROM, card
 * entry and usage records, and compares replies with the state behind them. Most tests write the
 * starting position straight into the engine's state, send commands through the bench, and then
 * check both the reply and the state. Some effects depend on earlier commands: EEPROM parameters
 * are applied by an initialisation, and a card can enter only after entry has been permitted. A
 * new bench gives 30 cards in the stack, an empty channel and an empty bin.
 */
#include <gtest/gtest.h>

#include "simbench.h"

namespace qrdsim::test {
namespace {

TEST(Transport, MoveWithAnEmptyChannelDispensesFromTheStack) {
    struct Case {
        std::uint8_t pm;
        CardPlace place;
        int bin, ic, rf;
        const char* status;
    };
    // The three status characters tell the card's place, the stack's level and whether the bin is
    // full. 29 cards give '2' for the stack; the card at the gate gives '1' and one inside gives
    // '2'. A captured card has left the channel, hence "020".
    const Case cases[] = {
        {'0', CardPlace::GateHeld, 0, 0, 0, "120"}, {'9', CardPlace::GateFree, 0, 0, 0, "120"},
        {'1', CardPlace::Ic, 0, 1, 0, "220"},       {'2', CardPlace::Rf, 0, 0, 1, "220"},
        {'3', CardPlace::None, 1, 0, 0, "020"},
    };
    for (const auto& c : cases) {
        Bench b;
        const Reply r = b.send(Cmd('2', c.pm));
        const ReaderState& s = b.engine.state();
        EXPECT_EQ(r.status(), c.status) << c.pm;
        EXPECT_EQ(s.card, c.place) << c.pm;
        EXPECT_EQ(s.stack, 29) << c.pm;
        EXPECT_EQ(s.dispensed, 1u) << c.pm;
        EXPECT_EQ(s.bin, c.bin) << c.pm;
        // The usage counters are unsigned, so the table's plain ints are converted before the
        // comparison.
        EXPECT_EQ(s.icUses, std::uint32_t(c.ic)) << c.pm;
        EXPECT_EQ(s.rfMoves, std::uint32_t(c.rf)) << c.pm;
    }
}

// One card makes the whole trip. Only the first move finds the channel empty and takes from the
// stack, so the stack goes from 30 to 29 once and the dispensed count stays 1.
TEST(Transport, CardInTheChannelIsMovedNotReplaced) {
    Bench b;
    b.send(Cmd('2', '1'));                          // dispensed to IC
    EXPECT_TRUE(b.send(Cmd('2', '2')).positive());  // IC -> RF
    EXPECT_TRUE(b.send(Cmd('2', '0')).positive());  // RF -> gate
    EXPECT_EQ(b.engine.state().stack, 29);
    EXPECT_EQ(b.engine.state().dispensed, 1u);
    EXPECT_EQ(b.engine.state().card, CardPlace::GateHeld);
    EXPECT_TRUE(b.send(Cmd('2', '3')).positive());
    EXPECT_EQ(b.engine.state().bin, 1);
    EXPECT_EQ(b.engine.state().card, CardPlace::None);
}

TEST(Transport, NoCardAnywhereIsA0AndAFullBinIsA1) {
    for (std::uint8_t pm : {'0', '1', '2', '3', '9'}) {
        Bench b;
        // Both sources are empty here: no card in the channel and none in the stack. With either
        // present the move would have a card to carry.
        b.engine.state().stack = 0;
        EXPECT_EQ(b.send(Cmd('2', pm)).code(), "A0") << pm;
        EXPECT_EQ(b.engine.state().dispensed, 0u);
    }
    Bench b;
    b.engine.state().card = CardPlace::Rf;
    // Filled to the capacity the state itself holds, so the test does not depend on a fixed
    // number. The refused capture must leave the card at the RF station and the bin's count as it
    // was.
    b.engine.state().bin = b.engine.state().binCapacity;
    EXPECT_EQ(b.send(Cmd('2', '3')).code(), "A1");
    EXPECT_EQ(b.engine.state().card, CardPlace::Rf);
    EXPECT_EQ(b.engine.state().bin, b.engine.state().binCapacity);
}

TEST(Status, StatusBytesFollowCardStackAndBin) {
    struct Case {
        CardPlace card;
        int stack, bin;
        const char* status;
    };
    // The rows sit on the edges of the levels: an empty stack gives '0', 1 to 10 cards '1' and 11
    // cards '2'. The bin turns from '0' to '1' between 49 and 50 cards.
    const Case cases[] = {
        {CardPlace::None, 0, 0, "000"},      {CardPlace::GateHeld, 1, 0, "110"},
        {CardPlace::GateFree, 10, 0, "110"}, {CardPlace::Rf, 11, 0, "220"},
        {CardPlace::Ic, 11, 49, "220"},      {CardPlace::None, 5, 50, "011"},
    };
    for (const auto& c : cases) {
        Bench b;
        b.engine.state().card = c.card;
        b.engine.state().stack = c.stack;
        b.engine.state().bin = c.bin;
        const Reply r = b.send(Cmd('1', '0'));
        EXPECT_EQ(r.status(), c.status) << c.status;
        EXPECT_TRUE(r.data().empty());
    }
}

TEST(Status, SensorsShowWhereTheCardIs) {
    struct Case {
        CardPlace card;
        int stack, bin;
        bool entry;
        const char* sensors;  // PSS1..PSS10 KS1 KS2
    };
    // Each card position lights a pair: sensors 1 and 2 at the gate, 3 and 4 at RF, 5 and 6 at IC.
    // KS1 is set while the stack holds cards and KS2 when the bin is full, so an empty stack with
    // 50 cards in the bin ends in "01".
    const Case cases[] = {
        {CardPlace::GateHeld, 5, 0, false, "110000000010"},
        {CardPlace::GateFree, 5, 0, false, "110000000010"},
        {CardPlace::Rf, 5, 0, false, "001100000010"},
        {CardPlace::Ic, 5, 0, false, "000011000010"},
        {CardPlace::None, 0, 0, false, "000000000000"},
        {CardPlace::None, 11, 3, true, "000000111010"},
        {CardPlace::None, 0, 50, false, "000000010001"},
    };
    for (const auto& c : cases) {
        Bench b;
        ReaderState& s = b.engine.state();
        s.card = c.card;
        s.stack = c.stack;
        s.bin = c.bin;
        s.entryAllowed = c.entry;
        EXPECT_EQ(b.send(Cmd('1', '1')).dataText(), c.sensors);
    }
}

TEST(Initialise, OptionsMoveOrCaptureTheCardAndSwitchCounting) {
    struct Case {
        std::uint8_t pm;
        CardPlace after;
        int bin;
        bool counting;
    };
    // The parameters form two groups of three: '0', '1' and '3' switch counting off, and the same
    // plus four switch it on. Within a group the card goes to the gate, goes into the bin, or
    // stays where it is.
    const Case cases[] = {
        {'0', CardPlace::GateHeld, 0, false}, {'1', CardPlace::None, 1, false},
        {'3', CardPlace::Ic, 0, false},       {'4', CardPlace::GateHeld, 0, true},
        {'5', CardPlace::None, 1, true},      {'7', CardPlace::Ic, 0, true},
    };
    for (const auto& c : cases) {
        Bench b;
        b.engine.state().card = CardPlace::Ic;
        // Starts from the opposite setting, so the check further down fails if the initialisation
        // leaves the flag alone.
        b.engine.state().captureCounting = !c.counting;
        const Reply r = b.send(Cmd('0', c.pm));
        ASSERT_TRUE(r.positive()) << c.pm;
        EXPECT_FALSE(r.dataText().empty());
        EXPECT_EQ(b.engine.state().card, c.after) << c.pm;
        EXPECT_EQ(b.engine.state().bin, c.bin) << c.pm;
        EXPECT_EQ(b.engine.state().captureCounting, c.counting) << c.pm;
    }
}

// The card stays at IC and the reader stays uninitialised, so an unknown option is turned down
// before any part of the initialisation runs.
TEST(Initialise, CodesTwoAndSixAreRefusedAndChangeNothing) {
    for (std::uint8_t pm : {'2', '6'}) {
        Bench b;
        b.engine.state().card = CardPlace::Ic;
        const Reply r = b.send(Cmd('0', pm));
        EXPECT_EQ(r.code(), "01") << pm;
        EXPECT_EQ(b.engine.state().card, CardPlace::Ic) << pm;
        EXPECT_FALSE(b.engine.state().initialised) << pm;
    }
}

// The counter and the bin are separate counts. The first capture raises the bin to 1 and leaves
// the counter at 000; the next two, with counting on, bring the bin to 3 and the counter to 002.
TEST(Initialise, CaptureCounterGrowsOnlyWhileCountingIsOn) {
    Bench b;
    b.engine.state().card = CardPlace::Rf;
    b.send(Cmd('0', '1'));  // capture, counting off
    EXPECT_EQ(b.send(Cmd(0xA5, '0')).dataText(), "000");
    b.engine.state().card = CardPlace::Rf;
    b.send(Cmd('0', '5'));  // capture, counting on
    b.send(Cmd('2', '3'));  // a dispensed card straight into the bin
    EXPECT_EQ(b.send(Cmd(0xA5, '0')).dataText(), "002");
    EXPECT_EQ(b.engine.state().bin, 3);
}

TEST(Initialise, RequiredInitialisationAnswersB0UntilItHappens) {
    Bench b;
    // With this flag set, status and transport are refused until an initialisation succeeds.
    // Option '3' below leaves the card alone, and that is enough to lift the block.
    b.engine.state().requireInit = true;
    EXPECT_EQ(b.send(Cmd('1', '0')).code(), "B0");
    EXPECT_EQ(b.send(Cmd('2', '9')).code(), "B0");
    EXPECT_TRUE(b.send(Cmd(0xA3, '0')).positive());  // the reader's records need no card path
    EXPECT_TRUE(b.send(Cmd('0', '3')).positive());
    EXPECT_TRUE(b.send(Cmd('1', '0')).positive());
}

TEST(Eeprom, WrittenParametersTakeEffectAtTheNextInitialisation) {
    Bench b;
    EXPECT_EQ(b.send(Cmd(0xA3, '0')).dataText(), "7V10ER2200");
    // The data are an offset and a length: 0 and 32 read the whole memory. Its first ten
    // characters are the text that command A3 reports.
    EXPECT_EQ(b.send(Cmd(0xA0, '0', {0x00, 0x20})).dataText(), "7V10ER22000200000000000000000000");

    // Offset 4, length 2, then the data: "ER" at positions 4 and 5 becomes "IU". Reading four
    // bytes from position 3 then gives "0IU2".
    EXPECT_TRUE(b.send(Cmd(0xA0, '1', {0x04, 0x02, 'I', 'U'})).positive());
    EXPECT_EQ(b.send(Cmd(0xA0, '0', {0x03, 0x04})).dataText(), "0IU2");
    EXPECT_EQ(b.send(Cmd(0xA3, '0')).dataText(), "7V10ER2200");  // not yet applied

    // Until this point the memory and the applied parameters differ, which is why A3 still showed
    // "ER" after the write.
    EXPECT_TRUE(b.send(Cmd('0', '4')).positive());
    EXPECT_EQ(b.send(Cmd(0xA3, '0')).dataText(), "7V10IU2200");
}

TEST(Eeprom, BlocksOutsideThe32BytesOrWithTheWrongLengthAreRefused) {
    // Offset plus length may not pass 32: 0 + 33 and 31 + 2 both reach 33. The other rows leave
    // out the length, ask for zero bytes, or carry fewer or more data bytes than the length
    // announces.
    const Bytes cases[] = {
        Cmd(0xA0, '0', {0x00, 0x21}),
        Cmd(0xA0, '0', {0x1F, 0x02}),
        Cmd(0xA0, '0', {0x00}),
        Cmd(0xA0, '0', {0x00, 0x00}),
        Cmd(0xA0, '1', {0x00, 0x02, 'A'}),
        Cmd(0xA0, '1', {0x1F, 0x02, 'A', 'B'}),
        Cmd(0xA0, '1', {0x00, 0x01, 'A', 'B'}),
    };
    for (const auto& text : cases) {
        Bench b;
        // The auto makes a copy, not a reference, so the comparison below is against the memory as
        // it was before the command.
        const auto before = b.engine.state().eeprom;
        EXPECT_EQ(b.send(text).code(), "04");
        EXPECT_EQ(b.engine.state().eeprom, before);
    }
}

TEST(Entry, EnteringCardStopsWhereTheEntryCommandOrTheParametersSay) {
    struct Case {
        std::uint8_t stopByte;  // EEPROM byte 11, applied by initialisation
        Bytes entryData;
        CardPlace place;
        int bin;
    };
    // Without data the stored byte decides where the card stops. With data the entry command wins:
    // a stored '3' means IC, yet '0' in the command stops the card at RF.
    const Case cases[] = {
        {'2', {}, CardPlace::Rf, 0},       {'0', {}, CardPlace::GateFree, 0},
        {'1', {}, CardPlace::GateHeld, 0}, {'3', {}, CardPlace::Ic, 0},
        {'4', {}, CardPlace::None, 1},     {'3', {'0'}, CardPlace::Rf, 0},
        {'0', {'1'}, CardPlace::None, 1},
    };
    for (const auto& c : cases) {
        Bench b;
        b.send(Cmd(0xA0, '1', {11, 1, c.stopByte}));
        // The byte written above has no effect until an initialisation applies it, so this step
        // has to come between the write and the entry.
        b.send(Cmd('0', '3'));
        EXPECT_FALSE(b.engine.reader().insertCard()) << "entry still prohibited";
        ASSERT_TRUE(b.send(Cmd('3', '0', c.entryData)).positive());
        EXPECT_TRUE(b.engine.reader().insertCard());
        EXPECT_EQ(b.engine.state().card, c.place) << c.stopByte;
        EXPECT_EQ(b.engine.state().bin, c.bin) << c.stopByte;
        EXPECT_EQ(b.engine.state().stack, 30) << "an entered card does not come from the stack";
    }
}

TEST(Entry, ProhibitedEntryAndABusyChannelRefuseACard) {
    Bench b;
    b.send(Cmd('3', '0'));
    b.send(Cmd('3', '1'));
    EXPECT_FALSE(b.engine.reader().insertCard());
    b.send(Cmd('3', '0'));
    // Entry is permitted again at this point, so it is the occupied channel alone that turns the
    // card away.
    b.engine.state().card = CardPlace::Ic;
    EXPECT_FALSE(b.engine.reader().insertCard());
    EXPECT_EQ(b.send(Cmd('3', '0', {'2'})).code(), "04");
}

TEST(Records, UsageCountersAreEightDigitsAndCanBeSet) {
    // The first move dispenses to IC, the second captures that card, and the third dispenses
    // another to RF. That makes 2 dispensed, 1 at IC and 1 at RF, which selectors '0', '1' and '2'
    // read back in this order.
    Bench b;
    b.send(Cmd('2', '1'));
    b.send(Cmd('2', '3'));
    b.send(Cmd('2', '2'));
    EXPECT_EQ(b.send(Cmd(0xA1, '0', {'0'})).dataText(), "00000002");
    EXPECT_EQ(b.send(Cmd(0xA1, '0', {'1'})).dataText(), "00000001");
    EXPECT_EQ(b.send(Cmd(0xA1, '0', {'2'})).dataText(), "00000001");

    // The first character picks the counter and eight digits follow, so "212345678" sets the RF
    // counter to 12345678.
    EXPECT_TRUE(b.send(Cmd(0xA1, '1', Text("212345678"))).positive());
    EXPECT_EQ(b.send(Cmd(0xA1, '0', {'2'})).dataText(), "12345678");

    for (const Bytes& bad :
         {Text("3"), Text(""), Text("21234567"), Text("21234567X"), Text("2123456789")}) {
        // A single character can only be a read request, here for the unknown counter '3'. The
        // other texts go out as writes: empty, seven digits, a letter among the eight, and nine
        // digits.
        const Bytes text = Cmd(0xA1, bad.size() == 1 ? '0' : '1', bad);
        EXPECT_EQ(b.send(text).code(), "04") << std::string(bad.begin(), bad.end());
    }
    EXPECT_EQ(b.engine.state().rfMoves, 12345678u);
}

// A worn board answers a counter oddly until the counter is written again.
TEST(Records, AnOddCounterAnswerLastsUntilTheCounterIsWritten) {
    Bench b;
    EXPECT_EQ(b.engine.console("counter ic answer 07a"), "ok counter ic answers 07a\n");
    EXPECT_EQ(b.send(Cmd(0xA1, '0', {'1'})).dataText(), "07a");
    EXPECT_EQ(b.send(Cmd(0xA1, '0', {'0'})).dataText(), "00000000") << "the other counters";
    // Selector '1' is the IC counter, set to 42. Writing it also removes the odd answer, so the
    // next read is eight digits again.
    EXPECT_TRUE(b.send(Cmd(0xA1, '1', Text("100000042"))).positive());
    EXPECT_EQ(b.send(Cmd(0xA1, '0', {'1'})).dataText(), "00000042");
}

TEST(Records, CaptureCounterKeepsItsThreeCharactersAsWritten) {
    Bench b;
    EXPECT_EQ(b.send(Cmd(0xA5, '0')).dataText(), "000");
    EXPECT_TRUE(b.send(Cmd(0xA5, '1', Text("1F0"))).positive());
    EXPECT_EQ(b.send(Cmd(0xA5, '0')).dataText(), "1F0");
    // The counter takes exactly three hexadecimal characters: two are too few and 'G' is no hex
    // digit. The last read shows that neither refusal touched the stored 1F0.
    EXPECT_EQ(b.send(Cmd(0xA5, '1', Text("12"))).code(), "04");
    EXPECT_EQ(b.send(Cmd(0xA5, '1', Text("1G0"))).code(), "04");
    EXPECT_EQ(b.send(Cmd(0xA5, '0')).dataText(), "1F0");
}

TEST(Records, SerialNumberIsReadUpToTheAskedLengthAndWrittenWithItsLength) {
    Bench b;
    // The length asked for is an upper bound: 18 returns the 11 characters there are, while 3 cuts
    // the number short.
    EXPECT_EQ(b.send(Cmd(0xA2, '0', {0x12})).dataText(), "QRD640-0001");
    EXPECT_EQ(b.send(Cmd(0xA2, '0', {0x03})).dataText(), "QRD");
    EXPECT_TRUE(b.send(Cmd(0xA2, '1', {0x02, 'A', 'B'})).positive());
    EXPECT_EQ(b.send(Cmd(0xA2, '0', {0x12})).dataText(), "AB");

    const Bytes nineteen(19, 'X');
    // Braces make a single byte of value 19, the length byte, whereas the parentheses above make
    // nineteen copies of 'X'. Length and data agree here, so the refusal comes from the length
    // itself being too great.
    Bytes tooLong{19};
    tooLong.insert(tooLong.end(), nineteen.begin(), nineteen.end());
    for (const Bytes& bad : {Bytes{0x03, 'A', 'B'}, Bytes{0x00}, tooLong, Bytes{}})
        EXPECT_EQ(b.send(Cmd(0xA2, '1', bad)).code(), "04");
    EXPECT_EQ(b.engine.state().serial, "AB");
}

// The smallest card family that can be told apart in a reply: it returns the parameter it was
// given followed by 90 00, so the test can see that the command reached it.
class EchoFamily final : public CardFamily {
  public:
    Answer handle(Reader&, const Command& c) override { return Answer::ok({c.pm, 0x90, 0x00}); }
};

TEST(Families, ARegisteredFamilyAnswersItsCommandCode) {
    Bench b;
    // The reader takes ownership of the family through the unique_ptr and hands it the commands
    // whose code is 'Q'.
    b.engine.reader().registerFamily('Q', std::make_unique<EchoFamily>());
    EXPECT_EQ(b.send(Cmd('Q', '9')).data(), (Bytes{'9', 0x90, 0x00}));
    EXPECT_EQ(b.send(Cmd('U', '0')).code(), "00");  // a CM no family claims
}

}  // namespace
}  // namespace qrdsim::test
