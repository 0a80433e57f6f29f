#include <gtest/gtest.h>

#include "carddumps.h"

using namespace qrd;

namespace {

QByteArray Pattern(int block) {
    QByteArray b(kMifareBlockSize, '\0');
    for (int i = 0; i < kMifareBlockSize; ++i) b[i] = static_cast<char>(block * 16 + i);
    return b;
}

// A 1K card with block 1 and the whole of sector 1 not read.
MifareImage SmallImage() {
    MifareImage image(kMifare1kSectors);
    for (int b = 0; b < image.blocks(); ++b)
        if (b != 1 && (b < 4 || b > 7)) image.setBlock(b, Pattern(b));
    return image;
}

void ExpectSame(const MifareImage& got, const MifareImage& want) {
    ASSERT_EQ(got.sectors, want.sectors);
    ASSERT_EQ(got.blocks(), want.blocks());
    for (int b = 0; b < want.blocks(); ++b) {
        SCOPED_TRACE(b);
        ASSERT_EQ(got.known[b], want.known[b]);
        if (want.known[b]) {
            EXPECT_EQ(got.block(b).toHex(), want.block(b).toHex());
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
    EXPECT_EQ(text.count('\n'), 16 * 5);
    ExpectSame(*ParseMifareDump(text, "a.txt").value, SmallImage());
}

TEST(MifareDump, TheBinaryImageHasZerosForBlocksNotReadAndReadsBackSectorsWithATrailer) {
    const QByteArray binary = MifareBinary(SmallImage());
    ASSERT_EQ(binary.size(), 1024);
    EXPECT_EQ(binary.mid(0, 16), Pattern(0));
    EXPECT_EQ(binary.mid(16, 16), QByteArray(16, '\0'));
    EXPECT_EQ(binary.mid(64, 64), QByteArray(64, '\0'));
    EXPECT_EQ(binary.mid(1008, 16), Pattern(63));

    const auto loaded = ParseMifareDump(binary, "a.bin");
    ASSERT_TRUE(loaded.value) << loaded.error.toStdString();
    // Sector 1's trailer of zeros marks it as not read; block 1 cannot be told from zeros.
    MifareImage want = SmallImage();
    want.setBlock(1, QByteArray(16, '\0'));
    ExpectSame(*loaded.value, want);
}

TEST(MifareDump, A4kCardRoundTripsInBothFormats) {
    MifareImage image(kMifare4kSectors);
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
    EXPECT_EQ(image.block(5).toHex(), "00000000000000000000000000000001");
    EXPECT_TRUE(image.known[6]);
    EXPECT_FALSE(image.known[7]) << "a trailer with an unknown key is not written back";
    EXPECT_FALSE(image.known[1]);
    EXPECT_FALSE(image.sectorKnown(2));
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content.left(60).toStdString());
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
    for (int size : {0, 255, 257, 1024}) {
        const auto loaded = ParseMemoryImage(QByteArray(size, 'x'), "a.bin", 256, "SLE4442");
        EXPECT_FALSE(loaded.value);
        EXPECT_EQ(loaded.error,
                  QStringLiteral("文件 a.bin: %1 字节, SLE4442 的映像应为 256 字节").arg(size));
    }
}
