#include <QCheckBox>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>

#include "carddumps.h"
#include "files.h"
#include "rfpagefixture.h"

using namespace qrd;
using namespace qrd::test;

namespace {

struct CardKind {
    const char* word;
    int sizeIndex;
    int sectors;
    const char* block0;  // the manufacturer block of the simulator's card
};

// The card in the field, activated; whole-card work on the tab "S50/S70".
class MifareWholeTest : public RfPageTest {
  protected:
    void insert(const char* word) { insertRfCard(word); }
    QString blockOnCard(int sector, int block) {
        const std::string reply =
            engine.console("rfblock " + std::to_string(sector) + " " + std::to_string(block));
        return QString::fromStdString(reply.substr(reply.rfind("block"))).trimmed();
    }
    QString progress() { return find<QLabel>("MifareWholeProgress")->text(); }
    QString path(const char* name) { return dir.filePath(QString::fromLatin1(name)); }

    QTemporaryDir dir;
};

class MifareWholeCardKinds : public MifareWholeTest,
                             public ::testing::WithParamInterface<CardKind> {};

const char kData1[] = "00112233445566778899AABBCCDDEEFF";
const char kData10[] = "A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5";
const char kDataHigh[] = "0123456789ABCDEF0123456789ABCDEF";

std::string Spaced(const char* hex) {
    std::string out;
    for (int i = 0; hex[i]; i += 2) out += std::string(hex + i, 2) + " ";
    return out;
}

}  // namespace

// Two sectors under keys nobody knows stay unread; one opens with a key of the key file; the
// dump written to a fresh card compares equal.
TEST_P(MifareWholeCardKinds, ReadSaveWriteToAFreshCardAndCompare) {
    const CardKind kind = GetParam();
    insert(kind.word);
    sim("rfblock 1 0 " + Spaced(kData1));
    sim("rfblock 10 2 " + Spaced(kData10));
    sim("rfkey 5 A 111111111111");
    sim("rfkey 9 A 222222222222");
    sim("rfkey 10 A A0A1A2A3A4A5");
    if (kind.sectors == 40) sim("rfblock 35 7 " + Spaced(kDataHigh));
    EXPECT_EQ(list("MifareCardSizeCombo")->currentIndex(), kind.sizeIndex)
        << "the activation chose the size";

    WriteContent(path("my.keys"), "# found on the site\nA0A1A2A3A4A5\nffffffffffff\n");
    clickWithFile("MifareKeyFileBtn", path("my.keys"));
    EXPECT_TRUE(prompter.prompts.empty());
    EXPECT_EQ(shown("MifareKeyFileLabel"), "my.keys (2 个密钥)");

    click("MifareReadWholeBtn");
    const QString summary = QStringLiteral("读出 %1 个扇区, 共 %2 个\r\n密码不对, 未读的扇区: 5, 9")
                                .arg(kind.sectors - 2)
                                .arg(kind.sectors);
    ExpectOnlyPrompt(prompter, PromptIcon::Information, "读整卡", summary);

    clickWithFile("MifareSaveWholeBtn", path("card.txt"));
    ASSERT_EQ(prompter.prompts.size(), 1u);
    EXPECT_EQ(prompter.last()->title, "保存");
    const QByteArray text = FileContent(path("card.txt"));
    EXPECT_TRUE(text.startsWith("+Sector: 0\n" + QByteArray(kind.block0) + "\n"))
        << text.left(80).toStdString();
    // The trailer as the card gives it: key A hidden, access bits, key B.
    EXPECT_TRUE(text.contains("+Sector: 1\n" + QByteArray(kData1) +
                              "\n00000000000000000000000000000000\n"
                              "00000000000000000000000000000000\n"
                              "000000000000FF078069FFFFFFFFFFFF\n"));
    const QByteArray dashes(32, '-');
    EXPECT_TRUE(text.contains("+Sector: 5\n" + dashes + "\n" + dashes + "\n" + dashes + "\n" +
                              dashes + "\n+Sector: 6\n"));
    EXPECT_TRUE(text.contains(QByteArray(kData10)));
    const QByteArray binary = FileContent(path("card.bin"));
    ASSERT_EQ(binary.size(), kind.sectors == 40 ? 4096 : 1024);
    EXPECT_EQ(binary.mid(5 * 64, 64), QByteArray(64, '\0'));
    EXPECT_EQ(binary.mid(16 * 4, 16).toHex().toUpper(), kData1);
    if (kind.sectors == 40) {
        EXPECT_EQ(binary.mid((128 + 3 * 16 + 7) * 16, 16).toHex().toUpper(), kDataHigh);
    }

    insert(kind.word);
    clickWithFile("MifareWriteWholeBtn", path("card.txt"));
    ASSERT_EQ(prompter.prompts.size(), 1u);
    EXPECT_EQ(prompter.last()->title, "写整卡");
    const QStringList lines = prompter.last()->text.split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), kind.sectors - 2) << prompter.last()->text.toStdString();
    EXPECT_EQ(lines[0], "扇区 0: 写入 2 块") << "never block 0, no trailer unless ticked";
    EXPECT_EQ(lines[1], "扇区 1: 写入 3 块");
    EXPECT_EQ(lines[5], "扇区 6: 写入 3 块") << "the unread sectors 5 and 9 are passed over";
    EXPECT_EQ(lines[8], "扇区 10: 写入 3 块");
    if (kind.sectors == 40) {
        EXPECT_EQ(lines.back(), "扇区 39: 写入 15 块");
    }
    EXPECT_EQ(blockOnCard(1, 0), "block 0 " + QString::fromStdString(Spaced(kData1)).trimmed());
    EXPECT_EQ(blockOnCard(10, 2), "block 2 " + QString::fromStdString(Spaced(kData10)).trimmed());

    for (const char* file : {"card.txt", "card.bin"}) {
        SCOPED_TRACE(file);
        clickWithFile("MifareCompareWholeBtn", path(file));
        ExpectOnlyPrompt(prompter, PromptIcon::Information, "比较", "没有不同的块");
    }

    sim("rfblock 2 1 " + Spaced(kData10));
    clickWithFile("MifareCompareWholeBtn", path("card.txt"));
    ExpectOnlyPrompt(prompter, PromptIcon::Information, "比较",
                     QStringLiteral("1 块不同\r\n扇区 2 块 1: 文件 "
                                    "00000000000000000000000000000000, 卡 ") +
                         kData10);
}

INSTANTIATE_TEST_SUITE_P(
    S50AndS70, MifareWholeCardKinds,
    ::testing::Values(CardKind{"s50", 0, 16, "5A3C960EFE0804006263646566676869"},
                      CardKind{"s70", 1, 40, "7E21C458C31802006263646566676869"}));

// A card taken away in the middle: the reader's message, and what was read stays to be saved.
TEST_F(MifareWholeTest, ACardTakenAwayStopsTheReadAndKeepsWhatWasRead) {
    insert("s50");
    // A sector takes a key check and four reads: the fourth sector's key check fails.
    sim("fault negative 63 after 15");
    click("MifareReadWholeBtn");
    ASSERT_EQ(prompter.prompts.size(), 1u);
    EXPECT_EQ(prompter.last()->title, "Negative response:63");
    EXPECT_TRUE(progress().contains("在扇区 3 中止")) << progress().toStdString();

    clickWithFile("MifareSaveWholeBtn", path("part.txt"));
    const auto loaded = ParseMifareDump(FileContent(path("part.txt")), "part.txt");
    ASSERT_TRUE(loaded.value) << loaded.error.toStdString();
    for (int s = 0; s < 16; ++s) EXPECT_EQ(loaded.value->sectorKnown(s), s < 3) << s;
}

// The cancel button is heard between sectors; nothing else is while the card is read.
TEST_F(MifareWholeTest, CancelStopsBetweenSectorsAndOtherButtonsWait) {
    insert("s50");
    int blockReadsSent = 0;
    QTimer::singleShot(0, [&] {
        // Sector 0 is about to be read: another command must not cut in.
        const qsizetype before = port.written().size();
        click("RFreadBtn");
        blockReadsSent = static_cast<int>(port.written().size() - before);
        QTimer::singleShot(0, [&] { click("MifareCancelWholeBtn"); });
    });
    click("MifareReadWholeBtn");
    EXPECT_EQ(blockReadsSent, 0);
    ExpectOnlyPrompt(prompter, PromptIcon::Information, "读整卡",
                     "读出 1 个扇区, 共 16 个\r\n已取消, 从扇区 1 起未读");
    EXPECT_TRUE(find<QAbstractButton>("MifareReadWholeBtn")->isEnabled());
    EXPECT_FALSE(find<QAbstractButton>("MifareCancelWholeBtn")->isEnabled());
    EXPECT_TRUE(
        find<QPlainTextEdit>("MifareWholeView")->toPlainText().startsWith("+Sector: 0\n5A3C"));
}

// A bad file, or one too big for the card, is refused before anything is sent.
TEST_F(MifareWholeTest, ABadOrOversizedDumpWritesNothing) {
    insert("s50");
    MifareImage big(kMifare4kSectors);
    big.setBlock(200, QByteArray(16, '\x11'));
    const QByteArray block = "00112233445566778899AABBCCDDEEFF\n";
    struct Case {
        const char* name;
        QByteArray content;
        const char* message;
    } cases[] = {
        {"big.bin", MifareBinary(big),
         "文件 big.bin: 是 4K 卡 (40 个扇区) 的转储, 所选的卡是 S50 (16 个扇区)"},
        {"big.txt", MifareTextDump(big),
         "文件 big.txt: 是 4K 卡 (40 个扇区) 的转储, 所选的卡是 S50 (16 个扇区)"},
        {"bad.txt", "+Sector: 0\n" + block + block + "0011zz\n" + block,
         "文件 bad.txt 第 4 行: 不是 32 位十六进制数的块数据"},
        {"short.bin", QByteArray(1000, '\0'),
         "文件 short.bin: 1000 字节, 既不是以 \"+Sector: 0\" 开头的文本转储, 也不是 1024 或 "
         "4096 字节的二进制映像"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteContent(path(c.name), c.content);
        for (const char* button : {"MifareWriteWholeBtn", "MifareCompareWholeBtn"}) {
            const qsizetype before = port.written().size();
            clickWithFile(button, path(c.name));
            EXPECT_EQ(port.written().size(), before);
            ExpectOnlyPrompt(prompter, PromptIcon::Warning, "警告", QString::fromUtf8(c.message));
        }
    }
}

// Trailers only when ticked and confirmed once for the whole card.
TEST_F(MifareWholeTest, TrailersAreWrittenOnlyWhenTickedAndConfirmed) {
    insert("s50");
    MifareImage image(kMifare1kSectors);
    // Key B of sector 1 changes; the access bits stay those of a new card.
    image.setBlock(7, QByteArray::fromHex("FFFFFFFFFFFFFF078069B0B1B2B3B4B5"));
    WriteContent(path("keys.txt"), MifareTextDump(image));

    clickWithFile("MifareWriteWholeBtn", path("keys.txt"));
    EXPECT_EQ(prompter.last()->text, "扇区 1: 写入 0 块");
    find<QCheckBox>("MifareWriteTrailersCheck")->click();
    prompter.answers.push_back(PromptAnswer::Cancel);
    const qsizetype before = port.written().size();
    clickWithFile("MifareWriteWholeBtn", path("keys.txt"));
    ExpectOnlyPrompt(
        prompter, PromptIcon::Question, "警告",
        "将写入各扇区的尾块(密码和控制字)。尾块写错的扇区可能再也无法读写。真要写整卡的尾块吗?");
    EXPECT_EQ(port.written().size(), before);
    EXPECT_EQ(blockOnCard(1, 3), "block 3 FF FF FF FF FF FF FF 07 80 69 FF FF FF FF FF FF");

    clickWithFile("MifareWriteWholeBtn", path("keys.txt"));
    ASSERT_EQ(prompter.prompts.size(), 2u);
    EXPECT_EQ(prompter.last()->text, "扇区 1: 写入 1 块");
    EXPECT_EQ(blockOnCard(1, 3), "block 3 FF FF FF FF FF FF FF 07 80 69 B0 B1 B2 B3 B4 B5");
}
