/*
 * Checks reading, saving and writing the whole memory of three chip cards through the main window,
 * with a simulator playing reader and card. Each chip is one row of parameters, so the same test
 * bodies run for it and branch on its size or on whether it is a 24CXX card. A test inserts a
 * card, presses the tab's buttons with files from a temporary directory, then judges the recorded
 * prompts, the saved files and the bytes sent to the port. The insert step comes first, because it
 * powers the card up and empties the prompt list that later checks count from. The PSC tests run
 * on the two SLE cards alone.
 */
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

#include "bytes.h"
#include "files.h"
#include "mainwindowfixture.h"

using namespace qrd;
using namespace qrd::test;

namespace {

struct Chip {
    const char* word;     // the simulator's card
    const char* powerUp;  // the tab's power button
    const char* prefix;   // of the whole-card controls
    int size;
    // The 24CXX case also sets the size combo on insert, and expects a write to ask no question.
    int i2cSizeIndex;  // -1: not a 24CXX card
    // What a fresh card keeps from the image: its ATR, or its error counter and PSC.
    const char* skipped;
    // Bytes the write reports: size less the skipped range, e.g. 1024 - 3 = 1021 when 03FD-03FF is
    // left out.
    int written;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Chip's namespace; without
// it a failure would show the parameter as raw bytes.
void PrintTo(const Chip& chip, std::ostream* os) {
    *os << chip.word;
}

class MemoryDumpTest : public MainWindowTest, public ::testing::WithParamInterface<Chip> {
  protected:
    MemoryDumpTest() { sim("card ic"); }

    // Also used in mid-test to swap in a fresh card. Prompts are cleared last, so whatever
    // powering up showed is not counted by the checks that follow.
    void insert(const Chip& chip) {
        sim(std::string("iccard ") + chip.word);
        click(chip.powerUp);
        if (chip.i2cSizeIndex >= 0)
            find<QComboBox>("I2cWholeSizeCombo")->setCurrentIndex(chip.i2cSizeIndex);
        prompter.prompts.clear();
    }
    // Hides the base method of the same name, hence the qualified call; it puts the chip's prefix
    // before the action, e.g. "Sle4442" + "SaveWholeBtn".
    void clickWithFile(const Chip& chip, const char* action, const QString& path) {
        MainWindowTest::clickWithFile((std::string(chip.prefix) + action).c_str(), path);
    }
    QString path(const char* name) { return dir.filePath(QString::fromLatin1(name)); }

    // Removed with its files when the fixture is destroyed, so no test sees another's dumps.
    QTemporaryDir dir;
};

// How a whole-card write reads the PSC error counter of an SLE card.
QByteArray CounterRead(const Chip& chip) {
    // Only for the SLE cards: any size other than 256 takes the SLE4428 form.
    return chip.size == 256 ? EncodeCommandFrame(0, 0x53, '3', Hex("00 B0 02 00 04"))
                            : EncodeCommandFrame(0, 0x53, '4', Hex("00 B0 03 FD 01"));
}

}  // namespace

TEST_P(MemoryDumpTest, ReadSaveAndWriteToAFreshCardGiveTheSameMemory) {
    const Chip chip = GetParam();
    insert(chip);
    sim("iccard load 10 01 02 03 04 05");
    // These two bytes lie at 7F and 80, on either side of the 128 bytes that a first read brings,
    // so a slip where two reads join would show.
    sim("iccard load 7F A5 5A");
    const std::string prefix = chip.prefix;

    click((prefix + "ReadWholeBtn").c_str());
    const QString name =
        chip.i2cSizeIndex >= 0 ? QStringLiteral("24C64") : QString::fromLatin1(chip.word).toUpper();
    ExpectOnlyPrompt(prompter, PromptIcon::Information, "读整卡",
                     QStringLiteral("读出 %1 的全部 %2 字节").arg(name).arg(chip.size));
    clickWithFile(chip, "SaveWholeBtn", path("a.bin"));
    const QByteArray image = FileContent(path("a.bin"));
    ASSERT_EQ(image.size(), chip.size);
    EXPECT_EQ(image.mid(0x10, 5), Hex("01 02 03 04 05"));
    EXPECT_EQ(image.mid(0x7F, 2), Hex("A5 5A"));

    insert(chip);
    clickWithFile(chip, "WriteWholeBtn", path("a.bin"));
    QString report = QStringLiteral("写入 %1 字节").arg(chip.written);
    // An empty string means nothing is skipped, and the report then has no second line.
    if (*chip.skipped) report += QStringLiteral("\r\n跳过受保护的字节: ") + chip.skipped;
    // A card with a PSC asks first (the confirmation itself is tested below).
    ASSERT_EQ(prompter.prompts.size(), chip.i2cSizeIndex >= 0 ? 1u : 2u);
    ExpectPrompt(prompter.last(), PromptIcon::Information, "写整卡", report);

    click((prefix + "ReadWholeBtn").c_str());
    clickWithFile(chip, "SaveWholeBtn", path("b.bin"));
    const QByteArray copy = FileContent(path("b.bin"));
    ASSERT_EQ(copy.size(), chip.size);
    // The SLE4428 shows its PSC once it has been presented, as it has been by the write; the
    // image never keeps it.
    const int same = chip.size == 1024 ? 0x3FD : chip.size;
    // For the SLE4442 this includes the four skipped bytes, which match only because both cards
    // start out with the same ones.
    EXPECT_EQ(copy.left(same), image.left(same));
    if (chip.size == 1024) {
        EXPECT_EQ(image.mid(0x3FE), Hex("00 00"));
        EXPECT_EQ(copy.mid(0x3FE), Hex("00 00")) << "the PSC FF FF read after verification";
    }
}

const Chip kSle4442{"sle4442", "SiemensICUp1", "Sle4442", 256, -1, "0000-0003", 252};
const Chip kSle4428{"sle4428", "SiemensICUp2", "Sle4428", 1024, -1, "03FD-03FF", 1021};
// GoogleTest allows only letters, digits and underscores in these names, which the prefixes
// respect.
const auto kChipName = [](const auto& info) { return std::string(info.param.prefix); };

INSTANTIATE_TEST_SUITE_P(Chips, MemoryDumpTest,
                         ::testing::Values(kSle4442, kSle4428,
                                           Chip{"24c64", "IC24Reset", "I2c", 8192, 6, "", 8192}),
                         kChipName);

// A file of the wrong size, or a PSC the card refuses: a message, and nothing is written.
TEST_P(MemoryDumpTest, NothingIsWrittenFromAWrongFileOrWithAWrongPsc) {
    const Chip chip = GetParam();
    insert(chip);
    // One byte short, e.g. 255 for the SLE4442: the nearest wrong size.
    WriteContent(path("short.bin"), QByteArray(chip.size - 1, '\x11'));
    qsizetype before = port.written().size();
    clickWithFile(chip, "WriteWholeBtn", path("short.bin"));
    const QString name =
        chip.i2cSizeIndex >= 0 ? QStringLiteral("24C64") : QString::fromLatin1(chip.word).toUpper();
    ExpectOnlyPrompt(prompter, PromptIcon::Warning, "警告",
                     QStringLiteral("文件 short.bin: %1 字节, %2 的映像应为 %3 字节")
                         .arg(chip.size - 1)
                         .arg(name)
                         .arg(chip.size));
    EXPECT_EQ(port.written().size(), before);

    if (chip.i2cSizeIndex >= 0) return;  // no PSC
    const bool sle4442 = chip.size == 256;
    // The program presents FF FF FF or FF FF, as the frames below show, so any other PSC on the
    // card makes it wrong.
    sim(sle4442 ? "iccard psc 12 34 56" : "iccard psc 12 34");
    WriteContent(path("full.bin"), QByteArray(chip.size, '\x11'));
    before = port.written().size();
    clickWithFile(chip, "WriteWholeBtn", path("full.bin"));
    const QByteArray verify = sle4442
                                  ? EncodeCommandFrame(0, 0x53, '3', Hex("00 20 03 01 03 FF FF FF"))
                                  : EncodeCommandFrame(0, 0x53, '4', Hex("00 20 00 00 02 FF FF"));
    // An exact match, acknowledgements included, so a single write command after the refused PSC
    // would fail here.
    EXPECT_EQ(port.written().mid(before), CounterRead(chip) + kHostAck + verify + kHostAck)
        << "only the error counter read and the PSC were sent";
    // The confirmation and then the refusal. No answer is scripted, so the prompter's default lets
    // the write go on.
    ASSERT_EQ(prompter.prompts.size(), 2u);
    EXPECT_EQ(prompter.last()->icon, PromptIcon::Warning);
    EXPECT_TRUE(prompter.last()->text.startsWith("校验密码, 什么也没写: "))
        << prompter.last()->text.toStdString();
}

// A card taken away in the middle: the reader's message, and what was read stays to be saved.
TEST_P(MemoryDumpTest, ACardTakenAwayKeepsWhatWasRead) {
    const Chip chip = GetParam();
    insert(chip);
    // The first answer passes and the next fails, which leaves the 128 bytes expected below.
    sim("fault negative 63 after 1");
    click((std::string(chip.prefix) + "ReadWholeBtn").c_str());
    ASSERT_EQ(prompter.prompts.size(), 1u);
    EXPECT_EQ(prompter.last()->title, "Negative response:63");
    EXPECT_EQ(find<QLabel>((std::string(chip.prefix) + "WholeResult").c_str())->text(),
              QStringLiteral("只读出 128 字节, 共 %1 字节").arg(chip.size));
    clickWithFile(chip, "SaveWholeBtn", path("part.bin"));
    EXPECT_EQ(FileContent(path("part.bin")).size(), 128);
}

// Each wrong PSC burns one of the card's tries and the last locks it for good: the write reads
// the error counter first, shows what is left, asks twice when one try is left and presents
// nothing to a locked card.
class PscDumpTest : public MemoryDumpTest {};
// A derived suite needs its own instantiation; the tests of MemoryDumpTest are not run again for
// it.
INSTANTIATE_TEST_SUITE_P(Chips, PscDumpTest, ::testing::Values(kSle4442, kSle4428), kChipName);

TEST_P(PscDumpTest, ThePscIsPresentedOnlyAfterTheTriesLeftWereShownAndConfirmed) {
    const Chip chip = GetParam();
    const bool sle4442 = chip.size == 256;
    // A full counter: three tries on the SLE4442, eight on the SLE4428.
    const int all = sle4442 ? 3 : 8;
    const QString name = sle4442 ? "SLE4442" : "SLE4428";
    const QString confirm = QStringLiteral(
        "把文件写入 %1 吗?\r\n写入前先校验密码。卡还能试 %2 "
        "次密码 (共 %3 次), 密码错误会用去一次。");
    const QString lastTry = QStringLiteral(
                                "卡只剩最后一次机会: 密码再错一次, %1 将永久锁死, "
                                "再也不能写入。\r\n确实要校验密码吗?")
                                .arg(name);
    // One row per path: with 1 try left, Ok then No gives two questions and no write, while with 0
    // left no question is asked at all.
    struct Case {
        int tries;
        std::deque<PromptAnswer> answers;
        int questions;
        bool writes;
    } cases[] = {
        {all, {PromptAnswer::Ok}, 1, true},
        {2, {PromptAnswer::Cancel}, 1, false},
        {1, {PromptAnswer::Ok, PromptAnswer::No}, 2, false},
        {1, {PromptAnswer::Ok, PromptAnswer::Yes}, 2, true},
        {0, {}, 0, false},
    };
    WriteContent(path("full.bin"), QByteArray(chip.size, '\x22'));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tries);
        // A new card for each row, since the row before may have written to it or changed its
        // counter; the tries are set after this.
        insert(chip);
        sim("iccard tries " + std::to_string(c.tries));
        const qsizetype before = port.written().size();
        prompter.answers = c.answers;
        clickWithFile(chip, "WriteWholeBtn", path("full.bin"));
        // Together with the question count below, this catches a question that was dropped as well
        // as one too many.
        EXPECT_TRUE(prompter.answers.empty()) << "every scripted answer was asked for";
        std::vector<Prompt> questions;
        for (const Prompt& p : prompter.prompts)
            if (p.icon == PromptIcon::Question) questions.push_back(p);
        // Must stop the test on a mismatch, as the lines below index into the list.
        ASSERT_EQ(static_cast<int>(questions.size()), c.questions);
        if (c.questions > 0) {
            ExpectPrompt(&questions[0], PromptIcon::Question, "写整卡",
                         confirm.arg(name).arg(c.tries).arg(all));
        }
        if (c.questions > 1) ExpectPrompt(&questions[1], PromptIcon::Question, "写整卡", lastTry);
        const QByteArray sent = port.written().mid(before);
        if (c.writes) {
            // More than the counter read went out; the information prompt then shows that the
            // write ended well.
            EXPECT_GT(sent.size(), (CounterRead(chip) + kHostAck).size());
            EXPECT_EQ(prompter.last()->title, "写整卡");
            EXPECT_EQ(prompter.last()->icon, PromptIcon::Information);
        } else {
            EXPECT_EQ(sent, CounterRead(chip) + kHostAck) << "no PSC presented, nothing written";
        }
        if (c.tries == 0) {
            ExpectOnlyPrompt(prompter, PromptIcon::Warning, "警告",
                             name + " 的密码错误计数器为 0: 卡已锁死, 不再接受密码, 什么也没写");
        }
    }
}
