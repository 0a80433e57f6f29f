/*
 * Checks how MIFARE Classic and memory card contents are written to files and read back. An image
 * keeps, for each byte, whether it is known: the text dump shows an unknown byte as dashes, while
 * the binary image has just zeros for it, so the reader has to infer from trailers and keys what
 * was not read. The round-trip tests build an image, write it, parse it and compare values and
 * known marks together. Others cover access bits, frozen parts, key lists and error messages.
 */
#include <gtest/gtest.h>

#include "carddumps.h"

using namespace qrd;

namespace {

// Byte i of a block is block * 16 + i, cut to 8 bits: block 5 holds 50 to 5F, and the values
// repeat after 16 blocks, so block 63 holds F0 to FF.
QByteArray Pattern(int block) {
    QByteArray b(kMifareBlockSize, '\0');
    for (int i = 0; i < kMifareBlockSize; ++i) b[i] = static_cast<char>(block * 16 + i);
    return b;
}

// A 1K card with block 1 and the whole of sector 1 not read.
MifareImage SmallImage() {
    MifareImage image(kMifare1kSectors);
    // A new image knows no bytes and setBlock() marks 16 as known, so the blocks skipped, 1 and 4
    // to 7, stay unread.
    for (int b = 0; b < image.blocks(); ++b)
        if (b != 1 && (b < 4 || b > 7)) image.setBlock(b, Pattern(b));
    return image;
}

// Compares the known marks first and values only where a byte is known, since an unknown byte's
// value means nothing. The asserts leave this helper, not the test that calls it.
void ExpectSame(const MifareImage& got, const MifareImage& want) {
    ASSERT_EQ(got.sectors, want.sectors);
    ASSERT_EQ(got.blocks(), want.blocks());
    for (int b = 0; b < want.blocks(); ++b) {
        SCOPED_TRACE(b);
        for (int i = 0; i < kMifareBlockSize; ++i) {
            ASSERT_EQ(got.byteKnown(b, i), want.byteKnown(b, i)) << "byte " << i;
            if (want.byteKnown(b, i)) {
                EXPECT_EQ(got.block(b).at(i), want.block(b).at(i)) << "byte " << i;
            }
        }
    }
}

}  // namespace

TEST(MifareDump, TheTextDumpHasSectorMarksAndDashesForBlocksNotRead) {
    const QByteArray text = MifareTextDump(SmallImage());
    const QByteArray head =
        "+Sector: 0\n"
        "000102030405060708090A0B0C0D0E0F\n"
        "--------------------------------\n"
        "202122232425262728292A2B2C2D2E2F\n"
        "303132333435363738393A3B3C3D3E3F\n"
        "+Sector: 1\n"
        "--------------------------------\n"
        "--------------------------------\n"
        "--------------------------------\n"
        "--------------------------------\n"
        "+Sector: 2\n"
        "808182838485868788898A8B8C8D8E8F\n";
    EXPECT_TRUE(text.startsWith(head)) << text.left(head.size()).toStdString();
    EXPECT_TRUE(
        text.endsWith("+Sector: 15\n"
                      "C0C1C2C3C4C5C6C7C8C9CACBCCCDCECF\n"
                      "D0D1D2D3D4D5D6D7D8D9DADBDCDDDEDF\n"
                      "E0E1E2E3E4E5E6E7E8E9EAEBECEDEEEF\n"
                      "F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF\n"));
    // Sixteen sectors, each with one mark line and four block lines, whether read or not.
    EXPECT_EQ(text.count('\n'), 16 * 5);
    ExpectSame(*ParseMifareDump(text, "a.txt").value, SmallImage());
}

TEST(MifareDump, TheBinaryImageHasZerosForBlocksNotReadAndReadsBackSectorsWithATrailer) {
    const QByteArray binary = MifareBinary(SmallImage());
    ASSERT_EQ(binary.size(), 1024);
    EXPECT_EQ(binary.mid(0, 16), Pattern(0));
    EXPECT_EQ(binary.mid(16, 16), QByteArray(16, '\0'));
    // Sector 1 starts at block 4, so at byte 4 * 16 = 64, and takes 64 bytes.
    EXPECT_EQ(binary.mid(64, 64), QByteArray(64, '\0'));
    EXPECT_EQ(binary.mid(1008, 16), Pattern(63));

    const auto loaded = ParseMifareDump(binary, "a.bin");
    ASSERT_TRUE(loaded.value) << loaded.error.toStdString();
    // Sector 1's trailer of zeros marks it as not read; block 1 cannot be told from zeros.
    MifareImage want = SmallImage();
    want.setBlock(1, QByteArray(16, '\0'));
    ExpectSame(*loaded.value, want);
}

// Block 0 holds whatever the card's maker or a clone wrote, the text dump's sector mark
// included; a file of a card's size with bytes no text has is an image, read back as written.
// A text dump of that size is still a text dump.
TEST(MifareDump, AnImageWhoseFirstBlockReadsLikeATextDumpIsAnImage) {
    struct Case {
        const char* name;
        int sectors;
        QByteArray block0;
    };
    const Case cases[] = {
        {"mark", kMifare1kSectors, QByteArray("+Sector: 0\n\n\n\n\n\n")},
        {"blank lines first", kMifare1kSectors, QByteArray("\r\n +Sector:\x01\x02\x03\x04\x05")},
        {"4K", kMifare4kSectors, QByteArray("+Sector: 39\n\x88\x04\x11\x47")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MifareImage image(c.sectors);
        for (int b = 0; b < image.blocks(); ++b) image.setBlock(b, Pattern(b % 16));
        image.setBlock(0, c.block0);
        // A key of zeros would read back as unknown, so the trailers get two nonzero keys and the
        // whole image can compare equal.
        for (int s = 0; s < c.sectors; ++s)
            image.setBlock(MifareTrailerBlock(s),
                           QByteArray::fromHex("A0A1A2A3A4A5FF078069B0B1B2B3B4B5"));
        const QByteArray binary = MifareBinary(image);
        ASSERT_EQ(binary.left(16), c.block0);
        const auto loaded = ParseMifareDump(binary, "a.bin");
        ASSERT_TRUE(loaded.value) << loaded.error.toStdString();
        ExpectSame(*loaded.value, image);
    }

    // Keeps the first sector: a mark line of 11 characters and four lines of 33, 143 in all.
    // Blanks and a line end then fill it up to 1024, the size of a 1K binary image.
    QByteArray text = MifareTextDump(SmallImage()).left(11 + 4 * 33);
    text += QByteArray(1024 - text.size() - 1, ' ') + '\n';
    ASSERT_EQ(text.size(), 1024);
    const auto loaded = ParseMifareDump(text, "a.txt");
    ASSERT_TRUE(loaded.value) << loaded.error.toStdString();
    // Taken as an image, block 1 would hold the file's characters; as text, its dashes leave it
    // unread.
    EXPECT_TRUE(loaded.value->blockKnown(0));
    EXPECT_FALSE(loaded.value->blockTouched(1));
    EXPECT_FALSE(loaded.value->sectorKnown(1));
}

// A key the program did not know is saved as zeros in the image, and six zero bytes in a key's
// place come back as a key not known, so that writing the image back cannot lock the sector.
TEST(MifareDump, TheBinaryImageKeepsKeysNotKnownAsZerosAndReadsThemBackAsNotKnown) {
    MifareImage image(kMifare1kSectors);
    image.setBlock(4, Pattern(4));
    // A trailer holds key A in bytes 0 to 5, the access bits from 6 and key B in 10 to 15; writing
    // four bytes from 6 leaves both keys unknown.
    image.setBytes(7, 6, QByteArray::fromHex("FF078069"));               // sector 1: no key known
    image.setBytes(11, 0, QByteArray::fromHex("A0A1A2A3A4A5FF078069"));  // sector 2: key A
    image.setBlock(15, QByteArray::fromHex("0102030405067F078869B0B1B2B3B4B5"));
    const QByteArray binary = MifareBinary(image);
    EXPECT_EQ(binary.mid(7 * 16, 16).toHex().toUpper(), "000000000000FF078069000000000000");
    EXPECT_EQ(binary.mid(11 * 16, 16).toHex().toUpper(), "A0A1A2A3A4A5FF078069000000000000");

    const auto loaded = ParseMifareDump(binary, "k.bin");
    ASSERT_TRUE(loaded.value) << loaded.error.toStdString();
    const MifareImage& back = *loaded.value;
    // Block 5 was never set, yet reads back known: the trailer of its sector is not all zeros, so
    // the sector counts as read and its zeros are data. Block 19, the trailer of sector 4, is all
    // zeros, so it stays unknown.
    struct Case {
        int block;
        const char* known;  // one character a byte: k known, - not
    } cases[] = {
        {4, "kkkkkkkkkkkkkkkk"},  {7, "------kkkk------"},  {11, "kkkkkkkkkk------"},
        {15, "kkkkkkkkkkkkkkkk"}, {19, "----------------"}, {5, "kkkkkkkkkkkkkkkk"},
    };
    for (const auto& c : cases) {
        QByteArray known;
        for (int i = 0; i < kMifareBlockSize; ++i) known += back.byteKnown(c.block, i) ? 'k' : '-';
        EXPECT_EQ(known, c.known) << "block " << c.block;
    }
    // blockKnown() asks for the whole block; the four known bytes do not suffice.
    EXPECT_FALSE(back.blockKnown(7));
    EXPECT_TRUE(back.blockKnown(15));
}

TEST(MifareDump, A4kCardRoundTripsInBothFormats) {
    MifareImage image(kMifare4kSectors);
    // Sectors 32 to 39 of a 4K card have 16 blocks, not 4, so sector 33 is blocks 144 to 159 and
    // is the one left unread.
    for (int b = 0; b < image.blocks(); ++b)
        if (b < MifareFirstBlock(33) || b >= MifareFirstBlock(34)) image.setBlock(b, Pattern(b));
    const QByteArray text = MifareTextDump(image);
    EXPECT_TRUE(text.contains("+Sector: 39\n"));
    EXPECT_EQ(text.count('\n'), 40 + 256);
    ExpectSame(*ParseMifareDump(text, "x").value, image);
    const QByteArray binary = MifareBinary(image);
    ASSERT_EQ(binary.size(), 4096);
    ExpectSame(*ParseMifareDump(binary, "x").value, image);
    // A text dump that lists only a sector above 15 is a 4K card's.
    QByteArray only16 = "+Sector: 16\n";
    // The block lines are all dashes, so the sector number is what tells the card's size.
    for (int b = 0; b < 4; ++b) only16 += QByteArray(32, '-') + '\n';
    const auto loaded = ParseMifareDump(only16, "x");
    ASSERT_TRUE(loaded.value) << loaded.error.toStdString();
    EXPECT_EQ(loaded.value->sectors, kMifare4kSectors);
}

TEST(MifareDump, TextDumpsOfOtherToolsAreRead) {
    // Lower case, CR LF, blank lines, a byte-order mark, sectors listed out of order and a
    // trailer whose key A the other tool did not know.
    const QByteArray text =
        "\xEF\xBB\xBF+Sector: 1\r\n"
        "00000000000000000000000000000000\r\n"
        "00000000000000000000000000000001\r\n"
        "\r\n"
        "00000000000000000000000000000002\r\n"
        "------------ff078069ffffffffffff\r\n"
        "+Sector: 0\r\n"
        "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf\r\n"
        "--------------------------------\r\n"
        "--------------------------------\r\n"
        "--------------------------------\r\n";
    const auto loaded = ParseMifareDump(text, "mct.dump");
    ASSERT_TRUE(loaded.value) << loaded.error.toStdString();
    const MifareImage& image = *loaded.value;
    EXPECT_EQ(image.sectors, 16);
    EXPECT_EQ(image.block(0).toHex(), "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
    // Sector 1 comes first in the text but its lines go to blocks 4 to 7, and the blank line takes
    // no block.
    EXPECT_EQ(image.block(5).toHex(), "00000000000000000000000000000001");
    EXPECT_TRUE(image.blockKnown(6));
    EXPECT_FALSE(image.blockKnown(7)) << "a trailer with an unknown key is not written back";
    EXPECT_EQ(image.block(7).mid(6).toHex(), "ff078069ffffffffffff");
    for (int i = 0; i < kMifareBlockSize; ++i) EXPECT_EQ(image.byteKnown(7, i), i >= 6) << i;
    EXPECT_FALSE(image.blockTouched(1));
    EXPECT_FALSE(image.sectorKnown(2));
}

// Each byte of a line is known or not on its own; the dump writes back what it read.
TEST(MifareDump, BytesAreKnownOneByOne) {
    const QByteArray lines[] = {
        "------------FF078069FFFFFFFFFFFF",
        "A0A1A2A3A4A5FF078069------------",
        "00--22--44--66--88--AA--CC--EE--",
        "--------------------------------",
    };
    QByteArray text = "+Sector: 3\n";
    for (const QByteArray& line : lines) text += line + '\n';
    const auto loaded = ParseMifareDump(text, "p.txt");
    ASSERT_TRUE(loaded.value) << loaded.error.toStdString();
    const MifareImage& image = *loaded.value;
    for (int b = 0; b < 4; ++b) {
        SCOPED_TRACE(b);
        for (int i = 0; i < kMifareBlockSize; ++i)
            EXPECT_EQ(image.byteKnown(12 + b, i), lines[b].mid(2 * i, 2) != "--") << i;
        EXPECT_FALSE(image.blockKnown(12 + b));
        EXPECT_EQ(image.lines[static_cast<std::size_t>(12 + b)], 2 + b);
    }
    EXPECT_EQ(image.block(13).left(6).toHex().toUpper(), "A0A1A2A3A4A5");
    // Some known bytes are enough for a sector, though no block of it is complete and its trailer
    // is all dashes.
    EXPECT_TRUE(image.sectorKnown(3));
    EXPECT_TRUE(MifareTextDump(image).contains("+Sector: 3\n" + lines[0] + '\n' + lines[1] + '\n' +
                                               lines[2] + '\n' + lines[3] + '\n'));
    EXPECT_EQ(MifareBinary(image).mid(13 * 16, 16).toHex().toUpper(),
              "A0A1A2A3A4A5FF078069000000000000");
}

TEST(MifareAccessBits, TheThreeCopiesAreCheckedAndDecoded) {
    // MifareAccess lists the conditions of data groups 0 to 2 and then the trailer, each as C1 * 4
    // + C2 * 2 + C3. In 7F0788 the trailer has C1 = 0, C2 = 1 and C3 = 1, hence 3. Each bit is
    // stored once plain and once inverted, and a mismatch gives no value: in FF0080 the C3 copies
    // differ.
    struct Case {
        const char* access;  // trailer bytes 6 to 8
        std::optional<MifareAccess> decoded;
        bool keyBReadable;
    } cases[] = {
        {"FF0780", MifareAccess{0, 0, 0, 1}, true},  // transport configuration
        {"7F0788", MifareAccess{0, 0, 0, 3}, false},
        {"FF0F80", std::nullopt, false},  // C1 of the trailer set in one copy only
        {"000000", std::nullopt, false},
        {"00F0FF", MifareAccess{7, 7, 7, 7}, false},
        {"787788", MifareAccess{4, 4, 4, 3}, false},
        {"08778F", MifareAccess{6, 6, 6, 3}, false},  // value blocks, recharged with key B
        {"0F00FF", MifareAccess{3, 3, 3, 3}, false},
        {"FF0080", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.access);
        const QByteArray trailer =
            QByteArray(6, '\0') + QByteArray::fromHex(c.access) + QByteArray(7, '\0');
        const auto decoded = DecodeMifareAccess(trailer);
        EXPECT_EQ(decoded, c.decoded);
        if (decoded) {
            EXPECT_EQ(MifareKeyBReadable(*decoded), c.keyBReadable);
        }
    }
}

TEST(MifareAccessBits, WhatATrailerFreezesForGood) {
    // Data blocks are named just when the access bits are frozen too: with {2, 2, 2, 5} the
    // read-only blocks can be freed again, as the trailer still accepts new bits. With {2, 0, 5,
    // 6} it does not, so groups 0 and 2 are final while group 1 stays writable.
    struct Case {
        MifareAccess access;
        // Sets how many blocks a group covers: one below sector 32, five from there on, so group 2
        // of sector 33 is blocks 10 to 14.
        int sector;
        const char* frozen;
    } cases[] = {
        {{0, 0, 0, 1}, 1, ""},  // transport configuration: all stays writable with key A
        {{0, 0, 0, 3}, 1, ""},
        {{2, 2, 2, 5}, 1, ""},  // access bits still writable with key B
        {{0, 0, 0, 0}, 1, "控制字"},
        {{0, 0, 0, 4}, 1, "控制字"},
        {{0, 1, 3, 2}, 1, "控制字, KEY A, KEY B, 块 1"},
        {{2, 0, 5, 6}, 2, "控制字, KEY A, KEY B, 块 0, 块 2"},
        {{7, 0, 7, 7}, 33, "控制字, KEY A, KEY B, 块 0-4, 块 10-14"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frozen);
        EXPECT_EQ(MifareFrozenParts(c.access, c.sector).join(QStringLiteral(", ")),
                  QString::fromUtf8(c.frozen));
    }
}

TEST(MifareDump, MalformedFilesAreRefusedNamingTheFileAndLine) {
    const QByteArray block = "00112233445566778899AABBCCDDEEFF\n";
    const QByteArray sector0 = "+Sector: 0\n" + block + block + block + block;
    struct Case {
        QByteArray content;
        const char* message;
    } cases[] = {
        {"",
         "文件 d.txt: 0 字节, 既不是以 \"+Sector: 0\" 开头的文本转储, 也不是 1024 或 4096 "
         "字节的二进制映像"},
        {QByteArray(1023, '\x01'),
         "文件 d.txt: 1023 字节, 既不是以 \"+Sector: 0\" 开头的文本转储, 也不是 1024 或 4096 "
         "字节的二进制映像"},
        {"+Sector: 0\n0011223344556677889900\n",
         "文件 d.txt 第 2 行: 不是 32 位十六进制数的块数据"},
        {"+Sector: 0\n" + block + "0011223344556677889AXBCCDDEEFF00\n",
         "文件 d.txt 第 3 行: 不是 32 位十六进制数的块数据"},
        {sector0 + "+Sector: 40\n", "文件 d.txt 第 6 行: 扇区号 \"40\" 不是 0 到 39 的数"},
        {sector0 + "+Sector: -1\n", "文件 d.txt 第 6 行: 扇区号 \"-1\" 不是 0 到 39 的数"},
        {sector0 + "+Sector: x\n", "文件 d.txt 第 6 行: 扇区号 \"x\" 不是 0 到 39 的数"},
        {sector0 + "+Sector: 0\n", "文件 d.txt 第 6 行: 扇区 0 已在第 1 行出现过"},
        {sector0 + block, "文件 d.txt 第 6 行: 扇区 0 只有 4 块, 这一行多出来了"},
        {"+Sector: 0\n" + block + block + "+Sector: 1\n" + block,
         "文件 d.txt 第 1 行: 扇区 0 应有 4 块, 文件中有 2 块"},
        {sector0 + "+Sector: 32\n" + block,
         "文件 d.txt 第 6 行: 扇区 32 应有 16 块, 文件中有 1 块"},
        {"+Sector:\n", "文件 d.txt 第 1 行: 扇区号 \"\" 不是 0 到 39 的数"},
        {"+Sector: 0\n" + block + "-0112233445566778899AABBCCDDEEFF\n",
         "文件 d.txt 第 3 行: 不是 32 位十六进制数的块数据"},
        {"+Sector: 0\n" + block + "0-112233445566778899AABBCCDDEEFF\n",
         "文件 d.txt 第 3 行: 不是 32 位十六进制数的块数据"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content.left(60).toStdString());
        // The path has a folder, but the messages carry the bare file name.
        const auto loaded = ParseMifareDump(c.content, "/some/folder/d.txt");
        EXPECT_FALSE(loaded.value);
        EXPECT_EQ(loaded.error, QString::fromUtf8(c.message));
    }
    // A block line before any sector mark is a text file gone wrong, not a binary image.
    EXPECT_FALSE(ParseMifareDump(block, "d.txt").value);
}

TEST(MifareKeyFile, KeysCommentsAndBadLines) {
    const auto keys = ParseMifareKeyFile(
        "# factory keys\nFFFFFFFFFFFF\n\n  a0a1a2a3a4a5  # MAD\r\nffffffffffff\nD3F7D3F7D3F7",
        "k.keys");
    ASSERT_TRUE(keys.value) << keys.error.toStdString();
    // Four keys are listed, but ffffffffffff repeats the first one in lower case and is dropped.
    // Blank lines and text from # on count for nothing, and the remaining keys keep their order.
    ASSERT_EQ(keys.value->size(), 3u);
    EXPECT_EQ((*keys.value)[1], (MifareKey{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}));
    EXPECT_EQ((*keys.value)[2], (MifareKey{0xD3, 0xF7, 0xD3, 0xF7, 0xD3, 0xF7}));

    struct Case {
        const char* content;
        const char* message;
    } cases[] = {
        {"FFFFFFFFFFFF\nFFFFFFFFFFF\n",
         "文件 k.keys 第 2 行: \"FFFFFFFFFFF\" 不是 12 位十六进制数的密钥"},
        {"FFFFFFFFFFFFF\n", "文件 k.keys 第 1 行: \"FFFFFFFFFFFFF\" 不是 12 位十六进制数的密钥"},
        {"\n\nFF FF FF FF FF FF\n",
         "文件 k.keys 第 3 行: \"FF FF FF FF FF FF\" 不是 12 位十六进制数的密钥"},
        {"FFFFFFFFFFFG\n", "文件 k.keys 第 1 行: \"FFFFFFFFFFFG\" 不是 12 位十六进制数的密钥"},
    };
    for (const auto& c : cases) {
        const auto loaded = ParseMifareKeyFile(c.content, "k.keys");
        EXPECT_FALSE(loaded.value) << c.content;
        EXPECT_EQ(loaded.error, QString::fromUtf8(c.message));
    }
}

TEST(MemoryImage, OnlyTheCardsExactSizeIsTaken) {
    EXPECT_EQ(ParseMemoryImage(QByteArray(256, 'x'), "a.bin", 256, "SLE4442").value,
              QByteArray(256, 'x'));
    // One byte short and one too many are refused like the sizes further off; nothing is padded or
    // cut.
    for (int size : {0, 255, 257, 1024}) {
        const auto loaded = ParseMemoryImage(QByteArray(size, 'x'), "a.bin", 256, "SLE4442");
        EXPECT_FALSE(loaded.value);
        EXPECT_EQ(loaded.error,
                  QStringLiteral("文件 a.bin: %1 字节, SLE4442 的映像应为 256 字节").arg(size));
    }
}
