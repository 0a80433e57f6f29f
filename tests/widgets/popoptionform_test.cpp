/*
 * Exercises the continuous-test window against a simulated reader, with timers that fire only when
 * a test asks, so a long run takes no real time. A test sets its folder and faults first, then
 * opens the window, presses buttons by object name and fires the pending steps. It judges the run
 * by the bytes on the port, the prompts shown, the labels and the log files. The later tests cover
 * the main window's button, the real Qt timers, and the plot's points, markers, saving and mouse
 * handling.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <algorithm>
#include <memory>

#include "autotestexchange.h"
#include "autotestlog.h"
#include "bytes.h"
#include "contextfixture.h"
#include "linktexts.h"
#include "mainwindowfixture.h"
#include "plotview.h"
#include "popoptionform.h"
#include "steptimers.h"

using namespace qrd;
using namespace qrd::test;

namespace {

using Start = ManualStepTimers::Start;

QByteArray Frame(char cm, char pm) {
    return EncodeCommandFrame(0, std::uint8_t(cm), std::uint8_t(pm));
}

// The host's bytes for commands the reader answered positively: each frame, then its ACK.
QByteArray Acknowledged(std::initializer_list<QByteArray> frames) {
    // Frames and ACKs alternate, so for two frames the result is frame 1, ACK, frame 2, ACK. A
    // frame that got no reply has no ACK after it and must be appended by the caller.
    QByteArray all;
    for (const QByteArray& f : frames) all += f + kHostAck;
    return all;
}

const QByteArray kInit = Frame('0', '1');
const QByteArray kToIc = Frame('2', '1');
const QByteArray kToRf = Frame('2', '2');
// The held form is sent under Option2 and is followed by the move to the bin. The free form below
// is sent under Option1 and ends the cycle, with no bin move.
const QByteArray kToGateHeld = Frame('2', '0');
const QByteArray kToGateFree = Frame('2', '9');
const QByteArray kToBin = Frame('2', '3');

const QString kCountRefused = QStringLiteral("设置连续读卡数应大于0");

// Decodes with the system encoding, because the log holds Chinese text and is compared as a
// QString. The marker for a file that won't open keeps a missing log distinct from an empty one.
QString FileText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("<missing>");
    QStringDecoder decode(QStringDecoder::System);
    return decode(file.readAll());
}

// Members are destroyed in reverse order, so the form, declared last, goes before the log and
// timers it was given. The temporary folder, declared first, is deleted after them.
class PopOptionFormTest : public ContextTest {
  protected:
    // The clock comes from the base fixture and so exists before the timers take its address. The
    // folder is set here as a default; a test may change it before open().
    PopOptionFormTest() : timers(&clock) { logFolder = dir.path(); }

    // Builds a fresh log and window from the fixture's current settings. Loops call it again for
    // each case, but the port, the timers and the prompter live as long as the test and keep what
    // earlier cases left in them.
    void open() {
        // The date is read through a lambda each time it is asked for, so a test can pass midnight
        // during a run by assigning to today.
        log = std::make_unique<AutotestLog>(logFolder, [this] { return today; });
        TestLine line{port, clock, mainLog, [] { return std::uint8_t{0}; },
                      [this] { return keepLog; }};
        // The viewer is replaced by a lambda that records the path and returns viewerError. No
        // value means the viewer started; a string is the error the window has to report.
        form = std::make_unique<PopOptionForm>(
            context, ContinuousTestSeams{line, timers, *log, [this](const QString& path) {
                                             viewed << path;
                                             return viewerError;
                                         }});
        form->show();
    }

    // Uses EXPECT because gtest's ASSERT macros need a function returning void. A wrong name is
    // therefore reported but still returns null, which click() tolerates and label() and
    // setCount() dereference.
    template <typename T = QWidget>
    T* find(const char* name) const {
        T* w = form->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // A disabled or missing button is skipped without a click, so a test must check the effect of
    // a click and not assume that it happened.
    void click(const char* name) {
        auto* button = find<QAbstractButton>(name);
        if (button && button->isEnabled()) QTest::mouseClick(button, Qt::LeftButton);
    }
    // The line edit takes at most 5 characters and would cut a longer text. The counts used here
    // have at most 4.
    void setCount(const QString& text) { find<QLineEdit>("LianXuText")->setText(text); }
    QString label(const char* name) const { return find<QLabel>(name)->text(); }
    void runToEnd() { timers.runUntilIdle(100000); }
    // Uses logFolder as it is at the time of the call, so the path follows a test that has moved
    // the folder.
    QString dayFile(const char* date) const {
        return QDir(logFolder).filePath(AutotestFileName(QString::fromUtf8(date)));
    }

    QTemporaryDir dir;
    QString logFolder;
    // Month and day carry no leading zero; dayFile() must be given the date in this same form to
    // name the same file.
    QString today = QStringLiteral("2024/5/1");
    ManualStepTimers timers;
    std::unique_ptr<AutotestLog> log;
    QStringList viewed;
    std::optional<QString> viewerError;
    std::unique_ptr<PopOptionForm> form;
};

}  // namespace

TEST_F(PopOptionFormTest, OpensIdleWithTheDesignsInitialStates) {
    open();
    EXPECT_EQ(form->objectName(), "PopOptionForm");
    EXPECT_EQ(form->windowTitle(), "连续测试");
    // Without the title bar's close button, the window's own 关闭 button is the way out that the
    // closing test relies on.
    EXPECT_FALSE(form->windowFlags().testFlag(Qt::WindowCloseButtonHint));

    const struct {
        const char* name;
        const char* caption;
        bool enabled;
    } buttons[] = {{"RCommand", "开始", true},
                   {"RsCommand", "停止", false},
                   {"Command1", "关闭", true},
                   {"OpenAutoFileBtn", "打开记录文件", true}};
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(find<QPushButton>(b.name)->text(), QString::fromUtf8(b.caption));
        EXPECT_EQ(find<QPushButton>(b.name)->isEnabled(), b.enabled);
    }
    const struct {
        const char* name;
        const char* caption;
        bool checked;
    } options[] = {{"Option1", "前端不持卡位", false},
                   {"Option2", "前端持卡位", true},
                   {"Option3", "经停IC位", false},
                   {"Option4", "经停RF位", true}};
    for (const auto& o : options) {
        SCOPED_TRACE(o.name);
        EXPECT_EQ(find<QRadioButton>(o.name)->text(), QString::fromUtf8(o.caption));
        EXPECT_EQ(find<QRadioButton>(o.name)->isChecked(), o.checked);
    }
    EXPECT_EQ(find<QGroupBox>("Frame1")->title(), "发卡到");
    EXPECT_EQ(find<QGroupBox>("Frame2")->title(), "移动过程中要求");
    EXPECT_EQ(find<QLineEdit>("LianXuText")->text(), "50");
    EXPECT_EQ(find<QLineEdit>("LianXuText")->maxLength(), 5);
    EXPECT_EQ(label("ReadNumLabel"), "0");
    // isHidden() tells that the label itself was hidden, while a false isVisible() could also come
    // from a parent that is not shown.
    EXPECT_TRUE(find<QLabel>("ErrNumLabel")->isHidden());
    EXPECT_TRUE(find<QLabel>("Rate")->isHidden());
    EXPECT_EQ(timers.activeCount(), 0);
    EXPECT_TRUE(port.written().isEmpty());
}

// Each timer start is the wait before the next step. With Option2, Timer1 leads to step A, Timer2
// to B and Timer3 to C, and the last Timer1 leads to the check that ends the run. Option1 has no
// step C, so Timer3 is not started and B goes straight back to Timer1.
TEST_F(PopOptionFormTest, OneCycleWithEachOptionPairSendsItsMovesInOrder) {
    const struct {
        const char* deliver;
        const char* stopAt;
        QByteArray wire;
        std::vector<Start> timerStarts;
    } cases[] = {
        {"Option2",
         "Option4",
         Acknowledged({kInit, kToRf, kToGateHeld, kToBin}),
         {{"Timer1", 100}, {"Timer2", 1000}, {"Timer3", 1500}, {"Timer1", 1000}}},
        {"Option2",
         "Option3",
         Acknowledged({kInit, kToIc, kToGateHeld, kToBin}),
         {{"Timer1", 100}, {"Timer2", 1000}, {"Timer3", 1500}, {"Timer1", 1000}}},
        {"Option1",
         "Option4",
         Acknowledged({kInit, kToRf, kToGateFree}),
         {{"Timer1", 100}, {"Timer2", 1000}, {"Timer1", 1000}}},
        {"Option1",
         "Option3",
         Acknowledged({kInit, kToIc, kToGateFree}),
         {{"Timer1", 100}, {"Timer2", 1000}, {"Timer1", 1000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.deliver) + " " + c.stopAt);
        open();
        click(c.deliver);
        click(c.stopAt);
        setCount("1");
        // The port keeps the bytes of earlier cases, so only what follows this length belongs to
        // the current one. The recorded timer starts are cleared for the same reason.
        const QByteArray before = port.written();
        timers.starts.clear();

        click("RCommand");
        // Only the initialisation has run; the window is busy with one step pending.
        EXPECT_EQ(port.written().mid(before.size()), Acknowledged({kInit}));
        EXPECT_FALSE(find<QPushButton>("RCommand")->isEnabled());
        EXPECT_FALSE(find<QPushButton>("OpenAutoFileBtn")->isEnabled());
        EXPECT_FALSE(find<QGroupBox>("Frame1")->isEnabled());
        EXPECT_FALSE(find<QGroupBox>("Frame2")->isEnabled());
        EXPECT_FALSE(find<QLineEdit>("LianXuText")->isEnabled());
        EXPECT_TRUE(find<QPushButton>("RsCommand")->isEnabled());
        // One active timer means that the steps form a chain: each step starts the next and two
        // never wait together.
        EXPECT_EQ(timers.activeCount(), 1);

        runToEnd();
        EXPECT_EQ(port.written().mid(before.size()), c.wire);
        EXPECT_EQ(timers.starts, c.timerStarts);
        EXPECT_EQ(label("ReadNumLabel"), "1");
        EXPECT_TRUE(find<QPushButton>("RCommand")->isEnabled());
        EXPECT_TRUE(find<QGroupBox>("Frame1")->isEnabled());
        EXPECT_FALSE(find<QPushButton>("RsCommand")->isEnabled());
        EXPECT_TRUE(prompter.prompts.empty());
    }
}

// All three cases expect a count of 1, although the refusals fall on different steps. In the bin
// case, A and B of cycle 2 succeed and only C fails, which shows that a cycle counts once its last
// step is done.
TEST_F(PopOptionFormTest, TheReadersRefusalInTheMiddleStopsWithItsMessage) {
    const struct {
        const char* setup;
        QString text;
        QString title;
        QString reason;
    } cases[] = {
        // Initialise, A, B, C of cycle 1 go well; A of cycle 2 jams.
        {"fault jam after 4", "Card jam", "Negative response:10", "读卡器否定应答 10 (Card jam)"},
        // One card in the stack: cycle 2 finds none to dispense.
        {"stack 1", "Card issuing machine stack (boxes) and the channels are non-card",
         "Negative response:A0",
         "读卡器否定应答 A0 (Card issuing machine stack (boxes) and the channels are non-card)"},
        // One place left in the bin: cycle 2's capture finds it full.
        {"bin 49", "The Error Bin is Full", "Negative response:A1",
         "读卡器否定应答 A1 (The Error Bin is Full)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setup);
        // Puts the simulated reader back to its defaults, so that a fault, stack or bin setting
        // from the previous case doesn't act in this one. It must come before sim().
        engine.state() = qrdsim::ReaderState();
        prompter.reset();
        sim(c.setup);
        open();
        setCount("5");
        click("RCommand");
        runToEnd();

        ExpectOnlyPrompt(prompter, PromptIcon::Information, c.title, c.text);
        EXPECT_EQ(label("ReadNumLabel"), "1");
        EXPECT_EQ(timers.activeCount(), 0);
        EXPECT_TRUE(find<QPushButton>("RCommand")->isEnabled());
        EXPECT_FALSE(find<QPushButton>("RsCommand")->isEnabled());
        // Only the end of the summary is compared, because the part before it holds times that
        // this test does not fix.
        EXPECT_TRUE(label("RunSummaryLabel").endsWith("停止原因: " + c.reason))
            << label("RunSummaryLabel").toStdString();
    }
}

TEST_F(PopOptionFormTest, AReaderThatStopsAnsweringEndsTheTestWithTheCommunicationError) {
    sim("fault silence after 2");  // initialise and A answer; B does not
    open();
    click("RCommand");
    runToEnd();

    ExpectOnlyPrompt(prompter, PromptIcon::Warning, "警告", text::kCommunicationError);
    // The third frame was sent but never answered, so it stands without the host's ACK, and no
    // frame follows it.
    EXPECT_EQ(port.written(), Acknowledged({kInit, kToRf}) + kToGateHeld);
    EXPECT_EQ(label("ReadNumLabel"), "0");
    EXPECT_EQ(timers.activeCount(), 0);
    EXPECT_TRUE(find<QPushButton>("RCommand")->isEnabled());
    // The log ends with the frame that went unanswered.
    EXPECT_TRUE(FileText(dayFile("2024/5/1")).endsWith(AutotestSentLine(kToGateHeld) + "\r\n"));
    EXPECT_TRUE(label("RunSummaryLabel").endsWith("停止原因: 通讯错误"));
}

// A refused count must be caught before the log is touched, since a run that starts would write to
// the day's file. The text placed there beforehand shows whether that happened.
TEST_F(PopOptionFormTest, ARefusedCountStartsNothingAndLeavesTheDaysLogAlone) {
    const QByteArray earlier = "an earlier run\r\n";
    // Includes texts that a lenient parser would accept: "12ab" begins with a number, "1e3" is one
    // in exponent form, and ".5" is above zero but becomes 0 when rounded down.
    for (const char* count : {"0", "-1", "", "abc", "12ab", " ", "1e3", ".5"}) {
        SCOPED_TRACE(count);
        prompter.reset();
        QFile file(dayFile("2024/5/1"));
        // WriteOnly truncates, so each case starts from the same content. The file is closed
        // before the window opens, which flushes the text to disk.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(earlier);
        file.close();
        open();
        setCount(QString::fromUtf8(count));
        click("RCommand");

        ExpectOnlyPrompt(prompter, PromptIcon::Warning, "警告", kCountRefused);
        EXPECT_TRUE(port.written().isEmpty());
        EXPECT_EQ(FileText(dayFile("2024/5/1")), QString::fromLatin1(earlier));
        EXPECT_EQ(timers.activeCount(), 0);
        EXPECT_TRUE(find<QPushButton>("RCommand")->isEnabled());
        EXPECT_FALSE(find<QPushButton>("RsCommand")->isEnabled());
    }
}

TEST_F(PopOptionFormTest, ATargetWithAFractionIsRoundedDown) {
    open();
    setCount("2.5");
    click("RCommand");
    runToEnd();
    EXPECT_EQ(label("ReadNumLabel"), "2");
    // 2.5 becomes 2: one initialisation, then the three moves twice. The initialisation is not
    // repeated for the second cycle.
    EXPECT_EQ(port.written(),
              Acknowledged({kInit, kToRf, kToGateHeld, kToBin, kToRf, kToGateHeld, kToBin}));
    EXPECT_TRUE(prompter.prompts.empty());
}

TEST_F(PopOptionFormTest, TheSummarySaysHowFarTheRunGotHowLongItTookAndWhyItStopped) {
    sim("delay 0");  // time passes on the timers only
    open();
    setCount("1");
    click("RCommand");
    runToEnd();
    // 100 + 1000 + 1500 ms to the end of the cycle, 1000 ms to the check that ends the run.
    EXPECT_EQ(label("RunSummaryLabel"),
              "本次测试: 完成 1/1 次, 用时 0:00:03.6, 平均每次 3.60 秒, 中位每次 2.60 秒, 95%每次 "
              "2.60 秒, "
              "停止原因: 达到设定次数");

    setCount("50");
    click("RCommand");
    EXPECT_EQ(label("RunSummaryLabel"), "");  // a new run clears the last one's
    EXPECT_EQ(label("ReadNumLabel"), "0");
    // Stopping right after step C leaves out the 1000 ms wait for the next check. The run and its
    // single cycle both last 2600 ms, so the mean equals the median here.
    for (int i = 0; i < 3; ++i) timers.fireNext();  // A, B, C: one cycle
    click("RsCommand");
    EXPECT_EQ(timers.activeCount(), 0);
    // False means that nothing was left to fire: stopping also cancelled the step that was
    // waiting.
    EXPECT_FALSE(timers.fireNext());
    EXPECT_EQ(label("ReadNumLabel"), "1");
    EXPECT_EQ(label("RunSummaryLabel"),
              "本次测试: 完成 1/50 次, 用时 0:00:02.6, 平均每次 2.60 秒, 中位每次 2.60 秒, 95%每次 "
              "2.60 秒, "
              "停止原因: 用户停止");

    // A run that fails at its first step has no mean, median or percentile.
    sim("fault nak");
    // The count is still 50 from the run before, hence 0/50. The first exchange fails inside the
    // click itself, so no timer has run and the time is zero.
    click("RCommand");
    EXPECT_EQ(label("RunSummaryLabel"),
              "本次测试: 完成 0/50 次, 用时 0:00:00.0, 平均每次 - 秒, 停止原因: 通讯错误");
}

TEST_F(PopOptionFormTest, TheMainLogIsEmptiedAtTheStartUnlessKeptAndEachStepEndsALine) {
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        keepLog = keep;
        mainLog.clear();
        mainLog.append("earlier\r\n");
        open();
        setCount("1");
        click("RCommand");
        runToEnd();
        // After A, B and C, and at the check that ends the run.
        EXPECT_EQ(mainLog.text(), (keep ? "earlier\r\n" : "") + QString("\r\n").repeated(4));
    }
}

TEST_F(PopOptionFormTest, EveryByteGoesToTheDaysLogAndAfterMidnightToTheNextDays) {
    open();
    setCount("1");
    click("Option1");  // A and B only
    click("RCommand");
    // The initialisation was already logged during the click, so the date changes between it and
    // step A. The first file gets the initialisation alone and the second gets both moves.
    today = QStringLiteral("2024/5/2");
    runToEnd();

    const QStringList first = FileText(dayFile("2024/5/1")).split("\r\n");
    // Guards the indexed reads below, which would otherwise go past the end if the log were short.
    ASSERT_GE(first.size(), 8);
    EXPECT_EQ(first.mid(0, 3), QStringList({"这个文件是QRD640自动测试产生的记录文件", "", ""}));
    EXPECT_EQ(first[3], AutotestSentLine(kInit));
    EXPECT_EQ(first[4], "RD: 06 ");
    // The initialisation's reply carries the firmware name: 25 remainder bytes, two lines.
    EXPECT_EQ(first[5],
              "RD: F2 00 00 17 50 30 31 30 32 30 51 52 44 2D 36 34 30 20 53 49 4D 20 "
              "56 31 2E 30 ");
    // The continuation line is indented by four spaces, the width of "RD: ", so its bytes line up
    // with those above.
    EXPECT_EQ(first[6], "    30 03 C3 ");
    // The exchange ends with the host's ACK and a blank line. Splitting at each line end turns
    // that into one text and two empty strings.
    EXPECT_EQ(first.mid(7), QStringList({"SD: 06", "", ""}));

    const QString second = FileText(dayFile("2024/5/2"));
    EXPECT_TRUE(second.startsWith(AutotestSentLine(kToRf) + "\r\nRD: 06 \r\n"))
        << second.toStdString();
    // Two moves, each closed by the host's ACK and a blank line. The heading is written only in
    // the file the run started with, so it must be absent here.
    EXPECT_EQ(second.count("SD: 06\r\n\r\n"), 2);
    EXPECT_FALSE(second.contains("这个文件"));
}

TEST_F(PopOptionFormTest, ALogThatCannotBeCreatedStopsTheStartWithThePath) {
    // The folder is never made, so creating the day's file fails. The start has to stop there,
    // before the reader receives a byte.
    logFolder = dir.filePath("missing");
    open();
    click("RCommand");

    ASSERT_EQ(prompter.prompts.size(), 1u);
    EXPECT_EQ(prompter.prompts[0].icon, PromptIcon::Warning);
    EXPECT_EQ(prompter.prompts[0].title, "警告");
    EXPECT_TRUE(prompter.prompts[0].text.startsWith("无法创建自动测试记录文件:\r\n" +
                                                    dayFile("2024/5/1") + "\r\n"))
        << prompter.prompts[0].text.toStdString();
    EXPECT_TRUE(port.written().isEmpty());
    EXPECT_TRUE(find<QPushButton>("RCommand")->isEnabled());
    EXPECT_EQ(timers.activeCount(), 0);
}

TEST_F(PopOptionFormTest, ALineThatCannotBeWrittenDuringARunStopsIt) {
    logFolder = dir.filePath("logs");
    ASSERT_TRUE(QDir().mkpath(logFolder));
    open();
    click("RCommand");
    // The start must have succeeded, or the failure below would not be one that happens during a
    // run.
    ASSERT_TRUE(prompter.prompts.empty());
    // The day's file gives way to a folder of its name (the running test's lock beside it
    // keeps its own folder from being removed on Windows).
    ASSERT_TRUE(QFile::remove(dayFile("2024/5/1")));
    // A path that names a folder can't be opened for writing, so the log line of the next step
    // fails on any platform.
    ASSERT_TRUE(QDir().mkpath(dayFile("2024/5/1")));
    timers.fireNext();

    ASSERT_EQ(prompter.prompts.size(), 1u);
    EXPECT_TRUE(prompter.prompts[0].text.startsWith("无法写入自动测试记录文件，测试已停止:\r\n" +
                                                    dayFile("2024/5/1")))
        << prompter.prompts[0].text.toStdString();
    EXPECT_EQ(timers.activeCount(), 0);
    EXPECT_TRUE(find<QPushButton>("RCommand")->isEnabled());
    EXPECT_TRUE(label("RunSummaryLabel").endsWith("停止原因: 记录文件写入失败"));
}

TEST_F(PopOptionFormTest, ClosingEndsARunningTestAndEscapeDoesNotClose) {
    open();
    click("RCommand");
    ASSERT_TRUE(form->running());
    // Escape rejects a plain QDialog by default. Here it must neither hide the window nor end the
    // run.
    QTest::keyClick(form.get(), Qt::Key_Escape);
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->running());

    const QByteArray sent = port.written();
    click("Command1");
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(form->running());
    // Closing has to cancel the waiting step as well; otherwise it would still send a command
    // after the window is gone.
    EXPECT_FALSE(timers.fireNext());
    EXPECT_EQ(port.written(), sent);
}

TEST_F(PopOptionFormTest, OpeningALogAsksForTheFileInTheFolderUsedAndStartsTheViewer) {
    open();
    // The answers are used up one per dialog: a file, then an empty name that stands for
    // cancelling, then a file again for the viewer that fails.
    prompter.fileNames = {dayFile("2024/5/1"), QString(), dayFile("2024/5/1")};
    viewerError = std::nullopt;
    click("OpenAutoFileBtn");
    ASSERT_EQ(prompter.fileDialogs.size(), 1u);
    const FileDialogOptions& o = prompter.fileDialogs[0];
    EXPECT_EQ(o.title, "打开文件");
    EXPECT_EQ(o.filterName, "所有文件");
    EXPECT_EQ(o.filterPattern, "*.TXT");
    EXPECT_TRUE(o.patternIgnoresCase);
    EXPECT_EQ(o.initialFolder, logFolder);
    // The wildcard in the initial name narrows the list to the files of this test, while the
    // folder is the one the log writes to.
    EXPECT_EQ(o.initialName, "QRDTOOLAutotest*.TXT");
    EXPECT_EQ(viewed, QStringList{dayFile("2024/5/1")});

    click("OpenAutoFileBtn");  // cancelled
    EXPECT_EQ(viewed.size(), 1);
    EXPECT_TRUE(prompter.prompts.empty());

    viewerError = QStringLiteral("no viewer");
    click("OpenAutoFileBtn");
    ExpectOnlyPrompt(prompter, PromptIcon::Warning, "警告", "打开文件时错误: no viewer");
}

namespace {
using ContinuousTestButton = MainWindowTest;
}

// The alias gives this test a suite name of its own while it uses the main window's fixture, whose
// find() and click() are called here.
TEST_F(ContinuousTestButton, OpensTheWindowOnlyOnAPortThatIsSet) {
    auto* button = find<QPushButton>("OpenTestFormBtn");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "连续测试");

    window->session().link().setPortOpen(false);
    click("OpenTestFormBtn");
    ExpectOnlyPrompt(prompter, PromptIcon::Warning, "警告", "请先设置串口");
    EXPECT_TRUE(prompter.dialogsShown.empty());

    prompter.reset();
    window->session().link().setPortOpen(true);
    click("OpenTestFormBtn");
    EXPECT_EQ(prompter.dialogsShown, std::vector<QString>{"PopOptionForm"});
    EXPECT_TRUE(prompter.prompts.empty());
    // Opening the window sends nothing; the reader is first addressed when a run is started.
    EXPECT_TRUE(port.written().isEmpty());
}

// Uses the real timers and a running event loop, unlike the tests above, to check the behaviour
// that the hand-fired timers stand in for.
TEST(QtStepTimersTest, AStartedTimerFiresOnceAndAStoppedOneNever) {
    QtStepTimers maker;
    int fired = 0;
    int stoppedFired = 0;
    const auto timer = maker.make(QStringLiteral("Timer1"), [&] { ++fired; });
    const auto stopped = maker.make(QStringLiteral("Timer2"), [&] { ++stoppedFired; });
    EXPECT_FALSE(timer->isActive());

    stopped->start(1);
    stopped->stop();
    timer->start(5);
    EXPECT_TRUE(timer->isActive());
    // qWaitFor() returns as soon as the timer has fired; the 5 seconds are only the limit for a
    // slow machine.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fired > 0; }, 5000));
    EXPECT_FALSE(timer->isActive());
    // 30 ms is several times both intervals, so a timer that repeated, or one that survived
    // stop(), would have fired again by now.
    QTest::qWait(30);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(stoppedFired, 0);
}

namespace {

// "fault jam after N": N good exchanges, then the reader refuses with "10". The first exchange
// is the initialisation and each cycle (to RF, to the gate, to the bin) takes three, so the
// refusal comes in cycle (N - 1) / 3 + 1.
class CyclePlotTest : public PopOptionFormTest, public ::testing::WithParamInterface<int> {
  protected:
    std::vector<QPointF> shown(CyclePlot::Series series) {
        return form->plotView().seriesPoints(series);
    }
};

}  // namespace

TEST_P(CyclePlotTest, AJamIsMarkedAtItsCycleAfterOnePointPerCycleDone) {
    const int goodExchanges = GetParam();
    sim("delay 0");
    sim("fault jam after " + std::to_string(goodExchanges));
    open();
    // Far above every cycle at which a jam is set, so the runs end by the fault and not by
    // reaching the count.
    setCount("200");
    click("RCommand");
    runToEnd();
    ASSERT_FALSE(form->running());

    // Integer division truncates towards zero, so 0 gives -1 / 3 + 1 = 1, like 1. For 9 it gives 8
    // / 3 + 1 = 3: the tenth exchange is the bin move of cycle 3.
    const int jamCycle = (goodExchanges - 1) / 3 + 1;
    const CyclePlotModel& model = form->plotModel();
    EXPECT_EQ(label("ReadNumLabel"), QString::number(jamCycle - 1));
    ASSERT_EQ(model.size(), std::size_t(jamCycle - 1));
    const std::vector<QPointF> times = shown(CyclePlot::Times);
    ASSERT_EQ(times.size(), model.size());
    for (std::size_t i = 0; i < times.size(); ++i) {
        // Cycles are numbered from 1 on the x axis, while the model's list of times starts at
        // index 0.
        EXPECT_EQ(times[i].x(), double(i + 1));
        EXPECT_EQ(times[i].y(), model.times()[i]);
    }

    ASSERT_EQ(model.markers().size(), 1u);
    EXPECT_EQ(model.markers()[0].x, jamCycle);
    EXPECT_TRUE(model.markers()[0].text.contains(QStringLiteral("读卡器否定应答 10")))
        << model.markers()[0].text.toStdString();
    ASSERT_EQ(shown(CyclePlot::Failures).size(), 1u);
    EXPECT_EQ(shown(CyclePlot::Failures)[0].x(), jamCycle);

    // Hovering over the marker names the reason.
    PlotView& view = form->plotView();
    // Lays out and scales the axes first, since the pixel positions computed below depend on the
    // current ranges and size.
    view.drawNow();
    const QPoint at(int(view.xAxis->coordToPixel(model.markers()[0].x)),
                    int(view.yAxis->coordToPixel(model.markers()[0].y)));
    EXPECT_EQ(view.markerTextAt(at), model.markers()[0].text);
    // A point 40 pixels away in both directions must find no marker, so the hit above came from
    // being close.
    EXPECT_EQ(view.markerTextAt(at + QPoint(40, 40)), std::nullopt);
    // The failure, the run's last cycle, is drawn whole: its 9-pixel circle inside the axes.
    const QRect inside = view.axisRect()->rect();
    const double x = view.xAxis->coordToPixel(model.markers()[0].x);
    const double y = view.yAxis->coordToPixel(model.markers()[0].y);
    EXPECT_GE(x - 4.5, inside.left()) << view.xAxis->range().lower;
    EXPECT_LE(x + 4.5, inside.right()) << view.xAxis->range().upper;
    // Pixel y grows downwards, so the top edge is the smaller value and belongs to the upper end
    // of the y range. 4.5 is half of the circle's 9 pixels.
    EXPECT_GE(y - 4.5, inside.top()) << view.yAxis->range().upper;
    EXPECT_LE(y + 4.5, inside.bottom()) << view.yAxis->range().lower;

    // The median drawn last is the summary's, and is the middle cycle time.
    if (model.size() == 0) {
        EXPECT_FALSE(label("RunSummaryLabel").contains(QStringLiteral("中位")));
        // With no cycle done there is nothing to sort, and the unsigned size() - 1 below would
        // wrap round to a huge index.
        return;
    }
    std::vector<double> sorted = model.times();
    std::sort(sorted.begin(), sorted.end());
    // For an even number of times this takes the lower of the two middle ones: 4 times give index
    // 3 / 2 = 1, and 9 times give index 4. The median is thus a time that was really measured, not
    // an average.
    const double middle = sorted[(sorted.size() - 1) / 2];
    EXPECT_EQ(model.median(), std::int64_t(middle));
    EXPECT_EQ(shown(CyclePlot::Median).back().y(), middle);
    EXPECT_TRUE(label("RunSummaryLabel")
                    .contains(QStringLiteral("中位每次 %1 秒").arg(middle / 1000.0, 0, 'f', 2)))
        << label("RunSummaryLabel").toStdString();
}

// 0 refuses the initialisation itself; 1 and 4 hit step A of cycles 1 and 2, 14 hits step B of
// cycle 5, and 9 and 30 hit step C of cycles 3 and 10. 0 and 1 leave the plot without any cycle.
INSTANTIATE_TEST_SUITE_P(JamAfter, CyclePlotTest, ::testing::Values(0, 1, 4, 9, 14, 30));

TEST_F(PopOptionFormTest, SavingThePlotWritesAPngOfTheWidgetsSize) {
    sim("delay 0");
    open();
    setCount("5");
    click("RCommand");
    runToEnd();
    PlotView& view = form->plotView();
    ASSERT_GT(view.width(), 0);

    const QString path = dir.filePath(QStringLiteral("cycles.png"));
    // One answer for each of the three clicks: a path that can be written, a cancelled dialog, and
    // a path in a folder that does not exist.
    prompter.fileNames = {path, QString(), dir.filePath(QStringLiteral("no/such/folder/x.png"))};
    click("SavePlotBtn");
    ASSERT_EQ(prompter.fileDialogs.size(), 1u);
    EXPECT_EQ(prompter.fileDialogs[0].title, "保存图像");
    EXPECT_EQ(prompter.fileDialogs[0].filterPattern, "*.png");
    QImage image;
    ASSERT_TRUE(image.load(path, "PNG"));
    EXPECT_EQ(image.size(), view.size());
    EXPECT_TRUE(prompter.prompts.empty());

    click("SavePlotBtn");  // cancelled: nothing written, nothing said
    EXPECT_TRUE(prompter.prompts.empty());

    click("SavePlotBtn");
    ASSERT_EQ(prompter.prompts.size(), 1u);
    EXPECT_EQ(prompter.prompts[0].icon, PromptIcon::Warning);
    EXPECT_TRUE(prompter.prompts[0].text.startsWith(QStringLiteral("无法写入文件")));
}

namespace {

enum class Gesture { WheelIn, WheelOut, Drag };

// Runs the same checks for each gesture: the view may change, but the plotted points and the model
// may not.
class CyclePlotMouseTest : public PopOptionFormTest,
                           public ::testing::WithParamInterface<Gesture> {};

}  // namespace

TEST_P(CyclePlotMouseTest, ZoomAndDragMoveTheAxesAndLeaveTheData) {
    sim("delay 0");
    open();
    setCount("20");
    click("RCommand");
    runToEnd();
    PlotView& view = form->plotView();
    view.drawNow();
    // While the view follows, the axes are set from the data. The ranges kept here are what the
    // double click at the end must bring back.
    ASSERT_TRUE(view.following());
    const QCPRange x = view.xAxis->range();
    const QCPRange y = view.yAxis->range();
    std::vector<std::vector<QPointF>> before;
    for (int s : {CyclePlot::Times, CyclePlot::Median, CyclePlot::Failures})
        before.push_back(view.seriesPoints(s));
    const std::vector<double> modelTimes = form->plotModel().times();
    ASSERT_EQ(before[0].size(), 20u);

    const QPoint centre = view.axisRect()->rect().center();
    switch (GetParam()) {
        case Gesture::WheelIn:
        case Gesture::WheelOut: {
            // 120 is one notch of an ordinary mouse wheel in Qt's units of an eighth of a degree;
            // a positive value turns away from the user and zooms in.
            const int delta = GetParam() == Gesture::WheelIn ? 120 : -120;
            QWheelEvent wheel(QPointF(centre), QPointF(view.mapToGlobal(centre)), QPoint(),
                              QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                              false);
            QApplication::sendEvent(&view, &wheel);
            break;
        }
        case Gesture::Drag:
            QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, centre);
            QTest::mouseMove(&view, centre + QPoint(60, -30));
            // The release is at the same point as the move, so the drag is exactly 60 pixels right
            // and 30 up.
            QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, centre + QPoint(60, -30));
            break;
    }
    view.drawNow();
    EXPECT_FALSE(view.following());
    EXPECT_NE(view.xAxis->range(), x);
    if (GetParam() == Gesture::WheelIn) {
        EXPECT_LT(view.xAxis->range().size(), x.size());
    }
    if (GetParam() == Gesture::WheelOut) {
        EXPECT_GT(view.xAxis->range().size(), x.size());
    }
    if (GetParam() == Gesture::Drag) {
        EXPECT_LT(view.xAxis->range().lower, x.lower);  // dragged right: earlier cycles in view
        EXPECT_NE(view.yAxis->range(), y);
    }
    // Counts along with the loop, which must visit the series in the same order as the one that
    // filled before.
    int i = 0;
    for (int s : {CyclePlot::Times, CyclePlot::Median, CyclePlot::Failures})
        EXPECT_EQ(view.seriesPoints(s), before[std::size_t(i++)]) << "series " << s;
    EXPECT_EQ(form->plotModel().times(), modelTimes);

    // A new point does not take the axes back; a double click does.
    const QCPRange taken = view.xAxis->range();
    QTest::mouseDClick(&view, Qt::LeftButton, Qt::NoModifier, centre);
    EXPECT_TRUE(view.following());
    EXPECT_EQ(view.xAxis->range(), x);
    // Confirms that the gesture had really moved the axis, so that the return to the first range
    // is a change and not a coincidence.
    EXPECT_NE(view.xAxis->range(), taken);
}

INSTANTIATE_TEST_SUITE_P(Gestures, CyclePlotMouseTest,
                         ::testing::Values(Gesture::WheelIn, Gesture::WheelOut, Gesture::Drag));
