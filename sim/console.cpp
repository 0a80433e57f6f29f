/*
 * Turns a typed console line into a change of the simulated reader and a text reply.
 * Engine::console splits the line into words, compares the first with its built-in commands in
 * turn, and passes what is left over to the card families through the reader. Reader settings go
 * straight into the shared ReaderState, while the armed fault, the hang-up flag, the exit code and
 * the reply delay belong to the engine. Arguments are checked before anything is stored, so a
 * refused command leaves the state as it was and answers with an "error:" line.
 */
#include <charconv>
#include <cstdio>
#include <sstream>

#include "engine.h"

namespace qrdsim {

namespace {

// The card families' own help is appended straight after this text, so its last line has to end
// with a newline.
const char kHelp[] =
    "help                        this list\n"
    "status                      the whole reader state\n"
    "card none|gate|gatefree|rf|ic   put the card somewhere (gate = held, gatefree = released)\n"
    "stack N                     cards in the stack (0 empty, 1-10 few, more enough)\n"
    "bin N                       cards in the capture bin\n"
    "binfull on|off              fill the bin to its capacity / empty it\n"
    "insert                      a user pushes a card into the gate\n"
    "take                        the user takes the released card from the gate\n"
    "address X                   reader address 0-F\n"
    "fault NAME [ARG] [after N]  misbehave on the next exchange, or after N good ones:\n"
    "                            silence nak noack lateack lateheader truncated overlong\n"
    "                            badbcc extra N negative XY jam eot1 eot2 hangup\n"
    "                            hang (answer nothing from then on, until clear)\n"
    "clear                       disarm the fault\n"
    "hangup                      drop the line now (the simulator ends)\n"
    "exit [N]                    end the simulator at once with exit code N (0-255)\n"
    "serial TEXT                 serial number (1-18 characters)\n"
    "counter dispense|ic|rf N    set a usage counter\n"
    "counter dispense|ic|rf answer TEXT   answer TEXT for it (a worn board) until it is written\n"
    "erase serial                a board whose serial number was never written (answers none)\n"
    "capture NNN                 set the capture counter (3 characters)\n"
    "counting on|off             count captures (initialisation 4, 5, 7 switch it on)\n"
    "requireinit on|off          answer B0 until the reader is initialised\n"
    "delay MS                    time from a command to its reply\n"
    "eeprom                      the 32 parameter bytes, stored and applied\n"
    "handshakes                  the host's ACK and EOT bytes received so far\n"
    "quit                        end the simulator\n";

struct FaultName {
    const char* name;
    Fault fault;
};
// "jam" is a second name for Fault::Negative. It stands after "negative" because FaultText returns
// the first match, so an armed jam shows in the status as "negative 10". Fault::None is left out
// on purpose of lookup: a name that matches nothing leaves the fault at None.
constexpr FaultName kFaultNames[] = {
    {"silence", Fault::Silence},
    {"nak", Fault::Nak},
    {"noack", Fault::NoAck},
    {"lateack", Fault::LateAck},
    {"lateheader", Fault::LateHeader},
    {"truncated", Fault::Truncated},
    {"overlong", Fault::Overlong},
    {"badbcc", Fault::BadBcc},
    {"extra", Fault::Extra},
    {"negative", Fault::Negative},
    {"jam", Fault::Negative},
    {"eot1", Fault::Eot1},
    {"eot2", Fault::Eot2},
    {"hangup", Fault::HangUp},
    {"hang", Fault::Hang},
};

struct PlaceName {
    const char* name;
    CardPlace place;
};
constexpr PlaceName kPlaces[] = {{"none", CardPlace::None},
                                 {"gate", CardPlace::GateHeld},
                                 {"gatefree", CardPlace::GateFree},
                                 {"rf", CardPlace::Rf},
                                 {"ic", CardPlace::Ic}};

const char* PlaceText(CardPlace p) {
    for (const auto& n : kPlaces)
        if (n.place == p) return n.name;
    return "?";
}

const char* FaultText(Fault f) {
    for (const auto& n : kFaultNames)
        if (n.fault == f) return n.name;
    // Reached for Fault::None, which has no entry in the table.
    return "none";
}

// Takes the whole word or nothing: "12x" stops before the end, an empty word has no digits, and a
// value too large for long long sets ec. A minus sign is accepted, so callers check the lower
// bound themselves.
std::optional<long long> Number(const std::string& s, int base = 10) {
    long long v = 0;
    const char* end = s.data() + s.size();
    auto [p, ec] = std::from_chars(s.data(), end, v, base);
    if (ec != std::errc() || p != end || s.empty()) return std::nullopt;
    return v;
}

std::optional<bool> OnOff(const std::string& s) {
    if (s == "on") return true;
    if (s == "off") return false;
    return std::nullopt;
}

std::string Error(const std::string& what) {
    return "error: " + what + "\n";
}

}  // namespace

// Reads the state without changing it. The card families' lines are not included here; the
// "status" command appends them.
std::string Engine::statusText() const {
    const ReaderState& s = state();
    const auto st = reader_.statusBytes();
    const auto sensors = reader_.sensors();
    std::ostringstream o;
    // The address indexes a 16-character string, so it has to stay within 0-15. The "address"
    // command keeps to that by accepting a single hex digit.
    o << "address "
      << "0123456789ABCDEF"[address_] << (hungUp_ ? "  (hung up)" : "") << "\n";
    o << "card " << PlaceText(s.card) << "  stack " << s.stack << "  bin " << s.bin << "/"
      << s.binCapacity << "  status " << st[0] << st[1] << st[2] << "\n";
    // The sensor array holds PSS1-10 at positions 0-9, then KS1 at 10 and KS2 at 11.
    o << "sensors PSS1-10 " << std::string(sensors.begin(), sensors.begin() + 10) << "  KS1 "
      << sensors[10] << "  KS2 " << sensors[11] << "\n";
    o << "entry " << (s.entryAllowed ? "allowed" : "prohibited");
    // A zero entryTarget means no destination was given, and none is printed. Otherwise the
    // character '0' reads as rf and other values as bin.
    if (s.entryAllowed && s.entryTarget) o << " to " << (s.entryTarget == '0' ? "rf" : "bin");
    o << "  initialised " << (s.initialised ? "yes" : "no") << "  requireinit "
      << (s.requireInit ? "on" : "off") << "  counting " << (s.captureCounting ? "on" : "off")
      << "\n";
    o << "counters dispense " << s.dispensed << "  ic " << s.icUses << "  rf " << s.rfMoves
      << "  capture " << std::string(s.captureCounter.begin(), s.captureCounter.end()) << "\n";
    o << "serial " << s.serial << "\n";
    o << "fault " << FaultText(armed_.fault);
    // The extra byte count and the two-character code have a meaning for one fault each, so they
    // are printed with that fault alone.
    if (armed_.fault == Fault::Extra) o << " " << armed_.count;
    if (armed_.fault == Fault::Negative) o << " " << armed_.code[0] << armed_.code[1];
    if (armed_.after > 0) o << " after " << armed_.after;
    o << "  reply delay " << replyDelayMs_ << " ms\n";
    return o.str();
}

std::string Engine::eepromText() const {
    auto hexLine = [](const char* label, const std::array<std::uint8_t, kEepromSize>& bytes) {
        std::string line = label;
        // Room for a space, two hex digits and the terminating zero.
        char cell[4];
        for (std::uint8_t b : bytes) {
            std::snprintf(cell, sizeof cell, " %02X", b);
            line += cell;
        }
        return line + "\n";
    };
    return hexLine("stored ", state().eeprom) + hexLine("applied", state().applied);
}

// Parses from both ends, on its own copy of the words. For "fault extra 5 after 2" the tail gives
// after = 2 and is cut off, leaving "fault extra 5" for the name and argument checks.
std::string Engine::faultCommand(std::vector<std::string> w) {
    ArmedFault f;
    // "after N" at the end lets N exchanges go well first.
    if (w.size() >= 2 && w[w.size() - 2] == "after") {
        const auto n = Number(w.back());
        // The range is checked on the long long, before the cast to int could lose anything.
        if (!n || *n < 0 || *n > kMaxFaultDelay)
            return Error("after needs a count 0-" + std::to_string(kMaxFaultDelay));
        f.after = static_cast<int>(*n);
        w.resize(w.size() - 2);
    }
    // Checked after the tail is cut: "fault after 3" shrinks to the single word "fault" and is
    // refused here.
    if (w.size() < 2) return Error("fault needs a name");
    for (const auto& n : kFaultNames)
        if (w[1] == n.name) f.fault = n.fault;
    if (f.fault == Fault::None) return Error("unknown fault '" + w[1] + "'");
    // Decided by the typed word and not by the fault, because "negative" needs a code while "jam",
    // the same fault, brings its own.
    const bool takesArgument = w[1] == "extra" || w[1] == "negative";
    if (w.size() != (takesArgument ? 3u : 2u))
        return Error("fault " + w[1] +
                     (takesArgument ? " takes one argument" : " takes no argument"));
    if (f.fault == Fault::Extra) {
        const auto n = Number(w[2]);
        if (!n || *n < 1 || *n > 4096) return Error("extra needs a count 1-4096");
        f.count = static_cast<int>(*n);
    }
    if (w[1] == "negative") {
        if (w[2].size() != 2) return Error("negative needs a two-character code");
        f.code[0] = w[2][0];
        f.code[1] = w[2][1];
    }
    // A jam is a negative reply with the fixed code 10.
    if (w[1] == "jam") {
        f.code[0] = '1';
        f.code[1] = '0';
    }
    // Reached once all checks have passed, so a mistyped command leaves an earlier armed fault in
    // place.
    arm(f);
    if (f.after == 0) return "ok fault " + w[1] + " armed for the next exchange\n";
    return "ok fault " + w[1] + " armed after " + std::to_string(f.after) + " good exchanges\n";
}

// Returns an empty string for a blank line and otherwise text that ends in a newline. Most
// branches return at once; a command whose form does not fit its branch condition, such as "erase"
// without "serial", falls through to the families and then to the unknown-command error.
std::string Engine::console(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    // Splitting on white space also drops a trailing carriage return, so "status\r" is read as
    // "status".
    for (std::string word; in >> word;) w.push_back(word);
    if (w.empty()) return "";
    const std::string& cmd = w[0];
    ReaderState& s = state();

    // For commands with exactly one decimal argument: a missing or additional word, a malformed
    // number and a value outside min-max all give nullopt, and the caller prints its usage text.
    auto count = [&](int min, int max) -> std::optional<int> {
        if (w.size() != 2) return std::nullopt;
        const auto n = Number(w[1]);
        if (!n || *n < min || *n > max) return std::nullopt;
        return static_cast<int>(*n);
    };

    if (cmd == "help") return kHelp + reader_.familyHelp();
    if (cmd == "status") return statusText() + reader_.familyStatus();
    if (cmd == "eeprom") return eepromText();
    if (cmd == "handshakes")
        return "host ACK " + std::to_string(hostAcks_) + "  EOT " + std::to_string(hostEots_) +
               "\n";
    if (cmd == "quit") {
        quit_ = true;
        return "bye\n";
    }
    if (cmd == "exit") {
        // Without an argument the code is 0. Three or more words give nullopt and share the error
        // for a bad number, so "exit 256" and "exit 1 2" are both refused.
        const auto code = w.size() == 1   ? std::optional<long long>(0)
                          : w.size() == 2 ? Number(w[1])
                                          : std::nullopt;
        if (!code || *code < 0 || *code > 255) return Error("exit [N] (0-255)");
        exitCode_ = static_cast<int>(*code);
        quit_ = true;
        return "bye\n";
    }
    if (cmd == "hangup") {
        if (w.size() != 1) return Error("hangup takes no argument");
        // Output still waiting to be taken is thrown away with the line, so a reply already queued
        // does not reach the host afterwards.
        hungUp_ = true;
        output_.clear();
        return "ok hung up\n";
    }
    if (cmd == "card") {
        if (w.size() == 2)
            for (const auto& p : kPlaces)
                if (w[1] == p.name) {
                    // Only the place is set; stack, bin and counters keep their values. "insert"
                    // is the command that goes through the reader and its entry rules.
                    s.card = p.place;
                    return std::string("ok card ") + p.name + "\n";
                }
        return Error("card none|gate|gatefree|rf|ic");
    }
    if (cmd == "stack") {
        const auto n = count(0, 100000);
        if (!n) return Error("stack N (0-100000)");
        s.stack = *n;
        return "ok stack " + w[1] + "\n";
    }
    if (cmd == "bin") {
        // The upper limit is the bin's own capacity, the same value "binfull on" fills it to.
        const auto n = count(0, s.binCapacity);
        if (!n) return Error("bin N (0-" + std::to_string(s.binCapacity) + ")");
        s.bin = *n;
        return "ok bin " + w[1] + "\n";
    }
    if (cmd == "binfull") {
        const auto on = w.size() == 2 ? OnOff(w[1]) : std::nullopt;
        if (!on) return Error("binfull on|off");
        s.bin = *on ? s.binCapacity : 0;
        return "ok bin " + std::to_string(s.bin) + "\n";
    }
    if (cmd == "insert") {
        if (w.size() != 1) return Error("insert takes no argument");
        if (!s.entryAllowed) return Error("entry is prohibited");
        if (s.card != CardPlace::None) return Error("a card is already in the channel");
        reader_.insertCard();
        // s refers to the live state, so this shows the place the card has after insertCard.
        return std::string("ok card ") + PlaceText(s.card) + "\n";
    }
    if (cmd == "take") {
        if (!reader_.takeCard()) return Error("no released card at the gate");
        return "ok card taken\n";
    }
    if (cmd == "address") {
        // One character in base 16 can yield 0-15 and nothing else, so no range check follows.
        // Letters are taken in either case.
        const auto n = w.size() == 2 && w[1].size() == 1 ? Number(w[1], 16) : std::nullopt;
        if (!n) return Error("address 0-F");
        setAddress(static_cast<std::uint8_t>(*n));
        return "ok address " + w[1] + "\n";
    }
    if (cmd == "fault") return faultCommand(w);
    if (cmd == "clear") {
        // A default ArmedFault carries Fault::None, so arming it disarms.
        arm({});
        return "ok no fault armed\n";
    }
    if (cmd == "serial") {
        // The text is cut from the raw line, not from the words, so inner spaces survive: "serial
        // AB  12" stores "AB  12". Blanks, tabs and a carriage return at the end are trimmed
        // before the length is checked.
        const auto space = line.find_first_not_of(" \t", line.find("serial") + 6);
        std::string text = space == std::string::npos ? "" : line.substr(space);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\t'))
            text.pop_back();
        if (text.empty() || text.size() > kSerialMax) return Error("serial TEXT (1-18 characters)");
        s.serial = text;
        return "ok serial " + text + "\n";
    }
    if (cmd == "erase" && w.size() == 2 && w[1] == "serial") {
        s.serial.clear();
        return "ok serial erased\n";
    }
    // Has to come before the general "counter" branch, which expects three words and would refuse
    // this form.
    if (cmd == "counter" && w.size() == 4 && w[2] == "answer") {
        // The order sets the index into counterAnswers: 0 dispense, 1 ic, 2 rf.
        const char* names[] = {"dispense", "ic", "rf"};
        for (std::size_t i = 0; i < std::size(names); ++i)
            if (w[1] == names[i]) {
                s.counterAnswers[i] = w[3];
                return "ok counter " + w[1] + " answers " + w[3] + "\n";
            }
        return Error("counter dispense|ic|rf answer TEXT");
    }
    if (cmd == "counter") {
        std::uint32_t* target = nullptr;
        if (w.size() == 3) {
            if (w[1] == "dispense") target = &s.dispensed;
            if (w[1] == "ic") target = &s.icUses;
            if (w[1] == "rf") target = &s.rfMoves;
        }
        const auto n = w.size() == 3 ? Number(w[2]) : std::nullopt;
        // An unknown counter name leaves target null. The upper limit of eight digits also fits
        // the 32-bit counters.
        if (!target || !n || *n < 0 || *n > 99999999)
            return Error("counter dispense|ic|rf N (0-99999999)");
        *target = static_cast<std::uint32_t>(*n);
        return "ok counter " + w[1] + " " + w[2] + "\n";
    }
    if (cmd == "capture") {
        if (w.size() != 2 || w[1].size() != 3) return Error("capture NNN (three characters)");
        // The characters are stored as typed, with no check that they are digits.
        for (std::size_t i = 0; i < 3; ++i) s.captureCounter[i] = w[1][i];
        return "ok capture " + w[1] + "\n";
    }
    if (cmd == "counting" || cmd == "requireinit") {
        const auto on = w.size() == 2 ? OnOff(w[1]) : std::nullopt;
        if (!on) return Error(cmd + " on|off");
        (cmd == "counting" ? s.captureCounting : s.requireInit) = *on;
        return "ok " + cmd + " " + w[1] + "\n";
    }
    if (cmd == "delay") {
        const auto n = count(0, 60000);
        if (!n) return Error("delay MS (0-60000)");
        setReplyDelayMs(*n);
        return "ok delay " + w[1] + "\n";
    }
    // Asked last, so a built-in command wins over a family word of the same name.
    if (auto reply = reader_.familyConsole(w)) return *reply;
    return Error("unknown command '" + cmd + "' (try help)");
}

}  // namespace qrdsim
