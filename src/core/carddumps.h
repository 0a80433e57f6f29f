#pragma once

#include <QByteArray>
#include <QString>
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

// A whole Mifare Classic card as far as it could be read: every block's bytes and whether it
// was read at all.
struct MifareImage {
    int sectors = kMifare1kSectors;
    QByteArray bytes;         // 16 bytes per block, blocks in order
    std::vector<bool> known;  // per block

    explicit MifareImage(int sectorCount = kMifare1kSectors);
    int blocks() const { return static_cast<int>(known.size()); }
    QByteArray block(int index) const {
        return bytes.mid(index * kMifareBlockSize, kMifareBlockSize);
    }
    void setBlock(int index, const QByteArray& data);
    bool sectorKnown(int sector) const;  // any block of it read
};

// The raw image: 1024 or 4096 bytes, blocks in order, a block not read as zeros.
QByteArray MifareBinary(const MifareImage& image);

// The text dump Mifare tools exchange: "+Sector: N" before each sector, one block a line as 32
// upper-case hex digits, 32 dashes for a block not read.
QByteArray MifareTextDump(const MifareImage& image);

// Either format, told apart by the first line. A binary image has no mark for a block not
// read; a sector whose trailer is all zeros (access bits no card can hold) counts as not read.
// A text line with some dashes (a key the tool did not know) counts as not read.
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
