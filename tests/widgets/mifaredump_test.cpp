#include <QAccessible>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <functional>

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

// The trailer of a small sector, as an index into the image.
int Trailer(int sector) {
    return sector * 4 + 3;
}

std::string Spaced(const char* hex) {
    std::string out;
    for (int i = 0; hex[i]; i += 2) out += std::string(hex + i, 2) + " ";
    return out;
}

}  // namespace

// The whole round: a card whose sectors use three keys is read with a key file, saved, written
// with its trailers to a fresh card, and that card read back with the same keys gives the same
// dump, sector for sector and byte for byte; the image beside the text dump does the same.
TEST_P(MifareWholeCardKinds, ACardWithOtherKeysIsCopiedWithItsTrailersToAFreshCard) {
    const CardKind kind = GetParam();
    const auto setUp = [&] {
        insert(kind.word);
        sim("rfblock 1 0 " + Spaced(kData1));
        sim("rfblock 10 2 " + Spaced(kData10));
        sim("rfkey 2 A B0B1B2B3B4B5");
        sim("rfkey 10 A A0A1A2A3A4A5");
        sim("rfkey 10 B C0C1C2C3C4C5");
        if (kind.sectors == 40) {
            sim("rfblock 35 7 " + Spaced(kDataHigh));
            sim("rfkey 35 A A0A1A2A3A4A5");
        }
    };
    setUp();
    EXPECT_EQ(list("MifareCardSizeCombo")->currentIndex(), kind.sizeIndex)
        << "the activation chose the size";
    WriteContent(path("my.keys"),
                 "# found on the site\nA0A1A2A3A4A5\nffffffffffff\nB0B1B2B3B4B5\n");
    clickWithFile("MifareKeyFileBtn", path("my.keys"));
    EXPECT_TRUE(prompter.prompts.empty());
    EXPECT_EQ(shown("MifareKeyFileLabel"), "my.keys (3 个密钥)");

    const QString allRead = QStringLiteral("读出 %1 个扇区, 共 %1 个").arg(kind.sectors);
    click("MifareReadWholeBtn");
    ExpectOnlyPrompt(prompter, PromptIcon::Information, "读整卡", allRead);
    clickWithFile("MifareSaveWholeBtn", path("card.txt"));
    const QByteArray text = FileContent(path("card.txt"));
    EXPECT_TRUE(text.startsWith("+Sector: 0\n" + QByteArray(kind.block0) + "\n"))
        << text.left(80).toStdString();
    // The key that opened a sector stands in its trailer; key B as the card shows it.
    EXPECT_TRUE(text.contains("+Sector: 1\n" + QByteArray(kData1) +
                              "\n00000000000000000000000000000000\n"
                              "00000000000000000000000000000000\n"
                              "FFFFFFFFFFFFFF078069FFFFFFFFFFFF\n"));
    EXPECT_TRUE(text.contains("\nB0B1B2B3B4B5FF078069FFFFFFFFFFFF\n+Sector: 3\n"));
    EXPECT_TRUE(text.contains(QByteArray(kData10) + "\nA0A1A2A3A4A5FF078069C0C1C2C3C4C5\n"));
    EXPECT_FALSE(text.contains('-'));
    const QByteArray binary = FileContent(path("card.bin"));
    ASSERT_EQ(binary.size(), kind.sectors == 40 ? 4096 : 1024);
    EXPECT_EQ(binary.mid(16 * 4, 16).toHex().toUpper(), kData1);
    EXPECT_EQ(binary.mid(16 * 11, 16).toHex().toUpper(), "B0B1B2B3B4B5FF078069FFFFFFFFFFFF");
    if (kind.sectors == 40) {
        EXPECT_EQ(binary.mid((128 + 3 * 16 + 7) * 16, 16).toHex().toUpper(), kDataHigh);
    }

    find<QCheckBox>("MifareWriteTrailersCheck")->click();
    for (const char* file : {"card.txt", "card.bin"}) {
        SCOPED_TRACE(file);
        insert(kind.word);
        prompter.answers.push_back(PromptAnswer::Ok);
        clickWithFile("MifareWriteWholeBtn", path(file));
        ASSERT_EQ(prompter.prompts.size(), 2u);
        EXPECT_EQ(prompter.prompts[0].text.left(9), QStringLiteral("将写入各扇区的尾块"));
        EXPECT_EQ(prompter.last()->title, "写整卡");
        const QStringList lines = prompter.last()->text.split(QStringLiteral("\r\n"));
        ASSERT_EQ(lines.size(), kind.sectors) << prompter.last()->text.toStdString();
        EXPECT_EQ(lines[0], "扇区 0: 写入 3 块") << "never block 0";
        EXPECT_EQ(lines[10], "扇区 10: 写入 4 块");
        if (kind.sectors == 40) {
            EXPECT_EQ(lines.back(), "扇区 39: 写入 16 块");
        }
        EXPECT_EQ(blockOnCard(2, 3), "block 3 B0 B1 B2 B3 B4 B5 FF 07 80 69 FF FF FF FF FF FF");
        EXPECT_EQ(blockOnCard(10, 3), "block 3 A0 A1 A2 A3 A4 A5 FF 07 80 69 C0 C1 C2 C3 C4 C5");

        prompter.prompts.clear();
        click("MifareReadWholeBtn");
        ExpectOnlyPrompt(prompter, PromptIcon::Information, "读整卡", allRead);
        clickWithFile("MifareSaveWholeBtn", path("again.txt"));
        EXPECT_EQ(FileContent(path("again.txt")), text);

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

// A key the program does not know is never written: a sector no key opens stays dashes and is
// passed over, and a trailer whose key B the card hides is kept back with a word for it.
TEST_F(MifareWholeTest, KeysNotKnownAreDashesAndTheirTrailersAreNeverWritten) {
    insert("s50");
    sim("rfkey 5 A 111111111111");
    sim("rfkey 9 A 222222222222");
    sim("rfaccess 3 000 000 000 011");  // key B stays on the card
    sim("rfblock 3 1 " + Spaced(kData1));
    click("MifareReadWholeBtn");
    ExpectOnlyPrompt(prompter, PromptIcon::Information, "读整卡",
                     "读出 14 个扇区, 共 16 个\r\n密码不对, 未读的扇区: 5, 9");
    clickWithFile("MifareSaveWholeBtn", path("card.txt"));
    const QByteArray text = FileContent(path("card.txt"));
    const QByteArray dashes(32, '-');
    EXPECT_TRUE(text.contains("+Sector: 5\n" + dashes + "\n" + dashes + "\n" + dashes + "\n" +
                              dashes + "\n+Sector: 6\n"));
    EXPECT_TRUE(text.contains("\nFFFFFFFFFFFF7F078869------------\n+Sector: 4\n"));
    EXPECT_EQ(FileContent(path("card.bin")).mid(5 * 64, 64), QByteArray(64, '\0'));

    insert("s50");
    find<QCheckBox>("MifareWriteTrailersCheck")->click();
    for (const char* file : {"card.txt", "card.bin"}) {
        SCOPED_TRACE(file);
        prompter.answers.push_back(PromptAnswer::Ok);
        clickWithFile("MifareWriteWholeBtn", path(file));
        ASSERT_EQ(prompter.prompts.size(), 2u);
        const QStringList lines = prompter.last()->text.split(QStringLiteral("\r\n"));
        ASSERT_EQ(lines.size(), 14) << prompter.last()->text.toStdString();
        EXPECT_EQ(lines[3], "扇区 3: 写入 3 块, 尾块有不知道的字节(密码), 未写");
        EXPECT_EQ(lines[5], "扇区 6: 写入 4 块") << "5 is passed over";
        EXPECT_EQ(blockOnCard(3, 3), "block 3 FF FF FF FF FF FF FF 07 80 69 FF FF FF FF FF FF");
        EXPECT_EQ(blockOnCard(3, 1), "block 1 " + QString::fromStdString(Spaced(kData1)).trimmed());
    }
    // The fresh card still opens everywhere with the factory key.
    prompter.prompts.clear();
    click("MifareReadWholeBtn");
    ExpectOnlyPrompt(prompter, PromptIcon::Information, "读整卡", "读出 16 个扇区, 共 16 个");
}

// Another tool's dump holds the keys the card never shows: they are not counted as different,
// and the message says what could not be compared.
TEST_F(MifareWholeTest, CompareLeavesOutWhatTheCardDoesNotShowAndSaysSo) {
    insert("s50");
    sim("rfaccess 3 000 000 000 011");
    sim("rfaccess 7 000 000 000 011");
    QByteArray dump;
    for (int s = 0; s < 16; ++s) {
        dump += "+Sector: " + QByteArray::number(s) + "\n";
        dump +=
            (s == 0 ? QByteArray("5A3C960EFE0804006263646566676869") : QByteArray(32, '0')) + "\n";
        dump += QByteArray(32, '0') + "\n" + QByteArray(32, '0') + "\n";
        dump += s == 3 || s == 7 ? "FFFFFFFFFFFF7F078869FFFFFFFFFFFF\n"
                                 : "FFFFFFFFFFFFFF078069FFFFFFFFFFFF\n";
    }
    WriteContent(path("other.txt"), dump);
    clickWithFile("MifareCompareWholeBtn", path("other.txt"));
    ExpectOnlyPrompt(prompter, PromptIcon::Information, "比较",
                     "没有不同的块\r\n卡不给出, 未比较: 扇区 3, 7 的 KEY B");

    // Key B where the card shows it, and key A as the key that opened the sector, are compared.
    dump.replace("FFFFFFFFFFFFFF078069FFFFFFFFFFFF\n+Sector: 2",
                 "FFFFFFFFFFFFFF078069FFFFFFFFFFFE\n+Sector: 2");
    dump.replace("FFFFFFFFFFFFFF078069FFFFFFFFFFFF\n+Sector: 3",
                 "A0A1A2A3A4A5FF078069FFFFFFFFFFFF\n+Sector: 3");
    WriteContent(path("other.txt"), dump);
    clickWithFile("MifareCompareWholeBtn", path("other.txt"));
    ExpectOnlyPrompt(prompter, PromptIcon::Information, "比较",
                     "2 块不同\r\n卡不给出, 未比较: 扇区 3, 7 的 KEY B\r\n"
                     "扇区 1 块 3: 文件 FFFFFFFFFFFFFF078069FFFFFFFFFFFE, 卡 "
                     "FFFFFFFFFFFFFF078069FFFFFFFFFFFF\r\n"
                     "扇区 2 块 3: 文件 A0A1A2A3A4A5FF078069FFFFFFFFFFFF, 卡 "
                     "FFFFFFFFFFFFFF078069FFFFFFFFFFFF");
}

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
    EXPECT_EQ(prompter.last()->text, "扇区 1: 写入 0 块, 有不知道的字节而未写的块 0 1 2");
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
    EXPECT_EQ(prompter.last()->text, "扇区 1: 写入 1 块, 有不知道的字节而未写的块 0 1 2");
    EXPECT_EQ(blockOnCard(1, 3), "block 3 FF FF FF FF FF FF FF 07 80 69 B0 B1 B2 B3 B4 B5");
}

// A line with some dashes: its block is left as the card has it and named in the result.
TEST_F(MifareWholeTest, ABlockWithBytesNotKnownIsNotWrittenAndIsNamed) {
    insert("s50");
    sim("rfblock 1 1 " + Spaced(kData10));
    const QByteArray dump =
        "+Sector: 1\n"
        "00112233445566778899AABBCCDDEEFF\n"
        "00112233445566778899AABBCCDD----\n"
        "--112233445566778899AABBCCDDEEFF\n"
        "FFFFFFFFFFFFFF078069FFFFFFFFFFFF\n";
    WriteContent(path("part.txt"), dump);
    clickWithFile("MifareWriteWholeBtn", path("part.txt"));
    ExpectOnlyPrompt(prompter, PromptIcon::Information, "写整卡",
                     "扇区 1: 写入 1 块, 有不知道的字节而未写的块 1 2");
    EXPECT_EQ(blockOnCard(1, 0), "block 0 " + QString::fromStdString(Spaced(kData1)).trimmed());
    EXPECT_EQ(blockOnCard(1, 1), "block 1 " + QString::fromStdString(Spaced(kData10)).trimmed());
    EXPECT_EQ(blockOnCard(1, 2), "block 2 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
}

// Access bits whose inverted copies disagree would block their sector for good: the whole card
// is refused before anything is sent, naming the sector and the line.
TEST_F(MifareWholeTest, ATrailerWithBrokenAccessBitsRefusesTheWholeCard) {
    insert("s50");
    MifareImage image(kMifare1kSectors);
    for (int b = 4; b < 16; ++b) image.setBlock(b, QByteArray(16, '\x11'));
    for (int s = 1; s < 4; ++s)
        image.setBlock(Trailer(s), QByteArray::fromHex("FFFFFFFFFFFFFF078069FFFFFFFFFFFF"));
    image.setBlock(Trailer(2), QByteArray::fromHex("FFFFFFFFFFFFFF0F8069FFFFFFFFFFFF"));
    WriteContent(path("bad.txt"), MifareTextDump(image));
    WriteContent(path("bad.bin"), MifareBinary(image));
    find<QCheckBox>("MifareWriteTrailersCheck")->click();
    const struct {
        const char* file;
        const char* where;
    } cases[] = {{"bad.txt", "文件 bad.txt 第 15 行"}, {"bad.bin", "文件 bad.bin"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const qsizetype before = port.written().size();
        clickWithFile("MifareWriteWholeBtn", path(c.file));
        ExpectOnlyPrompt(prompter, PromptIcon::Warning, "警告",
                         QString::fromUtf8(c.where) +
                             QStringLiteral(": 扇区 2 尾块的控制字 FF0F8069 与其取反的副本不符, "
                                            "写进卡里这个扇区就再也不能用了; 整卡未写"));
        EXPECT_EQ(port.written().size(), before) << "nothing sent";
        EXPECT_EQ(blockOnCard(1, 0), "block 0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    }
}

// Trailers that would freeze part of their sector for good are named in the one question.
TEST_F(MifareWholeTest, TrailersThatFreezeTheirSectorAreListedInTheQuestion) {
    insert("s50");
    MifareImage image(kMifare1kSectors);
    image.setBlock(Trailer(1), QByteArray::fromHex("FFFFFFFFFFFFFF078069FFFFFFFFFFFF"));
    image.setBlock(Trailer(4), QByteArray::fromHex("FFFFFFFFFFFF00F0FF69FFFFFFFFFFFF"));
    image.setBlock(Trailer(6), QByteArray::fromHex("FFFFFFFFFFFFFF0F0069FFFFFFFFFFFF"));
    WriteContent(path("freeze.txt"), MifareTextDump(image));
    find<QCheckBox>("MifareWriteTrailersCheck")->click();
    prompter.answers.push_back(PromptAnswer::Cancel);
    const qsizetype before = port.written().size();
    clickWithFile("MifareWriteWholeBtn", path("freeze.txt"));
    ExpectOnlyPrompt(prompter, PromptIcon::Question, "警告",
                     "将写入各扇区的尾块(密码和控制字)。尾块写错的扇区可能再也无法读写。\r\n"
                     "下列扇区的尾块写入后, 这些部分再也不能更改:\r\n"
                     "扇区 4: 控制字, KEY A, KEY B, 块 0, 块 1, 块 2\r\n"
                     "扇区 6: 控制字\r\n"
                     "真要写整卡的尾块吗?");
    EXPECT_EQ(port.written().size(), before);
}

// Whichever suffix the name is given, the text dump and the image are two files, both named.
TEST_F(MifareWholeTest, TheTextDumpAndTheImageAreNeverTheSameFile) {
    insert("s50");
    click("MifareReadWholeBtn");
    const struct {
        const char* chosen;
        const char* text;
        const char* binary;
    } cases[] = {
        {"a.txt", "a.txt", "a.bin"},   {"b.bin", "b.txt", "b.bin"}, {"c.BIN", "c.txt", "c.BIN"},
        {"d.dump", "d.dump", "d.bin"}, {"e", "e", "e.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        clickWithFile("MifareSaveWholeBtn", path(c.chosen));
        ExpectOnlyPrompt(prompter, PromptIcon::Information, "保存",
                         QStringLiteral("已保存文本转储 %1\r\n和二进制映像 %2")
                             .arg(QDir::toNativeSeparators(path(c.text)),
                                  QDir::toNativeSeparators(path(c.binary))));
        EXPECT_TRUE(FileContent(path(c.text)).startsWith("+Sector: 0\n5A3C960E"));
        EXPECT_EQ(FileContent(path(c.binary)).size(), 1024);
    }
}

// "取消" is heard however the user reaches it while the card is read, and every other control
// of the window is disabled meanwhile instead of taking input that lands later.
TEST_F(MifareWholeTest, CancelIsHeardFromTheMouseTheKeyboardAndAssistiveTools) {
    insert("s50");
    auto* cancel = find<QAbstractButton>("MifareCancelWholeBtn");
    auto* keyB = find<QAbstractButton>("RfKeyAB2");
    for (QWidget* w = cancel; w->parentWidget(); w = w->parentWidget())
        if (auto* stack = qobject_cast<QStackedWidget*>(w->parentWidget()))
            stack->setCurrentWidget(w);
    ASSERT_TRUE(cancel->isVisible());
    ASSERT_TRUE(keyB->isVisible());
    QWindow* handle = window->windowHandle();
    const auto at = [&](QWidget* w) { return w->mapTo(window.get(), w->rect().center()); };
    ASSERT_TRUE(window->rect().contains(at(cancel)));

    const struct {
        const char* way;
        std::function<void()> press;
    } ways[] = {
        {"a mouse click", [&] { QTest::mouseClick(handle, Qt::LeftButton, {}, at(cancel)); }},
        {"a held press", [&] { QTest::mousePress(handle, Qt::LeftButton, {}, at(cancel)); }},
        {"the space key",
         [&] {
             cancel->setFocus();
             QTest::keyClick(handle, Qt::Key_Space);
         }},
        {"an assistive tool",
         [&] {
             QAccessibleInterface* a = QAccessible::queryAccessibleInterface(cancel);
             ASSERT_NE(a, nullptr);
             ASSERT_NE(a->actionInterface(), nullptr);
             a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.way);
        bool keyBEnabled = true;
        QTimer::singleShot(0, [&] {
            // Sector 0 is under way: the user clicks "KEY B", then "取消".
            keyBEnabled = keyB->isEnabled();
            QTest::mouseClick(handle, Qt::LeftButton, {}, at(keyB));
            QTimer::singleShot(0, [&] { way.press(); });
        });
        prompter.prompts.clear();
        click("MifareReadWholeBtn");
        ExpectOnlyPrompt(prompter, PromptIcon::Information, "读整卡",
                         "读出 1 个扇区, 共 16 个\r\n已取消, 从扇区 1 起未读");
        EXPECT_FALSE(keyBEnabled);
        EXPECT_FALSE(keyB->isChecked()) << "a click on a disabled control is not kept for later";
        EXPECT_TRUE(keyB->isEnabled());
        EXPECT_TRUE(find<QAbstractButton>("MifareReadWholeBtn")->isEnabled());
        QTest::mouseRelease(handle, Qt::LeftButton, {}, at(cancel));
        EXPECT_FALSE(cancel->isEnabled());
    }
}

// Read with key B, a sector that hides key B from the card holds the key that opened it; key A
// stays unknown.
TEST_F(MifareWholeTest, KeyBThatOpenedASectorStandsInItsPlace) {
    insert("s50");
    sim("rfaccess 4 000 000 000 011");
    sim("rfkey 4 B B0B1B2B3B4B5");
    sim("rfblock 4 0 " + Spaced(kData1));
    WriteContent(path("b.keys"), "B0B1B2B3B4B5\n");
    clickWithFile("MifareKeyFileBtn", path("b.keys"));
    find<QAbstractButton>("RfKeyAB2")->click();
    prompter.prompts.clear();
    click("MifareReadWholeBtn");
    ASSERT_EQ(prompter.prompts.size(), 1u);
    const QString view = find<QPlainTextEdit>("MifareWholeView")->toPlainText();
    EXPECT_TRUE(view.contains(QStringLiteral("+Sector: 4\n") + kData1 +
                              "\n00000000000000000000000000000000\n"
                              "00000000000000000000000000000000\n"
                              "------------7F078869B0B1B2B3B4B5\n"))
        << view.toStdString();
}
