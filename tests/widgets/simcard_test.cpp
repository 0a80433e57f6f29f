/*
 * Presses the buttons of the SAM card window and checks what follows: the frame sent, the one
 * prompt shown and the text left in the boxes and the log. The helpers of SamWindowTest clear the
 * log and the prompts and mark the sent bytes before a press, so a check covers a single
 * operation. Replies come from the simulated reader, set up through sim(), or from answer() where
 * a test needs replies the simulator does not give. The slot chosen last stays in force, so the
 * order of steps within a test matters.
 */
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <vector>

#include "commands.h"
#include "contactapdutest.h"
#include "linktexts.h"
#include "simcard.h"

using namespace qrd;
using namespace qrd::test;

namespace {

constexpr std::uint8_t R = cmd::kSam;
const QString kStateTitle = QStringLiteral("SAM卡查状态");
const QString kOff = QStringLiteral("卡片末激活");
const QString kOn = QStringLiteral("卡片已激活，当前CPU卡工作时钟频率为3.57 MHZ");

class SamWindowTest : public ChipWindowTest<SimCard> {
  protected:
    // The seeded line keeps the log from being empty, so a test that finds it empty afterwards
    // knows that the press itself cleared it.
    void beforeOperation() {
        mainLog.clear();
        mainLog.append(QStringLiteral("earlier\r\n"));
        clearPrompts();
        markSent();
    }
    // Checks nothing itself. The frame and prompt it causes are still pending afterwards, so a
    // check that follows needs beforeOperation() first; expectState() calls it on its own.
    void chooseSlot(const QString& name) {
        type("SimNo1", name);
        press("SelectSamCmd");
    }
    // The query carries no data: the reader reports on the slot it holds as current. The text is
    // the whole box, the card's line and the slot's line joined by a line break.
    void expectState(const QString& text) {
        beforeOperation();
        press("CheckStatusBtn");
        EXPECT_EQ(sent(), Exchanged(R, '2'));
        ExpectOnlyPrompt(prompter, PromptIcon::Information, kStateTitle, text);
    }
};

TEST_F(SamWindowTest, TheWindowOpensOnSlotOneWithTheEmvProfile) {
    EXPECT_EQ(window.objectName(), "SimCard");
    EXPECT_EQ(window.windowTitle(), "SAM卡");
    EXPECT_EQ(window.parentWidget(), &owner);

    const std::pair<const char*, const char*> buttons[] = {
        {"SelectSamCmd", "选择卡座"}, {"SimColdReset", "冷复位"},   {"SimWarmReset", "热复位"},
        {"SendCmd", "发送"},          {"CheckStatusBtn", "查状态"}, {"Down", "下电"},
        {"BackCmd", "退出"}};
    for (const auto& [name, caption] : buttons)
        EXPECT_EQ(in<QPushButton>(name)->text(), QString::fromUtf8(caption)) << name;
    const std::pair<const char*, const char*> labels[] = {
        {"ResetLabel", "复位信息"}, {"CmdLabel", "APDU命令串"}, {"BackLabel", "返回信息"}};
    for (const auto& [name, caption] : labels)
        EXPECT_EQ(in<QLabel>(name)->text(), QString::fromUtf8(caption)) << name;
    EXPECT_EQ(in<QGroupBox>("Frame1")->title(), "冷复位选项");
    // This default is why the EMV test below can press cold reset without touching the options and
    // expect "0" to be sent.
    EXPECT_TRUE(in<QRadioButton>("SAMVCCOPTION0")->isChecked());
    EXPECT_EQ(in<QRadioButton>("SAMVCCOPTION0")->text(), "VCC=5V 并且协议=EMV2000 V4.0");
    EXPECT_EQ(in<QRadioButton>("SAMVCCOPTION1")->text(), "VCC=5V 并且协议=ISO/IEC7816-3");

    auto entries = [](QComboBox* list) {
        QStringList texts;
        for (int i = 0; i < list->count(); ++i) texts << list->itemText(i);
        return texts;
    };
    auto* slot = in<QComboBox>("SimNo1");
    // The field has to accept typing, because the list offers only eight of the names the window
    // knows.
    EXPECT_TRUE(slot->isEditable());
    EXPECT_EQ(slot->currentText(), "SAM 1");
    EXPECT_EQ(entries(slot), QStringList({"SAM 1", "SAM 2", "SAM 3", "SAM 4", "SAM 5", "SAM 6",
                                          "SAM 7", "SAM 8"}));
    auto* apdu = in<QComboBox>("CmdText");
    EXPECT_EQ(apdu->currentText(), "00A40000023F00");
    EXPECT_EQ(entries(apdu), QStringList({"0084000008", "00A40000023F00",
                                          "00A404000E315041592E5359532E4444463031"}));
    EXPECT_EQ(box("ResetTextBack"), "");
    EXPECT_EQ(box("BackText"), "");
}

TEST_F(SamWindowTest, TheWindowOpensOnlyOnAPortThatIsSetAndChoosesNoSlot) {
    session.link().setPortOpen(false);
    OpenSamWindow(context);
    ExpectOnlyPrompt(prompter, PromptIcon::Warning, text::kWarningTitle, text::kPortNotOpen);
    EXPECT_TRUE(prompter.dialogsShown.empty());

    session.link().setPortOpen(true);
    // Drops the warning of the first attempt, which would otherwise fail the check for no prompts.
    clearPrompts();
    OpenSamWindow(context);
    EXPECT_EQ(prompter.dialogsShown, std::vector<QString>{"SimCard"});
    EXPECT_TRUE(prompter.prompts.empty());
    // Covers both attempts: opening the window sends nothing, so the reader keeps whatever slot it
    // had.
    EXPECT_TRUE(port.written().isEmpty());
}

// The slot name is compared exactly with the reader's fourteen; the list shows eight and the
// others are typed. A name outside them is refused before anything is sent.
TEST_F(SamWindowTest, ASlotIsChosenByItsExactName) {
    struct Case {
        const char* name;
        char code;  // 0: refused
    };
    // The code is the character '0' advanced by the slot number less one. It runs on through ASCII
    // after '9': "SAM 10" gives '9', "SAM 11" gives ':' and "SAM 14" gives '='.
    const Case cases[] = {
        {"SAM 1", '0'},  {"SAM 3", '2'},  {"SAM 8", '7'}, {"SAM 9", '8'}, {"SAM 10", '9'},
        {"SAM 11", ':'}, {"SAM 14", '='}, {"SAM 15", 0},  {"SAM 0", 0},   {"sam 1", 0},
        {"SAM 01", 0},   {"SAM1", 0},     {" SAM 1", 0},  {"SAM 1 ", 0},  {"", 0},
        {"SAM", 0},      {"s", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Old reset text must vanish on a refused name as well as on an accepted one.
        in<QLineEdit>("ResetTextBack")->setText(QStringLiteral("STALE"));
        type("SimNo1", QString::fromLatin1(c.name));
        beforeOperation();
        press("SelectSamCmd");
        EXPECT_EQ(box("ResetTextBack"), "");
        if (c.code == 0) {
            EXPECT_TRUE(sent().isEmpty());
            ExpectOnlyPrompt(prompter, PromptIcon::Warning, text::kWarningTitle,
                             "请先选择SAM卡座号");
            EXPECT_EQ(mainLog.text(), "");
            continue;
        }
        EXPECT_EQ(sent(), Exchanged(R, '@', QByteArray(1, c.code)));
        // The simulated reader has eight slots and refuses the codes beyond them.
        if (c.code <= '7') {
            ExpectOnlyPrompt(prompter, PromptIcon::Information, "选择卡座", "选择卡座成功");
        } else {
            ExpectOnlyPrompt(prompter, PromptIcon::Information, "Negative response:04",
                             "Command data error");
        }
        EXPECT_TRUE(mainLog.text().endsWith("\r\n"));
    }
}

// The reader applies every command to the slot chosen last; the window drives it with the
// operations of the CPU card window under the SAM family's code.
TEST_F(SamWindowTest, TheChosenSlotIsResetQueriedAndPoweredDown) {
    // Slot 3 gets a T=1 card, which the reset prompt reports later. No slot has been chosen yet,
    // so the state names slot 1.
    sim("sam 3 t1");
    expectState(kOff + "\r\n当前SAM卡卡座为1号卡座");

    chooseSlot("SAM 3");
    // The second option is sent as "3" with the cold reset.
    in<QRadioButton>("SAMVCCOPTION1")->setChecked(true);
    beforeOperation();
    press("SimColdReset");
    EXPECT_EQ(sent(), Exchanged(R, '0', "3"));
    ExpectOnlyPrompt(prompter, PromptIcon::Information, "卡复位", "复位成功(T=1)");
    // The whole ATR and nothing else: its check byte makes every byte after TS cancel out.
    const QByteArray atr = QByteArray::fromHex(box("ResetTextBack").toLatin1());
    // Stops the test if the box held too little hex, since the lines below index into the bytes.
    ASSERT_GT(atr.size(), 2);
    EXPECT_EQ(static_cast<std::uint8_t>(atr[0]), 0x3B);
    char check = 0;
    for (int i = 1; i < atr.size(); ++i) check ^= atr[i];
    EXPECT_EQ(check, 0) << box("ResetTextBack").toStdString();
    expectState(kOn + "\r\n当前SAM卡卡座为3号卡座");

    beforeOperation();
    press("SimWarmReset");
    // The warm reset carries no option byte, and the card must answer with the same ATR as before.
    EXPECT_EQ(sent(), Exchanged(R, '8'));
    EXPECT_EQ(QByteArray::fromHex(box("ResetTextBack").toLatin1()), atr);

    type("CmdText", QStringLiteral("0084000008"));
    beforeOperation();
    press("SendCmd");
    EXPECT_EQ(sent(), Exchanged(R, '9', Hex("00 84 00 00 08")));
    ExpectOnlyPrompt(prompter, PromptIcon::Information, "C-APDU", "成功");
    // The command asks for 8 bytes. With the two status bytes that makes 10, shown as two digits
    // each without spaces: 20 characters.
    EXPECT_EQ(box("BackText").size(), 20);
    EXPECT_TRUE(box("BackText").endsWith("9000"));

    beforeOperation();
    press("Down");
    EXPECT_EQ(sent(), Exchanged(R, '1'));
    ExpectOnlyPrompt(prompter, PromptIcon::Information, "下电", "下电成功");
    // Powering down changes the card's line only; slot 3 remains the chosen one.
    expectState(kOff + "\r\n当前SAM卡卡座为3号卡座");

    // Slot 6 lies beyond the reader's slot lines: that line stays empty.
    chooseSlot("SAM 6");
    expectState(kOff + "\r\n");
}

TEST_F(SamWindowTest, ARefusalOfTheEmvProfileAndBadApduTextsAreTheCpuWindows) {
    sim("sam 1 emv off");
    beforeOperation();
    press("SimColdReset");
    EXPECT_EQ(sent(), Exchanged(R, '0', "0"));
    ExpectOnlyPrompt(prompter, PromptIcon::Information, "Negative response:69",
                     "Tried to communicate with IC card not supported in Protocol EMV2000.\r\nT=0");
    // The ATR is shown although the reset was answered negatively.
    EXPECT_TRUE(box("ResetTextBack").startsWith("3B"));

    // Two different faults with two different messages: the first text has 13 digits, an odd
    // number, and the second has an even length but contains letters that are not hex digits.
    const std::pair<const char*, QString> refused[] = {
        {"00A40000023F0", QStringLiteral("错误：请检查命令串是否正确")},
        {"0084ZZ0008", text::kDataError},
    };
    for (const auto& [apdu, message] : refused) {
        SCOPED_TRACE(apdu);
        type("CmdText", QString::fromLatin1(apdu));
        beforeOperation();
        press("SendCmd");
        EXPECT_TRUE(sent().isEmpty());
        ExpectOnlyPrompt(prompter, PromptIcon::Warning, text::kWarningTitle, message);
    }
}

// State replies the simulated reader never gives: the box is shown for every positive reply,
// each line empty when its byte is outside the table or missing from the reply.
TEST_F(SamWindowTest, TheStateBoxShowsEveryPositiveReply) {
    struct Case {
        QByteArray data;
        QString text;
    };
    // The first byte picks the card's line, the second the slot's, counted from '0'. So "24" reads
    // 7.16 MHz and slot 5, while "92" has an unknown state and still names slot 3.
    const Case cases[] = {
        {"12", kOn + "\r\n当前SAM卡卡座为3号卡座"},
        {"24", "卡片已激活，当前CPU卡工作时钟频率为7.16 MHZ\r\n当前SAM卡卡座为5号卡座"},
        {"07", kOff + "\r\n"},
        {"92", "\r\n当前SAM卡卡座为3号卡座"},
        {"1", kOn + "\r\n"},
        {"", "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data.toStdString());
        // The reply must be in place before expectState() presses the button.
        answer(R, '2', Positive(c.data));
        expectState(c.text);
        EXPECT_TRUE(mainLog.text().endsWith("\r\n"));
    }
}

}  // namespace
