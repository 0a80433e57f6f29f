#include <QAbstractButton>
#include <QGroupBox>
#include <QRadioButton>

#include "linktexts.h"
#include "rfpagefixture.h"

using namespace qrd;
using namespace qrd::test;

namespace {

QStringList Entries(const QComboBox* list) {
    QStringList entries;
    for (int i = 0; i < list->count(); ++i) entries << list->itemText(i);
    return entries;
}

QStringList TabCaptions(const QTabWidget* tabs) {
    QStringList captions;
    for (int i = 0; i < tabs->count(); ++i) captions << tabs->tabText(i);
    return captions;
}

const char* const kDisplays[] = {"RFmessageLabel", "ULRFmessage", "CPURFTypeAmessage",
                                 "ATRTypeAText", "ATRTypeBText"};

TEST_F(RfPageTest, ThePageOpensWithItsListsTabsAndPresetKey) {
    EXPECT_EQ(Entries(list("RFCardUPCombbox")),
              QStringList({"Type A协议,Type B协议", "Type B协议,Type A协议", "Type A协议(只激活)",
                           "Type B协议(只激活)"}));
    EXPECT_FALSE(list("RFCardUPCombbox")->isEditable());
    EXPECT_EQ(TabCaptions(find<QTabWidget>("SSTab3")),
              QStringList({"MIFARE", "ISO/IEC 14443 TYPE A", "ISO/IEC 14443 TYPE B"}));
    EXPECT_EQ(TabCaptions(find<QTabWidget>("SSTab4")), QStringList({"S50/S70", "Ultralight"}));
    EXPECT_EQ(find<QTabWidget>("SSTab1")->tabText(0), "RF卡");

    struct ListCase {
        const char* name;
        int count;
        const char* last;
        const char* selected;
    };
    const ListCase lists[] = {
        {"RFCardUPCombbox", 4, "Type B协议(只激活)", "Type A协议,Type B协议"},
        {"SecNumberCombo", 40, "27", "01"},
        {"BlockNumberCombo", 16, "0F", "00"},
        {"BlockLongCombo", 1, "01", "01"},
        {"PurseBlockCombbox", 16, "0F", "00"},
        {"ULSecNumberCombo", 16, "0F", "04"},
    };
    for (const auto& c : lists) {
        QComboBox* l = list(c.name);
        EXPECT_EQ(l->count(), c.count) << c.name;
        EXPECT_EQ(l->itemText(l->count() - 1), QString::fromUtf8(c.last)) << c.name;
        EXPECT_EQ(l->currentText(), QString::fromUtf8(c.selected)) << c.name;
    }
    EXPECT_EQ(Entries(list("SecNumberCombo")).mid(8, 3), QStringList({"08", "09", "0A"}));

    EXPECT_EQ(cells("SRFPASSWORDLIST"), "FF FF FF FF FF FF");
    EXPECT_EQ(cells("SRFTextLIST"), QString(15, u' '));
    EXPECT_EQ(cells("ULTextLIST"), "   ");
    EXPECT_TRUE(find<QRadioButton>("RfKeyAB1")->isChecked());
    EXPECT_EQ(find<QLineEdit>("PurseValueText")->text(), "0");
    for (const char* display : kDisplays) EXPECT_EQ(shown(display), "") << display;

    for (const char* apdu : {"TypeACAPDUText", "TypeBCAPDUText"}) {
        QComboBox* l = list(apdu);
        EXPECT_TRUE(l->isEditable());
        EXPECT_EQ(l->currentText(), "00A40000023F00");
        EXPECT_EQ(Entries(l), QStringList({"0084000008", "00A40000023F00",
                                           "00A404000E315041592E5359532E4444463031"}));
    }

    struct Caption {
        const char* button;
        const char* text;
    };
    const Caption captions[] = {
        {"RFCardUPBtn", "复位(激活)"},
        {"RFCardStatusBtn", "查卡状态"},
        {"RFCardDownBtn", "下电(释放)"},
        {"RFTestTypeCmd", "测RF卡型"},
        {"StoreKeyToEEBtn", "下载密码到EEPROM"},
        {"ReadKeyFromEEBtn", "从EEPROM中加载密码"},
        {"RFCheckPasswordBtn", "校验密码"},
        {"RFChangePasswordBtn", "更改密码"},
        {"RFreadBtn", "读块数据"},
        {"RFwriteBtn", "写块数据"},
        {"INITRFCmd", "初始化钱包"},
        {"INCRFCmd", "钱包充值"},
        {"DECRFCmd", "钱包减值"},
        {"ReadValueRfCmd", "读钱包"},
        {"ULCmdRread", "读块数据"},
        {"ULCmdRwrite", "写块数据"},
        {"SendTypeACmd", "发送(APDU)"},
        {"SendTypeBCmd", "发送(APDU)"},
    };
    for (const auto& c : captions)
        EXPECT_EQ(find<QAbstractButton>(c.button)->text(), QString::fromUtf8(c.text));
    // "测RF卡型" sits in the frame "自动测ID/RF卡操作", outside the page.
    auto* detect = find<QAbstractButton>("RFTestTypeCmd");
    auto* frame = qobject_cast<QGroupBox*>(detect->parentWidget());
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->title(), "自动测ID/RF卡操作");
}

TEST_F(RfPageTest, TheActivationOrderGivesTheTwoProtocolBytes) {
    const char* orders[] = {"4142", "4241", "4130", "4230"};
    for (int i = 0; i < 4; ++i) {
        choose("RFCardUPCombbox", i);
        EXPECT_EQ(sentBy("RFCardUPBtn"), RfFrame(cmd::rf::kActivate, orders[i])) << i;
    }
    EXPECT_EQ(RfFrame(cmd::rf::kActivate, "4241").size(), 11);
}

// Each kind of card, activated on the simulated reader: its numbers land in its own display,
// its tab comes forward and the other displays are emptied.
TEST_F(RfPageTest, ActivationShowsTheCardItsNumbersAndItsTab) {
    struct Case {
        const char* kind;
        const char* uid;
        int order;
        const char* display;
        const char* value;
        const char* second;  // a second display filled, or null
        const char* secondValue;
        int cardTab;
        int mifareTab;
        const char* cardText;
    };
    const Case cases[] = {
        {"s50", "11223344", 0, "RFmessageLabel", "11223344", nullptr, nullptr, 0, 0,
         "Mifare one S50卡"},
        {"s70", "A1B2C305", 1, "RFmessageLabel", "A1B2C305", nullptr, nullptr, 0, 0,
         "Mifare one S70卡"},
        {"ultralight", "04112233445566", 2, "ULRFmessage", "04112233445566", nullptr, nullptr, 0, 1,
         "Mifare one UL卡"},
        {"typea", "01020304", 0, "CPURFTypeAmessage", "01020304", "ATRTypeAText",
         "0A78807002515244534D", 1, -1, "当前卡片符合ISO/IEC 14443 Type A 协议"},
        {"typeb", "CAFE0001", 3, "ATRTypeBText",
         "50CAFE0001000000000081"
         "81",
         nullptr, nullptr, 2, -1, "当前卡片符合ISO/IEC 14443 Type B 协议"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        sim(std::string("rfcard ") + c.kind);
        sim(std::string("rfcard uid ") + c.uid);
        for (const char* display : kDisplays) {
            if (auto* label = window->findChild<QLabel*>(display)) label->setText("stale");
            if (auto* box = window->findChild<QLineEdit*>(display)) box->setText("stale");
        }
        find<QTabWidget>("SSTab1")->setCurrentIndex(3);
        find<QTabWidget>("SSTab3")->setCurrentIndex(c.cardTab == 2 ? 1 : 2);
        find<QTabWidget>("SSTab4")->setCurrentIndex(c.mifareTab == 1 ? 0 : 1);
        choose("RFCardUPCombbox", c.order);
        EXPECT_FALSE(sentBy("RFCardUPBtn").isEmpty());

        ExpectOnlyPrompt(prompter, PromptIcon::Information, "射频卡查状态",
                         QStringLiteral("以下为激活的射频卡\r\n") + QString::fromUtf8(c.cardText));
        for (const char* display : kDisplays) {
            QString expected;
            if (QString::fromLatin1(display) == c.display) expected = c.value;
            if (c.second && QString::fromLatin1(display) == c.second) expected = c.secondValue;
            EXPECT_EQ(shown(display), expected) << display;
        }
        EXPECT_EQ(tab("SSTab1"), 0);
        EXPECT_EQ(tab("SSTab3"), c.cardTab);
        if (c.mifareTab >= 0) {
            EXPECT_EQ(tab("SSTab4"), c.mifareTab);
        }
        EXPECT_TRUE(log().endsWith("SD: 06\r\n\r\n")) << log().toStdString();
    }
}

TEST_F(RfPageTest, NoCardAnsweringTheOrderLeavesTheDisplaysEmpty) {
    sim("rfcard s50");
    find<QLabel>("RFmessageLabel")->setText("stale");
    choose("RFCardUPCombbox", 3);  // Type B only: the S50 does not answer
    sentBy("RFCardUPBtn");
    ASSERT_EQ(prompter.prompts.size(), 1u);
    EXPECT_EQ(prompter.prompts[0].title, "Negative response:63");
    for (const char* display : kDisplays) EXPECT_EQ(shown(display), "") << display;
}

TEST_F(RfPageTest, WithThePortClosedNothingIsSentAndNothingEmptied) {
    window->session().link().setPortOpen(false);
    find<QLabel>("RFmessageLabel")->setText("11223344");
    for (const char* button :
         {"RFCardUPBtn", "RFCardStatusBtn", "RFCardDownBtn", "RFTestTypeCmd", "RFreadBtn",
          "INITRFCmd", "ULCmdRread", "SendTypeACmd", "SendTypeBCmd"}) {
        EXPECT_TRUE(sentBy(button).isEmpty()) << button;
        ExpectOnlyPrompt(prompter, PromptIcon::Warning, "警告", "请先设置串口");
    }
    EXPECT_EQ(shown("RFmessageLabel"), "11223344");
}

TEST_F(RfPageTest, StateReleaseAndDetectionOnTheSimulatedReader) {
    sim("rfcard ultralight");
    EXPECT_EQ(sentBy("RFCardStatusBtn"), RfFrame(cmd::rf::kState, ""));
    ExpectOnlyPrompt(prompter, PromptIcon::Information, "射频卡查状态",
                     "以下为激活的射频卡\r\n没有RF卡激活");

    EXPECT_EQ(sentBy("RFTestTypeCmd"), EncodeCommandFrame(0, 'P', '1'));
    ExpectOnlyPrompt(prompter, PromptIcon::Information, "自动测RF卡型",
                     "自动测RF卡型完成\r\nUltralight card");
    EXPECT_EQ(tab("SSTab4"), 1);
    EXPECT_EQ(shown("ULRFmessage"), "") << "detection fills no display";

    sentBy("RFCardUPBtn");
    const QString serial = shown("ULRFmessage");
    EXPECT_EQ(serial.size(), 14);
    sentBy("RFCardStatusBtn");
    ExpectOnlyPrompt(prompter, PromptIcon::Information, "射频卡查状态",
                     "以下为激活的射频卡\r\nMifare one UL卡");

    EXPECT_EQ(sentBy("RFCardDownBtn"), RfFrame(cmd::rf::kRelease, ""));
    ExpectOnlyPrompt(prompter, PromptIcon::Information, "下电(释放)", "下电(释放)成功");
    EXPECT_EQ(shown("ULRFmessage"), serial) << "release keeps the displays";
    sentBy("RFCardStatusBtn");
    EXPECT_EQ(prompter.prompts.at(0).text, "以下为激活的射频卡\r\n没有RF卡激活");
}

// Codes of the state query and of the detection, including ones the reader should not send.
TEST_F(RfScriptedTest, StateAndDetectionCodesHaveTheirTextsAndTabs) {
    struct Case {
        const char* code;  // TEXT bytes 6 and 7, hex
        const char* state;
        const char* detection;
        int cardTab;  // after the detection; -1: unchanged
        int mifareTab;
    };
    const Case cases[] = {
        {"3030", "没有RF卡激活", "末知卡类型", -1, -1},
        {"3130", "Mifare one S50卡", "S50 card", 0, 0},
        {"3131", "Mifare one S70卡", "S70 card", 0, 0},
        {"3132", "Mifare one UL卡", "Ultralight card", 0, 1},
        {"3230", "Type A CPU卡", "Type A CPU", 1, -1},
        {"3330", "Type B CPU卡", "Type B CPU", 2, -1},
        {"3430", "", "未知卡类型错误", -1, -1},
        {"2031", "", "未知卡类型错误", -1, -1},  // " 1": trimmed, still no code
        {"31", "", "未知卡类型错误", -1, -1},    // one character only: ETX is not read as one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const QByteArray state = QByteArray(
                                     "P\x60"
                                     "2220") +
                                 Hex(c.code);
        clickWith("RFCardStatusBtn", state.toHex().constData());
        ExpectOnlyPrompt(prompter, PromptIcon::Information, "射频卡查状态",
                         QStringLiteral("以下为激活的射频卡\r\n") + QString::fromUtf8(c.state));

        find<QTabWidget>("SSTab1")->setCurrentIndex(2);
        find<QTabWidget>("SSTab3")->setCurrentIndex(2);
        find<QTabWidget>("SSTab4")->setCurrentIndex(0);
        const QByteArray detection = QByteArray(
                                         "P"
                                         "P1"
                                         "220") +
                                     Hex(c.code);
        EXPECT_EQ(clickWith("RFTestTypeCmd", detection.toHex().constData()),
                  EncodeCommandFrame(0, 'P', '1'));
        ExpectOnlyPrompt(prompter, PromptIcon::Information, "自动测RF卡型",
                         QStringLiteral("自动测RF卡型完成\r\n") + QString::fromUtf8(c.detection));
        EXPECT_EQ(tab("SSTab1"), c.cardTab < 0 ? 2 : 0);
        EXPECT_EQ(tab("SSTab3"), c.cardTab < 0 ? 2 : c.cardTab);
        EXPECT_EQ(tab("SSTab4"), c.mifareTab < 0 ? 0 : c.mifareTab);
    }
}

// Activation replies as the reader might send them, well formed or not. Nothing past the
// reply's TEXT is ever shown as card data.
TEST_F(RfScriptedTest, ActivationRepliesShowOnlyTheBytesThatArePresent) {
    struct Case {
        const char* what;
        const char* reply;  // TEXT, hex
        const char* display;
        const char* value;
        const char* ats;       // ATRTypeAText
        const char* cardText;  // second line of the box; null: no box
    };
    const Case cases[] = {
        {"the S50 of the example", "506030323230 4D0004 04 11223344", "RFmessageLabel", "11223344",
         "", "Mifare one S50卡"},
        {"a serial byte below 0x10 keeps its zero", "506030323230 4D0004 04 05060708",
         "RFmessageLabel", "05060708", "", "Mifare one S50卡"},
        {"a serial shorter than its length byte", "506030323230 4D0004 0A 1122", "RFmessageLabel",
         "1122", "", "Mifare one S50卡"},
        {"a length byte and no serial", "506030323230 4D0004 04", "RFmessageLabel", "", "",
         "Mifare one S50卡"},
        {"a reply that ends at the family", "506030323230 4D", "RFmessageLabel", "", "", ""},
        {"an unknown Mifare kind", "506030323230 4D0008 04 11223344", "RFmessageLabel", "", "", ""},
        {"Type A with its ATS", "506030323230 41 0004 04 11223344 20 0578807002",
         "CPURFTypeAmessage", "11223344", "0578807002", "当前卡片符合ISO/IEC 14443 Type A 协议"},
        {"Type A ending after the SAK", "506030323230 41 0004 04 11223344 20", "CPURFTypeAmessage",
         "11223344", "", "当前卡片符合ISO/IEC 14443 Type A 协议"},
        {"Type A whose serial runs past the end", "506030323230 41 0004 08 1122",
         "CPURFTypeAmessage", "1122", "", "当前卡片符合ISO/IEC 14443 Type A 协议"},
        {"Type B", "506030323230 42 50CAFE0001", "ATRTypeBText", "50CAFE0001", "",
         "当前卡片符合ISO/IEC 14443 Type B 协议"},
        {"Type B with nothing after the family", "506030323230 42", "ATRTypeBText", "", "",
         "当前卡片符合ISO/IEC 14443 Type B 协议"},
        {"an unknown family", "506030323230 58 0004 04 11223344", "RFmessageLabel", "", "",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* display : kDisplays) {
            if (auto* label = window->findChild<QLabel*>(display)) label->setText("stale");
            if (auto* box = window->findChild<QLineEdit*>(display)) box->setText("stale");
        }
        clickWith("RFCardUPBtn", QByteArray(c.reply).replace(' ', "").constData());
        if (c.cardText) {
            ExpectOnlyPrompt(
                prompter, PromptIcon::Information, "射频卡查状态",
                QStringLiteral("以下为激活的射频卡\r\n") + QString::fromUtf8(c.cardText));
        } else {
            EXPECT_TRUE(prompter.prompts.empty());
        }
        for (const char* display : kDisplays) {
            QString expected;
            if (QString::fromLatin1(display) == c.display) expected = c.value;
            if (QString::fromLatin1(display) == "ATRTypeAText") expected = c.ats;
            EXPECT_EQ(shown(display), expected) << display;
        }
        EXPECT_TRUE(log().endsWith("\r\n\r\n")) << log().toStdString();
    }
}

// A positive reply TEXT of a card sub-command or APDU: 'P' 0x60 PM, the status bytes, `tail`.
QByteArray RfReply(char pm, const char* tail) {
    return QByteArray("P\x60") + pm + "220" + Hex(tail);
}

TEST_F(RfScriptedTest, AnUltralightReadFillsTheCellsOnlyWithAWholePageAndStatus9000) {
    struct Case {
        const char* tail;
        const char* cells;
        const char* result;
    };
    const Case cases[] = {
        // The card answers four pages; the first is the one asked for.
        {"A0A1A2A3 B0B1B2B3 C0C1C2C3 D0D1D2D3 9000", "A0 A1 A2 A3", "命令操作成功\r\n9000"},
        {"A0A1A2A3 9000", "A0 A1 A2 A3", "命令操作成功\r\n9000"},
        {"A0A1A2 9000", "01 02 03 04", "命令操作成功\r\n9000"},
        {"A0A1A2A3 6F00", "01 02 03 04", "命令操作失败\r\n6F00"},
        {"6B00", "01 02 03 04", "\r\n6B00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        fill("ULTextLIST", "01 02 03 04");
        EXPECT_EQ(clickWith("ULCmdRread", RfReply('3', c.tail).toHex().constData()),
                  CardFrame("00B0 04 00 01"));
        EXPECT_EQ(cells("ULTextLIST"), c.cells);
        ExpectOnlyPrompt(prompter, PromptIcon::Information, "读块数据",
                         QStringLiteral("读块数据\r\n") + QString::fromUtf8(c.result));
    }
}

TEST_F(RfScriptedTest, AnUltralightWriteChecksTheCellsThenThePage) {
    struct Case {
        const char* what;
        const char* cells;
        int page;
        PromptAnswer answer;
        const char* message;
        bool sent;
    };
    const Case cases[] = {
        {"cell 2 empty, before the page check", "11 22  44", 0, PromptAnswer::Ok,
         "请先输入要写的块数据", false},
        {"page 0", "11 22 33 44", 0, PromptAnswer::Ok, "该块是厂商代码区,该块不可写", false},
        {"page 1", "11 22 33 44", 1, PromptAnswer::Ok, "该块是厂商代码区,该块不可写", false},
        {"page 2, cancelled", "11 22 33 44", 2, PromptAnswer::Cancel,
         "该块是当前扇区密码和控制字存储区域，真要修改吗?", false},
        {"page 2, confirmed", "11 22 33 44", 2, PromptAnswer::Ok,
         "该块是当前扇区密码和控制字存储区域，真要修改吗?", true},
        {"page 3 at once", "11 22 33 44", 3, PromptAnswer::Cancel, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fill("ULTextLIST", c.cells);
        choose("ULSecNumberCombo", c.page);
        prompter.answers = {c.answer};
        const QByteArray sent = clickWith("ULCmdRwrite", RfReply('3', "9000").toHex().constData());
        if (c.message) {
            ASSERT_FALSE(prompter.prompts.empty());
            EXPECT_EQ(prompter.prompts[0].title, "警告");
            EXPECT_EQ(prompter.prompts[0].text, QString::fromUtf8(c.message));
        }
        if (!c.sent) {
            EXPECT_TRUE(sent.isEmpty());
            EXPECT_EQ(prompter.prompts.size(), 1u);
            EXPECT_EQ(log(), "");
            continue;
        }
        const QByteArray data =
            "00D1" + QByteArray::number(c.page).rightJustified(2, '0') + "0001" + "11223344";
        EXPECT_EQ(sent, CardFrame(data.constData()));
        ExpectPrompt(prompter.last(), PromptIcon::Information, "写块数据",
                     "写块数据\r\n命令操作成功\r\n9000");
    }
}

TEST_F(RfPageTest, UltralightPagesOnTheCardModel) {
    sim("rfcard ultralight");
    sentBy("RFCardUPBtn");
    choose("ULSecNumberCombo", 5);
    fill("ULTextLIST", "CA FE 00 05");
    sentBy("ULCmdRwrite");
    ExpectOnlyPrompt(prompter, PromptIcon::Information, "写块数据",
                     "写块数据\r\n命令操作成功\r\n9000");
    grid("ULTextLIST")->clear();
    sentBy("ULCmdRread");
    EXPECT_EQ(cells("ULTextLIST"), "CA FE 00 05");

    // The one-time-programmable page only gains bits.
    choose("ULSecNumberCombo", 3);
    fill("ULTextLIST", "F0 00 00 00");
    sentBy("ULCmdRwrite");
    fill("ULTextLIST", "0F 00 00 01");
    sentBy("ULCmdRwrite");
    grid("ULTextLIST")->clear();
    sentBy("ULCmdRread");
    EXPECT_EQ(cells("ULTextLIST"), "FF 00 00 01");
}

TEST_F(RfScriptedTest, AnApduGoesOutAsTypedAndItsAnswerIsShownWhole) {
    struct Case {
        char type;
        const char* command;
        const char* sentData;  // after CM PM
        const char* tail;      // the card's answer in the reply
        const char* response;
    };
    const Case cases[] = {
        {'A', "0084000008", "0084000008", "6A82", "6A82"},
        {'B', "0084000008", "0084000008", "0102030405060708 9000", "01020304050607089000"},
        {'A', "00a4040000", "00A4040000", "05 9000", "059000"},
        {'B', "", "", "6700", "6700"},
        {'A', " 0A4 0", "00A400", "9000", "9000"},  // each pair is trimmed of blanks
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const QByteArray prefix = QByteArray("Type") + c.type;
        const char pm = c.type == 'A' ? '4' : '5';
        TypeInto(list((prefix + "CAPDUText").constData()), c.command);
        find<QLineEdit>((prefix + "RAPDUText").constData())->setText("stale");
        const QByteArray sent = clickWith((QByteArray("Send") + prefix + "Cmd").constData(),
                                          RfReply(pm, c.tail).toHex().constData());
        EXPECT_EQ(sent, RfFrame(static_cast<std::uint8_t>(pm), c.sentData));
        EXPECT_EQ(shown((prefix + "RAPDUText").constData()), c.response);
        ExpectOnlyPrompt(prompter, PromptIcon::Information, "C-APDU", "成功");
    }
    EXPECT_EQ(RfFrame('4', "0084000008").mid(2, 2), Hex("0008"));
    EXPECT_EQ(list("TypeACAPDUText")->count(), 3) << "typed commands are not added";
}

TEST_F(RfScriptedTest, ABadApduTextIsRefusedAndNothingIsSent) {
    struct Case {
        QString command;
        const char* message;
        const char* log;  // the log afterwards
    };
    const Case cases[] = {
        {"00A40000023F0", "错误：请检查命令串是否正确", ""},
        {"00G4", "错误：请检查数据是否合法", "\r\n"},
        {"0x84", "错误：请检查数据是否合法", "\r\n"},
        {QString(2 * 253, u'0'), "错误：请检查数据是否合法", "\r\n"},
    };
    for (const char* type : {"A", "B"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(type) + " " + c.command.left(20).toStdString());
            const QByteArray prefix = QByteArray("Type") + type;
            TypeInto(list((prefix + "CAPDUText").constData()), c.command);
            find<QLineEdit>((prefix + "RAPDUText").constData())->setText("stale");
            EXPECT_TRUE(clickWith((QByteArray("Send") + prefix + "Cmd").constData(), "").isEmpty());
            ExpectOnlyPrompt(prompter, PromptIcon::Warning, "警告", QString::fromUtf8(c.message));
            EXPECT_EQ(shown((prefix + "RAPDUText").constData()), "");
            EXPECT_EQ(log(), c.log);
        }
    }
    // The longest APDU fills the length byte.
    TypeInto(list("TypeACAPDUText"), QString(2 * 252, u'F'));
    const QByteArray sent = clickWith("SendTypeACmd", RfReply('4', "9000").toHex().constData());
    EXPECT_EQ(sent.mid(2, 2), Hex("00FF"));
    EXPECT_EQ(sent.size(), 4 + 255 + 2);

    // A negative reply leaves the answer box empty.
    find<QLineEdit>("TypeARAPDUText")->setText("stale");
    clickWith("SendTypeACmd", "4E60343632");
    EXPECT_EQ(prompter.prompts.at(0).title, "Negative response:62");
    EXPECT_EQ(shown("TypeARAPDUText"), "");
}

TEST_F(RfPageTest, TypeAAndTypeBCardsAnswerTheirApdus) {
    sim("rfcard typea");
    sentBy("RFCardUPBtn");
    list("TypeACAPDUText")->setCurrentIndex(0);  // GET CHALLENGE of eight bytes
    EXPECT_EQ(sentBy("SendTypeACmd"), RfFrame('4', "0084000008"));
    const QString challenge = shown("TypeARAPDUText");
    EXPECT_EQ(challenge.size(), 20);
    EXPECT_TRUE(challenge.endsWith("9000"));

    sim("rfcard typeb");
    choose("RFCardUPCombbox", 3);
    sentBy("RFCardUPBtn");
    EXPECT_EQ(tab("SSTab3"), 2);
    TypeInto(list("TypeBCAPDUText"), "00B0000000");
    sentBy("SendTypeBCmd");
    EXPECT_EQ(shown("TypeBRAPDUText"), "6D00");
    ExpectOnlyPrompt(prompter, PromptIcon::Information, "C-APDU", "成功");
    // Over the other protocol the reader refuses.
    EXPECT_FALSE(sentBy("SendTypeACmd").isEmpty());
    EXPECT_EQ(prompter.prompts.at(0).title, "Negative response:62");
}

}  // namespace
