/*
 * Carries one routine of button presses from a recording in the reader window to a run by the
 * command-line tool, all against a single simulator process. The window half records, saves and
 * replays; the tool half gets the saved file and the simulator's device, and answers with its exit
 * code and a JUnit report. Both halves use the same device in turn, so the window closes its port
 * before the tool starts. Each pass begins from the card position that the one before it left.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "clock.h"
#include "readermain.h"
#include "recordingprompter.h"
#include "sequencewindow.h"
#include "simprocess.h"
#include "systemserialport.h"
#include "toolprocess.h"
#include "toolwindow.h"

namespace qrd::test {
namespace {

// The technician's ten presses, each sending one command, ending with the card where it
// started so that the routine can run again; the windows some of them open are confirmed with
// their OK button.
const char* const kInspection[] = {
    "CardStatusBtn", "ReaderResetBtn",   "SensorStatusBtn", "MoveCardToICCBtn", "MoveCardToRFBtn",
    "TypeReadsn",    "MoveCardToICCBtn", "CardStatusBtn",   "MoveCardToRFBtn",  "CardStatusBtn",
};

void Click(QWidget& root, const char* name) {
    auto* button = root.findChild<QAbstractButton*>(QString::fromLatin1(name));
    // A failed ASSERT returns from this helper only, so the calling test goes on after a missing
    // button, with the failure recorded.
    ASSERT_NE(button, nullptr) << name;
    QTest::mouseClick(button, Qt::LeftButton);
}

// Recorded in "测试序列" on the real serial path to qrdsim, saved, replayed in the window,
// then run by qrdtool --run against the same simulator, once as it is and once with a jam
// armed after five exchanges.
TEST(SequenceAgainstQrdsim, RecordedInTheWindowReplayedThereAndWithoutOne) {
    SimProcess sim;
    ASSERT_TRUE(sim.started()) << sim.error().toStdString();
    sim.command(QStringLiteral("card rf"));
    // Set before the port is opened, so that choosing COM1 in the port dialog leads to the
    // simulator's device.
    qputenv("QRDTOOL_COM1", sim.device().toLocal8Bit());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("inspection.seq"));

    SteadyClock clock;
    SystemSerialPort port(clock);
    RecordingPrompter prompter;
    seq::SequencePrompter tap(prompter);
    // Declared after the port, clock and tap it is given, so it is destroyed before them. The same
    // tap goes to the sequence window, which lets the recording see the dialogs this window opens.
    ReaderMain window(port, clock, tap);
    AttachEveryFeature(window);
    seq::AttachSequenceWindow(window, tap);
    window.show();

    const auto confirm = [](QDialog& dialog) {
        QTest::mouseClick(dialog.findChild<QAbstractButton*>(QStringLiteral("Command1")),
                          Qt::LeftButton);
    };
    prompter.dialogHandlers.push_back(confirm);  // the port dialog: COM1
    Click(window, "IROpencom");
    ASSERT_TRUE(window.session().link().portOpen());

    Click(window, "OpenSequenceBtn");
    auto* sequences = window.findChild<seq::SequenceWindow*>(QStringLiteral("SequenceWindow"));
    ASSERT_NE(sequences, nullptr);
    Click(*sequences, "SeqRecordBtn");
    for (const char* name : kInspection) {
        const QString button = QString::fromLatin1(name);
        // Handlers are queued just before the press that needs them. The reset dialog has Option4
        // chosen before it is confirmed, two others are only confirmed, and the remaining buttons
        // queue nothing.
        if (button == u"ReaderResetBtn")
            prompter.dialogHandlers.push_back([](QDialog& dialog) {
                QTest::mouseClick(dialog.findChild<QRadioButton*>(QStringLiteral("Option4")),
                                  Qt::LeftButton);
                QTest::mouseClick(dialog.findChild<QAbstractButton*>(QStringLiteral("Command1")),
                                  Qt::LeftButton);
            });
        else if (button == u"SensorStatusBtn" || button == u"TypeReadsn")
            prompter.dialogHandlers.push_back(confirm);
        Click(window, name);
    }
    // No handler may be left over to answer a dialog that opens later, during the replay.
    prompter.dialogHandlers.clear();
    Click(*sequences, "SeqRecordBtn");

    const seq::Sequence& recorded = sequences->sequence();
    // Clicks made inside a dialog do not count as steps: ReaderResetBtn with its Option4 and
    // Command1 clicks is still one of the ten.
    ASSERT_EQ(recorded.steps.size(), 10u) << seq::PrintSequence(recorded).toStdString();
    for (std::size_t i = 0; i < 10; ++i) {
        const auto* press = std::get_if<seq::PressStep>(&recorded.steps[i].what);
        ASSERT_NE(press, nullptr) << kInspection[i];
        EXPECT_EQ(press->control, QString::fromLatin1(kInspection[i]));
        EXPECT_EQ(press->frames.size(), 1u) << kInspection[i];
    }

    prompter.fileNames = {path};
    Click(*sequences, "SeqSaveBtn");
    ASSERT_TRUE(QFile::exists(path));

    QSignalSpy finished(sequences, &seq::SequenceWindow::runFinished);
    Click(*sequences, "SeqRunBtn");
    // The replay proceeds in the event loop that wait runs, for at most 60 seconds.
    ASSERT_TRUE(finished.wait(60000));
    ASSERT_NE(sequences->lastRun(), nullptr);
    EXPECT_TRUE(sequences->lastRun()->passed());
    for (const seq::StepResult& result : sequences->lastRun()->results())
        EXPECT_EQ(result.verdict, seq::Verdict::Passed) << result.difference.toStdString();
    EXPECT_TRUE(sequences->findChild<QLabel*>(QStringLiteral("SeqSummaryLabel"))
                    ->text()
                    .startsWith(QStringLiteral("全部通过")));
    // Frees the device for the tool, which is told the device by --port and so does not need the
    // variable.
    Click(window, "IRCLOSECOM");
    qunsetenv("QRDTOOL_COM1");

    const QString junit = dir.filePath(QStringLiteral("report.xml"));
    const QStringList run = {QStringLiteral("--run"),   path,
                             QStringLiteral("--port"),  sim.device(),
                             QStringLiteral("--junit"), junit};
    const ToolResult passing = RunTool(run);
    EXPECT_EQ(passing.exitCode, 0) << passing.out.toStdString() << passing.err.toStdString();
    JUnitSuite suite = ReadJUnit(junit);
    ASSERT_EQ(suite.cases.size(), 10u) << suite.error.toStdString();
    EXPECT_EQ(suite.failures, 0);

    // Without history the exchanges are the file's own: the jam hits the sixth step's.
    sim.command(QStringLiteral("fault jam after 5"));
    const ToolResult jammed = RunTool(run + QStringList{QStringLiteral("--no-history")});
    EXPECT_EQ(jammed.exitCode, 1) << jammed.out.toStdString();
    // Both runs write to the same path, so the report has to be read again after the second one.
    suite = ReadJUnit(junit);
    ASSERT_EQ(suite.cases.size(), 10u) << suite.error.toStdString();
    // With one exchange per step, the five good exchanges cover indexes 0 to 4 and the jam meets
    // index 5, TypeReadsn. Indexes 6 to 9 are not run but still appear in the report, which keeps
    // the count at ten.
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_EQ(suite.cases[i].outcome, i < 5    ? QStringLiteral("passed")
                                          : i == 5 ? QStringLiteral("failure")
                                                   : QStringLiteral("skipped"))
            << i;
}

}  // namespace
}  // namespace qrd::test
