/*
 * Checks the contact card page of the main window against simulated cards, and at the end the card
 * command runner alone with made-up replies. A typical case tells the simulator which chip is
 * inserted, fills the fields and the byte grid, clicks a button, and compares the TEXT that was
 * sent with the bytes expected. It then looks at the message box and the grid to see what became
 * of the answer. Reads and writes share one grid, so what a step leaves there is still present for
 * the next, and the chips must be powered up before their memory is used.
 */
#include <QAccessible>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>

#include "bytegrid.h"
#include "bytes.h"
#include "contacttexts.h"
#include "fakeport.h"
#include "linktexts.h"
#include "mainwindowfixture.h"
#include "memorycards.h"
#include "rowtabs.h"

using namespace qrd;
using namespace qrd::test;

namespace {

// The contact card page against the simulator's card models, the card at the IC station.
class ContactPageTest : public MainWindowTest {
  protected:
    ContactPageTest() { sim("card ic"); }

    ByteGrid* grid() { return find<ByteGrid>("ICText"); }
    RowTabs* icTabs() { return find<RowTabs>("SSTab2"); }
    void set(const char* field, const char* text) { find<QLineEdit>(field)->setText(text); }
    // The TEXT of the one frame the last click sent (the bytes after STX, ADDR and LEN, before
    // ETX and BCC), or empty when nothing was sent.
    QByteArray sentText(const char* button) {
        // Four bytes come before the TEXT and two after it, so a frame of 9 bytes yields mid(4,
        // 3), for example 43 53 32. Anything of 6 bytes or fewer has no TEXT and gives an empty
        // result.
        const QByteArray frame = sentBy(button);
        return frame.size() > 6 ? frame.mid(4, frame.size() - 6) : QByteArray();
    }
    // Empty cells are joined as empty strings, so two empty cells read as a single space, and a
    // filled run followed by one empty cell ends with a space.
    QString cells(int count) {
        QStringList texts;
        for (int i = 0; i < count; ++i) texts << grid()->text(i);
        return texts.join(' ');
    }
    // The split keeps empty parts, so two spaces in a row leave a cell empty: \"01  FF\" sets
    // cells 0 and 2 and blanks cell 1. Cells past the end of the text are not touched.
    void fill(const QString& cellsText) {
        const QStringList texts = cellsText.split(' ');
        for (int i = 0; i < texts.size(); ++i) grid()->setText(i, texts[i]);
    }
    // The text of the latest prompt, or empty when there was none, so that a missing message fails
    // a comparison instead of reading past the list.
    QString box() const {
        return prompter.prompts.empty() ? QString() : prompter.prompts.back().text;
    }
};

}  // namespace

TEST_F(ContactPageTest, DetectionNamesTheCardAndShowsItsTab) {
    struct Case {
        const char* chip;
        const char* text;
        int tab;  // -1: the tabs stay where they were
    } cases[] = {
        {"sle4428", "SLE4428 Card", 2}, {"sle4442", "SLE4442 Card", 1}, {"24c64", "24C64 Card", 4},
        {"24c256", "24C256 Card", 4},   {"cpu-t1", "T=1 CPU Card", 0},  {"none", "末知卡类型", -1},
    };
    auto* mainTabs = find<QTabWidget>("SSTab1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chip);
        sim(std::string("iccard ") + c.chip);
        // Tabs 3 and 7 are not where any of the cards leads, so a change, or for an unknown card
        // the lack of one, can be told from the starting state.
        mainTabs->setCurrentIndex(3);
        icTabs()->setCurrentIndex(7);
        EXPECT_EQ(sentText("ICTestTypeCmd"), Hex("43 50 30"));
        ExpectOnlyPrompt(prompter, PromptIcon::Information, "自动测IC卡型",
                         QStringLiteral("自动测IC卡型完成\r\n") + QString::fromUtf8(c.text));
        EXPECT_EQ(mainTabs->currentIndex(), c.tab < 0 ? 3 : 1);
        EXPECT_EQ(icTabs()->currentIndex(), c.tab < 0 ? 7 : c.tab);
    }
    // A code without a known card gives a text but no tab, and that is what leaves the page where
    // it is.
    EXPECT_EQ(ContactCardFromCode("12").text, "未知卡类型错误");
    EXPECT_FALSE(ContactCardFromCode("12").tab);
}

// The card tabs are page tabs however they are chosen: a screen reader or an automation tool
// pressing a tab through the accessibility interface, a click, the arrow keys. Each way turns
// the page, and the strip and the page never disagree.
TEST_F(ContactPageTest, EveryWayOfChoosingACardTabTurnsItsPage) {
    const QStringList captions = {"CPU/SAM", "SLE4442",    "SLE4428",    "AT88SC102",
                                  "24CXX",   "AT88SC1604", "AT88SC1608", "AT45D041"};
    // The card page has to be in front, because the checks below use isVisible, which is false for
    // everything on a hidden tab.
    find<QTabWidget>("SSTab1")->setCurrentIndex(1);
    RowTabs* tabs = icTabs();
    auto* strip = find<TabStrip>("SSTab2Tabs");
    ASSERT_TRUE(tabs && strip);
    // Checks every page and not just the current one, so a page left visible under the new one is
    // caught too.
    auto shows = [&](int index) {
        EXPECT_EQ(tabs->currentIndex(), index);
        for (int i = 0; i < tabs->count(); ++i)
            EXPECT_EQ(tabs->widget(i)->isVisible(), i == index) << "page " << i;
    };

    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(strip);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::PageTabList);
    ASSERT_EQ(list->childCount(), captions.size());
    // Backwards, so that every press changes the tab.
    for (int i = captions.size() - 1; i >= 0; --i) {
        SCOPED_TRACE(captions[i].toStdString());
        QAccessibleInterface* tab = list->child(i);
        ASSERT_NE(tab, nullptr);
        EXPECT_EQ(tab->role(), QAccessible::PageTab);
        EXPECT_EQ(tab->text(QAccessible::Name), captions[i]);
        EXPECT_EQ(tab->parent(), list);
        EXPECT_EQ(list->indexOfChild(tab), i);
        QAccessibleActionInterface* action = tab->actionInterface();
        ASSERT_NE(action, nullptr);
        EXPECT_TRUE(action->actionNames().contains(QAccessibleActionInterface::pressAction()));
        action->doAction(QAccessibleActionInterface::pressAction());
        shows(i);
        EXPECT_TRUE(tab->state().selected);
        // The neighbour must have lost its selection. The remainder wraps the last tab round to
        // the first, so index 7 is compared with 0.
        EXPECT_FALSE(list->child((i + 1) % captions.size())->state().selected);
    }

    for (int i : {5, 2, 7, 0}) {
        QTest::mouseClick(strip, Qt::LeftButton, {}, strip->tabRect(i).center());
        shows(i);
        // childAt expects screen coordinates, hence the mapping from the strip's own.
        EXPECT_EQ(list->childAt(strip->mapToGlobal(strip->tabRect(i).center()).x(),
                                strip->mapToGlobal(strip->tabRect(i).center()).y()),
                  list->child(i));
    }

    // The tabs stand in two rows of four, so Down adds 4 and Up takes 4 away: from 2 to 6, from 7
    // to 3. At an edge the key does nothing, as with Down on 6, Right on 7 and Left on 0. The
    // table relies on the clicks above ending at tab 0.
    struct Key {
        Qt::Key key;
        int then;
    };
    // From CPU/SAM: along the first row, down to the second, along it and back up.
    const Key keys[] = {{Qt::Key_Right, 1}, {Qt::Key_Right, 2}, {Qt::Key_Down, 6},
                        {Qt::Key_Down, 6},  {Qt::Key_Right, 7}, {Qt::Key_Right, 7},
                        {Qt::Key_Up, 3},    {Qt::Key_Left, 2},  {Qt::Key_End, 7},
                        {Qt::Key_Home, 0},  {Qt::Key_Left, 0}};
    for (const Key& k : keys) {
        QTest::keyClick(strip, k.key);
        shows(k.then);
    }
}

TEST_F(ContactPageTest, PowerButtonsOfBothTabsSendTheSameFramesAndReportTheChip) {
    sim("iccard sle4428");
    for (const char* suffix : {"1", "2"}) {
        SCOPED_TRACE(suffix);
        // The two tabs carry the same buttons with a different digit at the end, and both must
        // behave alike from a card that is not powered.
        const std::string up = std::string("SiemensICUp") + suffix;
        const std::string state = std::string("SiemensICStatus") + suffix;
        const std::string down = std::string("SiemensICDown") + suffix;
        EXPECT_EQ(sentText(state.c_str()), Hex("43 53 32"));
        // The title for a card that is not active has a closing bracket, while the one after
        // power-up has none. Both are compared exactly.
        ExpectOnlyPrompt(prompter, PromptIcon::Information, "查卡状态)", "SLE4442/4428 卡末激活");
        EXPECT_EQ(sentText(up.c_str()), Hex("43 53 30"));
        ExpectOnlyPrompt(prompter, PromptIcon::Information, "复位(激活)",
                         "SLE4428卡复位(激活)成功");
        EXPECT_EQ(sentText(state.c_str()), Hex("43 53 32"));
        ExpectOnlyPrompt(prompter, PromptIcon::Information, "查卡状态", "SLE4428卡已激活");
        EXPECT_EQ(sentText(down.c_str()), Hex("43 53 31"));
        ExpectOnlyPrompt(prompter, PromptIcon::Information, "下电(释放)", "下电(释放)成功");
    }
    // The last byte decides: 91 names the SLE4442 and 90 gives no message, nor does an answer that
    // is one byte short.
    EXPECT_EQ(*Sle44ResetMessage(Hex("A2131091")), "SLE4442卡复位(激活)成功");
    EXPECT_FALSE(Sle44ResetMessage(Hex("A2131090")));
    EXPECT_FALSE(Sle44ResetMessage(Hex("A21310")));
}

// The card holds 12 34 56 and gets 12 34 57 three times. Each try must still reach the card, so
// the page itself keeps no count, and the third one uses up the attempts.
TEST_F(ContactPageTest, Sle4442PscAttemptsRunOutAndTheCardLocks) {
    sim("iccard sle4442");
    sim("iccard psc 12 34 56");
    click("SiemensICUp1");
    set("SL4442Pass1", "12");
    set("SL4442Pass2", "34");
    set("SL4442Pass3", "57");
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(sentText("SL4442Pass"), Hex("43 53 33 00 20 03 01 03 12 34 57"));
        ASSERT_EQ(prompter.prompts.size(), 1u);
        EXPECT_EQ(prompter.prompts[0].title, "传输IC命令");
        EXPECT_FALSE(box().endsWith("9000")) << box().toStdString();
    }
    // Locked: the right code no longer helps.
    set("SL4442Pass3", "56");
    sentText("SL4442Pass");
    EXPECT_FALSE(box().endsWith("9000")) << box().toStdString();

    sentText("SL4442ReadAnquan");
    // The data stand on their own line in the box, so 00 straight after a line break is the first
    // byte read, the error counter.
    EXPECT_TRUE(box().contains("\r\n00"))
        << "the error counter reads zero: " << box().toStdString();
}

TEST_F(ContactPageTest, Sle4442WritesAndReadsMainMemoryThroughTheGrid) {
    sim("iccard sle4442");
    click("SiemensICUp1");
    sentText("SL4442Pass");  // the transport code the fields start with
    EXPECT_EQ(box(), "传输IC命令\r\n命令被正确执行，操作成功\r\n9000");

    set("SL4442Add1", "20");
    set("SL4442Long", "03");
    // Three cells match the length 03, and the same bytes must follow the length in the frame.
    fill("01 0A FF");
    EXPECT_EQ(sentText("SL4442WriteCenChu"), Hex("43 53 33 00 D0 00 20 03 01 0A FF"));
    EXPECT_EQ(box(), "传输IC命令\r\n命令被正确执行，操作成功\r\n9000");

    // A leftover to be replaced: the read starts at 1E, so cell 5 belongs to address 23 and must
    // show FF, not 77.
    grid()->setText(5, "77");
    set("SL4442Add1", "1E");
    set("SL4442Long", "08");
    EXPECT_EQ(sentText("SL4442ReadCenChu"), Hex("43 53 33 00 B0 00 1E 08"));
    // Addresses 1E and 1F come first, then the three bytes written at 20, then 23 to 25. The ninth
    // cell is empty, which gives the space at the end.
    EXPECT_EQ(cells(9), "FF FF 01 0A FF FF FF FF ") << "emptied, then eight bytes";

    // The PSC read shows its data in the box and leaves the grid empty.
    EXPECT_EQ(sentText("SL4442ReadAnquan"), Hex("43 53 33 00 B0 02 00 04"));
    // 07 is the error counter with its attempts unused, the byte that three wrong codes bring down
    // to 00 in the test above.
    EXPECT_EQ(box(), "传输IC命令\r\n命令被正确执行，操作成功\r\n07FFFFFF\r\n9000");
    EXPECT_EQ(cells(2), " ");

    EXPECT_EQ(sentText("SL4442ReadBaoHu"), Hex("43 53 33 00 B0 01 00 04"));
    EXPECT_EQ(grid()->text(0).size(), 2);
    EXPECT_EQ(grid()->text(4), "");
}

TEST_F(ContactPageTest, WritesWithEntriesThatAreNoBytesSendNothing) {
    // Each row spoils one entry: a gap among the cells, a length that the filled cells do not
    // cover, an empty address, a character that is no hex digit, or a high address of 04, which
    // has a message of its own. Lengths are hex, so 81 means 129 bytes.
    struct Case {
        const char* chip;
        const char* button;
        const char* field;  // set to `value` before the click
        const char* value;
        const char* cells;
        const char* message;
    } cases[] = {
        {"sle4442", "SL4442WriteCenChu", "SL4442Long", "03", "01  FF", "错误：请检查数据是否合法"},
        {"sle4442", "SL4442WriteCenChu", "SL4442Long", "FF", "01 02 03",
         "错误：请检查数据是否合法"},
        {"sle4442", "SL4442WriteBaoHu", "SL4442Add1", "", "01 02 03", "错误：请检查数据是否合法"},
        {"sle4442", "SL4442Pass", "SL4442Pass2", "G", "", "错误：请检查数据是否合法"},
        {"sle4428", "SL4428WriteBIT", "SL4428Add1", "04", "01 02", "地址超出了范围"},
        {"sle4428", "SL4428WRITEYES", "SL4428Long", "81", "01 02", "错误：请检查数据是否合法"},
        {"24c02", "IC24XXWRITE", "IC24XXLONG", "03", "AA  01", "错误：请检查数据是否合法"},
        {"24c02", "IC24XXWRITE", "IC24XXLONG", "81", "AA", "错误：请检查数据是否合法"},
        {"24c02", "IC24XXWRITE", "IC24XXADD2", "", "AA", "错误：请检查数据是否合法"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.button) + " " + c.field + "=" + c.value);
        sim(std::string("iccard ") + c.chip);
        // Cells of the row before could otherwise fill a gap that this row needs.
        grid()->clear();
        fill(c.cells);
        // All rows share one window, so the field is put back at the end. Without that, an entry
        // spoiled in one row would also stop the rows after it.
        const QString before = find<QLineEdit>(c.field)->text();
        set(c.field, c.value);
        EXPECT_EQ(sentText(c.button), QByteArray());
        ExpectOnlyPrompt(prompter, PromptIcon::Warning, "警告", QString::fromUtf8(c.message));
        EXPECT_TRUE(log().endsWith("\r\n")) << "the log line still ends";
        set(c.field, before.toLatin1().constData());
    }
}

TEST_F(ContactPageTest, Sle4428FramesFollowTheKindOfWrite) {
    sim("iccard sle4428");
    click("SiemensICUp2");
    set("SL4428Add1", "3");
    set("SL4428Add2", "F0");
    set("SL4428Long", "02");
    fill("AA 55");
    // The third address byte carries the kind of write: 13 is the typed high address 3 with 10
    // added for the write with protection, and 03 is the plain one. F0 is the low address and 02
    // the length.
    EXPECT_EQ(sentText("SL4428WRITEYES"), Hex("43 53 34 00 D0 13 F0 02 AA 55"));
    EXPECT_EQ(sentText("SL4428WRITENO"), Hex("43 53 34 00 D0 03 F0 02 AA 55"));
    EXPECT_EQ(sentText("SL4428PASS"), Hex("43 53 34 00 20 00 00 02 FF FF"));
    EXPECT_EQ(sentText("SL4428CHANGE"), Hex("43 53 34 00 24 01 00 02 FF FF"));
    // Ignores the address fields and asks for hex 80, that is 128 bytes, enough to fill the cells
    // checked below.
    EXPECT_EQ(sentText("SL4428READBIT"), Hex("43 53 34 00 B0 10 00 80"));
    EXPECT_EQ(box(), "传输IC命令\r\n命令被正确执行，操作成功\r\n9000");
    for (int i = 0; i < 128; ++i) ASSERT_EQ(grid()->text(i).size(), 2) << i;

    // The read passes an address out of range to the card, which answers it.
    set("SL4428Add1", "04");
    // The same 04 is refused for the bit write in the table above. Here the frame does go out, and
    // the failure shows only in the status word.
    EXPECT_EQ(sentText("SL4428READAREA"), Hex("43 53 34 00 B0 04 F0 02"));
    ASSERT_EQ(prompter.prompts.size(), 1u);
    EXPECT_EQ(prompter.prompts[0].title, "传输IC命令");
    EXPECT_FALSE(box().endsWith("9000"));
}

TEST_F(ContactPageTest, I2cCardPowersUpReadsAndWrites) {
    sim("iccard 24c256");
    EXPECT_EQ(sentText("IC24Reset"), Hex("43 54 30 30"));
    ExpectOnlyPrompt(prompter, PromptIcon::Information, "复位(激活)", "自动激活成功");
    EXPECT_EQ(sentText("IC24ICStatus"), Hex("43 54 32"));
    ExpectOnlyPrompt(prompter, PromptIcon::Information, "查卡状态)", "24C256卡激活");

    set("IC24XXADD1", "01");
    set("IC24XXADD2", "20");
    set("IC24XXLONG", "03");
    fill("AA 55 01");
    // The two address fields form one 16-bit address, high byte first, so 01 and 20 mean 0120.
    EXPECT_EQ(sentText("IC24XXWRITE"), Hex("43 54 33 00 D0 01 20 03 AA 55 01"));
    EXPECT_EQ(box(), "传输IC命令\r\n命令被正确执行，操作成功\r\n9000");
    grid()->setText(10, "77");
    set("IC24XXLONG", "10");
    // The length field is hex: 10 asks for 16 bytes, which fill cells 0 to 15 and leave cell 16
    // empty.
    EXPECT_EQ(sentText("IC24XXREAD"), Hex("43 54 33 00 B0 01 20 10"));
    EXPECT_EQ(cells(3), "AA 55 01");
    EXPECT_EQ(grid()->text(15).size(), 2);
    EXPECT_EQ(grid()->text(16), "");

    set("IC24XXLONG", "00");
    // A length of zero is allowed, unlike 81: the frame goes out with 00 as its length and no
    // data, although the cells are still filled.
    EXPECT_EQ(sentText("IC24XXWRITE"), Hex("43 54 33 00 D0 01 20 00"));
    EXPECT_EQ(sentText("IC24ICDown"), Hex("43 53 31"));
    ExpectOnlyPrompt(prompter, PromptIcon::Information, "下电(释放)", "下电(释放)成功");
    EXPECT_EQ(*I2cStateMessage('0'), "无I2C卡激活");
    EXPECT_FALSE(I2cStateMessage('9'));
}

// Replies a reader could send but the card models do not: a status word outside the table, more
// data than the grid holds, a reply that ends before its status word.
TEST(CardCommandReplies, OddRepliesFillOnlyWhatTheyHold) {
    ManualClock clock;
    FakePort port(clock);
    RecordingPrompter prompter;
    StringCommLog log;
    ReaderSession session(port, clock, log, prompter);
    session.link().setPortOpen(true);
    CommandRunner runner(session);
    ServiceControls service;
    const CommandContext context{runner, runner.prompter(), log, nullptr, service};
    // Built without the window, so the size of 128 that the third case overruns is set right here.
    ByteGrid grid(QStringLiteral("ICText"), 128);
    const IcCardArea area{&context, &grid};

    struct Case {
        // The last two bytes are the status word and the rest is data. 0102 9000 fills two cells,
        // 0102 6300 fills none because the command failed, and 130 data bytes fill the 128 cells
        // and bring up an error. A single byte cannot hold a status word, so nothing is filled.
        // Without a prompt in the row, the message is not checked.
        const char* name;
        QByteArray afterStatus;  // reply TEXT bytes from 6 on
        int filled;
        const char* prompt;
    } cases[] = {
        {"unknown status word", Hex("0102 6300"), 0, "传输IC命令\r\n未知错误\r\n6300"},
        {"two bytes and 9000", Hex("0102 9000"), 2,
         "传输IC命令\r\n命令被正确执行，操作成功\r\n9000"},
        {"more than the grid", QByteArray(130, '\x11') + Hex("9000"), 128,
         "错误：请检查数据是否合法"},
        {"no status word", Hex("90"), 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prompter.reset();
        grid.clear();
        // The six characters here come before the data, so afterStatus begins at index 6 of the
        // TEXT.
        AnswerEveryFrame(port, QByteArray("PS3000") + c.afterStatus);
        RunCardCommand(area, GridUse::EmptiedFilled, Fixed({'S', '3', Hex("00 B0 00 00 80")}));
        int filled = 0;
        // Counting the cells that are not empty gives the number filled, because the grid was
        // cleared at the start of the case.
        for (int i = 0; i < grid.size(); ++i) filled += grid.text(i).isEmpty() ? 0 : 1;
        EXPECT_EQ(filled, c.filled);
        if (c.prompt) {
            ASSERT_EQ(prompter.prompts.size(), 1u);
            EXPECT_EQ(prompter.prompts[0].text, QString::fromUtf8(c.prompt));
        }
    }
}
