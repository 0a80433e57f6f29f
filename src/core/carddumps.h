#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace qrd {

// What reading a file gave: the value, or a message naming the file (and the line, for text
// files) that says what is wrong with it.
template <typename T>
struct Loaded {
    std::optional<T> value;
    QString error;
};

// "文件 name 第 n 行: what", or without the line when `line` is 0.
QString FileProblem(const QString& fileName, int line, const QString& what);

// Mifare Classic geometry in whole-card terms: sectors 0 to 31 have four blocks, 32 to 39
// sixteen; a 1K card has 16 sectors (64 blocks), a 4K card 40 (256 blocks).
inline constexpr int kMifareBlockSize = 16;
inline constexpr int kMifare1kSectors = 16;
inline constexpr int kMifare4kSectors = 40;
int MifareBlocksIn(int sector);
int MifareFirstBlock(int sector);
int MifareBlockCount(int sectors);

// A whole Mifare Classic card as far as it is known: every byte, and whether it is known (read
// from the card, or a key the program presented) or not.
struct MifareImage {
    int sectors = kMifare1kSectors;
    QByteArray bytes;              // 16 bytes per block, blocks in order
    std::vector<bool> knownBytes;  // per byte
    std::vector<int> lines;        // per block: its line in the text dump it came from, or 0

    explicit MifareImage(int sectorCount = kMifare1kSectors);
    int blocks() const { return static_cast<int>(knownBytes.size()) / kMifareBlockSize; }
    QByteArray block(int index) const {
        return bytes.mid(index * kMifareBlockSize, kMifareBlockSize);
    }
    void setBlock(int index, const QByteArray& data);  // every byte known
    void setBytes(int index, int offset, const QByteArray& data);
    void forget(int index, int offset, int count);
    bool byteKnown(int index, int offset) const {
        return knownBytes[static_cast<std::size_t>(index * kMifareBlockSize + offset)];
    }
    bool blockKnown(int index) const;    // every byte of it
    bool blockTouched(int index) const;  // any byte of it
    bool sectorKnown(int sector) const;  // any byte of it
};

// Where a sector trailer keeps what: key A, the access bytes (three copies of the access bits
// and the general purpose byte), key B.
inline constexpr int kTrailerKeyA = 0;
inline constexpr int kTrailerAccess = 6;
inline constexpr int kTrailerKeyB = 10;
inline constexpr int kTrailerKeySize = 6;
int MifareTrailerBlock(int sector);  // its index in the image

// The access conditions C1 C2 C3 (as a number, C1 high) of the data groups 0, 1, 2 and of the
// trailer (3), from trailer bytes 6 to 8; nullopt when the inverted copies disagree, which
// blocks the sector on a card for good.
using MifareAccess = std::array<std::uint8_t, 4>;
std::optional<MifareAccess> DecodeMifareAccess(const QByteArray& trailer);
// Whether key B can be read from the trailer by a sector opened with key A: the card then keeps
// it as data, not as a key.
bool MifareKeyBReadable(const MifareAccess& access);
// What a trailer's access conditions make impossible to change ever again, as the words of a
// message ("控制字", "KEY A", "KEY B", "块 0" ...); empty when the access bits stay writable.
QStringList MifareFrozenParts(const MifareAccess& access, int sector);

// The raw image: 1024 or 4096 bytes, blocks in order, a byte not known as zero.
QByteArray MifareBinary(const MifareImage& image);

// The text dump Mifare tools exchange: "+Sector: N" before each sector, one block a line as 32
// upper-case hex digits, "--" for a byte not known (32 dashes for a block not read).
QByteArray MifareTextDump(const MifareImage& image);

// Either format, told apart by the first line. A binary image has no mark for a byte not
// known: a sector whose trailer is all zeros (access bits no card can hold) counts as not read,
// and a key of six zero bytes in a trailer as a key not known, which is how the program saves
// a key it did not know. In a text line each byte is either two hex digits or "--".
Loaded<MifareImage> ParseMifareDump(const QByteArray& content, const QString& fileName);

using MifareKey = std::array<std::uint8_t, 6>;
// The key file Mifare tools share: one key of 12 hex digits a line, "#" starts a comment,
// blank lines are ignored. A key listed twice is tried once.
Loaded<std::vector<MifareKey>> ParseMifareKeyFile(const QByteArray& content,
                                                  const QString& fileName);

// A memory card's binary image: exactly `size` bytes, named `cardName` in the message.
Loaded<QByteArray> ParseMemoryImage(const QByteArray& content, const QString& fileName, int size,
                                    const QString& cardName);

}  // namespace qrd
