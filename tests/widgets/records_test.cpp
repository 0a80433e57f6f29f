/*
 * Tests the extended page: the usage and capture counters, the configuration dialog and the serial
 * number dialogs. Most tests compare the bytes that sentBy() returns for a click with the expected
 * frame, then look at the field, the prompts and the log. Handlers queued before the click read or
 * fill the dialogs, which are open only while the click is handled. The loops expect one prompt
 * per turn without clearing any, so they depend on sentBy() to start each click afresh. Two tests
 * do without the fixture: one gives bytes straight to ConfigForm, the other scripts the reader's
 * replies.
 */
#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include "bytes.h"
#include "fakeport.h"
#include "linktexts.h"
#include "mainwindowfixture.h"
#include "recorddialogs.h"

using namespace qrd;
using namespace qrd::test;

namespace {

// The eight value lines of a ConfigForm, in order.
QStringList ConfigValues(const QDialog& d) {
    QStringList values;
    for (int i = 0; i < 8; ++i) {
        // A label that is not found yields a marker, so the list keeps its eight entries and the
        // gap shows at its own position in the failed comparison.
        auto* label = d.findChild<QLabel*>(QStringLiteral("ConfigValue%1").arg(i));
        values << (label ? label->text() : QStringLiteral("<missing>"));
    }
    return values;
}

void Press(QDialog& d, const char* button) {
    QTest::mouseClick(d.findChild<QAbstractButton*>(button), Qt::LeftButton);
}

class RecordsTest : public MainWindowTest {
  protected:
    // The base fixture is constructed first, so window already exists here. If it were created in
    // SetUp() instead, this line would run too early.
    RecordsTest() { window->showPage(ReaderMain::Page::Extended); }

    QLineEdit* lifeEdit() { return find<QLineEdit>("IRLifeEdit"); }
    QLineEdit* tenKaEdit() { return find<QLineEdit>("IRTenKaEdit"); }
};

TEST_F(RecordsTest, ThePageOffersItsFramesWithTheirStartingValues) {
    QStringList captions;
    for (const char* frame :
         {"UsageCounterFrame", "CaptureCounterFrame", "ConfigFrame", "ExtendedFrame"})
        captions << find<QGroupBox>(frame)->title();
    EXPECT_EQ(captions, QStringList({"卡机操作记录次数", "没收卡计数器", "卡机配置", "扩展功能"}));

    const char* options[] = {"读发卡栈发卡次数", "读IC卡触点使用次数", "读移动卡到RF卡位次数"};
    for (int i = 0; i < 3; ++i) {
        auto* option =
            find<QRadioButton>(qPrintable(QStringLiteral("ReadReaderLifeOption%1").arg(i)));
        EXPECT_EQ(option->text(), QString::fromUtf8(options[i]));
        EXPECT_EQ(option->isChecked(), i == 0);
    }
    EXPECT_EQ(lifeEdit()->text(), "00000000");
    EXPECT_EQ(lifeEdit()->maxLength(), 8);
    EXPECT_EQ(tenKaEdit()->text(), "000");
    EXPECT_EQ(tenKaEdit()->maxLength(), 3);

    for (const char* hidden : {"IRLifeFormatCMD", "TypeWritesn"})
        EXPECT_FALSE(find(hidden)->isVisible()) << hidden;
    // isVisible() also needs the page around the button to be showing, which the fixture's
    // constructor sees to; otherwise the second loop would fail even in service mode.
    window->setServiceMode(true);
    for (const char* shown : {"IRLifeFormatCMD", "TypeWritesn"})
        EXPECT_TRUE(find(shown)->isVisible()) << shown;
}

TEST_F(RecordsTest, TheCaptureFieldTakesUpperHexDigitsAndBackspace) {
    QLineEdit* field = tenKaEdit();
    field->clear();
    field->setFocus();
    // Of these keys only 1, B and 9 are accepted. The lower-case a is dropped and not turned into
    // A, and so are the dash, the blank and g.
    QTest::keyClicks(field, "1a-B g9");
    EXPECT_EQ(field->text(), "1B9");
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(field->text(), "1B");
}

TEST_F(RecordsTest, EveryRecordButtonAsksForThePortFirst) {
    window->setServiceMode(true);
    window->session().link().setPortOpen(false);
    window->logView().append("kept\r\n");
    // Two characters on purpose: a handler that filled the field with zeros before checking the
    // port would leave 012, and the check at the end would fail.
    tenKaEdit()->setText("12");
    for (const char* name : {"IRLifeReadCMD", "IRLifeFormatCMD", "IRTenKaReadCMD",
                             "IRTenKaFormatCMD", "IRCONFIGCMD", "TypeReadsn", "TypeWritesn"}) {
        EXPECT_EQ(sentBy(name), QByteArray()) << name;
        ASSERT_EQ(prompter.prompts.size(), 1u) << name;
        EXPECT_EQ(prompter.prompts[0].text, "请先设置串口") << name;
    }
    EXPECT_TRUE(prompter.dialogsShown.empty());
    EXPECT_EQ(log(), "kept\r\n");
    EXPECT_EQ(tenKaEdit()->text(), "12");
    EXPECT_EQ(lifeEdit()->text(), "00000000");
}

// In the usage frames A1 is followed by 30 to read or 31 to initialise, then by the option as an
// ASCII digit. Initialising option 1 with 123 first fills the field to 00000123 and sends 43 A1 31
// 31 plus those eight digits, 12 bytes, hence the length 000C. The capture frames use A5, have no
// option byte and carry three characters, so A5 typed into the field goes out as 0A5.
TEST_F(RecordsTest, CounterButtonsSendTheirFrameAndShowTheReadersCounter) {
    struct Case {
        const char* name;
        const char* simLine;  // the reader's counters before the click
        int option;
        const char* fieldBefore;  // nullptr: not touched
        const char* button;
        const char* frame;
        const char* field;  // the text of the button's field afterwards
        const char* title;
        const char* text;
    } cases[] = {
        {"read dispensed", "counter dispense 7", 0, nullptr, "IRLifeReadCMD",
         "F200000443A130300317", "00000007", "读卡机使用次数", "读卡机使用次数成功"},
        {"read IC uses", "counter ic 42", 1, nullptr, "IRLifeReadCMD", "F200000443A130310316",
         "00000042", "读卡机使用次数", "读卡机使用次数成功"},
        {"read RF moves", "counter rf 123456", 2, nullptr, "IRLifeReadCMD", "F200000443A130320315",
         "00123456", "读卡机使用次数", "读卡机使用次数成功"},
        {"initialise IC uses, zero-filled", "counter ic 9", 1, "123", "IRLifeFormatCMD",
         "F200000C43A131313030303030313233031F", "00000123", "初始化操作记录",
         "初始化操作记录成功"},
        {"initialise dispensed from an empty field", "counter dispense 9", 0, "", "IRLifeFormatCMD",
         "F200000C43A131303030303030303030031E", "00000000", "初始化操作记录",
         "初始化操作记录成功"},
        {"read capture counter", "capture 012", 0, "FFF", "IRTenKaReadCMD", "F200000343A5300324",
         "012", "读没收卡次数", "读没收卡次数成功"},
        {"initialise capture from an empty field", "capture 999", 0, "", "IRTenKaFormatCMD",
         "F200000643A5313030300310", "000", "初始化操作记录", "初始化操作记录成功"},
        {"initialise capture, zero-filled", "capture 999", 0, "A5", "IRTenKaFormatCMD",
         "F200000643A5313041350364", "0A5", "初始化操作记录", "初始化操作记录成功"},
    };
    window->setServiceMode(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim(c.simLine);
        find<QRadioButton>(qPrintable(QStringLiteral("ReadReaderLifeOption%1").arg(c.option)))
            ->setChecked(true);
        // The button's name decides which field is checked, so a new usage counter button must
        // start with IRLife or it would be compared with the capture field.
        QLineEdit* field = QByteArray(c.button).startsWith("IRLife") ? lifeEdit() : tenKaEdit();
        // Null keeps whatever the turn before left in the field; an empty string really empties
        // it, which the initialise buttons then fill with zeros.
        if (c.fieldBefore) field->setText(QString::fromLatin1(c.fieldBefore));
        EXPECT_EQ(sentBy(c.button), Hex(c.frame));
        EXPECT_EQ(field->text(), QString::fromLatin1(c.field));
        ASSERT_EQ(prompter.prompts.size(), 1u);
        EXPECT_EQ(prompter.prompts[0].title, QString::fromUtf8(c.title));
        EXPECT_EQ(prompter.prompts[0].text, QString::fromUtf8(c.text));
        EXPECT_EQ(prompter.prompts[0].icon, PromptIcon::Information);
        EXPECT_TRUE(log().endsWith("SD: 06\r\n\r\n")) << log().toStdString();
    }
    // The initialisations reached the reader.
    EXPECT_EQ(engine.state().icUses, 123u);
    // These final values depend on the order of the table: for each counter the initialising case
    // comes last. A read case added after it would set the counter again through its simLine and
    // change the result here.
    EXPECT_EQ(engine.state().dispensed, 0u);
    EXPECT_EQ(
        std::string(engine.state().captureCounter.begin(), engine.state().captureCounter.end()),
        "0A5");
}

TEST_F(RecordsTest, TheConfigurationIsShownInEightLines) {
    QStringList labels;
    QStringList values;
    prompter.dialogHandlers.push_back([&](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), "卡机配置信息");
        EXPECT_FALSE(d.windowFlags() & Qt::WindowCloseButtonHint);
        values = ConfigValues(d);
        // The value labels have object names and the captions have none, which is how the two are
        // told apart. The captions come in the order in which the dialog's labels are found, so
        // the list below also fixes that order.
        for (QLabel* label : d.findChildren<QLabel*>())
            if (label->objectName().isEmpty()) labels << label->text();
        Press(d, "Command1");
    });
    EXPECT_EQ(sentBy("IRCONFIGCMD"), Hex("F200000343A3300322"));
    ASSERT_EQ(prompter.dialogsShown, std::vector<QString>{"ConfigForm"});
    EXPECT_TRUE(prompter.prompts.empty());
    EXPECT_EQ(values, QStringList({"QRD-640", "V10", "支持IC卡+RF卡读写操作", "RS-232 通讯接口",
                                   "QRD标准IC卡读写", "QRD标准RF卡读写", "无SAM卡操作功能",
                                   "搓卡组件发卡"}));
    EXPECT_EQ(labels, QStringList({"QRD读卡器标识字", "客户软件代码", "支持卡操作类型",
                                   "通讯接口类型", "IC卡读写功能类型", "RF卡读写功能类型",
                                   "SAM卡操作功能", "发卡组件类型"}));
    EXPECT_TRUE(log().endsWith("SD: 06\r\n\r\n"));
}

TEST_F(RecordsTest, ConfigurationValuesOutsideTheirTablesLeaveTheirLinesEmpty) {
    auto& applied = engine.state().applied;
    // Read by position: 8, then the three characters ab1, then C, U, 1, 5, 9 and Z, one for each
    // remaining line. The software code has no table and is shown as it is; C, U and 1 are known
    // in their places. 8, 5, 9 and Z are not, and leave their lines empty. A 5 is known only on
    // the SAM line, as the next test shows, not on the RF line where it stands here.
    const std::string bytes = "8ab1CU159Z";
    std::copy(bytes.begin(), bytes.end(), applied.begin());
    QStringList values;
    prompter.dialogHandlers.push_back([&](QDialog& d) { values = ConfigValues(d); });
    click("IRCONFIGCMD");
    EXPECT_EQ(values, QStringList({"", "ab1", "仅支持RF 卡读写", "USB 通讯接口",
                                   "有IC卡触点组件,供第三方模块使用", "", "", ""}));
}

// The form must cope with a reply that stops anywhere, even inside the three-character software
// code: from 7V it shows the model and the single V. In the full reply the two zeros stand for
// different texts, because each position has its own table.
TEST(ConfigFormTest, BytesMissingFromAShortReplyLeaveTheirLinesEmpty) {
    struct Case {
        QByteArray snapshot;
        QStringList lines;
    } cases[] = {
        {QByteArray(), QStringList({"", "", "", "", "", "", "", ""})},
        {QByteArray("7V"), QStringList({"QRD-640", "V", "", "", "", "", "", ""})},
        {QByteArray("7V10I"),
         QStringList({"QRD-640", "V10", "仅支持接触式IC卡读写", "", "", "", "", ""})},
        {QByteArray("7V10ER0051"),
         QStringList({"QRD-640", "V10", "支持IC卡+RF卡读写操作", "RS-232 通讯接口", "无IC卡读写",
                      "无RF卡读写", "支持五个SAM卡操作", "拔卡组件发卡"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.snapshot.toStdString());
        ConfigForm form(c.snapshot);
        EXPECT_EQ(ConfigValues(form), c.lines);
    }
}

TEST_F(RecordsTest, TheSerialNumberIsShownWithoutItsBlanks) {
    engine.state().serial = "  SN 0042 ";
    // The pointer is of use only while the dialog is open, so the handler copies the text out for
    // the check after the click.
    QLineEdit* shown = nullptr;
    QString text;
    prompter.dialogHandlers.push_back([&](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), "读卡机序列号");
        shown = d.findChild<QLineEdit*>("Text1");
        // Inside the handler a failed ASSERT leaves only the handler, not the test, but it does
        // keep the lines below from using a null pointer.
        ASSERT_NE(shown, nullptr);
        text = shown->text();
        EXPECT_TRUE(shown->isReadOnly());
        EXPECT_EQ(shown->font().pointSize(), 12);
        Press(d, "Command1");
    });
    EXPECT_EQ(sentBy("TypeReadsn"), Hex("F200000443A230120336"));
    ASSERT_EQ(prompter.dialogsShown, std::vector<QString>{"ReadSn"});
    // The outer blanks are gone, but the one between SN and 0042 belongs to the number and stays.
    EXPECT_EQ(text, "SN 0042");
    EXPECT_TRUE(prompter.prompts.empty());
}

TEST_F(RecordsTest, AWrittenSerialNumberGoesToTheReaderAsCountedText) {
    window->setServiceMode(true);
    prompter.dialogHandlers.push_back([](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), "写卡机序列号");
        auto* field = d.findChild<QLineEdit*>("Text1");
        EXPECT_EQ(field->text(), "");
        EXPECT_EQ(field->maxLength(), 18);
        EXPECT_EQ(field->font().pointSize(), 12);
        QTest::keyClicks(field, "AB");
        Press(d, "Command1");
    });
    const QByteArray sent = sentBy("TypeWritesn");
    // After 43 A2 31 comes the count 02 and then the two characters 41 42. That makes six data
    // bytes, so the length is 0006, and with the start byte, address, length, end byte and check
    // byte the frame has 12.
    EXPECT_EQ(sent, Hex("F200000643A2310241420326"));
    EXPECT_EQ(sent.size(), 12);
    ASSERT_EQ(prompter.prompts.size(), 1u);
    EXPECT_EQ(prompter.prompts[0].title, "写卡机序列号");
    EXPECT_EQ(prompter.prompts[0].text, "写卡机序列号成功");
    EXPECT_EQ(prompter.prompts[0].icon, PromptIcon::Information);
    EXPECT_EQ(engine.state().serial, "AB");
    EXPECT_TRUE(log().endsWith("SD: 06\r\n\r\n"));
}

// The click clears the earlier log text before the dialog opens, and after a withdrawal nothing is
// added, so the log ends up empty and not with a lone line break. An empty number counts as
// withdrawn even when it is confirmed.
TEST_F(RecordsTest, AWithdrawnSerialNumberSendsNothingAndEndsNoLogLine) {
    struct Case {
        const char* name;
        const char* typed;
        const char* button;
    } cases[] = {
        {"cancelled", "XY", "Command2"},
        {"confirmed empty", "", "Command1"},
        {"closed without a button", "XY", nullptr},
    };
    window->setServiceMode(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window->logView().append("earlier\r\n");
        prompter.dialogHandlers.push_back([c](QDialog& d) {
            QTest::keyClicks(d.findChild<QLineEdit*>("Text1"), c.typed);
            if (c.button) Press(d, c.button);
        });
        EXPECT_EQ(sentBy("TypeWritesn"), QByteArray());
        EXPECT_EQ(prompter.dialogsShown.back(), "WriteSn");
        EXPECT_TRUE(prompter.prompts.empty());
        EXPECT_EQ(log(), "");
    }
    EXPECT_EQ(engine.state().serial, "QRD640-0001");
}

// Being in Latin-1 is not enough: é has a code below 256 and is refused just like 号. Unlike a
// withdrawn number, a refusal does end the log line, so the cleared log holds a single CR LF
// although no frame was sent.
TEST_F(RecordsTest, TextWithoutASingleByteCodeIsRefusedBeforeSending) {
    struct Case {
        const char* name;
        const char* field;  // nullptr: the serial number dialog
        const char* text;
        const char* button;
    } cases[] = {
        {"usage counter", "IRLifeEdit", "12号", "IRLifeFormatCMD"},
        {"capture counter", "IRTenKaEdit", "é", "IRTenKaFormatCMD"},
        {"serial number", nullptr, "SN号1", "TypeWritesn"},
        {"serial number, Latin-1", nullptr, "Café", "TypeWritesn"},
    };
    window->setServiceMode(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.field) {
            // setText() does not go through key presses, so it can put in characters that the
            // capture field would not take from the keyboard.
            find<QLineEdit>(c.field)->setText(QString::fromUtf8(c.text));
        } else {
            prompter.dialogHandlers.push_back([c](QDialog& d) {
                d.findChild<QLineEdit*>("Text1")->setText(QString::fromUtf8(c.text));
                Press(d, "Command1");
            });
        }
        EXPECT_EQ(sentBy(c.button), QByteArray());
        ASSERT_EQ(prompter.prompts.size(), 1u);
        EXPECT_EQ(prompter.prompts[0].title, "警告");
        EXPECT_EQ(prompter.prompts[0].text, "错误：请检查数据是否合法");
        EXPECT_EQ(prompter.prompts[0].icon, PromptIcon::Warning);
        EXPECT_EQ(log(), "\r\n");
    }
    // A refused counter still shows what would have been sent.
    EXPECT_EQ(lifeEdit()->text(), "0000012号");
    // The zeros are added before the text is checked, and they count characters, not bytes: é gets
    // two to make three, and 12号 above gets five to make eight.
    EXPECT_EQ(tenKaEdit()->text(), "00é");
}

// The fields differ in what a failed read leaves. The capture read empties its field before
// sending, so 123 is gone; the usage read writes its field only on success, so 00000009 stays.
// Both initialise buttons fill with zeros before sending and keep that text whatever the reader
// answers.
TEST_F(RecordsTest, ANegativeReplyLeavesTheFieldsAsTheHandlerSetThem) {
    struct Case {
        const char* button;
        const char* fieldName;
        const char* before;
        const char* after;
    } cases[] = {
        {"IRTenKaReadCMD", "IRTenKaEdit", "123", ""},
        {"IRTenKaFormatCMD", "IRTenKaEdit", "7", "007"},
        {"IRLifeReadCMD", "IRLifeEdit", "00000009", "00000009"},
        {"IRLifeFormatCMD", "IRLifeEdit", "5", "00000005"},
    };
    window->setServiceMode(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        QLineEdit* field = find<QLineEdit>(c.fieldName);
        field->setText(QString::fromLatin1(c.before));
        sim("fault negative 10");
        EXPECT_FALSE(sentBy(c.button).isEmpty());
        EXPECT_EQ(field->text(), QString::fromLatin1(c.after));
        ASSERT_EQ(prompter.prompts.size(), 1u);
        EXPECT_EQ(prompter.prompts[0].title, "Negative response:10");
        EXPECT_TRUE(log().endsWith("SD: 06\r\n\r\n")) << log().toStdString();
    }
}

}  // namespace

// A reader that answers with more digits than the field takes: the read shows them all; the
// typing limit still holds, and such a value is not sent back as a counter.
TEST(RecordsFields, ACounterLongerThanItsFieldIsShownWhole) {
    ManualClock clock;
    FakePort port(clock);
    RecordingPrompter prompter;
    ReaderMain window(port, clock, prompter);
    AttachReaderControls(window);
    window.showPage(ReaderMain::Page::Extended);
    window.session().link().setPortOpen(true);
    // The capture counter (CM 0xA5) answers four digits, the usage counter ten.
    AnswerFrames(port, [](const QByteArray& frame) -> std::optional<QByteArray> {
        // Byte 5 of a frame is the command parameter, after F2, the address, two length bytes and
        // 43. The literals below are split after \xA5 and \xA1 because a hex escape takes in all
        // hex digits that follow it, so the zeros would otherwise become part of it.
        if (frame.at(5) == char(0xA5))
            return QByteArray(
                "P\xA5"
                "0000"
                "0012");
        return QByteArray(
            "P\xA1"
            "0000"
            "1234567890");
    });

    auto* tenKa = window.findChild<QLineEdit*>("IRTenKaEdit");
    auto* life = window.findChild<QLineEdit*>("IRLifeEdit");
    QTest::mouseClick(window.findChild<QPushButton*>("IRTenKaReadCMD"), Qt::LeftButton);
    // Four characters in a field limited to three: setText() alone would cut them at maxLength, so
    // the read has to make room first. The four zeros ahead of them in the reply are not shown.
    EXPECT_EQ(tenKa->text(), "0012");
    QTest::mouseClick(window.findChild<QPushButton*>("IRLifeReadCMD"), Qt::LeftButton);
    EXPECT_EQ(life->text(), "1234567890");

    tenKa->setFocus();
    tenKa->end(false);
    QTest::keyClicks(tenKa, "5");
    EXPECT_EQ(tenKa->text(), "0012") << "no typing past the value shown";
    // Removing the 2 leaves 001, already three characters, so neither of the two 5s may be added.
    QTest::keyClick(tenKa, Qt::Key_Backspace);
    QTest::keyClicks(tenKa, "55");
    EXPECT_EQ(tenKa->text(), "001") << "once shortened, the field takes three characters again";

    // Sending a ten-digit usage counter back would not be the eight the reader takes.
    window.setServiceMode(true);
    // Forgets the two reads above, so that the check for no writes is about the next click alone.
    port.writes.clear();
    prompter.prompts.clear();
    QTest::mouseClick(window.findChild<QPushButton*>("IRLifeFormatCMD"), Qt::LeftButton);
    EXPECT_TRUE(port.writes.empty());
    ExpectOnlyPrompt(prompter, PromptIcon::Warning, "警告", text::kDataError);
    // The refused value must stay whole, neither cut to eight digits nor emptied.
    EXPECT_EQ(life->text(), "1234567890");
}
