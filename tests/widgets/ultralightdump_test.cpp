/*
 * Drives the buttons that read, save and write a whole Ultralight card of 16 pages of 4 bytes,
 * with files in a temporary folder standing for what the user picks. Card contents are set up and
 * looked at through the simulator's console, so the checks don't lean on the window's own reading.
 * The tests cover a round trip, the lock and OTP pages behind a tick box and a question, a file of
 * another size, and a read-back that fails midway.
 */
#include <QCheckBox>
#include <QFile>
#include <QTemporaryDir>

#include "files.h"
#include "rfpagefixture.h"

using namespace qrd;
using namespace qrd::test;

namespace {

class UltralightWholeTest : public RfPageTest {
  protected:
    void insert() { insertRfCard("ultralight"); }
    // Asks the simulator and not the window. The command with a page number alone reports the
    // page; with four bytes after it, as the tests send it, it sets the page. The reply looks like
    // "ok page 4 01 02 03 04".
    QString pageOnCard(int page) {
        const std::string reply = engine.console("rfpage " + std::to_string(page));
        return QString::fromStdString(reply).trimmed();
    }
    QString path(const char* name) { return dir.filePath(QString::fromLatin1(name)); }

    QTemporaryDir dir;
};

}  // namespace

TEST_F(UltralightWholeTest, ReadSaveAndWriteToAFreshCard) {
    insert();
    sim("rfpage 4 01 02 03 04");
    sim("rfpage 15 F1 F2 F3 F4");
    click("ULReadWholeBtn");
    ExpectOnlyPrompt(prompter, PromptIcon::Information, "读整卡", "读出 Ultralight 的全部 16 页");
    clickWithFile("ULSaveWholeBtn", path("ul.bin"));
    const QByteArray image = FileContent(path("ul.bin"));
    // 16 pages of 4 bytes. Page n starts at offset 4 * n, so page 4 is at 16 and page 15, the
    // last, at 60.
    ASSERT_EQ(image.size(), 64);
    // Pages 0 and 1. The fourth byte is the check byte over the cascade tag 88 and the first three
    // serial bytes: 88 ^ 04 ^ 5A ^ 3C = EA.
    EXPECT_EQ(image.left(8), Hex("04 5A 3C EA 96 0E 71 80")) << "serial number and BCC0";
    EXPECT_EQ(image.mid(16, 4), Hex("01 02 03 04"));
    EXPECT_EQ(image.mid(60, 4), Hex("F1 F2 F3 F4"));

    insert();
    clickWithFile("ULWriteWholeBtn", path("ul.bin"));
    // Pages 4 to 15; pages 0 to 3 are left out while the box is not ticked.
    ExpectOnlyPrompt(prompter, PromptIcon::Information, "写整卡", "写入 12 页");
    EXPECT_EQ(pageOnCard(4), "ok page 4 01 02 03 04");
    EXPECT_EQ(pageOnCard(15), "ok page 15 F1 F2 F3 F4");
}

// The lock and OTP pages only when ticked and confirmed once; a locked page is reported.
TEST_F(UltralightWholeTest, LockAndOtpPagesOnlyWhenTickedAndConfirmed) {
    insert();
    QByteArray image(64, '\0');
    // Page 2 starts at offset 8 and its last two bytes are the lock bytes; bit 4 of the first one,
    // hex 10, stands for page 4.
    image.replace(8, 4, Hex("00 00 10 00"));  // lock bit of page 4
    image.replace(12, 4, Hex("00 00 00 0F"));
    image.replace(16, 4, Hex("AA BB CC DD"));
    WriteContent(path("lock.bin"), image);

    find<QCheckBox>("ULWriteLockPagesCheck")->click();
    // The answer must be queued before the click, since the question comes up while the click is
    // handled.
    prompter.answers.push_back(PromptAnswer::Cancel);
    const qsizetype before = port.written().size();
    clickWithFile("ULWriteWholeBtn", path("lock.bin"));
    ASSERT_EQ(prompter.prompts.size(), 1u);
    EXPECT_EQ(prompter.last()->icon, PromptIcon::Question);
    EXPECT_EQ(port.written().size(), before) << "nothing written after Cancel";

    clickWithFile("ULWriteWholeBtn", path("lock.bin"));
    ASSERT_EQ(prompter.prompts.size(), 2u);
    // The 12 data pages and, now that it is confirmed, lock page 2 and OTP page 3.
    EXPECT_EQ(prompter.last()->text, "写入 14 页");
    // Only the two lock bytes are compared, as the first half of page 2 does not take what is
    // written to it.
    EXPECT_EQ(pageOnCard(2).right(5), "10 00");
    EXPECT_EQ(pageOnCard(3), "ok page 3 00 00 00 0F");

    // Other data than page 4 holds, so that finding AA BB CC DD there afterwards proves the lock
    // kept the write out.
    image.replace(16, 4, Hex("11 22 33 44"));
    WriteContent(path("lock.bin"), image);
    find<QCheckBox>("ULWriteLockPagesCheck")->click();
    clickWithFile("ULWriteWholeBtn", path("lock.bin"));
    // With the box unticked again 12 pages are tried; page 4 is refused and the write goes on,
    // which leaves 11.
    ExpectOnlyPrompt(prompter, PromptIcon::Information, "写整卡", "写入 11 页\r\n不可写的页: 4");
    EXPECT_EQ(pageOnCard(4), "ok page 4 AA BB CC DD");
}

TEST_F(UltralightWholeTest, AnImageOfAnotherSizeWritesNothing) {
    insert();
    WriteContent(path("s50.bin"), QByteArray(1024, '\0'));
    const qsizetype before = port.written().size();
    clickWithFile("ULWriteWholeBtn", path("s50.bin"));
    ExpectOnlyPrompt(prompter, PromptIcon::Warning, "警告",
                     "文件 s50.bin: 1024 字节, Ultralight 的映像应为 64 字节");
    EXPECT_EQ(port.written().size(), before);
}

// A page written but not read back ends the write with what was written so far, after the
// reader's or the card's own word.
TEST_F(UltralightWholeTest, AReadBackFailureEndsWithTheSummary) {
    insert();
    QByteArray image(64, '\0');
    image.replace(16, 8, Hex("01 02 03 04 05 06 07 08"));
    WriteContent(path("ul.bin"), image);
    // Three exchanges pass, the write and read-back of page 4 and the write of page 5; the fault
    // meets the fourth.
    const struct {
        const char* fault;  // written pages 4 and 5 answer, the read-back of page 5 does not
        PromptIcon icon;
        const char* title;
    } cases[] = {
        {"fault negative 63 after 3", PromptIcon::Information, "Negative response:63"},
        {"fault silence after 3", PromptIcon::Warning, "警告"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        insert();
        sim(c.fault);
        clickWithFile("ULWriteWholeBtn", path("ul.bin"));
        ASSERT_EQ(prompter.prompts.size(), 2u);
        EXPECT_EQ(prompter.prompts[0].icon, c.icon);
        EXPECT_EQ(prompter.prompts[0].title, c.title);
        EXPECT_EQ(prompter.last()->icon, PromptIcon::Information);
        EXPECT_EQ(prompter.last()->title, "写整卡");
        // Page 5 is not counted although its bytes reached the card, because only a page that was
        // read back counts. Page 6 still holding zeros shows that the write stopped there.
        EXPECT_EQ(prompter.last()->text, "写入 1 页\r\n第 5 页写后读不回, 在此中止, 此后的页未写");
        EXPECT_EQ(pageOnCard(5), "ok page 5 05 06 07 08");
        EXPECT_EQ(pageOnCard(6), "ok page 6 00 00 00 00");
    }
}
