#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <random>
#include <string>

#include "wire.h"

namespace qrdsim {

// The chips a contact card can carry, each with the behaviour of its datasheet. A memory card
// command arrives as CLA INS P1 P2 LEN [data] and is answered with the card's data followed by
// SW1 SW2; the reader has already checked that the header is complete.

inline constexpr std::uint16_t kSwOk = 0x9000;
inline constexpr std::uint16_t kSwWrongLength = 0x6700;
inline constexpr std::uint16_t kSwWrongP1P2 = 0x6B00;
inline constexpr std::uint16_t kSwFailed = 0x6F00;
inline constexpr std::uint16_t kSwWrongPsc = 0x6F01;
inline constexpr std::uint16_t kSwLocked = 0x6F02;
inline constexpr std::uint16_t kSwUnknownIns = 0x6D00;
inline constexpr std::uint16_t kSwUnknownCla = 0x6E00;

// SLE4442: 256 bytes of main memory, the first 32 of them guarded by one protection bit each
// (1 writable, 0 protected for ever), and a security memory of the error counter followed by
// the 3-byte PSC. Nothing but the error counter changes until the PSC has been presented.
class Sle4442 {
  public:
    static constexpr std::size_t kMainSize = 256;
    static constexpr std::size_t kProtectable = 32;
    static constexpr int kTries = 3;

    Sle4442();

    // The answer to reset is the first four bytes of main memory.
    Bytes answerToReset() const;
    // Losing the supply loses a presented PSC.
    void powerUp() { verified_ = false; }
    Bytes command(const Bytes& apdu);

    void setPsc(const std::array<std::uint8_t, 3>& psc);
    std::array<std::uint8_t, 3> psc() const { return {sec_[1], sec_[2], sec_[3]}; }
    void setTries(int tries);
    int tries() const;
    bool verified() const { return verified_; }
    // Factory content and protection, whatever the PSC.
    bool load(std::size_t address, const Bytes& bytes);
    bool protect(std::size_t address, std::size_t count);

  private:
    Bytes verify(const Bytes& apdu);
    Bytes read(std::uint8_t area, std::size_t address, std::size_t count) const;
    Bytes write(std::uint8_t area, std::size_t address, const Bytes& data);
    bool isProtected(std::size_t address) const {
        return address < kProtectable && !prot_[address];
    }

    std::array<std::uint8_t, kMainSize> main_{};
    std::bitset<kProtectable> prot_;     // set = still writable
    std::array<std::uint8_t, 4> sec_{};  // error counter (3 bits), PSC
    bool verified_ = false;
};

// SLE4428: 1024 bytes with a protection bit each; the last three bytes hold the error counter
// (8 attempts) and the 2-byte PSC. Writes need the PSC; a protected byte stays as it is.
class Sle4428 {
  public:
    static constexpr std::size_t kSize = 1024;
    static constexpr std::size_t kCounterAddress = 0x3FD;
    static constexpr int kTries = 8;

    Sle4428();

    Bytes answerToReset() const { return {0x92, 0x23, 0x10, 0x91}; }
    void powerUp() { verified_ = false; }
    Bytes command(const Bytes& apdu);

    void setPsc(const std::array<std::uint8_t, 2>& psc) { psc_ = psc; }
    std::array<std::uint8_t, 2> psc() const { return psc_; }
    void setTries(int tries);
    int tries() const;
    bool verified() const { return verified_; }
    bool load(std::size_t address, const Bytes& bytes);
    bool protect(std::size_t address, std::size_t count);

  private:
    Bytes verify(const Bytes& apdu);
    Bytes read(std::uint8_t p1, std::uint8_t p2, std::size_t count) const;
    Bytes write(std::uint8_t p1, std::uint8_t p2, const Bytes& data);
    std::uint8_t byteAt(std::size_t address) const;

    std::array<std::uint8_t, kSize> mem_{};
    std::bitset<kSize> protected_;  // set = protected
    std::uint8_t counter_ = 0xFF;
    std::array<std::uint8_t, 2> psc_{0xFF, 0xFF};
    bool verified_ = false;
};

// An I2C serial EEPROM, 24C01 (128 bytes) to 24C256 (32 KB); always two address bytes.
class I2cEeprom {
  public:
    // Size index 0..8 = 24C01 .. 24C256.
    explicit I2cEeprom(int sizeIndex);

    static constexpr int kSizes = 9;
    static std::size_t SizeOf(int sizeIndex) { return std::size_t{128} << sizeIndex; }
    static std::string NameOf(int sizeIndex);

    int sizeIndex() const { return index_; }
    std::size_t size() const { return mem_.size(); }
    Bytes command(const Bytes& apdu);
    bool load(std::size_t address, const Bytes& bytes);

  private:
    int index_;
    Bytes mem_;
};

// An ISO 7816 microprocessor card (also a SAM) speaking T=0 or T=1: answer to reset, GET
// CHALLENGE, SELECT of the master file or the payment directory, GET RESPONSE under T=0.
class CpuCard {
  public:
    CpuCard(int protocol, const std::string& historical);

    int protocol() const { return protocol_; }
    const Bytes& atr() const { return atr_; }
    // Whether the card answers within the EMV profile of the reader's cold reset.
    bool emv = true;

    void reset() { pending_.clear(); }
    Bytes command(const Bytes& apdu);

  private:
    Bytes select(const Bytes& apdu);
    Bytes getResponse(const Bytes& apdu);
    Bytes respond(const Bytes& fci);

    int protocol_;
    Bytes atr_;
    Bytes pending_;  // T=0: response data waiting for GET RESPONSE
    std::minstd_rand random_;
};

}  // namespace qrdsim
