/*
 * Drives the CPU card window through its buttons and checks what an operation leaves behind: the
 * bytes that went out, the prompt shown, the result boxes and the log. Replies come either from a
 * simulated card, placed by cardAtContacts(), or from answer(), which scripts a reply for a given
 * command. A test that needs a powered card presses the cold reset first, then calls
 * beforeOperation() and then presses the button under test. That order matters: beforeOperation()
 * drops the prompts and traffic of the preparation, so that the checks see just the operation
 * itself.
 */
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <vector>

#include "commands.h"
#include "contactapdutest.h"
#include "cpucard.h"
#include "linktexts.h"

using namespace qrd;
using namespace qrd::test;

namespace {

// Passed as the command code to Exchanged() and answer(), so the expected frames and the scripted
// replies name the same command.
constexpr std::uint8_t Q = cmd::kCpuCard;
// Stands for an earlier operation's log. It does not start with "SD: ", so a log that starts so
// after a press has lost this line.
const QString kEarlier = QStringLiteral("earlier\r\n");
const QString kResetTitle = QStringLiteral("卡复位");
// The text for reply code 69. The cold reset may append the protocol to it, as in "\r\nT=0"; the
// warm reset shows it bare.
const QString kEmvRefusal =
    QStringLiteral("Tried to communicate with IC card not supported in Protocol EMV2000.");

// The base supplies the window, the prompter and the simulated reader; this class adds the card
// set-up and the clean start for an operation.
class CpuCardTest : public ChipWindowTest<CPUCARD> {
  protected:
    // A CPU card of the given chip ("cpu-t0", "cpu-t1") at the IC contacts.
    void cardAtContacts(const std::string& chip) {
        // The chip is chosen before the card is put in place. Neither step powers it, so a test
        // that needs an active card still has to press the cold reset.
        sim("iccard " + chip);
        sim("card ic");
    }
    // The card's ATR as the simulator's console reports it, in the window's digits.
    QString simAtr() {
        // Cuts the rest of the line after "atr " out of the status text and drops the blanks: "atr
        // 3B 00\n" at position 0 has its line end at 9, so 9 - 0 - 4 = 5 characters are taken and
        // "3B00" comes back. Without an "atr " the result is empty. If the line end is missing,
        // find() gives npos and substr() stops at the end of the text.
        const std::string status = engine.console("status");
        const std::size_t at = status.find("atr ");
        if (at == std::string::npos) return {};
        QString atr = QString::fromStdString(status.substr(at + 4, status.find('\n', at) - at - 4));
        return atr.remove(u' ');
    }
    // Option 0 is the EMV2000 button and option 1 the ISO/IEC7816-3 one. Checking one is enough,
    // as nothing here has to uncheck the other.
    void chooseProfile(int option) {
        if (auto* o = in<QRadioButton>(QStringLiteral("CPUVCCOPTION%1").arg(option)))
            o->setChecked(true);
    }
    // Starts an operation as the user would meet it: an earlier log, the last prompt gone.
    void beforeOperation() {
        // The log is cleared before the marker goes in, so mainLog holds exactly kEarlier when the
        // button is pressed. After markSent(), sent() is compared with the frames of the next
        // press alone.
        mainLog.clear();
        mainLog.append(kEarlier);
        clearPrompts();
        markSent();
    }
};

TEST_F(CpuCardTest, TheWindowOpensWithTheEmvProfileAndTheSelectOfTheMasterFile) {
    EXPECT_EQ(window.objectName(), "CPUCARD");
    EXPECT_EQ(window.windowTitle(), "CPU 卡操作");
    EXPECT_EQ(window.parentWidget(), &owner);

    // Pairs the object name, by which the other tests find a button, with the caption the user
    // sees. Renaming an object breaks press() as well as this test.
    const std::pair<const char*, const char*> buttons[] = {
        {"CPUColdResetBtn", "冷复位"}, {"CPUWarmResetBtn", "热复位"}, {"SendCmdBtn", "发送"},
        {"CheckStatusBtn", "查状态"},  {"DownBtn", "卡下电"},         {"BackCmd", "退出"}};
    for (const auto& [name, caption] : buttons)
        EXPECT_EQ(in<QPushButton>(name)->text(), QString::fromUtf8(caption)) << name;
    const std::pair<const char*, const char*> labels[] = {
        {"ResetLabel", "复位信息"}, {"CmdLabel", "APDU命令串"}, {"BackLabel", "返回信息"}};
    for (const auto& [name, caption] : labels)
        EXPECT_EQ(in<QLabel>(name)->text(), QString::fromUtf8(caption)) << name;
    EXPECT_EQ(in<QGroupBox>("Frame1")->title(), "冷复位选项");

    auto* emv = in<QRadioButton>("CPUVCCOPTION0");
    auto* iso = in<QRadioButton>("CPUVCCOPTION1");
    EXPECT_EQ(emv->text(), "VCC=5V 并且协议=EMV2000 V4.0");
    EXPECT_EQ(iso->text(), "VCC=5V 并且协议=ISO/IEC7816-3");
    EXPECT_TRUE(emv->isChecked());
    EXPECT_FALSE(iso->isChecked());

    // The text at opening is the second entry, not the first, so the order of the list and the
    // preselection are checked separately.
    auto* apdu = in<QComboBox>("CmdText");
    EXPECT_TRUE(apdu->isEditable());
    EXPECT_EQ(apdu->currentText(), "00A40000023F00");
    QStringList entries;
    for (int i = 0; i < apdu->count(); ++i) entries << apdu->itemText(i);
    EXPECT_EQ(entries, QStringList({"0084000008", "00A40000023F00", "00C0000018",
                                    "00A404000E315041592E5359532E4444463031"}));
    EXPECT_EQ(box("ResetTextBack"), "");
    EXPECT_EQ(box("BackText"), "");
}

// The port is checked before a dialog exists: with the port closed there is one warning and
// dialogsShown stays empty. With it open, the handler acts as the user inside the dialog.
TEST_F(CpuCardTest, TheWindowOpensOnlyOnAPortThatIsSetAndExitCloses) {
    session.link().setPortOpen(false);
    OpenCpuCardWindow(context);
    ExpectOnlyPrompt(prompter, PromptIcon::Warning, text::kWarningTitle, text::kPortNotOpen);
    EXPECT_TRUE(prompter.dialogsShown.empty());

    session.link().setPortOpen(true);
    clearPrompts();
    bool closedByExit = false;
    prompter.dialogHandlers.push_back([&](QDialog& dialog) {
        // A failed ASSERT_NE leaves just this lambda, not the test. closedByExit then stays false
        // and the check after the call reports it.
        auto* exit = dialog.findChild<QPushButton*>(QStringLiteral("BackCmd"));
        ASSERT_NE(exit, nullptr);
        exit->click();
        // A dialog's result starts as Rejected, so Accepted shows that the click itself closed it.
        closedByExit = dialog.result() == QDialog::Accepted;
    });
    OpenCpuCardWindow(context);
    EXPECT_EQ(prompter.dialogsShown, std::vector<QString>{"CPUCARD"});
    EXPECT_TRUE(closedByExit);
    EXPECT_TRUE(prompter.prompts.empty());
    // Covers both attempts: neither the refused opening nor the opening and closing puts a byte on
    // the port.
    EXPECT_TRUE(port.written().isEmpty());
}

// Here the window is already open when the port goes away, so the refusal has to come from the
// exchange and not from OpenCpuCardWindow().
TEST_F(CpuCardTest, APortClosedBehindTheWindowRefusesInTheExchange) {
    session.link().setPortOpen(false);
    beforeOperation();
    press("CheckStatusBtn");
    ExpectOnlyPrompt(prompter, PromptIcon::Warning, text::kWarningTitle, text::kPortNotOpen);
    EXPECT_TRUE(sent().isEmpty());
}

// Against the simulated cards: the profile byte sent, the protocol reported and the ATR shown
// without the protocol byte before it or the frame's end after it.
TEST_F(CpuCardTest, ResetsSendTheProfileAndShowTheProtocolAndTheAtr) {
    // One reset: the card and profile to arrange, the button, and the profile byte and prompt
    // expected. An empty data field marks the warm reset, which sends no profile.
    struct Case {
        const char* chip;
        bool emv;
        int option;
        const char* button;
        QByteArray data;
        PromptIcon icon;
        QString title;
        QString text;
    };
    // Option 0 goes out as the character '0' and option 1 as '3', not as '1'. The two rows with
    // EMV off come last, so no later row needs it switched back on.
    const Case cases[] = {
        {"cpu-t0", true, 0, "CPUColdResetBtn", "0", PromptIcon::Information, kResetTitle,
         "复位成功(T=0)"},
        {"cpu-t1", true, 1, "CPUColdResetBtn", "3", PromptIcon::Information, kResetTitle,
         "复位成功(T=1)"},
        {"cpu-t1", true, 0, "CPUWarmResetBtn", "", PromptIcon::Information, kResetTitle,
         "复位成功(T=1)"},
        // The card answers, only not within EMV: its ATR and protocol are still reported.
        {"cpu-t0", false, 0, "CPUColdResetBtn", "0", PromptIcon::Information,
         "Negative response:69", kEmvRefusal + "\r\nT=0"},
        {"cpu-t1", false, 0, "CPUColdResetBtn", "0", PromptIcon::Information,
         "Negative response:69", kEmvRefusal + "\r\nT=1"},
    };
    // A warm-reset row first presses the cold reset, before beforeOperation(), so that reset's
    // frame and prompt do not reach the checks. It runs with the profile the row before left,
    // because chooseProfile() comes after it.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " " + c.button + " option " + std::to_string(c.option));
        cardAtContacts(c.chip);
        if (!c.emv) sim("iccard emv off");
        // A warm reset needs a powered card.
        if (QByteArray(c.button) == "CPUWarmResetBtn") press("CPUColdResetBtn");
        chooseProfile(c.option);
        beforeOperation();
        press(c.button);
        // The command's parameter follows from the data: '8' for the warm reset with none, '0' for
        // the cold reset with its profile byte.
        const std::uint8_t pm = c.data.isEmpty() ? '8' : '0';
        EXPECT_EQ(sent(), Exchanged(Q, pm, c.data));
        ExpectOnlyPrompt(prompter, c.icon, c.title, c.text);
        const QString atr = simAtr();
        // simAtr() returns an empty text if the console reports no ATR, and an empty box would
        // then match it. Asking for the leading 3B rules that out.
        EXPECT_TRUE(atr.startsWith("3B")) << atr.toStdString();
        EXPECT_EQ(box("ResetTextBack"), atr);
        EXPECT_TRUE(mainLog.text().startsWith("SD: ")) << "the log was not cleared";
        EXPECT_TRUE(mainLog.text().endsWith("\r\n"));
    }
}

// Replies the simulated cards never give, and short ones: the box shows only bytes of the
// reply's TEXT, a reply that ends early reports nothing it does not hold, and the box never
// keeps the ATR of an earlier reset.
TEST_F(CpuCardTest, ResetRepliesAreReadOnlyWithinTheirText) {
    // One scripted reply: pm selects the command it answers and also the button to press, and
    // shown is the exact content expected in the box.
    struct Case {
        const char* name;
        std::uint8_t pm;
        qrdsim::Answer answer;
        QString shown;
        QString title;  // empty: no prompt
        QString text;
    };
    // In a positive reply the first byte names the protocol and the rest is the ATR: 31 3B 8E
    // gives "T=1" and "3B8E". The byte 33 names no known protocol, so there is no prompt, yet the
    // ATR is still shown. With code 69 on a cold reset the byte is split off too, and 37 is
    // reported as T=1. Other codes show their data whole.
    const Case cases[] = {
        {"T=1 ATR 3B 8E", '0', Positive(Hex("31 3B 8E")), "3B8E", kResetTitle, "复位成功(T=1)"},
        {"T=0 warm", '8', Positive(Hex("30 3B 00")), "3B00", kResetTitle, "复位成功(T=0)"},
        {"protocol '3'", '0', Positive(Hex("33 3B 8E")), "3B8E", {}, {}},
        {"protocol byte alone", '0', Positive(Hex("31")), "", kResetTitle, "复位成功(T=1)"},
        {"no data", '0', Positive({}), "", {}, {}},
        {"69 with protocol '7'", '0', Negative("69", Hex("37 3B")), "3B", "Negative response:69",
         kEmvRefusal + "\r\nT=1"},
        // Without the protocol byte the box cannot say which protocol the card speaks.
        {"69 cut after the code", '0', Negative("69"), "", "Negative response:69", kEmvRefusal},
        // The warm reset has no special box: everything after the code is shown.
        {"69 to the warm reset", '8', Negative("69", Hex("30 3B 8E")), "303B8E",
         "Negative response:69", kEmvRefusal},
        {"no card", '0', Negative("63"), "", "Negative response:63",
         "IC card communication error (IC card does not respond)."},
        {"code and a byte", '8', Negative("64", Hex("12")), "12", "Negative response:64",
         "IC card communication error (Other than “63”)"},
        {"a code the reader does not define", '0', Negative("70", Hex("3B")), "3B", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reply must be in place before the press, since the exchange runs within the click.
        answer(Q, c.pm, c.answer);
        // A value no row expects. For the rows whose shown text is empty it proves that the box
        // was cleared and not merely left alone.
        in<QLineEdit>("ResetTextBack")->setText(QStringLiteral("3B 00 STALE"));
        beforeOperation();
        press(c.pm == '0' ? "CPUColdResetBtn" : "CPUWarmResetBtn");
        EXPECT_EQ(box("ResetTextBack"), c.shown);
        // No title means that the reply is passed over without a prompt, as for the protocol byte
        // 33, the reply without data and the code 70.
        if (c.title.isEmpty()) {
            EXPECT_TRUE(prompter.prompts.empty());
        } else {
            // The icon is Information for negative replies as well. Warning is kept for refusals
            // made before anything is sent, such as a closed port or a bad APDU text.
            ExpectOnlyPrompt(prompter, PromptIcon::Information, c.title, c.text);
        }
        // The closing line end is due in each row, including those that show no prompt.
        EXPECT_TRUE(mainLog.text().endsWith("\r\n"));
    }
}

TEST_F(CpuCardTest, AFailedExchangeLeavesTheBoxesEmpty) {
    // A good reset and a good APDU first fill both boxes. The two assertions stop the test if
    // either is empty, because finding it empty later would then prove nothing.
    cardAtContacts("cpu-t0");
    press("CPUColdResetBtn");
    press("SendCmdBtn");
    ASSERT_FALSE(box("ResetTextBack").isEmpty());
    ASSERT_FALSE(box("BackText").isEmpty());
    for (const char* button : {"CPUColdResetBtn", "SendCmdBtn"}) {
        SCOPED_TRACE(button);
        // The fault is armed anew in each round, right before the press it is meant for.
        sim("fault silence");
        beforeOperation();
        press(button);
        // In the second round this box is still empty from the first, so the check there shows
        // that a failed APDU puts nothing into it. BackText is checked for the APDU button alone,
        // since the reset is not asked to clear it here.
        EXPECT_EQ(box("ResetTextBack"), "");
        if (QByteArray(button) == "SendCmdBtn") {
            EXPECT_EQ(box("BackText"), "");
        }
        // The assertion guards the index on the next line: with no prompt at all, prompts[0] would
        // read past the end.
        ASSERT_EQ(prompter.prompts.size(), 1u);
        EXPECT_EQ(prompter.prompts[0].text, text::kTimeout);
    }
}

// The APDU text is checked before anything goes out: an odd length with its own message and
// no line end, a bad pair or an APDU too long for one frame with the data error and the line
// end; a text that passes goes out unchanged and the card's answer is shown whatever its
// status word.
TEST_F(CpuCardTest, ApduTextsAreCheckedBeforeAnythingIsSent) {
    const QString kOdd = QStringLiteral("错误：请检查命令串是否正确");
    const QString kSuccess = QStringLiteral("成功");
    // Sent means the text passed and was exchanged; Odd and Bad are the two local refusals, which
    // differ in message and in what they leave in the log.
    enum Outcome { Sent, Odd, Bad };
    struct Case {
        QString text;
        Outcome outcome;
        QByteArray apdu;     // the bytes sent after 'C' 'Q' '9'
        QString backPrefix;  // the start of the answer shown
        int backDigits;      // its length, the status word included
    };
    // The length is tested first: a blank makes "00A4 0000023F00" 15 characters long and so Odd,
    // while "0x84000008" has 10 and fails on its pair "0x". The limit is 252 bytes, or 504 digits;
    // 506 digits are even but one byte too long. An answer of 20 digits is 8 data bytes and the 2
    // of the status word, and one of 4 digits is the status word alone.
    const Case cases[] = {
        {"0084000008", Sent, Hex("00 84 00 00 08"), "", 20},
        {"00b0000010", Sent, Hex("00 B0 00 00 10"), "6D00", 4},
        {"00A40000023F00", Sent, Hex("00 A4 00 00 02 3F 00"), "6118", 4},
        // Beginnings of longer entries of the list go out as typed.
        {"00A40400", Sent, Hex("00 A4 04 00"), "", 4},
        {"00A40000", Sent, Hex("00 A4 00 00"), "", 4},
        {"00a4000008", Sent, Hex("00 A4 00 00 08"), "", 4},
        {QString(2 * 252, u'0'), Sent, QByteArray(252, '\0'), "6D00", 4},
        {"00A4 0000023F00", Odd, {}, {}, 0},
        {"0", Odd, {}, {}, 0},
        {"00G4000008", Bad, {}, {}, 0},
        {"0x84000008", Bad, {}, {}, 0},
        {QString(2 * 253, u'0'), Bad, {}, {}, 0},
    };
    cardAtContacts("cpu-t0");
    // One reset serves the whole table, and the card stays powered from row to row.
    press("CPUColdResetBtn");
    for (const auto& c : cases) {
        // The text is cut to 20 characters for the trace, as two rows are over 500 long; the size
        // in brackets tells those two apart.
        SCOPED_TRACE(c.text.left(20).toStdString() + " (" + std::to_string(c.text.size()) + ")");
        in<QLineEdit>("BackText")->setText(QStringLiteral("STALE"));
        type("CmdText", c.text);
        beforeOperation();
        press("SendCmdBtn");
        switch (c.outcome) {
            case Sent:
                EXPECT_EQ(sent(), Exchanged(Q, '9', c.apdu));
                ExpectOnlyPrompt(prompter, PromptIcon::Information, "C-APDU", kSuccess);
                // An empty backPrefix matches anything, so for those rows the length below is the
                // real check.
                EXPECT_TRUE(box("BackText").startsWith(c.backPrefix))
                    << box("BackText").toStdString();
                EXPECT_EQ(box("BackText").size(), c.backDigits);
                EXPECT_TRUE(mainLog.text().startsWith("SD: "));
                EXPECT_TRUE(mainLog.text().endsWith("\r\n"));
                break;
            case Odd:
                EXPECT_TRUE(sent().isEmpty());
                ExpectOnlyPrompt(prompter, PromptIcon::Warning, text::kWarningTitle, kOdd);
                EXPECT_EQ(box("BackText"), "");
                // The earlier log is gone although nothing was sent, and no line end follows. The
                // Bad case differs just here, by its "\r\n".
                EXPECT_EQ(mainLog.text(), "");
                break;
            case Bad:
                EXPECT_TRUE(sent().isEmpty());
                ExpectOnlyPrompt(prompter, PromptIcon::Warning, text::kWarningTitle,
                                 text::kDataError);
                EXPECT_EQ(box("BackText"), "");
                EXPECT_EQ(mainLog.text(), "\r\n");
                break;
        }
    }
}

TEST_F(CpuCardTest, TheChallengeOfTheListGoesOutAsItsBytesAndComesBackWithItsStatusWord) {
    cardAtContacts("cpu-t1");
    press("CPUColdResetBtn");
    auto* apdu = in<QComboBox>("CmdText");
    // Picks the entry from the list instead of typing it. If the entry were gone, findText() would
    // give -1, the selection would be cleared and the comparison of the sent bytes would fail.
    apdu->setCurrentIndex(apdu->findText("0084000008"));
    beforeOperation();
    press("SendCmdBtn");
    EXPECT_EQ(sent(), Exchanged(Q, '9', Hex("00 84 00 00 08")));
    const QString first = box("BackText");
    // 8 bytes of challenge and 2 of status word make 10 bytes, or 20 digits.
    EXPECT_EQ(first.size(), 20);
    EXPECT_TRUE(first.endsWith("9000"));
    // Pressed again without beforeOperation(), as just the two answers are compared.
    press("SendCmdBtn");
    EXPECT_NE(box("BackText"), first) << "the challenge is the card's, fresh each time";
}

TEST_F(CpuCardTest, TheReadersRefusalOfAnApduIsItsErrorText) {
    struct Case {
        const char* name;
        // False leaves the card at the contacts without a reset, so that the reader itself has to
        // refuse the APDU.
        bool powered;
        const char* text;
        QString title;
        QString message;
    };
    const Case cases[] = {
        {"card not powered", false, "0084000008", "Negative response:65",
         "HOST sends command for IC card communication before receiving ATR"},
        {"empty APDU, the bare TEXT", true, "", "Negative response:04", "Command data error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cardAtContacts("cpu-t0");
        if (c.powered) press("CPUColdResetBtn");
        type("CmdText", QString::fromLatin1(c.text));
        beforeOperation();
        press("SendCmdBtn");
        // The expected bytes come from the same text that was typed. For the empty text this means
        // a frame with the command and no APDU bytes: the window lets it pass and leaves the
        // refusal to the reader.
        EXPECT_EQ(sent(), Exchanged(Q, '9', Hex(c.text)));
        ExpectOnlyPrompt(prompter, PromptIcon::Information, c.title, c.message);
        EXPECT_EQ(box("BackText"), "");
    }
}

TEST_F(CpuCardTest, StateAndPowerDownFollowTheCard) {
    const QString kTitle = QStringLiteral("CPU卡查状态");
    cardAtContacts("cpu-t0");
    beforeOperation();
    press("CheckStatusBtn");
    // The state query carries no data after its parameter '2', and the power-down none after its
    // '1'.
    EXPECT_EQ(sent(), Exchanged(Q, '2'));
    ExpectOnlyPrompt(prompter, PromptIcon::Information, kTitle, "卡片末激活");

    // The reset's own success prompt would break the check for a single prompt, so
    // beforeOperation() has to come after it.
    press("CPUColdResetBtn");
    beforeOperation();
    press("CheckStatusBtn");
    ExpectOnlyPrompt(prompter, PromptIcon::Information, kTitle,
                     "卡片已激活，当前CPU卡工作时钟频率为3.57 MHZ");

    beforeOperation();
    press("DownBtn");
    EXPECT_EQ(sent(), Exchanged(Q, '1'));
    ExpectOnlyPrompt(prompter, PromptIcon::Information, "下电", "下电成功");
    EXPECT_TRUE(mainLog.text().endsWith("\r\n"));

    // Asking again shows that the card's state changed, not just that a success message appeared.
    beforeOperation();
    press("CheckStatusBtn");
    ExpectOnlyPrompt(prompter, PromptIcon::Information, kTitle, "卡片末激活");
}

TEST_F(CpuCardTest, StateBytesOutsideTheTableOrMissingShowNothing) {
    struct Case {
        QByteArray data;
        QString text;  // empty: no message
    };
    // The data byte selects the message. '3' lies outside the known values and the last row has no
    // byte at all; both must pass without a prompt and still end the log line.
    const Case cases[] = {
        {"2", "卡片已激活，当前CPU卡工作时钟频率为7.16 MHZ"},
        {"3", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data.toStdString());
        answer(Q, '2', Positive(c.data));
        beforeOperation();
        press("CheckStatusBtn");
        if (c.text.isEmpty()) {
            EXPECT_TRUE(prompter.prompts.empty());
        } else {
            ExpectOnlyPrompt(prompter, PromptIcon::Information, "CPU卡查状态", c.text);
        }
        EXPECT_TRUE(mainLog.text().endsWith("\r\n"));
    }
}

}  // namespace
