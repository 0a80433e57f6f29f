/*
 * Simulates contactless memory cards behind the RfCard interface: a sector card guarded by keys,
 * with value blocks, and a small page card guarded only by lock bits. A command enters through
 * mifare(), which checks class, length and range, runs the operation on the card's memory and
 * answers with data plus a status word. On the sector card a command must first authenticate;
 * later reads, writes and purse operations derive their rights from that session and the access
 * bits stored in the sector's trailer. Console words change the same memory directly, without
 * asking for keys.
 */
#include <algorithm>
#include <cstdint>
#include <limits>

#include "rfcard.h"

namespace qrdsim {

namespace {

using Block = std::array<std::uint8_t, 16>;

// Which keys grant an access: a mask of A (1) and B (2).
enum : std::uint8_t { kNobody = 0, kA = 1, kB = 2, kAB = 3 };

// Access conditions of the card, indexed by C1 C2 C3 read as a three-bit number (C1 high).
struct DataRights {
    std::uint8_t read, write, increment, decrement;  // decrement also covers transfer, restore
};
// Each cell is a key mask that callers AND with the result of granted(). In row 110, for example,
// increment is kB and decrement is kAB, so a sector opened with key A can be debited but not
// recharged.
constexpr DataRights kDataRights[8] = {
    {kAB, kAB, kAB, kAB},              // 000 transport configuration
    {kAB, kNobody, kNobody, kAB},      // 001 value block, no recharge
    {kAB, kNobody, kNobody, kNobody},  // 010 read only
    {kB, kB, kNobody, kNobody},        // 011
    {kAB, kB, kNobody, kNobody},       // 100
    {kB, kNobody, kNobody, kNobody},   // 101
    {kAB, kB, kB, kAB},                // 110 value block, recharge with B
    {kNobody, kNobody, kNobody, kNobody},
};

// The access fields cover trailer bytes 6 to 9. There is no right to read key A because read()
// blanks it in every case.
struct TrailerRights {
    std::uint8_t writeKeyA, readAccess, writeAccess, readKeyB, writeKeyB;
};
// The readKeyB column also decides whether key B works as a key: in rows 000, 001 and 010 it is
// not zero, so granted() gives a session opened with B no rights at all.
constexpr TrailerRights kTrailerRights[8] = {{kA, kA, kNobody, kA, kA},  // 000
                                             {kA, kA, kA, kA, kA},  // 001 transport configuration
                                             {kNobody, kA, kNobody, kA, kNobody},         // 010
                                             {kB, kAB, kB, kNobody, kB},                  // 011
                                             {kB, kAB, kNobody, kNobody, kB},             // 100
                                             {kNobody, kAB, kB, kNobody, kNobody},        // 101
                                             {kNobody, kAB, kNobody, kNobody, kNobody},   // 110
                                             {kNobody, kAB, kNobody, kNobody, kNobody}};  // 111

// C1 C2 C3 of block groups 0, 1, 2 and of the trailer (group 3).
using Conditions = std::array<std::uint8_t, 4>;

// The card keeps every access bit twice, once inverted; a sector whose copies disagree is
// blocked for good.
std::optional<Conditions> DecodeAccess(const Block& t) {
    Conditions c{};
    for (int i = 0; i < 4; ++i) {
        // Bit i of each half byte belongs to group i. Byte 7 high holds C1, byte 8 low C2 and byte
        // 8 high C3; the inverted copies sit in byte 6 low, byte 6 high and byte 7 low.
        const int c1 = (t[7] >> (4 + i)) & 1, c2 = (t[8] >> i) & 1, c3 = (t[8] >> (4 + i)) & 1;
        const int n1 = (t[6] >> i) & 1, n2 = (t[6] >> (4 + i)) & 1, n3 = (t[7] >> i) & 1;
        // Each true bit must differ from its inverted copy, so finding an equal pair in one group
        // rejects the whole sector, not just that group.
        if (c1 == n1 || c2 == n2 || c3 == n3) return std::nullopt;
        c[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(c1 << 2 | c2 << 1 | c3);
    }
    return c;
}

// The exact reverse of DecodeAccess, writing both copies so that they agree. Conditions 0, 0, 0, 1
// give bytes FF 07 80: byte 6 is all inverted zeros, byte 7 loses bit 3 because the trailer's C3
// is set, and byte 8 gains bit 7. Byte 9 is left as it was.
void EncodeAccess(const Conditions& c, Block& t) {
    std::uint8_t b6 = 0, b7 = 0, b8 = 0;
    for (int i = 0; i < 4; ++i) {
        const int v = c[static_cast<std::size_t>(i)];
        const int c1 = (v >> 2) & 1, c2 = (v >> 1) & 1, c3 = v & 1;
        b6 |= static_cast<std::uint8_t>((!c1) << i | (!c2) << (4 + i));
        b7 |= static_cast<std::uint8_t>(c1 << (4 + i) | (!c3) << i);
        b8 |= static_cast<std::uint8_t>(c2 << i | c3 << (4 + i));
    }
    t[6] = b6;
    t[7] = b7;
    t[8] = b8;
}

// Stores the value low byte first, three times with the middle copy inverted, then the address
// four times with every second copy inverted. Value 100 at address 5 becomes 64 00 00 00, 9B FF FF
// FF, 64 00 00 00, 05 FA 05 FA.
Block ValueBlock(std::uint32_t value, std::uint8_t address) {
    Block b{};
    for (std::size_t i = 0; i < 4; ++i) {
        b[i] = static_cast<std::uint8_t>(value >> (8 * i));
        b[4 + i] = static_cast<std::uint8_t>(~b[i]);
        b[8 + i] = b[i];
    }
    b[12] = b[14] = address;
    b[13] = b[15] = static_cast<std::uint8_t>(~address);
    return b;
}

// Accepts a block only when all three value copies and all four address copies agree, so ordinary
// data is not taken for a purse. The address itself is not compared with the block's position. An
// all-zero block fails, since its middle copy would have to be FF.
std::optional<std::int32_t> DecodeValue(const Block& b) {
    for (std::size_t i = 0; i < 4; ++i)
        if (b[4 + i] != static_cast<std::uint8_t>(~b[i]) || b[8 + i] != b[i]) return std::nullopt;
    if (b[14] != b[12] || b[13] != static_cast<std::uint8_t>(~b[12]) || b[15] != b[13])
        return std::nullopt;
    // Assembled unsigned, so that shifting the top byte is well defined; the cast then gives the
    // signed balance, for example FF FF FF FF as -1.
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v |= std::uint32_t{b[i]} << (8 * i);
    return static_cast<std::int32_t>(v);
}

// The body is a length byte, which must be 6, followed by the six key bytes.
std::optional<MifareKey> KeyFrom(const Bytes& body) {
    if (body.size() != 7 || body[0] != 6) return std::nullopt;
    MifareKey k;
    std::copy(body.begin() + 1, body.end(), k.begin());
    return k;
}

std::optional<int> KeyTypeWord(const std::string& w) {
    if (w == "A" || w == "a") return kKeyA;
    if (w == "B" || w == "b") return kKeyB;
    return std::nullopt;
}

// A card of 16 sectors (s50) or more (s70). Rights are never cached: each command decodes the
// trailer afresh, so changed access bits count from the next command on.
class MifareClassic final : public RfCard {
  public:
    // Sixteen sectors of 4 blocks need 64 blocks. The larger memory of 256 fits exactly 40
    // sectors, 32 of 4 blocks and 8 of 16, so a higher count would index past its end.
    explicit MifareClassic(int sectors)
        : sectors_(sectors), memory_(sectors > 16 ? 256 : 64, Block{}) {
        for (int s = 0; s < sectors_; ++s) {
            Block& t = block(s, trailer(s));
            std::copy(kFactoryKey.begin(), kFactoryKey.end(), t.begin());
            std::copy(kFactoryKey.begin(), kFactoryKey.end(), t.begin() + 10);
            // Data groups start at 000 and the trailer at 001, where key A may change both keys
            // and the access bits.
            EncodeAccess({0, 0, 0, 1}, t);
            // EncodeAccess does not touch byte 9, so it has to be set separately.
            t[9] = 0x69;
        }
        const Bytes uid = large() ? Bytes{0x7E, 0x21, 0xC4, 0x58} : Bytes{0x5A, 0x3C, 0x96, 0x0E};
        // Bytes 8-15 of the manufacturer block: the maker's own data, fixed at production.
        const std::uint8_t maker[8] = {0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69};
        std::copy(std::begin(maker), std::end(maker), memory_[0].begin() + 8);
        // Fills bytes 0 to 7 of block 0, the half that the maker's data above leaves open.
        setUid(uid);
    }

    std::string name() const override { return large() ? "s70" : "s50"; }
    std::uint8_t protocol() const override { return 'A'; }
    std::array<std::uint8_t, 2> code() const override {
        return {'1', static_cast<std::uint8_t>(large() ? '1' : '0')};
    }

    // Starts a fresh session: an earlier authentication is lost and a card halted by a wrong key
    // listens again. The answer carries the low ATQA byte, the length of the serial number and the
    // number itself.
    Bytes select() override {
        auth_.reset();
        halted_ = false;
        Bytes r{'M', 0x00, atqa(), static_cast<std::uint8_t>(uid_.size())};
        r.insert(r.end(), uid_.begin(), uid_.end());
        return r;
    }
    // Leaves halted_ alone, so a card silenced by a wrong key stays silent until select().
    void deselect() override { auth_.reset(); }
    bool listening() const override { return !halted_; }

    const Bytes& uid() const override { return uid_; }
    // Keeps uid_ and the manufacturer block in step. A number that is not four bytes long changes
    // nothing.
    bool setUid(const Bytes& uid) override {
        if (uid.size() != 4) return false;
        uid_ = uid;
        Block& b0 = memory_[0];
        std::copy(uid.begin(), uid.end(), b0.begin());
        // The check byte is the XOR of the four serial bytes: 5A 3C 96 0E gives FE.
        b0[4] = static_cast<std::uint8_t>(uid[0] ^ uid[1] ^ uid[2] ^ uid[3]);
        b0[5] = large() ? 0x18 : 0x08;  // SAK
        b0[6] = atqa();                 // ATQA, low byte first
        b0[7] = 0x00;
        return true;
    }

    // A command is class, instruction, P1 and P2, then a body that mostly starts with its own
    // length or block count. The instructions that deal with keys take the key type in P1 and the
    // sector in P2; the block instructions take the sector in P1 and the block within it in P2.
    std::optional<Bytes> mifare(const Bytes& c, const KeyStore& keys) override {
        if (c.size() < 4) return WithSw({}, kSwWrongLength);
        if (c[0] != 0x00) return WithSw({}, kSwWrongCla);
        const std::uint8_t p1 = c[2], p2 = c[3];
        const Bytes body(c.begin() + 4, c.end());
        switch (c[1]) {
            case 0x20: {
                const auto key = KeyFrom(body);
                if (!key) return WithSw({}, kSwWrongLength);
                if (p1 > 1 || p2 >= sectors_) return WithSw({}, kSwWrongP1P2);
                return WithSw({}, authenticate(p2, p1, *key));
            }
            case 0x21:
                if (!body.empty()) return WithSw({}, kSwWrongLength);
                // Must come before the lookup below, because P1 and P2 index the key store
                // directly.
                if (p1 > 1 || p2 >= sectors_) return WithSw({}, kSwWrongP1P2);
                return WithSw({}, authenticate(p2, p1, keys.keys[p2][p1]));
            case 0xD5:
                return WithSw({}, changeKey(p2, p1, body));
            case 0xB0:
                return read(p1, p2, body);
            case 0xD1:
                return WithSw({}, write(p1, p2, body));
            case 0xD2:
            case 0xD3:
            case 0xD4:
                return WithSw({}, value(c[1], p1, p2, body));
            case 0xB1:
                return readValue(p1, p2, body);
            default:
                return WithSw({}, kSwUnknownIns);
        }
    }

    // Expects at least one word, since w[0] is read unchecked. An empty result means the word is
    // not one of this card's.
    std::optional<std::string> console(const std::vector<std::string>& w) override {
        if (w[0] == "rfkey") return keyWord(w);
        if (w[0] == "rfblock") return blockWord(w);
        if (w[0] == "rfaccess") return accessWord(w);
        if (w[0] == "rfvalue") return valueWord(w);
        return std::nullopt;
    }

    std::string describe() const override {
        if (halted_) return "halted after a wrong key (silent until activated)";
        if (!auth_) return "not authenticated";
        return "authenticated sector " + std::to_string(auth_->sector) + " key " +
               (auth_->keyType == kKeyA ? "A" : "B");
    }

  private:
    struct Auth {
        int sector;
        int keyType;
    };

    bool large() const { return sectors_ > 16; }
    std::uint8_t atqa() const { return large() ? 0x02 : 0x04; }
    // Sectors from 32 on have 16 blocks instead of 4; the trailer is the last block in both cases.
    static int blocksIn(int sector) { return sector < 32 ? 4 : 16; }
    static int trailer(int sector) { return blocksIn(sector) - 1; }
    // Turns a sector and a block within it into the card-wide block number, which is both the
    // index into memory_ and the address byte of a new value block. Sector 1 block 1 is 5; sector
    // 33 block 2 is 128 + 16 + 2 = 146.
    static int address(int sector, int b) {
        return sector < 32 ? sector * 4 + b : 128 + (sector - 32) * 16 + b;
    }
    // Does no range check, so sector and block must have passed inRange() or a console check
    // first.
    Block& block(int sector, int b) {
        return memory_[static_cast<std::size_t>(address(sector, b))];
    }
    const Block& block(int sector, int b) const {
        return memory_[static_cast<std::size_t>(address(sector, b))];
    }
    static bool manufacturer(int sector, int b) { return sector == 0 && b == 0; }
    // Rejects a count of zero and a run that would leave the sector. In a sector of 4 blocks,
    // block 2 with count 2 passes and with count 3 fails.
    bool inRange(int sector, int b, int count = 1) const {
        return sector < sectors_ && count >= 1 && b + count <= blocksIn(sector);
    }
    // Picks the access condition for a block. In a sector of 16 blocks, five data blocks share one
    // condition: 0 to 4 are group 0, 5 to 9 group 1 and 10 to 14 group 2.
    static int group(int sector, int b) {
        if (b == trailer(sector)) return 3;
        return blocksIn(sector) == 4 ? b : b / 5;
    }

    std::uint16_t authenticate(int sector, int keyType, const MifareKey& key) {
        // Dropped before the comparison, so a failed attempt also ends the session of the sector
        // opened before.
        auth_.reset();
        const Block& t = block(sector, trailer(sector));
        const auto stored = t.begin() + (keyType == kKeyA ? 0 : 10);
        if (!std::equal(key.begin(), key.end(), stored)) {
            halted_ = true;
            return kSwWrongKey;
        }
        auth_ = Auth{sector, keyType};
        return kSwOk;
    }

    // The key the sector was opened with, as a rights mask; none when another sector was
    // authenticated, when the access bits are broken, or when it was key B while B is
    // readable: the card then refuses every access made under B.
    std::uint8_t granted(int sector) const {
        // A session opens one sector only; every other sector needs its own authentication.
        if (!auth_ || auth_->sector != sector) return kNobody;
        const auto c = DecodeAccess(block(sector, trailer(sector)));
        if (!c) return kNobody;
        if (auth_->keyType == kKeyB) return kTrailerRights[(*c)[3]].readKeyB ? kNobody : kB;
        return kA;
    }
    // Dereferences the decoded access bits unchecked, so call it only after granted() has returned
    // a key, which proves that they decode. The block must be a data block, as group 3 has a table
    // of its own.
    DataRights dataRights(int sector, int b) const {
        const auto c = *DecodeAccess(block(sector, trailer(sector)));
        return kDataRights[c[static_cast<std::size_t>(group(sector, b))]];
    }
    // Same precondition as dataRights(): granted() must have returned a key for this sector.
    TrailerRights trailerRights(int sector) const {
        return kTrailerRights[(*DecodeAccess(block(sector, trailer(sector))))[3]];
    }

    // The body is a single byte, the number of blocks. One data block that may not be read fails
    // the whole command without data, even if earlier blocks were readable.
    std::optional<Bytes> read(int sector, int b, const Bytes& body) {
        if (body.size() != 1) return WithSw({}, kSwWrongLength);
        const int count = body[0];
        if (!inRange(sector, b, count)) return WithSw({}, kSwWrongP1P2);
        const std::uint8_t key = granted(sector);
        if (!key) return WithSw({}, kSwFailed);
        Bytes out;
        for (int i = b; i < b + count; ++i) {
            const Block& data = block(sector, i);
            if (i == trailer(sector)) {
                // Key A never leaves the card; the rest only as the access bits allow.
                const TrailerRights r = trailerRights(sector);
                // Starts as zeros, so parts the key may not see are blanked. A trailer therefore
                // always takes up its 16 bytes and does not fail the read.
                Block shown{};
                if (r.readAccess & key)
                    std::copy(data.begin() + 6, data.begin() + 10, shown.begin() + 6);
                if (r.readKeyB & key) std::copy(data.begin() + 10, data.end(), shown.begin() + 10);
                out.insert(out.end(), shown.begin(), shown.end());
                continue;
            }
            if (!(dataRights(sector, i).read & key)) return WithSw({}, kSwFailed);
            out.insert(out.end(), data.begin(), data.end());
        }
        return WithSw(out, kSwOk);
    }

    std::uint16_t write(int sector, int b, const Bytes& body) {
        // The body is a block count and then 16 bytes for each block: 17 bytes for one, 33 for
        // two. A lone zero count passes this test and is refused by inRange().
        if (body.empty() || body.size() != 1 + 16 * std::size_t{body[0]}) return kSwWrongLength;
        const int count = body[0];
        if (!inRange(sector, b, count)) return kSwWrongP1P2;
        const std::uint8_t key = granted(sector);
        if (!key) return kSwFailed;
        // Every block is checked before any is written, so a refused write changes nothing.
        std::vector<Block> next;
        for (int i = 0; i < count; ++i) {
            const int at = b + i;
            Block data;
            std::copy_n(body.begin() + 1 + 16 * i, 16, data.begin());
            if (manufacturer(sector, at)) return kSwFailed;
            if (at == trailer(sector)) {
                const TrailerRights r = trailerRights(sector);
                // Works on a copy in which only the permitted parts are replaced; the others keep
                // their old bytes and the write still succeeds. Access bytes are taken as sent,
                // and if their copies disagree, granted() refuses the sector from then on.
                Block t = block(sector, at);
                const bool any = (r.writeKeyA | r.writeAccess | r.writeKeyB) & key;
                if (!any) return kSwFailed;
                if (r.writeKeyA & key) std::copy_n(data.begin(), 6, t.begin());
                if (r.writeAccess & key) std::copy_n(data.begin() + 6, 4, t.begin() + 6);
                if (r.writeKeyB & key) std::copy_n(data.begin() + 10, 6, t.begin() + 10);
                next.push_back(t);
                continue;
            }
            if (!(dataRights(sector, at).write & key)) return kSwFailed;
            next.push_back(data);
        }
        // Stored only now, so a new trailer in the same command has no effect on the rights used
        // for the blocks beside it.
        for (int i = 0; i < count; ++i) block(sector, b + i) = next[static_cast<std::size_t>(i)];
        return kSwOk;
    }

    // Replaces one key in the trailer and leaves the rest. The sector must already be open, with a
    // key that holds the write right for the key being changed. The running session stays valid,
    // because granted() looks at the sector and key type, not at the key bytes.
    std::uint16_t changeKey(int sector, int keyType, const Bytes& body) {
        const auto key = KeyFrom(body);
        if (!key) return kSwWrongLength;
        if (keyType > 1 || sector >= sectors_) return kSwWrongP1P2;
        const std::uint8_t granted = this->granted(sector);
        if (!granted) return kSwFailed;
        const TrailerRights r = trailerRights(sector);
        if (!((keyType == kKeyA ? r.writeKeyA : r.writeKeyB) & granted)) return kSwFailed;
        Block& t = block(sector, trailer(sector));
        std::copy(key->begin(), key->end(), t.begin() + (keyType == kKeyA ? 0 : 10));
        return kSwOk;
    }

    // A purse lives in a data block; the trailer and the manufacturer block never hold one.
    std::uint16_t purseCheck(int sector, int b, std::uint8_t& key) const {
        if (!inRange(sector, b)) return kSwWrongP1P2;
        // Handed back to the caller for its own check of rights. A status of kSwOk guarantees that
        // it is not zero and that dataRights() may be called.
        key = granted(sector);
        if (!key || b == trailer(sector) || manufacturer(sector, b)) return kSwFailed;
        return kSwOk;
    }

    // Sets (D2), increments (D3) or decrements (D4) a purse. The body is the length 4 and the
    // amount, low byte first; the amount is unsigned for D3 and D4.
    std::uint16_t value(std::uint8_t ins, int sector, int b, const Bytes& body) {
        if (body.size() != 5 || body[0] != 4) return kSwWrongLength;
        std::uint8_t key = kNobody;
        if (const auto sw = purseCheck(sector, b, key); sw != kSwOk) return sw;
        std::uint32_t amount = 0;
        for (std::size_t i = 0; i < 4; ++i) amount |= std::uint32_t{body[1 + i]} << (8 * i);
        const DataRights rights = dataRights(sector, b);
        Block& data = block(sector, b);
        // Setting needs the plain write right and ignores the old contents, so this is how an
        // ordinary data block becomes a purse.
        if (ins == 0xD2) {
            if (!(rights.write & key)) return kSwFailed;
            data = ValueBlock(amount, static_cast<std::uint8_t>(address(sector, b)));
            return kSwOk;
        }
        // The card moves the result back into the block with a transfer, which needs the
        // decrement right also for an increment.
        const bool allowed = ins == 0xD3 ? (rights.increment & key) && (rights.decrement & key)
                                         : (rights.decrement & key);
        if (!allowed) return kSwFailed;
        // Increment and decrement need a well-formed value block to start from.
        const auto current = DecodeValue(data);
        if (!current) return kSwFailed;
        // Computed in 64 bits so the range check sees the true result: 2147483647 plus 1 is
        // 2147483648 and is refused instead of wrapping, and 100 minus 150 is -50 and is refused
        // too.
        const std::int64_t result =
            ins == 0xD3 ? std::int64_t{*current} + amount : std::int64_t{*current} - amount;
        // The reader keeps a purse between nothing and the largest positive card value.
        if (result < 0 || result > std::numeric_limits<std::int32_t>::max()) return kSwFailed;
        // Passes on the address byte already in the block, which need not be the block's own
        // number.
        data = ValueBlock(static_cast<std::uint32_t>(result), data[12]);
        return kSwOk;
    }

    std::optional<Bytes> readValue(int sector, int b, const Bytes& body) {
        if (!body.empty()) return WithSw({}, kSwWrongLength);
        std::uint8_t key = kNobody;
        if (const auto sw = purseCheck(sector, b, key); sw != kSwOk) return WithSw({}, sw);
        if (!(dataRights(sector, b).read & key)) return WithSw({}, kSwFailed);
        const auto v = DecodeValue(block(sector, b));
        if (!v) return WithSw({}, kSwFailed);
        // Sent low byte first, the same order in which value() takes an amount.
        const auto u = static_cast<std::uint32_t>(*v);
        return WithSw({static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
                       static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 24)},
                      kSwOk);
    }

    std::optional<int> sectorWord(const std::string& w) const {
        const auto n = ParseNumber(w);
        if (!n || *n < 0 || *n >= sectors_) return std::nullopt;
        return static_cast<int>(*n);
    }
    std::string sectorRange() const { return "sector 0-" + std::to_string(sectors_ - 1); }

    // Sets a key straight in the trailer, with no authentication or access check. The size tests
    // keep w[1] and w[2] from being read when words are missing.
    std::string keyWord(const std::vector<std::string>& w) {
        const auto sector = w.size() >= 4 ? sectorWord(w[1]) : std::nullopt;
        const auto type = w.size() >= 4 ? KeyTypeWord(w[2]) : std::nullopt;
        const auto key = w.size() >= 4 ? ParseHex(w, 3) : std::nullopt;
        if (!sector || !type || !key || key->size() != 6)
            return ConsoleError("rfkey SECTOR A|B KEY (" + sectorRange() + ", six hex bytes)");
        Block& t = block(*sector, trailer(*sector));
        std::copy(key->begin(), key->end(), t.begin() + (*type == kKeyA ? 0 : 10));
        return "ok rfkey sector " + std::to_string(*sector) + " key " + w[2] + " " + HexText(*key) +
               "\n";
    }

    // Shows a block in full, keys included, or first overwrites it when bytes are given. No access
    // bits are consulted, and the manufacturer block may be changed too.
    std::string blockWord(const std::vector<std::string>& w) {
        const auto sector = w.size() >= 3 ? sectorWord(w[1]) : std::nullopt;
        const auto b = w.size() >= 3 ? ParseNumber(w[2]) : std::nullopt;
        const std::string usage = "rfblock SECTOR BLOCK [16 hex bytes] (" + sectorRange() + ")";
        if (!sector || !b || *b < 0 || *b >= blocksIn(*sector)) return ConsoleError(usage);
        Block& data = block(*sector, static_cast<int>(*b));
        const std::string where =
            "sector " + std::to_string(*sector) + " block " + std::to_string(*b);
        if (w.size() > 3) {
            const auto bytes = ParseHex(w, 3);
            if (!bytes || bytes->size() != 16) return ConsoleError(usage);
            std::copy(bytes->begin(), bytes->end(), data.begin());
            // Keeps the number reported by select() equal to the one in block 0. The other bytes,
            // check byte included, stay as typed.
            if (*sector == 0 && *b == 0) uid_.assign(data.begin(), data.begin() + 4);
        }
        return "ok " + where + " " + HexText(Bytes(data.begin(), data.end()), " ") + "\n";
    }

    // Takes the four conditions as binary words, so 011 becomes 3. Going through EncodeAccess
    // means the stored copies always agree, which raw bytes given to rfblock need not.
    std::string accessWord(const std::vector<std::string>& w) {
        const auto sector = w.size() == 6 ? sectorWord(w[1]) : std::nullopt;
        Conditions c{};
        bool good = sector.has_value();
        for (std::size_t i = 0; good && i < 4; ++i) {
            const std::string& bits = w[2 + i];
            good = bits.size() == 3 && bits.find_first_not_of("01") == std::string::npos;
            if (good)
                c[i] = static_cast<std::uint8_t>((bits[0] - '0') << 2 | (bits[1] - '0') << 1 |
                                                 (bits[2] - '0'));
        }
        if (!good)
            return ConsoleError("rfaccess SECTOR C1C2C3 C1C2C3 C1C2C3 C1C2C3 (" + sectorRange() +
                                ", data groups then trailer, e.g. 000 000 000 001)");
        Block& t = block(*sector, trailer(*sector));
        EncodeAccess(c, t);
        return "ok rfaccess sector " + std::to_string(*sector) + " bytes " +
               HexText(Bytes(t.begin() + 6, t.begin() + 10), " ") + "\n";
    }

    std::string valueWord(const std::vector<std::string>& w) {
        const auto sector = w.size() == 4 ? sectorWord(w[1]) : std::nullopt;
        const auto b = w.size() == 4 ? ParseNumber(w[2]) : std::nullopt;
        const auto v = w.size() == 4 ? ParseNumber(w[3]) : std::nullopt;
        // The sector is tested first because the later tests dereference it. Comparing with the
        // trailer's number rules out the trailer and everything beyond it.
        if (!sector || !b || !v || *b < 0 || *b >= trailer(*sector) ||
            manufacturer(*sector, static_cast<int>(*b)) ||
            *v < std::numeric_limits<std::int32_t>::min() ||
            *v > std::numeric_limits<std::int32_t>::max())
            return ConsoleError("rfvalue SECTOR BLOCK VALUE (a data block, a 32-bit signed value)");
        const int at = static_cast<int>(*b);
        // A negative value is stored in two's complement, so -1 becomes FF FF FF FF. The block
        // need not have held a purse before.
        block(*sector, at) = ValueBlock(static_cast<std::uint32_t>(static_cast<std::int32_t>(*v)),
                                        static_cast<std::uint8_t>(address(*sector, at)));
        return "ok rfvalue sector " + std::to_string(*sector) + " block " + std::to_string(at) +
               " " + std::to_string(*v) + "\n";
    }

    int sectors_;
    std::vector<Block> memory_;
    Bytes uid_;
    std::optional<Auth> auth_;
    // Set by a wrong key and cleared only by select(); listening() reports it.
    bool halted_ = false;
};

// A card of 16 pages of 4 bytes without keys. What may still be written depends solely on the lock
// bytes in page 2, which live in the same memory as the data.
class Ultralight final : public RfCard {
  public:
    Ultralight() {
        pages_[2][1] = 0x48;  // the maker's internal byte
        setUid({0x04, 0x5A, 0x3C, 0x96, 0x0E, 0x71, 0x80});
    }

    std::string name() const override { return "ultralight"; }
    std::uint8_t protocol() const override { return 'A'; }
    std::array<std::uint8_t, 2> code() const override { return {'1', '2'}; }

    Bytes select() override {
        Bytes r{'M', 0x00, 0x44, static_cast<std::uint8_t>(uid_.size())};
        r.insert(r.end(), uid_.begin(), uid_.end());
        return r;
    }

    const Bytes& uid() const override { return uid_; }
    // The serial number fills pages 0 and 1 with its two check bytes (BCC0 with the cascade
    // tag 0x88, BCC1 in page 2).
    bool setUid(const Bytes& uid) override {
        if (uid.size() != 7) return false;
        uid_ = uid;
        // For the number set in the constructor, 88 ^ 04 ^ 5A ^ 3C gives the check byte EA.
        pages_[0] = {uid[0], uid[1], uid[2],
                     static_cast<std::uint8_t>(0x88 ^ uid[0] ^ uid[1] ^ uid[2])};
        pages_[1] = {uid[3], uid[4], uid[5], uid[6]};
        // Only byte 0 of page 2 belongs to the serial number, here 96 ^ 0E ^ 71 ^ 80 = 69. The
        // internal byte and the lock bytes beside it must survive.
        pages_[2][0] = static_cast<std::uint8_t>(uid[3] ^ uid[4] ^ uid[5] ^ uid[6]);
        return true;
    }

    std::optional<Bytes> mifare(const Bytes& c, const KeyStore& keys) override {
        (void)keys;
        if (c.size() < 4) return WithSw({}, kSwWrongLength);
        if (c[0] != 0x00) return WithSw({}, kSwWrongCla);
        const std::uint8_t ins = c[1], page = c[2];
        if (ins != 0xB0 && ins != 0xD1) return WithSw({}, kSwUnknownIns);  // no keys, no purse
        const Bytes body(c.begin() + 4, c.end());
        // A read carries just the count, a write the count and four data bytes. Checking this
        // first makes the body indexes below valid.
        if (body.size() != (ins == 0xB0 ? 1u : 5u)) return WithSw({}, kSwWrongLength);
        if (page >= kPages || c[3] != 0x00 || body[0] != 1) return WithSw({}, kSwWrongP1P2);
        if (ins == 0xB0) {
            // The card's READ always answers four pages, wrapping from the last to page 0.
            Bytes out;
            // A read of page 14 returns pages 14, 15, 0 and 1.
            for (int i = 0; i < 4; ++i) {
                const auto& p = pages_[static_cast<std::size_t>((page + i) % kPages)];
                out.insert(out.end(), p.begin(), p.end());
            }
            return WithSw(out, kSwOk);
        }
        return WithSw({}, write(page, {body[1], body[2], body[3], body[4]}));
    }

    std::optional<std::string> console(const std::vector<std::string>& w) override {
        if (w[0] != "rfpage") return std::nullopt;
        const auto page = w.size() >= 2 ? ParseNumber(w[1]) : std::nullopt;
        const char* usage =
            "rfpage PAGE [4 hex bytes] (page 2-15; the serial number is rfcard uid)";
        if (!page || *page < 2 || *page >= kPages) return ConsoleError(usage);
        auto& p = pages_[static_cast<std::size_t>(*page)];
        if (w.size() > 2) {
            const auto bytes = ParseHex(w, 2);
            if (!bytes || bytes->size() != 4) return ConsoleError(usage);
            // Copied past the lock and OTP rules, so the console can also clear bits that a write
            // command could only set.
            std::copy(bytes->begin(), bytes->end(), p.begin());
        }
        return "ok page " + std::to_string(*page) + " " + HexText(Bytes(p.begin(), p.end()), " ") +
               "\n";
    }

    std::string describe() const override {
        return "lock " + HexText(Bytes(pages_[2].begin() + 2, pages_[2].end())) + "  otp " +
               HexText(Bytes(pages_[3].begin(), pages_[3].end()));
    }

  private:
    static constexpr int kPages = 16;

    // Byte 2 of page 2 locks pages 3 to 7 with the bit of the same number; byte 3 locks pages 8 to
    // 15 with bits 0 to 7. Page 10, for instance, depends on bit 2 of byte 3.
    bool locked(int page) const {
        const std::uint8_t lock0 = pages_[2][2], lock1 = pages_[2][3];
        if (page == 3) return lock0 & 0x08;
        if (page >= 4 && page <= 7) return lock0 & (1 << page);
        if (page >= 8) return lock1 & (1 << (page - 8));
        return false;
    }

    std::uint16_t write(int page, const std::array<std::uint8_t, 4>& d) {
        if (page < 2) return kSwFailed;  // serial number, fixed at production
        auto& p = pages_[static_cast<std::size_t>(page)];
        if (page == 2) {
            // Lock bits only ever get set, and the block-locking bits freeze lock bits too.
            const std::uint8_t lock0 = p[2];
            // Worked out from the lock byte as it was before this write, so one command can set a
            // lock bit and the bit that freezes it together. Bit 0 freezes the lock of page 3, bit
            // 1 those of pages 4 to 9 and bit 2 those of pages 10 to 15.
            std::uint8_t frozen0 = 0, frozen1 = 0;
            if (lock0 & 0x01) frozen0 |= 0x08;
            if (lock0 & 0x02) {
                frozen0 |= 0xF0;
                frozen1 |= 0x03;
            }
            if (lock0 & 0x04) frozen1 |= 0xFC;
            // ORing keeps the bits already set, and masking drops new ones that are frozen. The
            // first two bytes sent are ignored, yet the command succeeds.
            p[2] |= static_cast<std::uint8_t>(d[2] & ~frozen0);
            p[3] |= static_cast<std::uint8_t>(d[3] & ~frozen1);
            return kSwOk;
        }
        if (locked(page)) return kSwFailed;
        // Page 3 gathers bits: 01 written over 80 leaves 81. Other pages are simply replaced.
        for (std::size_t i = 0; i < 4; ++i)
            p[i] = page == 3 ? static_cast<std::uint8_t>(p[i] | d[i]) : d[i];  // OTP bits stay
        return kSwOk;
    }

    // Starts as zeros, so a new card has no page locked and no OTP bit set.
    std::array<std::array<std::uint8_t, 4>, kPages> pages_{};
    Bytes uid_;
};

}  // namespace

// Pass 16 or 40 sectors, the counts that fill the card's memory exactly.
std::unique_ptr<RfCard> MakeMifareClassic(int sectors) {
    return std::make_unique<MifareClassic>(sectors);
}

std::unique_ptr<RfCard> MakeUltralight() {
    return std::make_unique<Ultralight>();
}

}  // namespace qrdsim
