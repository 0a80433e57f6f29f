/*
 * Simulates the card side of smart-card contact chips: two memory cards guarded by a PSC, a 24Cxx
 * EEPROM and a CPU card speaking T=0 or T=1. A command APDU goes into a card's command(), which
 * checks class, instruction and length, hands most work to a private method and returns data, if
 * there is any, followed by a status word. The memory cards refuse writes until a correct PSC has
 * set verified_, while setters such as load() and protect() prepare a card without that check. On
 * the CPU card a T=0 SELECT leaves its answer in pending_, and GET RESPONSE must follow before
 * another instruction clears it.
 */
#include "contactchips.h"

#include <algorithm>

namespace qrdsim {

namespace {

constexpr std::uint16_t kSwNotFound = 0x6A82;
constexpr std::uint16_t kSwNothingPending = 0x6985;

// What a run of count bytes from address says about an area of size bytes: a start outside
// the area is a wrong P1/P2, a run past its end a wrong length.
std::uint16_t RangeSw(std::size_t address, std::size_t count, std::size_t size) {
    // Tested first, so a start equal to size is a wrong address even when count is 0. With size
    // 256, address 250 and count 6 pass, count 7 is a wrong length.
    if (address >= size) return kSwWrongP1P2;
    if (address + count > size) return kSwWrongLength;
    return kSwOk;
}

Bytes SwOnly(std::uint16_t sw) {
    return WithSw({}, sw);
}

// The length is a single byte, so a value must stay below 128 bytes to read as a short-form BER
// length.
Bytes Tlv(const Bytes& tag, const Bytes& value) {
    Bytes out = tag;
    out.push_back(static_cast<std::uint8_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

Bytes Ascii(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

Bytes Join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Must stay above kPaymentDirectoryFci, which is built from it: objects in one source file are
// initialised in the order they are written.
const Bytes kPaymentDirectory = Ascii("1PAY.SYS.DDF01");

// 24 bytes, so the usual "00 C0 00 00 18" after selecting the master file takes all of it.
const Bytes kMasterFileFci =
    Tlv({0x6F},
        Join(Tlv({0x84}, {0x3F, 0x00}), Tlv({0xA5}, Tlv({0x9F, 0x0C}, Ascii("QRD-640 SIM M")))));
// The name is 14 bytes, so tag 84 takes 16 and A5 takes 12 (3 + 7 inside it); with the outer tag
// and length the whole is 30 bytes, announced as 61 1E under T=0.
const Bytes kPaymentDirectoryFci =
    Tlv({0x6F}, Join(Tlv({0x84}, kPaymentDirectory),
                     Tlv({0xA5}, Join(Tlv({0x88}, {0x01}), Tlv({0x5F, 0x2D}, Ascii("zhen"))))));

// Each v &= v - 1 clears the lowest set bit, so the loop runs once per set bit: 07, 06, 04, 00
// gives 3.
int Ones(unsigned v) {
    int n = 0;
    for (; v; v &= v - 1) ++n;
    return n;
}

// The presentation of a PSC burns one attempt before comparing, as the chips do, so pulling the
// card mid-way costs the attempt. Returns the bits left after the burn.
unsigned Burn(unsigned counter) {
    // Clears the highest set bit, so a counter of low ones stays one: 07, 03, 01, 00. Zero comes
    // back unchanged.
    for (unsigned bit = 0x80; bit; bit >>= 1)
        if (counter & bit) return counter & ~bit;
    return counter;
}

}  // namespace

// ---- SLE4442 ----

Sle4442::Sle4442() {
    main_.fill(0xFF);
    // The ATR lives in the first four bytes, protected at the factory.
    const std::uint8_t atr[] = {0xA2, 0x13, 0x10, 0x91};
    std::copy(std::begin(atr), std::end(atr), main_.begin());
    // A set bit means still writable, a cleared one protected; Sle4428 keeps its flags the other
    // way round.
    prot_.set();
    for (std::size_t i = 0; i < 4; ++i) prot_[i] = false;
    // Byte 0 is the attempt counter, one bit per attempt left; bytes 1 to 3 are the PSC, FF FF FF
    // on a new card.
    sec_ = {0x07, 0xFF, 0xFF, 0xFF};
}

Bytes Sle4442::answerToReset() const {
    return Bytes(main_.begin(), main_.begin() + 4);
}

// Changes the PSC alone: the counter and verified_ keep their values.
void Sle4442::setPsc(const std::array<std::uint8_t, 3>& psc) {
    std::copy(psc.begin(), psc.end(), sec_.begin() + 1);
}

// Stores the count as that many low ones, so 2 tries become 03. Out-of-range values are clamped.
void Sle4442::setTries(int tries) {
    sec_[0] = static_cast<std::uint8_t>((1u << std::clamp(tries, 0, kTries)) - 1);
}

// Masked because a write to the security area can put any byte in the counter; only its low three
// bits count as attempts.
int Sle4442::tries() const {
    return Ones(sec_[0] & 0x07);
}

// Fills memory directly, regardless of protection and PSC. A run past the end returns false and
// changes nothing.
bool Sle4442::load(std::size_t address, const Bytes& bytes) {
    if (address + bytes.size() > kMainSize) return false;
    std::copy(bytes.begin(), bytes.end(), main_.begin() + static_cast<std::ptrdiff_t>(address));
    return true;
}

bool Sle4442::protect(std::size_t address, std::size_t count) {
    if (address + count > kProtectable) return false;
    for (std::size_t i = address; i < address + count; ++i) prot_[i] = false;
    return true;
}

// The caller must supply at least the five header bytes, since they are indexed without a length
// check. Byte 4 is the expected length for a read and the body length for a write.
Bytes Sle4442::command(const Bytes& apdu) {
    if (apdu[0] != 0x00) return SwOnly(kSwUnknownCla);
    const std::size_t count = apdu[4];
    const Bytes data(apdu.begin() + 5, apdu.end());
    switch (apdu[1]) {
        case 0x20:
            return verify(apdu);
        case 0xB0:
            if (!data.empty()) return SwOnly(kSwWrongLength);
            return read(apdu[2], apdu[3], count);
        case 0xD0:
            if (data.size() != count) return SwOnly(kSwWrongLength);
            return write(apdu[2], apdu[3], data);
        default:
            return SwOnly(kSwUnknownIns);
    }
}

Bytes Sle4442::verify(const Bytes& apdu) {
    // Checked before the burn, so a malformed command costs no attempt.
    if (apdu[4] != 3 || apdu.size() != 8) return SwOnly(kSwWrongLength);
    // Once the counter is empty even the right PSC is refused, because nothing is compared any
    // more.
    if (tries() == 0) return SwOnly(kSwLocked);
    // From 07, wrong presentations leave 03, 01 and 00; the third already answers kSwLocked. A
    // match restores all three attempts.
    sec_[0] = static_cast<std::uint8_t>(Burn(sec_[0] & 0x07));
    if (std::equal(apdu.begin() + 5, apdu.end(), sec_.begin() + 1)) {
        sec_[0] = 0x07;
        verified_ = true;
        return SwOnly(kSwOk);
    }
    // A wrong PSC also withdraws the access that an earlier correct one gave.
    verified_ = false;
    return SwOnly(tries() == 0 ? kSwLocked : kSwWrongPsc);
}

Bytes Sle4442::read(std::uint8_t area, std::size_t address, std::size_t count) const {
    Bytes whole;
    switch (area) {
        case 0x00:
            whole.assign(main_.begin(), main_.end());
            break;
        case 0x01:
            // Bit i of map byte k stands for main memory address 8 * k + i. On a new card the
            // first four bytes are protected, so the first map byte is F0.
            for (std::size_t k = 0; k < kProtectable / 8; ++k) {
                std::uint8_t b = 0;
                for (std::size_t i = 0; i < 8; ++i)
                    if (prot_[8 * k + i]) b |= static_cast<std::uint8_t>(1u << i);
                whole.push_back(b);
            }
            break;
        case 0x02:
            // The PSC reads as zeros until it has been presented.
            whole = {sec_[0], 0, 0, 0};
            if (verified_) std::copy(sec_.begin() + 1, sec_.end(), whole.begin() + 1);
            break;
        default:
            return SwOnly(kSwWrongP1P2);
    }
    // Checked against the area just built, so the same test serves all three. A count of 0 inside
    // the area answers with the status word alone.
    if (const auto sw = RangeSw(address, count, whole.size()); sw != kSwOk) return SwOnly(sw);
    const auto from = whole.begin() + static_cast<std::ptrdiff_t>(address);
    return WithSw(Bytes(from, from + static_cast<std::ptrdiff_t>(count)), kSwOk);
}

Bytes Sle4442::write(std::uint8_t area, std::size_t address, const Bytes& data) {
    const std::size_t sizes[] = {kMainSize, kProtectable, sec_.size()};
    // Has to come before sizes[area], which has entries for areas 0 to 2 only.
    if (area > 2) return SwOnly(kSwWrongP1P2);
    if (const auto sw = RangeSw(address, data.size(), sizes[area]); sw != kSwOk) return SwOnly(sw);
    if (!verified_) return SwOnly(kSwFailed);
    const std::size_t end = address + data.size();
    if (area == 0x00) {
        // The whole run is checked before any byte is copied, so one protected byte refuses the
        // write and leaves memory as it was.
        for (std::size_t a = address; a < end; ++a)
            if (isProtected(a)) return SwOnly(kSwFailed);
        std::copy(data.begin(), data.end(), main_.begin() + static_cast<std::ptrdiff_t>(address));
    } else if (area == 0x01) {
        // Protecting a byte means confirming its content: a byte that differs is refused.
        for (std::size_t a = address; a < end; ++a)
            if (data[a - address] != main_[a]) return SwOnly(kSwFailed);
        // Reached only when every byte matched; a mismatch anywhere in the run protects nothing.
        for (std::size_t a = address; a < end; ++a) prot_[a] = false;
    } else {
        // Address 0 replaces the attempt counter and addresses 1 to 3 the PSC. verified_ stays
        // set, so the new PSC need not be presented for the next write.
        std::copy(data.begin(), data.end(), sec_.begin() + static_cast<std::ptrdiff_t>(address));
    }
    return SwOnly(kSwOk);
}

// ---- SLE4428 ----

Sle4428::Sle4428() {
    mem_.fill(0xFF);
}

void Sle4428::setTries(int tries) {
    counter_ = static_cast<std::uint8_t>((1u << std::clamp(tries, 0, kTries)) - 1);
}

int Sle4428::tries() const {
    return Ones(counter_);
}

bool Sle4428::load(std::size_t address, const Bytes& bytes) {
    // Stops below the counter address because the counter and the PSC live in counter_ and psc_,
    // not in mem_.
    if (address + bytes.size() > kCounterAddress) return false;
    std::copy(bytes.begin(), bytes.end(), mem_.begin() + static_cast<std::ptrdiff_t>(address));
    return true;
}

// True means protected here, so the map built in read() has to invert these flags.
bool Sle4428::protect(std::size_t address, std::size_t count) {
    if (address + count > kCounterAddress) return false;
    for (std::size_t i = address; i < address + count; ++i) protected_[i] = true;
    return true;
}

// Lays the counter and the PSC over the top addresses; the PSC reads as zeros until verified. The
// address must already be range-checked, as read() does.
std::uint8_t Sle4428::byteAt(std::size_t address) const {
    if (address == kCounterAddress) return counter_;
    if (address > kCounterAddress) return verified_ ? psc_[address - kCounterAddress - 1] : 0x00;
    return mem_[address];
}

Bytes Sle4428::command(const Bytes& apdu) {
    if (apdu[0] != 0x00) return SwOnly(kSwUnknownCla);
    const std::size_t count = apdu[4];
    const Bytes data(apdu.begin() + 5, apdu.end());
    switch (apdu[1]) {
        case 0x20:
            return verify(apdu);
        // Changes the PSC: the two body bytes become the new one. It needs an earlier correct
        // presentation, and neither the counter nor verified_ changes.
        case 0x24:
            if (count != 2 || data.size() != 2) return SwOnly(kSwWrongLength);
            if (!verified_) return SwOnly(kSwFailed);
            psc_ = {data[0], data[1]};
            return SwOnly(kSwOk);
        case 0xB0:
            if (!data.empty()) return SwOnly(kSwWrongLength);
            return read(apdu[2], apdu[3], count);
        case 0xD0:
            if (data.size() != count) return SwOnly(kSwWrongLength);
            return write(apdu[2], apdu[3], data);
        default:
            return SwOnly(kSwUnknownIns);
    }
}

Bytes Sle4428::verify(const Bytes& apdu) {
    // As on the SLE4442, the length test precedes the burn, so only a well-formed presentation
    // costs an attempt.
    if (apdu[4] != 2 || apdu.size() != 7) return SwOnly(kSwWrongLength);
    if (tries() == 0) return SwOnly(kSwLocked);
    // All eight bits count here: FF becomes 7F, then 3F, until 00 locks the card. A match sets FF
    // again.
    counter_ = static_cast<std::uint8_t>(Burn(counter_));
    if (apdu[5] == psc_[0] && apdu[6] == psc_[1]) {
        counter_ = 0xFF;
        verified_ = true;
        return SwOnly(kSwOk);
    }
    verified_ = false;
    return SwOnly(tries() == 0 ? kSwLocked : kSwWrongPsc);
}

// P1: high digit the kind (0 data, 1 protection bits), low digit the address's high part.
Bytes Sle4428::read(std::uint8_t p1, std::uint8_t p2, std::size_t count) const {
    const unsigned high = p1 & 0x0F;
    if (high > 3) return SwOnly(kSwWrongP1P2);
    // P1 supplies address bits 8 and 9: a low digit of 3 with P2 F0 gives 3F0, or 1008.
    const std::size_t address = (std::size_t{high} << 8) | p2;
    Bytes out;
    if (p1 >> 4 == 0) {
        if (const auto sw = RangeSw(address, count, kSize); sw != kSwOk) return SwOnly(sw);
        for (std::size_t a = address; a < address + count; ++a) out.push_back(byteAt(a));
    } else if (p1 >> 4 == 1) {
        // One bit per data byte, eight bytes to a map byte, 1 still writable.
        if (const auto sw = RangeSw(address, count, kSize / 8); sw != kSwOk) return SwOnly(sw);
        // Here the address counts map bytes, not data bytes: map byte 2 covers data bytes 16 to
        // 23.
        for (std::size_t k = address; k < address + count; ++k) {
            std::uint8_t b = 0;
            for (std::size_t i = 0; i < 8; ++i)
                if (!protected_[8 * k + i]) b |= static_cast<std::uint8_t>(1u << i);
            out.push_back(b);
        }
    } else {
        return SwOnly(kSwWrongP1P2);
    }
    return WithSw(std::move(out), kSwOk);
}

// P1: high digit 0 data, 1 data then its protection bit, 2 protection bit after comparing.
Bytes Sle4428::write(std::uint8_t p1, std::uint8_t p2, const Bytes& data) {
    const unsigned kind = p1 >> 4;
    const unsigned high = p1 & 0x0F;
    if (kind > 2 || high > 3) return SwOnly(kSwWrongP1P2);
    const std::size_t address = (std::size_t{high} << 8) | p2;
    if (const auto sw = RangeSw(address, data.size(), kSize); sw != kSwOk) return SwOnly(sw);
    if (!verified_) return SwOnly(kSwFailed);
    const std::size_t end = address + data.size();
    // The counter and the PSC change only through presenting and changing the PSC.
    if (end > kCounterAddress) return SwOnly(kSwFailed);
    // A full pass of checks comes first, so a refused write changes nothing. Kinds 0 and 1 refuse
    // a protected byte even if its value would stay the same; kind 2 asks only that the contents
    // match, so protecting a byte twice succeeds.
    for (std::size_t a = address; a < end; ++a) {
        const bool differs = mem_[a] != data[a - address];
        if (kind == 2 ? differs : protected_[a]) return SwOnly(kSwFailed);
    }
    // Kind 0 stores data, kind 1 stores and protects, kind 2 only protects.
    for (std::size_t a = address; a < end; ++a) {
        if (kind != 2) mem_[a] = data[a - address];
        if (kind != 0) protected_[a] = true;
    }
    return SwOnly(kSwOk);
}

// ---- 24Cxx ----

I2cEeprom::I2cEeprom(int sizeIndex)
    : index_(std::clamp(sizeIndex, 0, kSizes - 1)), mem_(SizeOf(index_), 0xFF) {}

// Uses the same clamped index as the constructor, so the names must keep the order of the sizes.
// An index of -1 gives "24c01".
std::string I2cEeprom::NameOf(int sizeIndex) {
    static const char* const kNames[kSizes] = {"24c01", "24c02", "24c04",  "24c08", "24c16",
                                               "24c32", "24c64", "24c128", "24c256"};
    return kNames[std::clamp(sizeIndex, 0, kSizes - 1)];
}

bool I2cEeprom::load(std::size_t address, const Bytes& bytes) {
    if (address + bytes.size() > mem_.size()) return false;
    std::copy(bytes.begin(), bytes.end(), mem_.begin() + static_cast<std::ptrdiff_t>(address));
    return true;
}

Bytes I2cEeprom::command(const Bytes& apdu) {
    if (apdu[0] != 0x00) return SwOnly(kSwUnknownCla);
    // P1 and P2 form one 16-bit address: 01 20 means 0120, or 288.
    const std::size_t address = (std::size_t{apdu[2]} << 8) | apdu[3];
    const std::size_t count = apdu[4];
    const Bytes data(apdu.begin() + 5, apdu.end());
    // Later tests treat whatever is not B0 as a write, so other instructions must be turned away
    // here.
    if (apdu[1] != 0xB0 && apdu[1] != 0xD0) return SwOnly(kSwUnknownIns);
    if (apdu[1] == 0xB0 ? !data.empty() : data.size() != count) return SwOnly(kSwWrongLength);
    // For a write, count already equals the body length, so this one check covers both directions.
    if (const auto sw = RangeSw(address, count, mem_.size()); sw != kSwOk) return SwOnly(sw);
    const auto from = mem_.begin() + static_cast<std::ptrdiff_t>(address);
    if (apdu[1] == 0xB0)
        return WithSw(Bytes(from, from + static_cast<std::ptrdiff_t>(count)), kSwOk);
    std::copy(data.begin(), data.end(), from);
    return SwOnly(kSwOk);
}

// ---- CPU card ----

CpuCard::CpuCard(int protocol, const std::string& historical)
    : protocol_(protocol == 1 ? 1 : 0), random_(0x5EED + static_cast<unsigned>(protocol_)) {
    // The low digit of T0 holds the number of historical bytes, so at most 15 fit and the rest are
    // dropped. Five of them make T0 65 for T=0 and E5 for T=1.
    const std::size_t k = std::min<std::size_t>(historical.size(), 15);
    const auto count = static_cast<std::uint8_t>(k);
    if (protocol_ == 0) {
        // TS, T0 (TB1 TC1 follow), TB1 no programming voltage, TC1 no extra guard time.
        atr_ = {0x3B, static_cast<std::uint8_t>(0x60 | count), 0x00, 0x00};
    } else {
        // TD1 and TD2 announce T=1; TA3 an IFSC of 254, TB3 the waiting times; then TCK.
        atr_ = {0x3B, static_cast<std::uint8_t>(0xE0 | count), 0x00, 0x00, 0x81, 0x31, 0xFE, 0x45};
    }
    atr_.insert(atr_.end(), historical.begin(),
                historical.begin() + static_cast<std::ptrdiff_t>(k));
    // TCK makes the XOR from T0 to the end zero; TS is left out, hence the start at 1. It must be
    // computed after the historical bytes are in. Without any, the result is EB.
    if (protocol_ == 1) {
        std::uint8_t tck = 0;
        for (std::size_t i = 1; i < atr_.size(); ++i) tck ^= atr_[i];
        atr_.push_back(tck);
    }
}

Bytes CpuCard::command(const Bytes& apdu) {
    if (apdu[0] != 0x00) return SwOnly(kSwUnknownCla);
    // Must precede the clear below, or GET RESPONSE would find its data gone. Any other
    // instruction of class 00 discards what was waiting, even if it then fails.
    if (apdu[1] == 0xC0) return getResponse(apdu);
    pending_.clear();
    switch (apdu[1]) {
        case 0x84: {
            if (apdu[2] != 0 || apdu[3] != 0) return SwOnly(kSwWrongP1P2);
            if (apdu.size() != 5 || (apdu[4] != 4 && apdu[4] != 8)) return SwOnly(kSwWrongLength);
            Bytes challenge(apdu[4]);
            // The generator is seeded in the constructor from a constant and the protocol number,
            // not from the clock.
            for (auto& b : challenge) b = static_cast<std::uint8_t>(random_() & 0xFF);
            return WithSw(std::move(challenge), kSwOk);
        }
        case 0xA4:
            return select(apdu);
        default:
            return SwOnly(kSwUnknownIns);
    }
}

Bytes CpuCard::select(const Bytes& apdu) {
    if (apdu.size() < 5) return SwOnly(kSwWrongLength);
    const std::size_t lc = apdu[4];
    // Lc data, optionally followed by Le
    if (apdu.size() != 5 + lc && apdu.size() != 6 + lc) return SwOnly(kSwWrongLength);
    const Bytes name(apdu.begin() + 5, apdu.begin() + 5 + static_cast<std::ptrdiff_t>(lc));
    if (apdu[3] != 0x00) return SwOnly(kSwWrongP1P2);
    // P1 00 selects by file identifier, and only 3F 00 exists. P1 04 below selects by name, which
    // must match in full. The selection itself is not recorded.
    if (apdu[2] == 0x00) {
        if (lc != 2) return SwOnly(kSwWrongLength);
        if (name == Bytes{0x3F, 0x00}) return respond(kMasterFileFci);
        return SwOnly(kSwNotFound);
    }
    if (apdu[2] == 0x04) {
        if (name == kPaymentDirectory) return respond(kPaymentDirectoryFci);
        return SwOnly(kSwNotFound);
    }
    return SwOnly(kSwWrongP1P2);
}

// T=0 cannot send data in answer to a command that carried data: the card says how much is
// waiting (61 XX) and hands it over on GET RESPONSE. T=1 answers at once.
Bytes CpuCard::respond(const Bytes& fci) {
    if (protocol_ == 1) return WithSw(fci, kSwOk);
    pending_ = fci;
    // The size has to fit one byte: the 24-byte master file answer is announced as 61 18.
    return {0x61, static_cast<std::uint8_t>(fci.size())};
}

Bytes CpuCard::getResponse(const Bytes& apdu) {
    if (apdu[2] != 0 || apdu[3] != 0) return SwOnly(kSwWrongP1P2);
    if (apdu.size() != 5) return SwOnly(kSwWrongLength);
    if (pending_.empty()) return SwOnly(kSwNothingPending);
    const std::size_t le = apdu[4];
    // Nothing is consumed here, so the reader can repeat the command with the exact length given
    // after 6C.
    if (le == 0 || le > pending_.size()) return {0x6C, static_cast<std::uint8_t>(pending_.size())};
    Bytes out(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(le));
    // Removing what was sent lets the next GET RESPONSE carry on from there. With 24 bytes
    // waiting, Le 10 (16 bytes) answers 16 and 61 08; a further Le 08 ends with kSwOk.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(le));
    if (pending_.empty()) return WithSw(std::move(out), kSwOk);
    out.push_back(0x61);
    out.push_back(static_cast<std::uint8_t>(pending_.size()));
    return out;
}

}  // namespace qrdsim
