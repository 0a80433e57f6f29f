/*
 * Models a CPU card that answers two APDU commands: a request for random bytes and the selection
 * of its single directory. The protocol given at construction fixes the default serial number, the
 * shape of the activation reply and the one PM whose APDUs the card takes. Selecting the card or
 * its directory changes no state, so the commands work in any order; the caller checks that the
 * card is active.
 */
#include <algorithm>
#include <cstdint>

#include "rfcard.h"

namespace qrdsim {

namespace {

// The card's one directory: the master file 3F00, known by the payment system name as well.
constexpr std::uint8_t kMasterFile[2] = {0x3F, 0x00};
constexpr char kDirectoryName[] = "1PAY.SYS.DDF01";

// The outer length counts all that follows it: 2 bytes of tag and length, the 14 characters of the
// name and the 5 template bytes, 21 (0x15) in all. A longer template needs the 5 changed too.
Bytes Fci() {
    const std::size_t n = sizeof kDirectoryName - 1;
    Bytes f{0x6F, static_cast<std::uint8_t>(2 + n + 5), 0x84, static_cast<std::uint8_t>(n)};
    f.insert(f.end(), kDirectoryName, kDirectoryName + n);
    f.insert(f.end(), {0xA5, 0x03, 0x88, 0x01, 0x01});  // proprietary template: SFI 1
    return f;
}

// An ISO/IEC 14443-4 CPU card with a handful of ISO 7816-4 commands, over Type A or Type B.
class CpuCard final : public RfCard {
  public:
    explicit CpuCard(std::uint8_t protocol) : protocol_(protocol) {
        uid_ = typeA() ? Bytes{0x2F, 0x6C, 0x91, 0xD4} : Bytes{0x3A, 0x51, 0xC0, 0x27};
    }

    std::string name() const override { return typeA() ? "typea" : "typeb"; }
    std::uint8_t protocol() const override { return protocol_; }
    std::array<std::uint8_t, 2> code() const override {
        return {static_cast<std::uint8_t>(typeA() ? '2' : '3'), '0'};
    }

    Bytes select() override {
        if (!typeA()) {
            // ATQB: 0x50, PUPI, application data, protocol info (FSCI 8, ISO 14443-4, FWI 8,
            // CID supported).
            Bytes r{'B', 0x50};
            r.insert(r.end(), uid_.begin(), uid_.end());
            r.insert(r.end(), {0x00, 0x00, 0x00, 0x00, 0x00, 0x81, 0x81});
            return r;
        }
        // A double-size serial number shows in the ATQA; SAK 0x20 says ISO 14443-4.
        Bytes r{'A', 0x00, static_cast<std::uint8_t>(uid_.size() == 4 ? 0x04 : 0x44),
                static_cast<std::uint8_t>(uid_.size())};
        r.insert(r.end(), uid_.begin(), uid_.end());
        r.push_back(0x20);
        // Both iterators must come from the same vector, which holds because ats() returns a
        // reference to one static object.
        r.insert(r.end(), ats().begin(), ats().end());
        return r;
    }

    const Bytes& uid() const override { return uid_; }
    bool setUid(const Bytes& uid) override {
        if (uid.size() != 4 && !(typeA() && uid.size() == 7)) return false;
        uid_ = uid;
        return true;
    }

    std::optional<Bytes> apdu(std::uint8_t pm, const Bytes& c) override {
        // An APDU sent over the other protocol gets no response at all, not a status word, and the
        // family turns that into a negative answer.
        if (pm != (typeA() ? '4' : '5')) return std::nullopt;
        if (c.size() < 4) return WithSw({}, kSwWrongLength);
        if (c[0] != 0x00) return WithSw({}, kSwWrongCla);
        switch (c[1]) {
            case 0x84:
                return challenge(c);
            case 0xA4:
                return selectFile(c);
            default:
                return WithSw({}, kSwUnknownIns);
        }
    }

    std::string describe() const override { return typeA() ? "ats " + HexText(ats()) : ""; }

  private:
    bool typeA() const { return protocol_ == 'A'; }

    // TL, T0 (TA TB TC present, FSCI 8), TA, TB (FWI 7), TC (CID), historical bytes.
    static const Bytes& ats() {
        static const Bytes bytes{0x0A, 0x78, 0x80, 0x70, 0x02, 'Q', 'R', 'D', 'S', 'M'};
        return bytes;
    }

    Bytes challenge(const Bytes& c) {
        // The fifth byte is the number of bytes wanted, 1 to 255; zero is refused, not read as
        // 256.
        if (c.size() != 5 || c[4] == 0) return WithSw({}, kSwWrongLength);
        if (c[2] != 0 || c[3] != 0) return WithSw({}, kSwWrongP1P2);
        Bytes out;
        // An xorshift generator whose state carries on between calls, so two requests for 4 bytes
        // give what one for 8 would. The fixed seed makes each new card repeat the same sequence;
        // it must not be zero, or the state would stay zero.
        for (int i = 0; i < c[4]; ++i) {
            random_ ^= random_ << 13;
            random_ ^= random_ >> 17;
            random_ ^= random_ << 5;
            out.push_back(static_cast<std::uint8_t>(random_ >> 8));
        }
        return WithSw(out, kSwOk);
    }

    Bytes selectFile(const Bytes& c) {
        if (c.size() < 5) return WithSw({}, kSwWrongLength);
        const std::size_t lc = c[4];
        // One extra byte after the data is allowed and ignored: 00 A4 00 00 02 3F 00 has 7 bytes,
        // or 8 with it. The check must precede the copy, which trusts lc.
        if (c.size() != 5 + lc && c.size() != 6 + lc) return WithSw({}, kSwWrongLength);
        const Bytes data(c.begin() + 5, c.begin() + 5 + static_cast<std::ptrdiff_t>(lc));
        if (c[3] != 0x00) return WithSw({}, kSwWrongP1P2);
        bool found = false;
        if (c[2] == 0x00) {
            if (lc != 2) return WithSw({}, kSwWrongLength);
            // This form of equal takes its length from data alone, so the test for two bytes above
            // keeps it inside kMasterFile.
            found = std::equal(data.begin(), data.end(), std::begin(kMasterFile));
        } else if (c[2] == 0x04) {
            // With both ends given, lengths must match as well, so the shortened name 1PAY is not
            // found.
            found = std::equal(data.begin(), data.end(), kDirectoryName,
                               kDirectoryName + sizeof kDirectoryName - 1);
        } else {
            return WithSw({}, kSwWrongP1P2);
        }
        return found ? WithSw(Fci(), kSwOk) : WithSw({}, kSwFileNotFound);
    }

    std::uint8_t protocol_;
    Bytes uid_;
    std::uint32_t random_ = 0x2545F491;
};

}  // namespace

std::unique_ptr<RfCard> MakeCpuCard(std::uint8_t protocol) {
    return std::make_unique<CpuCard>(protocol);
}

}  // namespace qrdsim
