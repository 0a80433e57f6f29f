/*
 * Drives the serial port dialog, the silent probe CommTest and ClosePort through a fake port and a
 * hand-moved clock, so that waits of seconds are checked to the millisecond without hardware. A
 * dialog case starts from a fresh rig, installs a script of timed reader bytes, clicks the
 * dialog's buttons, and then compares the prompts, the port's state, the link's open flag and the
 * time passed. The script hangs on the fake port's write callback, so it must be installed after
 * the rig is built and before the click that sends a probe.
 */
#include <gtest/gtest.h>
#include "bytes.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "commlog.h"
#include "comportset.h"
#include "fakeport.h"
#include "frame.h"
#include "probe.h"
#include "readerlink.h"
#include "recordingprompter.h"
#include "typing.h"

using namespace qrd;
using namespace qrd::test;

namespace {

const QByteArray kAckByte = Hex("06");
const QByteArray kNakByte = Hex("15");

// The frame is taken by value, so the caller's reply stays intact. Flipping the lowest bit gives a
// last byte that surely differs: for P10000 at address 5 the right BCC is 93 and this makes it 92.
// The frame must not be empty.
QByteArray WithWrongBcc(QByteArray frame) {
    frame[frame.size() - 1] = char(frame.back() ^ 0x01);
    return frame;
}

const QByteArray kStatusReply = ReplyFrame("P10000");
const QString kProbeFailed =
    "通信错误！\r\n可能造成的原因:\r\n1):通信设置错\r\n2):机型选取错误\r\n3):通信线连结错误\r\n"
    "4):机器未上电";

// Bytes the reader sends, each batch `afterMs` after the probe frame was written.
using Script = std::vector<std::pair<std::int64_t, QByteArray>>;

// A machine with serial adapters on port numbers 1 to 4 and a simulator attached to 16.
QString FakeDevice(int n) {
    // Numbers 5 to 15 give an empty name, which stands for a port without a device. COM9 is used
    // below for a choice that is well formed but leads nowhere.
    return (n >= 1 && n <= 4) || n == 16 ? QStringLiteral("/dev/fake%1").arg(n) : QString();
}

// Everything a dialog needs, built afresh for each case so that no scripted byte of one case
// arrives in the next.
struct Rig {
    // The order of the members matters: port takes the clock, and link takes the four above it, so
    // they must be built earlier and destroyed later than link.
    ManualClock clock;
    FakePort port{clock};
    StringCommLog log;
    RecordingPrompter prompter;
    ReaderLink link{port, clock, log, prompter};
};

// Holds one rig and one dialog at a time. Tests with a table of cases call Fresh for each row, and
// the settings keepLog and address outlive that call while everything recorded is wiped.
class PortDialogTest : public ::testing::Test {
  protected:
    PortDialogTest() { Fresh(); }

    void Fresh() {
        // The dialog goes first because it works on the old rig's link, which the next line
        // destroys.
        dialog.reset();
        rig = std::make_unique<Rig>();
        // Cases start from a closed port. Those that must show a port being closed open it
        // themselves.
        rig->port.setOpen(false);
        probed.clear();
        scanning.reset();
        // keepLog is read through the lambda each time the dialog asks, so a test may change it
        // later. The address is handed over once, below, and has to be set before Fresh.
        dialog = std::make_unique<comportset>(rig->link, [this] { return keepLog; });
        dialog->setDeviceNames(FakeDevice);
        dialog->setReaderAddress(address);
        // The dialog must be on screen, since isVisible of a child widget is false while its
        // window is hidden.
        dialog->show();
    }

    template <typename T>
    T* Find(const char* name) {
        // The lookup goes by object name, so the names in the dialog are part of what these tests
        // fix. A missing widget is reported under its name.
        T* w = dialog->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    void Click(const char* name) { QTest::mouseClick(Find<QWidget>(name), Qt::LeftButton); }
    void SetText(const char* combo, const QString& text) { TypeInto(Find<QComboBox>(combo), text); }
    QString Text(const char* combo) { return Find<QComboBox>(combo)->currentText(); }

    // The reader answers every probe frame with the script, but only on the given device and
    // speed (any, when device is empty).
    void Reader(Script script, const QString& device = {}, std::int32_t baud = 0) {
        // The callback keeps a reference to this rig's port and is stored in that same port, so
        // the two end together at the next Fresh.
        FakePort& port = rig->port;
        port.onWrite = [this, &port, script = std::move(script), device,
                        baud](const QByteArray& b) {
            // Other writes, such as the ACK that the host sends after a reply, must not start the
            // script again.
            if (b != ProbeFrame(address)) return;
            // Recorded before the device and speed are compared, so the list also holds the
            // attempts that get no answer. The scan tests rely on this to see the full order.
            probed.emplace_back(port.openedDevice, port.openedBaud);
            // Taken at the first probe only, while the scan is still running. Once the click
            // returns, the label already shows the result.
            if (!scanning) scanning = dialog->findChild<QLabel*>("Label1")->text();
            if (!device.isEmpty() && (port.openedDevice != device || port.openedBaud != baud))
                return;
            for (const auto& [after, bytes] : script) port.arrive(after, bytes);
        };
    }
    // Looks at the last write alone, so a probe frame with nothing after it counts as no ACK.
    bool AckSent() const {
        return !rig->port.writes.empty() && rig->port.writes.back() == kAckByte;
    }

    bool keepLog = false;
    // Goes both into the dialog and into the frame that Reader waits for. If the two differed, the
    // script would never play.
    std::uint8_t address = 0;
    std::vector<std::pair<QString, std::int32_t>> probed;
    std::optional<QString> scanning;
    // Declared before dialog and therefore destroyed after it, the same order that Fresh keeps by
    // hand.
    std::unique_ptr<Rig> rig;
    std::unique_ptr<comportset> dialog;
};

}  // namespace

TEST_F(PortDialogTest, OpensCollapsedWithTheListsAndFirstChoices) {
    EXPECT_EQ(dialog->objectName(), "comportset");
    EXPECT_EQ(dialog->windowTitle(), "串口设置");
    EXPECT_FALSE(dialog->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(dialog->windowFlags() &
                 (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    // Equal minimum and maximum sizes mean the user cannot resize the window.
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());

    QStringList ports;
    for (int i = 0; i < Find<QComboBox>("PortCombo")->count(); ++i)
        ports << Find<QComboBox>("PortCombo")->itemText(i);
    // Must stop here on a wrong count, because front and back need a list that is not empty. The
    // list ends at COM15, while COM16 can still be typed or found by a scan.
    ASSERT_EQ(ports.size(), 15);
    EXPECT_EQ(ports.front(), "COM1");
    EXPECT_EQ(ports.back(), "COM15");
    QStringList bauds;
    for (int i = 0; i < Find<QComboBox>("BaudCombo")->count(); ++i)
        bauds << Find<QComboBox>("BaudCombo")->itemText(i);
    EXPECT_EQ(bauds, QStringList({"9600位/秒", "19200位/秒", "38400位/秒", "57600位/秒"}));
    EXPECT_EQ(Text("PortCombo"), "COM1");
    EXPECT_EQ(Text("BaudCombo"), "9600位/秒");
    EXPECT_EQ(Find<QLabel>("Label3")->text(), "串口");
    EXPECT_EQ(Find<QLabel>("Label2")->text(), "波特率");
    EXPECT_EQ(Find<QPushButton>("Command1")->text(), "确定");
    EXPECT_EQ(Find<QPushButton>("Command2")->text(), "取消");
    EXPECT_EQ(Find<QPushButton>("Command3")->text(), "自动扫描");
    EXPECT_FALSE(Find<QPushButton>("Command3")->isVisible());
    EXPECT_TRUE(Find<QLabel>("Label1")->text().isEmpty());
}

TEST_F(PortDialogTest, AutoLabelTogglesTheScanAreaAndKeepsTheDialogCentred) {
    QLabel* toggle = Find<QLabel>("AutoLabel");
    QWidget* scanButton = Find<QWidget>("Command3");
    const QPoint screenCentre = dialog->screen()->availableGeometry().center();
    // Measured before the first click, as the height against which the later states are judged.
    const int collapsedHeight = dialog->height();
    // The opening caption has curly quotes and the captions after a click have straight ones, so
    // the second click does not bring back this exact text.
    EXPECT_EQ(toggle->text(), "‘自动扫描’展开-->>");

    struct Step {
        QString caption;
        bool expanded;
    };
    const Step steps[] = {
        {"'自动扫描'折叠<<--", true}, {"'自动扫描'展开-->>", false}, {"'自动扫描'折叠<<--", true}};
    for (const Step& s : steps) {
        QTest::mouseClick(toggle, Qt::LeftButton);
        EXPECT_EQ(toggle->text(), s.caption);
        EXPECT_EQ(scanButton->isVisible(), s.expanded);
        // Compares two truth values: the dialog must be taller than at the start when expanded,
        // and must not be when collapsed again.
        EXPECT_EQ(dialog->height() > collapsedHeight, s.expanded);
        EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
        // QRect::center rounds to whole pixels, so an odd width or height can shift the centre
        // slightly. Two pixels in all are allowed.
        EXPECT_LE((dialog->frameGeometry().center() - screenCentre).manhattanLength(), 2)
            << s.caption.toStdString();
    }
}

// Covers the three outcomes for typed text: a number with a device, a number without one, and text
// with no number, which leaves the label empty.
TEST_F(PortDialogTest, ThePortNameShowsTheDeviceItStandsFor) {
    const std::pair<const char*, const char*> cases[] = {
        {"COM3", "→ /dev/fake3"}, {"COM16", "→ /dev/fake16"}, {"COM9", "未找到设备"}, {"COMX", ""}};
    for (const auto& [text, shown] : cases) {
        SetText("PortCombo", text);
        EXPECT_EQ(Find<QLabel>("PortDeviceLabel")->text(), QString::fromUtf8(shown)) << text;
    }
}

// Refusal comes in stages. Text that is no valid port or speed sends the focus back to its field,
// a number without a device is refused before any open, and a failed open gives a message chosen
// by its result.
TEST_F(PortDialogTest, ConfirmRefusesBadChoicesAndPortsThatWillNotOpen) {
    struct Case {
        const char* portText;
        const char* baudText;
        OpenOutcome outcome;
        const char* message;
        const char* focus;   // the field the user is sent back to, if any
        const char* device;  // the device opened, empty when none may be
    };
    const Case cases[] = {
        {"COM0", "9600位/秒", {}, "无效的串口！", "PortCombo", ""},
        {"com1", "9600位/秒", {}, "无效的串口！", "PortCombo", ""},
        {"COM17", "9600位/秒", {}, "无效的串口！", "PortCombo", ""},
        {"COM1", "4800位/秒", {}, "无效的波特率设置！", "BaudCombo", ""},
        {"COM1", "115200", {}, "无效的波特率设置！", "BaudCombo", ""},
        {"COM9", "9600位/秒", {}, "无效的串口选择,请选取有效串口！", nullptr, ""},
        {"COM2",
         "9600位/秒",
         {OpenResult::NoSuchPort, "No such file or directory"},
         "无效的串口选择,请选取有效串口！",
         nullptr,
         "/dev/fake2"},
        {"COM3",
         "19200位/秒",
         {OpenResult::InUse, "Device or resource busy"},
         "该串口己被其它设备占用,请选择其它串口！",
         nullptr,
         "/dev/fake3"},
        {"COM4",
         "38400位/秒",
         {OpenResult::OtherFailure, "Permission denied"},
         "无法打开串口：Permission denied",
         nullptr,
         "/dev/fake4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.portText) + " " + c.baudText);
        Fresh();
        rig->port.openOutcome = c.outcome;
        // Port and flag start out set, so that finding the flag clear afterwards proves the
        // refusal cleared it.
        rig->port.setOpen(true);
        rig->link.setPortOpen(true);
        SetText("PortCombo", c.portText);
        SetText("BaudCombo", c.baudText);
        Click("Command1");

        ASSERT_EQ(rig->prompter.prompts.size(), 1u);
        EXPECT_EQ(rig->prompter.prompts[0].icon, PromptIcon::Warning);
        EXPECT_EQ(rig->prompter.prompts[0].title, "警告");
        EXPECT_EQ(rig->prompter.prompts[0].text, QString::fromUtf8(c.message));
        EXPECT_FALSE(rig->link.portOpen());
        EXPECT_TRUE(dialog->isVisible());
        // No probe may go out on a port that was refused.
        EXPECT_TRUE(rig->port.writes.empty());
        // The fake notes the device even when the open fails, so COM2 leaves /dev/fake2 here while
        // COM9 leaves an empty name.
        EXPECT_EQ(rig->port.openedDevice, c.device);
        if (c.focus) {
            EXPECT_EQ(dialog->focusWidget(), Find<QWidget>(c.focus));
        }
    }
}

TEST_F(PortDialogTest, ConfirmOpensTheChosenPortAndSpeedAndSetsTheFlag) {
    // 115200 is typed, not listed; COM16 is where the scan may find a reader.
    const std::tuple<const char*, const char*, const char*, std::int32_t> cases[] = {
        {"COM1", "9600位/秒", "/dev/fake1", 9600},
        {"COM3", "57600位/秒", "/dev/fake3", 57600},
        {"COM4", "115200位/秒", "/dev/fake4", 115200},
        {"COM16", "19200位/秒", "/dev/fake16", 19200},
    };
    for (const auto& [portText, baudText, device, baud] : cases) {
        SCOPED_TRACE(portText);
        Fresh();
        // With no device given, the reader answers on whichever port and speed the dialog opens,
        // so the asserts on openedDevice and openedBaud do the checking.
        Reader({{0, kAckByte}, {5, kStatusReply}});
        SetText("PortCombo", portText);
        SetText("BaudCombo", QString::fromUtf8(baudText));
        Click("Command1");

        EXPECT_TRUE(rig->prompter.prompts.empty());
        EXPECT_EQ(rig->port.openedDevice, device);
        // The speed comes from the typed text: 115200 followed by the unit is accepted, while the
        // bare number is refused in the test above.
        EXPECT_EQ(rig->port.openedBaud, baud);
        EXPECT_TRUE(rig->port.isOpen());
        EXPECT_TRUE(rig->link.portOpen());
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_FALSE(dialog->isVisible());
    }
}

// Only the framing decides here: N1003 and even X10 are accepted as long as ACK, header and BCC
// are right. CommTest, tested further down, is stricter about the content.
TEST_F(PortDialogTest, ConfirmTakesOnlyAWellFramedReplyToItsProbe) {
    struct Case {
        const char* what;
        Script script;
        bool accepted;
        std::int64_t elapsedMs;
        bool ackSent;
    };
    // STX, ADDR and the two LEN bytes. The dialog waits for these separately from the rest, which
    // is why the script can split the reply here.
    const QByteArray header = kStatusReply.left(4);
    // The waits run one after another: ACK at 2900, header at 5800 and rest at 8700 each come 2900
    // ms after the last step, so 8700 ms in all still passes. A wrong first byte fails at once, at
    // 0 ms. With a wrong BCC the ACK still goes out, though the reply is refused.
    const Case cases[] = {
        {"positive reply", {{0, kAckByte}, {10, kStatusReply}}, true, 10, true},
        {"negative reply", {{0, kAckByte}, {10, ReplyFrame("N1003")}}, true, 10, true},
        {"reply that is neither", {{0, kAckByte}, {10, ReplyFrame("X10")}}, true, 10, true},
        {"each wait has its own 3 s",
         {{2900, kAckByte}, {5800, header}, {8700, kStatusReply.mid(4)}},
         true,
         8700,
         true},
        {"silence", {}, false, 3000, false},
        {"ACK after 3 s", {{3001, kAckByte}, {3001, kStatusReply}}, false, 3000, false},
        {"NAK", {{0, kNakByte}}, false, 0, false},
        {"reply without ACK", {{0, kStatusReply}}, false, 0, false},
        {"ACK then silence", {{0, kAckByte}}, false, 3000, false},
        {"header then silence", {{0, kAckByte}, {0, header}}, false, 3000, false},
        {"wrong BCC", {{0, kAckByte}, {10, WithWrongBcc(kStatusReply)}}, false, 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        rig->port.setOpen(true);
        rig->link.setPortOpen(true);
        Reader(c.script);
        const std::int64_t start = rig->clock.nowMs();
        Click("Command1");

        EXPECT_EQ(rig->clock.nowMs() - start, c.elapsedMs);
        EXPECT_EQ(AckSent(), c.ackSent);
        EXPECT_EQ(rig->link.portOpen(), c.accepted);
        // A refused reader must leave the port closed, not just the flag cleared.
        EXPECT_EQ(rig->port.isOpen(), c.accepted);
        EXPECT_EQ(dialog->isVisible(), !c.accepted);
        if (c.accepted) {
            EXPECT_TRUE(rig->prompter.prompts.empty());
        } else {
            ASSERT_EQ(rig->prompter.prompts.size(), 1u);
            EXPECT_EQ(rig->prompter.prompts[0].icon, PromptIcon::Warning);
            EXPECT_EQ(rig->prompter.prompts[0].title, "警告！");
            EXPECT_EQ(rig->prompter.prompts[0].text, kProbeFailed);
        }
    }
}

TEST_F(PortDialogTest, TheProbeLogsEveryByteAndKeepsOrClearsTheLog) {
    // A 30-byte TEXT: the probe puts the whole reply on one line.
    const QByteArray longText = "P10000" + Hex("202122232425262728292A2B2C2D2E2F3031323334353637");
    const QByteArray longReply = ReplyFrame(longText, 5);
    // For address 5 the BCC is the XOR of all bytes before it: F2, 05, 00, 03, 43, 31, 30 and 03
    // give B5.
    const QString sent = "SD: F2 05 00 03 43 31 30 03 B5 \r\n";
    struct Case {
        const char* what;
        bool keep;
        Script script;
        QString logged;
    };
    // A failed exchange ends with one more line break after whatever was logged. That break closes
    // the unfinished header line in the fourth case and leaves an empty line after a NAK.
    const Case cases[] = {
        {"success, log cleared",
         false,
         {{0, kAckByte}, {10, longReply}},
         sent + "RD: 06\r\n"
                "RD: F2 05 00 1E 50 31 30 30 30 30 20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E "
                "2F 30 31 32 33 34 35 36 37 03 8B \r\n"
                "SD: 06\r\n"},
        {"NAK, log kept", true, {{0, kNakByte}}, "earlier\r\n" + sent + "RD: 15\r\n\r\n"},
        {"silence", false, {}, sent + "\r\n"},
        {"header then silence",
         false,
         {{0, kAckByte}, {0, longReply.left(4)}},
         sent + "RD: 06\r\nRD: F2 05 00 1E \r\n"},
        {"wrong BCC",
         true,
         {{0, kAckByte}, {10, WithWrongBcc(ReplyFrame("P10000", 5))}},
         "earlier\r\n" + sent +
             "RD: 06\r\nRD: F2 05 00 06 50 31 30 30 30 30 03 92 \r\nSD: 06\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        keepLog = c.keep;
        // Both settings come before Fresh, which passes the address to the new dialog.
        address = 5;
        Fresh();
        // Stands for text of an earlier exchange, which the click must either wipe or leave in
        // front of its own lines.
        rig->log.append("earlier\r\n");
        Reader(c.script);
        Click("Command1");
        EXPECT_EQ(rig->log.text().toStdString(), c.logged.toStdString());
    }
}

// Unlike the dialog's own check, CommTest waits a fixed 250 ms before it looks for the ACK, so
// even a quick answer or a NAK costs 250. From there the header has 5 s, until 5250, and the rest
// has 3 s after the header. A reply that is neither positive nor negative is acknowledged but does
// not count as found.
TEST(SilentProbe, FindsOnlyAQrd640ThatAnswersInTime) {
    struct Case {
        const char* what;
        Script script;
        bool found;
        std::int64_t elapsedMs;
        bool ackSent;
    };
    const QByteArray header = kStatusReply.left(4);
    const QByteArray rest = kStatusReply.mid(4);
    const Case cases[] = {
        {"positive reply", {{0, kAckByte}, {20, kStatusReply}}, true, 250, true},
        {"negative reply", {{0, kAckByte}, {20, ReplyFrame("N1003")}}, true, 250, true},
        {"reply that is neither", {{0, kAckByte}, {20, ReplyFrame("X10")}}, false, 250, true},
        {"silence", {}, false, 250, false},
        {"ACK after the 250 ms look", {{251, kAckByte}, {260, kStatusReply}}, false, 250, false},
        {"NAK", {{0, kNakByte}}, false, 250, false},
        {"header within 5 s", {{0, kAckByte}, {5200, kStatusReply}}, true, 5200, true},
        {"header after 5 s", {{0, kAckByte}, {5300, kStatusReply}}, false, 5250, false},
        {"rest within 3 s", {{0, kAckByte}, {0, header}, {3200, rest}}, true, 3200, true},
        {"rest after 3 s", {{0, kAckByte}, {0, header}, {3300, rest}}, false, 3250, true},
        {"wrong BCC", {{0, kAckByte}, {20, WithWrongBcc(kStatusReply)}}, false, 250, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ManualClock clock;
        FakePort port(clock);
        port.onWrite = [&](const QByteArray& b) {
            if (b == ProbeFrame(0))
                for (const auto& [after, bytes] : c.script) port.arrive(after, bytes);
        };
        EXPECT_EQ(CommTest(port, clock, 0), c.found);
        // Holds without a start time because each case has a new clock that begins at zero.
        EXPECT_EQ(clock.nowMs(), c.elapsedMs);
        ASSERT_FALSE(port.writes.empty());
        // Spelled out byte by byte, so that a mistake in ProbeFrame, which the callback above
        // uses, cannot hide itself.
        EXPECT_EQ(port.writes.front(), Hex("F2000003433130 03B0"));
        EXPECT_EQ(port.writes.back() == kAckByte, c.ackSent);
    }
}

TEST_F(PortDialogTest, TheScanStopsAtTheFirstPortAndSpeedWhereTheReaderAnswers) {
    // Both values are tried because a successful scan must leave the link's flag alone, whichever
    // way it stood.
    for (const bool flagBefore : {false, true}) {
        SCOPED_TRACE(flagBefore ? "flag set" : "flag clear");
        Fresh();
        rig->link.setPortOpen(flagBefore);
        Reader({{5, kAckByte}, {20, kStatusReply}}, "/dev/fake2", 19200);
        // The scan button is hidden until the area is unfolded, so this click has to come first.
        Click("AutoLabel");
        const std::int64_t start = rig->clock.nowMs();
        Click("Command3");

        // The speeds change fastest and the ports slowest. Nothing follows the second port at
        // 19200, where the reader answers.
        const std::vector<std::pair<QString, std::int32_t>> expected = {
            {"/dev/fake1", 9600},  {"/dev/fake1", 19200}, {"/dev/fake1", 38400},
            {"/dev/fake1", 57600}, {"/dev/fake2", 9600},  {"/dev/fake2", 19200}};
        EXPECT_EQ(probed, expected);
        // The reply is complete after 20 ms, yet the sixth probe also takes its whole 250 ms,
        // which makes 1500 in all.
        EXPECT_EQ(rig->clock.nowMs() - start, 6 * 250);
        EXPECT_EQ(scanning, "请稍候，正在扫描......");
        EXPECT_EQ(Find<QLabel>("Label1")->text(), "找到QRD-640在 COM2波特率为：19200");
        EXPECT_EQ(Text("PortCombo"), "COM2");
        EXPECT_EQ(Text("BaudCombo"), "19200位/秒");
        EXPECT_TRUE(rig->port.isOpen());
        EXPECT_EQ(rig->port.openedDevice, "/dev/fake2");
        EXPECT_EQ(rig->port.openedBaud, 19200);
        EXPECT_TRUE(AckSent());
        EXPECT_EQ(rig->link.portOpen(), flagBefore);
        EXPECT_TRUE(rig->prompter.prompts.empty());
        EXPECT_TRUE(dialog->isVisible());
    }
}

TEST_F(PortDialogTest, AScanThatFindsNothingSaysSoAndClearsTheFlag) {
    struct Case {
        const char* what;
        OpenOutcome outcome;
        std::int64_t elapsedMs;
        std::size_t probes;
    };
    // Five openable port numbers (1 to 4 and 16), four speeds each; 250 ms for each probe.
    const Case cases[] = {
        {"silent ports", {OpenResult::Ok, {}}, 5 * 4 * 250, 20},
        {"ports that will not open", {OpenResult::InUse, "busy"}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        rig->port.openOutcome = c.outcome;
        rig->port.setOpen(true);
        rig->link.setPortOpen(true);
        // An empty script sends nothing but still records each probe, which is what the count of
        // 20 is taken from. A port that will not open is never probed and costs no time.
        Reader({});
        Click("AutoLabel");
        const std::int64_t start = rig->clock.nowMs();
        Click("Command3");

        EXPECT_EQ(rig->clock.nowMs() - start, c.elapsedMs);
        EXPECT_EQ(probed.size(), c.probes);
        EXPECT_EQ(Find<QLabel>("Label1")->text(), "没有找到QRD-640");
        // In contrast to a successful scan, which keeps the port open, an empty one closes it and
        // clears a flag that was set.
        EXPECT_FALSE(rig->port.isOpen());
        EXPECT_FALSE(rig->link.portOpen());
        EXPECT_EQ(Text("PortCombo"), "COM1");
        EXPECT_EQ(Text("BaudCombo"), "9600位/秒");
        EXPECT_TRUE(rig->prompter.prompts.empty());
    }
}

TEST_F(PortDialogTest, AReaderTheScanFindsOnPort16CanBeTaken) {
    Reader({{5, kAckByte}, {20, kStatusReply}}, "/dev/fake16", 57600);
    Click("AutoLabel");
    Click("Command3");
    ASSERT_EQ(Find<QLabel>("Label1")->text(), "找到QRD-640在 COM16波特率为：57600");
    // Confirming probes the port once more, and the same script answers again because it plays for
    // each probe frame.
    Click("Command1");

    EXPECT_TRUE(rig->prompter.prompts.empty());
    EXPECT_TRUE(rig->link.portOpen());
    EXPECT_EQ(rig->port.openedDevice, "/dev/fake16");
    EXPECT_EQ(rig->port.openedBaud, 57600);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

TEST_F(PortDialogTest, CancelAfterAScanLeavesThePortOpenAndTheFlagAsItWas) {
    Reader({{5, kAckByte}, {20, kStatusReply}}, "/dev/fake3", 38400);
    Click("AutoLabel");
    Click("Command3");
    // Counted after the scan, since only what Cancel itself does is of interest: it must neither
    // close the port nor write to it.
    const int closes = rig->port.closeCount;
    const std::size_t writes = rig->port.writes.size();
    Click("Command2");

    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(rig->port.isOpen());
    EXPECT_EQ(rig->port.openedDevice, "/dev/fake3");
    EXPECT_EQ(rig->port.closeCount, closes);
    EXPECT_EQ(rig->port.writes.size(), writes);
    EXPECT_FALSE(rig->link.portOpen());
    EXPECT_TRUE(rig->prompter.prompts.empty());
}

TEST(ClosePort, LowersTheLinesClosesAnOpenPortAndAlwaysClearsTheFlag) {
    for (const bool wasOpen : {true, false}) {
        SCOPED_TRACE(wasOpen ? "open" : "closed");
        ManualClock clock;
        FakePort port(clock);
        StringCommLog log;
        RecordingPrompter prompter;
        ReaderLink link(port, clock, log, prompter);
        // Puts the fake into its state without counting as a close, so closeCount below reflects
        // ClosePort alone.
        port.setOpen(wasOpen);
        link.setPortOpen(true);

        ClosePort(link);

        EXPECT_FALSE(port.isOpen());
        EXPECT_FALSE(link.portOpen());
        EXPECT_EQ(port.closeCount, wasOpen ? 1 : 0);
        // On an open port both lines end up low. On a closed one they keep their starting level,
        // which is high in the fake.
        EXPECT_EQ(port.rts, !wasOpen);
        EXPECT_EQ(port.dtr, !wasOpen);
        EXPECT_TRUE(prompter.prompts.empty());
    }
}
