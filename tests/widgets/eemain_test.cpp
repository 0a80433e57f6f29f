#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <string>
#include <vector>
#include "bytes.h"

#include "bytegrid.h"
#include "commands.h"
#include "contextfixture.h"
#include "eemain.h"
#include "linktexts.h"
#include "logview.h"
#include "typing.h"

using namespace qrd;
using namespace qrd::test;

namespace {

// The fourth byte counts the bytes between itself and the 03, here the five from 43 to 20, and the
// last is the XOR of those before it: F2 ^ 05 ^ 43 ^ A0 ^ 30 ^ 20 ^ 03 = 07. 20 is hexadecimal for
// the 32 cells. Whoever changes a byte must work out the last one again.
const QByteArray kReadFrame = Hex("F2 00 00 05 43 A0 30 00 20 03 07");
// Built the same way: three bytes counted, and F2 ^ 03 ^ 43 ^ 30 ^ 34 ^ 03 = B5.
const QByteArray kInitialiseFrame = Hex("F2 00 00 03 43 30 34 03 B5");
// "7V10ER220002" and twenty '0'.
const QString kInitialCells = QStringLiteral(
    "37 56 31 30 45 52 32 32 30 30 30 32 30 30 30 30 "
    "30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30");
// The grid as fillGrid(0x00) leaves it. No list encodes to 00, so a cell that still reads 00 was
// not set.
const QString kZeroCells = QStringLiteral(
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");

// Holds one open window and gives the tests both ends of it: the widgets on one side, and on the
// other the memories of the simulated reader, read and set directly without any traffic.
class EepromEditorTest : public ContextTest {
  protected:
    // The window is shown because the tests click with the mouse, send keys and ask for visibility
    // and focus.
    EepromEditorTest() : dlg(context) { dlg.show(); }

    template <typename T = QWidget>
    T* in(const char* objectName) {
        // A missing or wrongly typed child fails the test by name but still returns null, since
        // the ASSERT macros cannot be used in a function that returns a value. A caller that uses
        // the result directly would crash after the message.
        T* w = dlg.findChild<T*>(QString::fromLatin1(objectName));
        EXPECT_NE(w, nullptr) << objectName;
        return w;
    }
    QComboBox* list(const char* name) { return in<QComboBox>(name); }
    ByteGrid* grid() { return in<ByteGrid>("EETextLIST"); }
    void press(const char* objectName) {
        // Looked up as QAbstractButton, so that a change of button class does not matter. The
        // click goes through mouse events as a user's would, and a missing button is skipped after
        // in() has reported it.
        auto* button = in<QAbstractButton>(objectName);
        if (button) QTest::mouseClick(button, Qt::LeftButton);
    }

    // The cells' texts joined by blanks, in the form of kInitialCells. An empty cell shows up as
    // two blanks in a row.
    QString cells() {
        QStringList texts;
        for (int i = 0; i < grid()->size(); ++i) texts << grid()->text(i);
        return texts.join(' ');
    }
    // Gives the cells a known value, so that what an operation writes can be told from what was
    // there before.
    void fillGrid(std::uint8_t byte) {
        for (int i = 0; i < grid()->size(); ++i) grid()->setByte(i, byte);
    }

    // Replaces the reader's memory behind the window's back: the grid and the lists do not change
    // until the next REECommand. The size is asserted first, as a shorter array would be read past
    // its end; the assertion leaves this helper, not the test.
    void setReaderEeprom(const QByteArray& bytes) {
        ASSERT_EQ(bytes.size(), 32);
        for (int i = 0; i < 32; ++i)
            engine.state().eeprom[static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(bytes[i]);
    }
    // A copy, so a test can change one byte of it and hand it back to setReaderEeprom().
    QByteArray readerEeprom() const {
        const auto& e = engine.state().eeprom;
        return QByteArray(reinterpret_cast<const char*>(e.data()),
                          static_cast<qsizetype>(e.size()));
    }
    // The parameters the reader works with, kept apart from its EEPROM. The two differ after a
    // write until the initialisation has run.
    QByteArray appliedParameters() const {
        const auto& a = engine.state().applied;
        return QByteArray(reinterpret_cast<const char*>(a.data()),
                          static_cast<qsizetype>(a.size()));
    }

    // The text of the monitor page, compared with log() to show that the window copied the main
    // log at the end of an operation.
    QString windowLog() { return in<LogView>("SDTDText")->text(); }
    QString log() const { return mainLog.text(); }

    // An editable list gives the focus to the line edit inside it, so a focused child counts as
    // the list too. Asking the dialog instead of the application also works when the window is not
    // the active one.
    bool focusIn(QWidget* w) {
        QWidget* f = dlg.focusWidget();
        return f && (f == w || w->isAncestorOf(f));
    }

    // Built after the base class, whose context it takes, and destroyed before it.
    EEMAIN dlg;
};

TEST_F(EepromEditorTest, TheWindowOpensOnTheReadersDefaults) {
    EXPECT_EQ(dlg.objectName(), "EEMAIN");
    EXPECT_EQ(dlg.windowTitle(), "岚舟读卡器EEPROM操作程序");
    EXPECT_EQ(dlg.parentWidget(), &owner);
    // The title bar has no close button, and equal minimum and maximum sizes keep the window from
    // being resized.
    EXPECT_FALSE(dlg.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(dlg.windowFlags() & Qt::CustomizeWindowHint);
    EXPECT_EQ(dlg.minimumSize(), dlg.maximumSize());

    auto* tabs = dlg.findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), "EEPROM操作");
    EXPECT_EQ(tabs->tabText(1), "通讯监视器");
    const std::pair<const char*, const char*> buttons[] = {{"REECommand", "读EEROM"},
                                                           {"WEECommand", "写EEROM"},
                                                           {"EXITGRM", "返回"},
                                                           {"ToDoIn", "设定参数"},
                                                           {"SaveSDTDText", "保存到文件"}};
    for (const auto& [name, caption] : buttons)
        EXPECT_EQ(in<QPushButton>(name)->text(), QString::fromUtf8(caption)) << name;
    bool displayLabel = false;
    // This label is looked for by its text among the dialog's labels, not by an object name.
    for (const QLabel* label : dlg.findChildren<QLabel*>())
        displayLabel |= label->text() == "EEPROM数据功能显示区";
    EXPECT_TRUE(displayLabel);

    EXPECT_EQ(cells(), kInitialCells);
    EXPECT_EQ(grid()->size(), 32);
    EXPECT_TRUE(list("Combo1")->isEditable());
    EXPECT_TRUE(list("Combo2")->isEditable());
    EXPECT_FALSE(list("Combo3")->isEditable());
    // Combo8 is shown but cannot be changed by the user; what is written for it is checked further
    // down.
    EXPECT_FALSE(list("Combo8")->isEnabled());
    EXPECT_TRUE(list("Combo10")->isEnabled());
}

TEST_F(EepromEditorTest, EscStaysAndReturnCloses) {
    // A QDialog closes on Escape unless it is told otherwise. The key goes to a list inside the
    // dialog, as it would in use; the "Return" of the test's name is the button EXITGRM, not the
    // key.
    QTest::keyClick(list("Combo3"), Qt::Key_Escape);
    EXPECT_TRUE(dlg.isVisible());
    press("EXITGRM");
    EXPECT_FALSE(dlg.isVisible());
}

// Every list with its label, its entries in order with their codes, and the entry selected at
// opening; each entry is read back from the reader's byte and written into its cell.
TEST_F(EepromEditorTest, EveryListEntryTravelsBothWaysThroughItsCell) {
    // cell is the index both of the EEPROM byte and of the grid cell. The char beside each entry
    // is the code stored there, and writtenAsZero marks the list whose choice is not written.
    struct Case {
        const char* list;
        const char* label;
        int cell;
        std::vector<std::pair<const char*, char>> entries;
        const char* initial;
        bool writtenAsZero;
    };
    // These lists cover cells 4 to 11, one cell each. Cell 0 belongs to Combo1 and cells 1 to 3 to
    // the three characters of Combo2, which other tests cover.
    const Case cases[] = {
        {"Combo3",
         "支持卡操作类型",
         4,
         {{"无读写卡功能", '0'}, {"IC卡读写", 'I'}, {"RF 卡读写", 'C'}, {"IC卡+RF卡读写", 'E'}},
         "IC卡+RF卡读写",
         false},
        {"Combo4", "通讯接口类型", 5, {{"RS232C", 'R'}, {"USB", 'U'}}, "RS232C", false},
        {"Combo5",
         "IC卡读写功能类型",
         6,
         {{"无IC卡读写", '0'}, {"第三方模块使用", '1'}, {"QRD标准IC卡读写", '2'}},
         "QRD标准IC卡读写",
         false},
        {"Combo6",
         "RF卡读写功能类型",
         7,
         {{"无RF卡读写", '0'}, {"第三方模块使用", '1'}, {"QRD标准RF卡读写", '2'}},
         "QRD标准RF卡读写",
         false},
        {"Combo7",
         "SAM卡操作功能",
         8,
         {{"无SAM卡操作功能", '0'},
          {"支持一个SAM卡操作", '1'},
          {"支持二个SAM卡操作", '2'},
          {"支持三个SAM卡操作", '3'},
          {"支持四个SAM卡操作", '4'},
          {"支持五个SAM卡操作", '5'}},
         "无SAM卡操作功能",
         false},
        {"Combo8",
         "发卡组件类型",
         9,
         {{"搓卡组件发卡", '0'}, {"拔卡组件发卡", '1'}},
         "搓卡组件发卡",
         true},
        {"Combo9",
         "长卡处理类型",
         10,
         {{"不检测长卡", '0'}, {"检测并处理长卡", '1'}},
         "不检测长卡",
         false},
        {"Combo10",
         "前端进卡后停卡位设置",
         11,
         {{"停前端不持卡位", '0'},
          {"停前端持卡位", '1'},
          {"停RF卡操作位(默认)", '2'},
          {"停IC卡操作位", '3'},
          {"停回收位", '4'}},
         "停RF卡操作位(默认)",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        QComboBox* combo = list(c.list);
        ASSERT_NE(combo, nullptr);
        // Earlier rows have read the EEPROM by now and refilled this list as well, but a row
        // changes only its own cell, so the entry from the opening must still stand here.
        EXPECT_EQ(combo->currentText(), QString::fromUtf8(c.initial));
        ASSERT_EQ(combo->count(), static_cast<int>(c.entries.size()));
        const QLabel* label = nullptr;
        // The label is found through its buddy, which also proves that the two are tied together.
        for (const QLabel* l : dlg.findChildren<QLabel*>())
            if (l->buddy() == combo) label = l;
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QString::fromUtf8(c.label));

        for (int i = 0; i < combo->count(); ++i) {
            const auto& [text, code] = c.entries[static_cast<std::size_t>(i)];
            SCOPED_TRACE(text);
            EXPECT_EQ(combo->itemText(i), QString::fromUtf8(text));
            QByteArray eeprom = readerEeprom();
            // Just this byte is changed, and the rest of the memory goes back as it was.
            eeprom[c.cell] = code;
            setReaderEeprom(eeprom);
            // Moves the list to another entry first, so that the read has something to change. The
            // remainder wraps the last entry to the first: with two entries, 1 becomes 0.
            combo->setCurrentIndex((i + 1) % combo->count());
            press("REECommand");
            EXPECT_EQ(combo->currentText(), QString::fromUtf8(text));

            prompter.prompts.clear();
            press("ToDoIn");
            const char written = c.writtenAsZero ? '0' : code;
            // The cell shows the code as hexadecimal digits: 'U' becomes "55". For Combo8 the
            // entry with '1' is read and shown, but "30" is expected in the cell.
            EXPECT_EQ(grid()->text(c.cell), QString::number(written, 16).toUpper());
            ASSERT_EQ(prompter.prompts.size(), 1u);
            EXPECT_EQ(prompter.prompts[0].icon, PromptIcon::Information);
        }
    }
}

TEST_F(EepromEditorTest, SettingAtOnceGivesTheOpeningGridAndSaysSo) {
    fillGrid(0x00);
    press("ToDoIn");
    EXPECT_EQ(cells(), kInitialCells);
    ASSERT_EQ(prompter.prompts.size(), 1u);
    EXPECT_EQ(prompter.prompts[0].title, "设定EEPROM参数");
    EXPECT_EQ(prompter.prompts[0].text, "设定EEPROM参数成功\r\n请单击'写EEROM'按钮以写入EEPROM");
    EXPECT_EQ(prompter.prompts[0].icon, PromptIcon::Information);
    // Setting the parameters stays within the window; sending them is left to the write button
    // that the message points to.
    EXPECT_TRUE(port.written().isEmpty());
}

TEST_F(EepromEditorTest, ChosenEntriesAndTheCustomerCodeLandInTheirCells) {
    list("Combo4")->setCurrentText("USB");
    list("Combo7")->setCurrentText("支持二个SAM卡操作");
    // The characters land in cells 1 to 3 as their byte values with their case kept: 'Q' is 51,
    // '7' is 37 and 'x' is 78.
    TypeInto(list("Combo2"), "Q7x");
    press("ToDoIn");
    EXPECT_EQ(cells(), QStringLiteral("37 51 37 78 45 55 32 32 32 30 30 32 30 30 30 30 "
                                      "30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30"));
}

TEST_F(EepromEditorTest, AReadFillsTheGridAndTheListsFromTheReader) {
    // Bytes 12 to 31 are the reader's own: shown, never interpreted.
    QByteArray eeprom = QByteArray("7A2bCU01511") + '4';
    // Bytes 12 to 30 hold their own index, so a shifted or swapped cell shows at once. The last is
    // FF, which must appear as two digits and not as a negative number.
    for (int i = 12; i < 31; ++i) eeprom += static_cast<char>(i);
    eeprom += '\xFF';
    setReaderEeprom(eeprom);
    mainLog.append("earlier\r\n");

    press("REECommand");
    // The read frame goes out and then the host's acknowledgement of the reply.
    EXPECT_EQ(port.written(), kReadFrame + kHostAck);
    EXPECT_EQ(cells(), QStringLiteral("37 41 32 62 43 55 30 31 35 31 31 34 0C 0D 0E 0F "
                                      "10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E FF"));
    // The expected entries follow from the bytes set above: "A2b" is bytes 1 to 3, 'C' at byte 4
    // the RF entry, and the final '4' at byte 11 the recycling position.
    const std::pair<const char*, const char*> shown[] = {
        {"Combo1", "QRD-640"},           {"Combo2", "A2b"},
        {"Combo3", "RF 卡读写"},         {"Combo4", "USB"},
        {"Combo5", "无IC卡读写"},        {"Combo6", "第三方模块使用"},
        {"Combo7", "支持五个SAM卡操作"}, {"Combo8", "拔卡组件发卡"},
        {"Combo9", "检测并处理长卡"},    {"Combo10", "停回收位"}};
    for (const auto& [name, text] : shown)
        EXPECT_EQ(list(name)->currentText(), QString::fromUtf8(text)) << name;
    ASSERT_EQ(prompter.prompts.size(), 1u);
    EXPECT_EQ(prompter.prompts[0].title, "读数据");
    EXPECT_EQ(prompter.prompts[0].text, "读数据成功");
    EXPECT_EQ(prompter.prompts[0].icon, PromptIcon::Information);

    const QString one = log();
    // The log starts with this exchange, so the line "earlier" was cleared away. The second pass
    // below runs with keepLog set and expects the same text twice.
    EXPECT_TRUE(one.startsWith("SD: F2 00 00 05 43 A0 30 00 20 03 07 \r\n")) << one.toStdString();
    EXPECT_TRUE(one.endsWith("SD: 06\r\n\r\n")) << one.toStdString();
    EXPECT_EQ(windowLog(), one);

    // "保留记录" keeps the earlier traffic in the main log and so in the copy.
    keepLog = true;
    press("REECommand");
    EXPECT_EQ(log(), one + one);
    EXPECT_EQ(windowLog(), one + one);
}

TEST_F(EepromEditorTest, CodesOutsideAListLeaveItAsItWas) {
    // before is an entry other than the one for the reader's default code. A list that fell back
    // to its default instead of staying put would therefore be caught.
    struct Case {
        int byte;
        char value;
        const char* list;
        const char* before;
    } cases[] = {
        {11, '5', "Combo10", "停前端持卡位"},
        {11, '6', "Combo10", "停IC卡操作位"},
        {4, 'Z', "Combo3", "IC卡读写"},
        {9, '2', "Combo8", "拔卡组件发卡"},
        {5, 'r', "Combo4", "USB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " " + c.value);
        QByteArray eeprom = readerEeprom();
        eeprom[c.byte] = c.value;
        setReaderEeprom(eeprom);
        // Must come before the press, since the read would otherwise find the list at the entry
        // left by the row before.
        list(c.list)->setCurrentText(QString::fromUtf8(c.before));
        press("REECommand");
        EXPECT_EQ(list(c.list)->currentText(), QString::fromUtf8(c.before));
        // The unknown code is still shown in the grid as the reader holds it; just the list
        // ignores it.
        EXPECT_EQ(grid()->byteAt(c.byte), static_cast<std::uint8_t>(c.value));
        // Puts the default memory back, because the next row starts from readerEeprom() and should
        // carry one foreign code, not two.
        setReaderEeprom(QByteArray("7V10ER220002") + QByteArray(20, '0'));
    }
}

TEST_F(EepromEditorTest, TheIssuingMechanismIsShownButAlwaysWrittenAsZero) {
    // The tenth byte, index 9, is '1' here.
    setReaderEeprom(QByteArray("7V10ER220102") + QByteArray(20, '0'));
    press("REECommand");
    EXPECT_EQ(list("Combo8")->currentText(), "拔卡组件发卡");
    EXPECT_EQ(grid()->text(9), "31");
    press("ToDoIn");
    // The cell turns to 30 while the list goes on showing what was read. Writing this grid would
    // therefore change that byte in the reader.
    EXPECT_EQ(grid()->text(9), "30");
    EXPECT_EQ(list("Combo8")->currentText(), "拔卡组件发卡");
}

// Each refusal stops at its list, leaving the cells set before it and putting the focus there.
TEST_F(EepromEditorTest, SettingRefusesTheFirstListItCannotEncode) {
    // arrange makes one list impossible to encode, failing names the list that should get the
    // focus, and cellsAfter shows how far the encoding got before it stopped.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* failing;
        QString cellsAfter;
    };
    const QString zeroTail = QStringLiteral(" 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    // The cells fill in list order, with one exception seen in the last two rows: cell 9 is still
    // 00 when Combo9 or Combo10 fails, although cell 10 is already set in the last. So it is
    // filled after both have passed. "V1中" has the right length of three, but its last character
    // does not fit into one byte.
    const Case cases[] = {
        {"identifier typed by hand",
         [this] {
             QLineEdit* edit = list("Combo1")->lineEdit();
             edit->selectAll();
             QTest::keyClicks(edit, "QRD-641");
         },
         "Combo1", kZeroCells},
        {"foreign identifier read from the reader",
         [this] {
             setReaderEeprom(QByteArray("XV10ER220002") + QByteArray(20, '0'));
             press("REECommand");
             EXPECT_EQ(list("Combo1")->currentText(), "X");
         },
         "Combo1", kZeroCells},
        {"customer code of two characters", [this] { TypeInto(list("Combo2"), "V1"); }, "Combo2",
         "37 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00" + zeroTail},
        {"customer code beyond one byte a character", [this] { TypeInto(list("Combo2"), "V1中"); },
         "Combo2", "37 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00" + zeroTail},
        {"long-card list without a selection", [this] { list("Combo9")->setCurrentIndex(-1); },
         "Combo9", "37 56 31 30 45 52 32 32 30 00 00 00 00 00 00 00" + zeroTail},
        {"stop position without a selection", [this] { list("Combo10")->setCurrentIndex(-1); },
         "Combo10", "37 56 31 30 45 52 32 32 30 00 31 00 00 00 00 00" + zeroTail},
    };
    // Makes cell 10 come out as 31 in the last row, a value that differs from the default 30.
    list("Combo9")->setCurrentText("检测并处理长卡");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        // Comes after arrange(), because the row with the foreign identifier reads the reader's
        // memory into the grid and leaves a success prompt behind.
        fillGrid(0x00);
        prompter.prompts.clear();
        press("ToDoIn");
        EXPECT_EQ(cells(), c.cellsAfter);
        ASSERT_EQ(prompter.prompts.size(), 1u);
        EXPECT_EQ(prompter.prompts[0].title, "警告");
        EXPECT_EQ(prompter.prompts[0].text, "参数错误");
        EXPECT_EQ(prompter.prompts[0].icon, PromptIcon::Warning);
        // For an editable list the focus may sit in its line edit, which focusIn() accepts.
        EXPECT_TRUE(focusIn(list(c.failing)));
        // Back to entries that encode, for the next case.
        list("Combo1")->setCurrentIndex(0);
        // Typed over as well as selected, since Combo1 may hold text that a user or a read put
        // into its edit field.
        TypeInto(list("Combo1"), "QRD-640");
        TypeInto(list("Combo2"), "V10");
        // The read in the second row sets Combo9 from the reader's byte, so its entry has to be
        // chosen again and not just left as set before the loop.
        list("Combo9")->setCurrentIndex(1);
        list("Combo10")->setCurrentIndex(2);
    }
}

TEST_F(EepromEditorTest, AWriteOffersTheInitialisationThatAppliesIt) {
    // answer is given to the question about the initialisation, afterWrite is the traffic that
    // follows from it, and applied tells whether the new bytes take effect.
    struct Case {
        PromptAnswer answer;
        QByteArray afterWrite;
        bool applied;
    } cases[] = {
        {PromptAnswer::No, {}, false},
        {PromptAnswer::Yes, kInitialiseFrame + kHostAck, true},
    };
    // 25 is 37 in decimal: the five bytes from 43 to 20 and the 32 cells. With the four bytes up
    // to it and the two at the end that makes 43, which the assertion checks against a slip in the
    // literal.
    const QByteArray writeFrame =
        Hex("F2 00 00 25 43 A0 31 00 20 37 56 31 30 45 52 32 32 30 30 30 32"
            "30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 03 53");
    ASSERT_EQ(writeFrame.size(), 43);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.applied ? "Yes" : "No");
        setReaderEeprom(QByteArray(32, '9'));
        // Both memories start as '9', which differs from the grid, so each can be seen to change
        // or to stay. Setting just eeprom would leave the result of the No row open.
        engine.state().applied.fill('9');
        mainLog.clear();
        mainLog.append("earlier\r\n");
        // The port keeps the traffic of both rows, so each row compares from its own starting
        // point.
        const qsizetype before = port.written().size();
        prompter.prompts.clear();
        // Two prompts are answered in turn: the success message with Ok, then the question with
        // the row's answer.
        prompter.answers = {PromptAnswer::Ok, c.answer};

        press("WEECommand");
        EXPECT_EQ(port.written().mid(before), writeFrame + kHostAck + c.afterWrite);
        EXPECT_EQ(readerEeprom(), QByteArray("7V10ER220002") + QByteArray(20, '0'));
        // After No, the EEPROM has the new bytes while the applied parameters are still the old
        // '9's, so the comparison must be false.
        EXPECT_EQ(appliedParameters() == readerEeprom(), c.applied);

        ASSERT_EQ(prompter.prompts.size(), 2u);
        EXPECT_EQ(prompter.prompts[0].title, "写EEPROM数据");
        EXPECT_EQ(prompter.prompts[0].text, "写EEPROM数据成功");
        EXPECT_EQ(prompter.prompts[0].icon, PromptIcon::Information);
        EXPECT_EQ(prompter.prompts[1].title, "信息");
        EXPECT_EQ(prompter.prompts[1].text,
                  "修改EEPROM必须复位读卡器才能有效！现在就复位读卡器吗？");
        EXPECT_EQ(prompter.prompts[1].icon, PromptIcon::Question);
        EXPECT_EQ(prompter.prompts[1].buttons, PromptButtons::YesNo);

        // The write keeps the log; the initialisation ends its own line before the write's.
        EXPECT_TRUE(log().startsWith("earlier\r\nSD: F2 00 00 25 43 A0 31 00 20 37 "))
            << log().toStdString();
        // With the initialisation there are two operations in the log, and each adds its own
        // closing line end after the last "SD: 06\r\n". Without it there is just one, which is why
        // three line ends in a row are ruled out below.
        if (c.applied) {
            EXPECT_TRUE(log().contains("SD: 06\r\nSD: F2 00 00 03 43 30 34 03 B5 \r\n"));
            EXPECT_TRUE(log().endsWith("SD: 06\r\n\r\n\r\n")) << log().toStdString();
        } else {
            EXPECT_TRUE(log().endsWith("SD: 06\r\n\r\n")) << log().toStdString();
            EXPECT_FALSE(log().endsWith("\r\n\r\n\r\n"));
        }
        EXPECT_EQ(windowLog(), log());
    }
}

TEST_F(EepromEditorTest, ARefusedInitialisationShowsTheReadersErrorAfterTheWrite) {
    engine.state().applied.fill('9');
    prompter.answers = {PromptAnswer::Ok, PromptAnswer::Yes};
    prompter.onMessage = [this](const Prompt& p) {
        // The fault is armed when the question appears, after the write has gone through. Armed
        // before the press, it would meet the write instead.
        if (p.icon == PromptIcon::Question) sim("fault negative 10");
    };
    press("WEECommand");
    // The write's success, the question and then the reader's error: the write stays reported as
    // done.
    ASSERT_EQ(prompter.prompts.size(), 3u);
    EXPECT_EQ(prompter.prompts[2].title, "Negative response:10");
    EXPECT_EQ(prompter.prompts[2].text, "Card jam");
    // The refused initialisation leaves the old parameters in force, although the EEPROM write
    // before it succeeded.
    EXPECT_EQ(appliedParameters(), QByteArray(32, '9'));
    EXPECT_TRUE(log().endsWith("SD: 06\r\n\r\n\r\n")) << log().toStdString();
    EXPECT_EQ(windowLog(), log());
}

TEST_F(EepromEditorTest, AWriteWithAnEmptyCellSendsNothing) {
    // One empty cell out of 32 is enough to stop the write, and it lies among cells 12 to 31,
    // which no list sets.
    grid()->setText(20, "");
    press("WEECommand");
    EXPECT_TRUE(port.written().isEmpty());
    ASSERT_EQ(prompter.prompts.size(), 1u);
    EXPECT_EQ(prompter.prompts[0].title, "警告");
    EXPECT_EQ(prompter.prompts[0].text, "错误：请检查数据是否合法");
    EXPECT_EQ(prompter.prompts[0].icon, PromptIcon::Warning);
    // A line end alone: the refusal comes before any traffic but still closes the log line, and
    // the window's copy follows.
    EXPECT_EQ(log(), "\r\n");
    EXPECT_EQ(windowLog(), "\r\n");
}

TEST_F(EepromEditorTest, RefusalsAndLinkFailuresLeaveTheWindowAsItWas) {
    struct Case {
        const char* button;
        const char* fault;
        const char* title;
        const char* text;
    } cases[] = {
        {"REECommand", "fault negative 10", "Negative response:10", "Card jam"},
        {"REECommand", "fault silence", "", ""},
        {"WEECommand", "fault negative 10", "Negative response:10", "Card jam"},
    };
    // The memory differs from the opening grid in the customer code, the interface and the other
    // codes. A read that got through by mistake would show in cells(), Combo2 and Combo4.
    setReaderEeprom(QByteArray("7X99IU111111") + QByteArray(20, '1'));
    list("Combo4")->setCurrentText("RS232C");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.button) + " " + c.fault);
        sim(c.fault);
        prompter.prompts.clear();
        press(c.button);
        EXPECT_EQ(cells(), kInitialCells);
        EXPECT_EQ(list("Combo2")->currentText(), "V10");
        EXPECT_EQ(list("Combo4")->currentText(), "RS232C");
        // For the write row this is the real check: the refused bytes must not have reached the
        // memory.
        EXPECT_EQ(readerEeprom(), QByteArray("7X99IU111111") + QByteArray(20, '1'));
        ASSERT_EQ(prompter.prompts.size(), 1u);  // no success, no question
        // An empty title marks the row without any reply; there just the timeout text is compared,
        // not the title.
        if (*c.title) {
            EXPECT_EQ(prompter.prompts[0].title, c.title);
            EXPECT_EQ(prompter.prompts[0].text, c.text);
        } else {
            EXPECT_EQ(prompter.prompts[0].text, text::kTimeout);
        }
        EXPECT_TRUE(log().endsWith("\r\n\r\n"));
        EXPECT_EQ(windowLog(), log());
    }
}

TEST_F(EepromEditorTest, SavingWritesThisWindowsCopyOfTheLog) {
    press("REECommand");
    const QString copy = windowLog();
    // Added to the main log after the copy was taken. It must be missing from the file, which
    // proves that the window's own text is saved.
    mainLog.append("after the copy\r\n");
    QTemporaryDir dir;
    const QString path = dir.filePath("EE.TXT");
    // Stands in for the file dialog by handing over this path as the chosen name. The temporary
    // directory is removed with dir at the end of the test.
    prompter.fileNames = {path};
    // Brings the monitor page to the front before the click on its button.
    in<QTabWidget>("EEPages")->setCurrentIndex(1);
    press("SaveSDTDText");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The log's closing line breaks stay in the file.
    EXPECT_TRUE(copy.endsWith("SD: 06\r\n\r\n"));
    // The file was opened without the Text flag, so the "\r\n" pairs are compared as they were
    // written.
    EXPECT_EQ(QString::fromLatin1(file.readAll()), copy);
}

// The changed parameters reach the reader and, after the initialisation, its configuration.
TEST_F(EepromEditorTest, WrittenParametersTakeEffectAtTheInitialisation) {
    list("Combo4")->setCurrentText("USB");
    list("Combo3")->setCurrentText("IC卡读写");
    // Needed before the write: WEECommand sends the grid, and the choices in the lists reach the
    // grid only through this step.
    press("ToDoIn");
    prompter.answers = {PromptAnswer::Ok, PromptAnswer::Yes};
    press("WEECommand");

    QByteArray configuration;
    // Asks the reader directly, past the window, for the configuration it works with. The expected
    // text is made of the first ten cells: '7', "V10", 'I', 'U', '2', '2', '0' and '0'.
    runner.run({.build = Fixed({cmd::kConfiguration, '0', {}}),
                .onPositive = [&](const Reply& reply) { configuration = reply.textFrom(6); }});
    EXPECT_EQ(configuration, "7V10IU2200");

    // Moves both lists away from the written values, so that the read below has to bring them back
    // from the reader.
    list("Combo4")->setCurrentText("RS232C");
    list("Combo3")->setCurrentText("无读写卡功能");
    press("REECommand");
    EXPECT_EQ(list("Combo4")->currentText(), "USB");
    EXPECT_EQ(list("Combo3")->currentText(), "IC卡读写");
}

}  // namespace
