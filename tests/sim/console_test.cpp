/*
 * Checks the text console of the simulated reader: which lines it accepts, what they change and
 * what it answers. The table tests give every row a fresh Engine, so no row depends on another,
 * and read the result from the engine's state or its status text. Where a console line depends on
 * the position of the card, a Bench first sends reader commands and the console line follows on
 * the same engine, so the order of those steps matters.
 */
#include <gtest/gtest.h>

#include <functional>

#include "simbench.h"

namespace qrdsim::test {
namespace {

// rfind with start position 0 can only match at the very beginning, which makes this a plain
// prefix test.
bool Ok(const std::string& reply) {
    return reply.rfind("ok", 0) == 0;
}
bool Refused(const std::string& reply) {
    return reply.rfind("error: ", 0) == 0;
}

TEST(Console, CommandsChangeTheState) {
    struct Case {
        const char* line;
        std::function<bool(const Engine&)> holds;
    };
    const Case cases[] = {
        {"card ic", [](const Engine& e) { return e.state().card == CardPlace::Ic; }},
        {"card gatefree", [](const Engine& e) { return e.state().card == CardPlace::GateFree; }},
        {"stack 0", [](const Engine& e) { return e.state().stack == 0; }},
        {"bin 7", [](const Engine& e) { return e.state().bin == 7; }},
        {"binfull on", [](const Engine& e) { return e.reader().statusBytes()[2] == '1'; }},
        {"address b", [](const Engine& e) { return e.address() == 0x0B; }},
        {"serial  AB 12 ", [](const Engine& e) { return e.state().serial == "AB 12"; }},
        {"counter ic 42", [](const Engine& e) { return e.state().icUses == 42u; }},
        {"counter rf answer 123456789",
         [](const Engine& e) { return e.state().counterAnswers[2] == "123456789"; }},
        {"erase serial", [](const Engine& e) { return e.state().serial.empty(); }},
        {"counter dispense 99999999",
         [](const Engine& e) { return e.state().dispensed == 99999999u; }},
        {"capture 0A1",
         [](const Engine& e) {
             // The capture counter is compared as characters, so its leading zero and its letter
             // have to survive.
             return std::string(e.state().captureCounter.begin(), e.state().captureCounter.end()) ==
                    "0A1";
         }},
        {"fault extra 2",
         [](const Engine& e) { return e.armed().fault == Fault::Extra && e.armed().count == 2; }},
        {"fault negative A1", [](const Engine& e) { return e.armed().fault == Fault::Negative; }},
        {"requireinit on", [](const Engine& e) { return e.state().requireInit; }},
        {"counting on", [](const Engine& e) { return e.state().captureCounting; }},
        {"delay 40", [](const Engine& e) { return e.replyDelayMs() == 40; }},
        {"quit", [](const Engine& e) { return e.quitRequested(); }},
    };
    for (const auto& c : cases) {
        Engine e;
        const std::string reply = e.console(c.line);
        // Only an error reply fails here; the predicate of the row then decides whether the line
        // took effect.
        EXPECT_FALSE(Refused(reply)) << c.line << ": " << reply;
        EXPECT_TRUE(c.holds(e)) << c.line;
    }
}

TEST(Console, BadLinesAreRefusedAndChangeNothing) {
    // Some rows lie just past a limit: 256 is one more than a byte holds as an exit code, and
    // 100000000 has nine digits where 99999999 is accepted for another counter. "take" and
    // "insert" are well formed and are refused because of the state of a fresh engine; the tests
    // below bring it into a state where they succeed.
    const char* lines[] = {"frobnicate",
                           "stack -1",
                           "stack x",
                           "stack",
                           "bin 51",
                           "binfull maybe",
                           "card somewhere",
                           "address 10",
                           "address G",
                           "fault",
                           "fault bogus",
                           "fault extra",
                           "fault extra 0",
                           "fault negative 1",
                           "fault nak 3",
                           "serial",
                           "serial 0123456789ABCDEFGHI",
                           "counter foo 1",
                           "counter rf 100000000",
                           "counter foo answer 1",
                           "erase everything",
                           "capture 12",
                           "delay -5",
                           "take",
                           "insert",
                           "exit 256",
                           "exit -1",
                           "exit 1 2",
                           "hangup now"};
    for (const char* line : lines) {
        Engine e;
        // The status text serves as the snapshot of the state, so a change is noticed as far as
        // this text shows it. Quitting is therefore checked separately.
        const std::string before = e.console("status");
        const std::string reply = e.console(line);
        EXPECT_TRUE(Refused(reply)) << line << ": " << reply;
        EXPECT_EQ(e.console("status"), before) << line;
        EXPECT_FALSE(e.quitRequested());
    }
}

// The same word is refused and then accepted, with only the reader command between them making the
// difference. Once the card is taken the status starts with 0, not with the 2 seen while a card is
// inside.
TEST(Console, AReleasedCardCanBeTakenAndAHeldOneCannot) {
    Bench b;
    b.send(Cmd('2', '0'));
    EXPECT_TRUE(Refused(b.engine.console("take")));
    b.send(Cmd('2', '9'));
    EXPECT_TRUE(Ok(b.engine.console("take")));
    EXPECT_EQ(b.send(Cmd('1', '0')).status(), "020");
}

// The data byte of the entry command decides where the card ends up: with '1' it goes to the bin,
// without data it stays in the channel. The first insert has to end in the bin, or the channel
// would not be free for the second.
TEST(Console, InsertedCardGoesWhereEntryWasAllowedTo) {
    Bench b;
    EXPECT_TRUE(Refused(b.engine.console("insert")));
    b.send(Cmd('3', '0', {'1'}));
    EXPECT_TRUE(Ok(b.engine.console("insert")));
    EXPECT_EQ(b.engine.state().bin, 1);
    b.send(Cmd('3', '0'));
    EXPECT_TRUE(Ok(b.engine.console("insert")));
    EXPECT_EQ(b.send(Cmd('1', '0')).status(), "220");
    EXPECT_TRUE(Refused(b.engine.console("insert")));  // the channel is busy now
}

// Uses only console lines, so the status digits 220 must follow from "card rf" without any reader
// command.
TEST(Console, StatusAndEepromShowTheState) {
    Engine e;
    e.console("card rf");
    e.console("fault extra 4");
    const std::string status = e.console("status");
    EXPECT_NE(status.find("card rf"), std::string::npos) << status;
    EXPECT_NE(status.find("status 220"), std::string::npos) << status;
    EXPECT_NE(status.find("fault extra 4"), std::string::npos) << status;
    const std::string eeprom = e.console("eeprom");
    // The dump is searched as text, so these thirteen bytes must stand in one run with single
    // spaces between them.
    EXPECT_NE(eeprom.find("37 56 31 30 45 52 32 32 30 30 30 32 30"), std::string::npos) << eeprom;
    const std::string help = e.console("help");
    for (const char* word : {"status", "card", "stack", "binfull", "insert", "take", "address",
                             "fault", "clear", "serial", "counter", "capture", "eeprom", "quit"})
        EXPECT_NE(help.find(word), std::string::npos) << word;
}

}  // namespace
}  // namespace qrdsim::test

namespace qrdsim::test {
namespace {

// The bad states a rack of readers must survive, asked for on the console.
TEST(Console, AReaderCanBeToldToHangUpOrToEndWithAnExitCode) {
    // A bare "exit" ends with code 0, and a number replaces that code. Hanging up is a state of
    // its own: it leaves quitRequested() false and the exit code at 0.
    const struct {
        const char* line;
        bool quits;
        int exitCode;
        bool hungUp;
    } cases[] = {
        {"exit", true, 0, false},
        {"exit 3", true, 3, false},
        {"hangup", false, 0, true},
    };
    for (const auto& c : cases) {
        // Names the console line in any failure below, as the checks themselves do not print it.
        SCOPED_TRACE(c.line);
        Engine e;
        EXPECT_FALSE(Refused(e.console(c.line)));
        EXPECT_EQ(e.quitRequested(), c.quits);
        EXPECT_EQ(e.exitCode(), c.exitCode);
        EXPECT_EQ(e.hungUp(), c.hungUp);
    }
}

}  // namespace
}  // namespace qrdsim::test
