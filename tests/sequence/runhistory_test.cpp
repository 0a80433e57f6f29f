/*
 * Runs sequences in the real sequence window against the simulated reader and checks what each run
 * leaves in the history. The fixture puts a collecting sink behind the session's history, and the
 * tests open or record steps, run them to the end and read the events back from that sink. The
 * event's JSON detail is checked against the file on disk, and its packed data against the step
 * results the window itself holds. The sink keeps events from earlier runs in the same test, so
 * the newest is taken with back().
 */
#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <vector>

#include "collectingsink.h"
#include "historyrecorder.h"
#include "sequencefixture.h"
#include "sequencewindow.h"
#include "toolwindow.h"

namespace qrd::test {
namespace {

// Three presses that each check a box and a reply frame. A jam after the first exchange therefore
// passes step one, fails step two and leaves step three not run.
const char kThreeSteps[] =
    "press CardStatusBtn\n"
    "    expect box information \"卡片状态\" \"卡片状态成功*\"\n"
    "    expect frame \"C10\" positive\n"
    "press MoveCardToICCBtn\n"
    "    expect box information \"移动到IC位\" \"移动到IC位成功\"\n"
    "    expect frame \"C21\" positive\n"
    "press MoveCardToRFBtn\n"
    "    expect box information \"移动到RF位\" \"移动到RF位成功\"\n"
    "    expect frame \"C22\" positive\n";

class RunHistoryTest : public SequenceWindowTest {
  protected:
    RunHistoryTest() {
        seq::AttachSequenceWindow(*window, tap, [this](const seq::WindowVisit& visit) {
            VisitFeatureWindows(*window, visit);
        });
        sim("card rf");
        sim("stack 20");
        // The sink is set while the port is closed, so the reopening below happens with it already
        // in place.
        window->session().link().setPortOpen(false);
        window->session().history().setSink(&sink);
        window->session().link().setPortOpen(true);
        click("OpenSequenceBtn");
        sequences = window->findChild<seq::SequenceWindow*>(QStringLiteral("SequenceWindow"));
    }

    void clickIn(const char* name) {
        QTest::mouseClick(sequences->findChild<QAbstractButton*>(QString::fromLatin1(name)),
                          Qt::LeftButton);
    }
    // The spy must exist before the click. wait() runs the event loop and counts only signals that
    // arrive while it waits; it returns false after 60 seconds without one.
    bool runToEnd() {
        QSignalSpy finished(sequences, &seq::SequenceWindow::runFinished);
        clickIn("SeqRunBtn");
        return finished.wait(60000);
    }
    // The file, written and opened in the window; its bytes.
    QByteArray open(const char* name, const QByteArray& text) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        // Closing flushes the buffered text, so the window reads the whole file when it opens it.
        file.close();
        prompter.fileNames = {path};
        clickIn("SeqOpenBtn");
        // A file the window refuses brings up a box, so an empty list means the steps were taken.
        EXPECT_TRUE(prompter.prompts.empty());
        return text;
    }

    CollectingSink sink;
    seq::SequenceWindow* sequences = nullptr;
    QTemporaryDir dir;
};

TEST_F(RunHistoryTest, EachRunOfAFileIsOneEventWithItsVerdictStepsAndTheFilesHash) {
    const struct {
        const char* name;
        const char* fault;  // "" for none
        const char* verdict;
        std::vector<RunStepVerdict> steps;
    } cases[] = {
        {"every step passes",
         "",
         "通过",
         {RunStepVerdict::Passed, RunStepVerdict::Passed, RunStepVerdict::Passed}},
        {"a jam fails the second step",
         "fault jam after 1",
         "失败",
         {RunStepVerdict::Passed, RunStepVerdict::Failed, RunStepVerdict::NotRun}},
    };
    // The space and the quotes in the name must come back unchanged in the event's "file" field.
    const QByteArray bytes = open("inspection 'a'.seq", kThreeSteps);
    const QString sha256 =
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    std::size_t runs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (*c.fault) sim(c.fault);
        ASSERT_TRUE(runToEnd());
        const std::vector<HistoryEvent> found = sink.of(HistoryKind::SequenceRun);
        // The sink is not emptied between cases: one event is expected after the first run and two
        // after the second.
        ASSERT_EQ(found.size(), ++runs) << "one event per run";
        const HistoryEvent& e = found.back();
        EXPECT_EQ(e.code, QString::fromUtf8(c.verdict));
        EXPECT_EQ(e.connection, window->session().history().connection());
        const QJsonObject d = EventDetail(e);
        EXPECT_EQ(d.value(QStringLiteral("file")).toString(), QStringLiteral("inspection 'a'.seq"))
            << "the name, never the folders";
        EXPECT_EQ(d.value(QStringLiteral("sha256")).toString(), sha256);
        // The default is true, so an event that lacks the field fails here too.
        EXPECT_FALSE(d.value(QStringLiteral("headless")).toBool(true));
        EXPECT_EQ(d.value(QStringLiteral("steps")).toInt(), int(c.steps.size()));
        EXPECT_LE(d.value(QStringLiteral("start_ms")).toInteger(),
                  d.value(QStringLiteral("end_ms")).toInteger());

        const std::vector<RunStepResult> steps = UnpackStepResults(e.data);
        const std::vector<seq::StepResult>& shown = sequences->lastRun()->results();
        // Both lists have an entry for the step that did not run, so a stopped run still has
        // three. The sizes are asserted first because the loop indexes both by i.
        ASSERT_EQ(steps.size(), c.steps.size());
        ASSERT_EQ(shown.size(), c.steps.size());
        for (std::size_t i = 0; i < steps.size(); ++i) {
            EXPECT_EQ(steps[i].verdict, c.steps[i]) << i;
            EXPECT_EQ(steps[i].ms, std::uint32_t(shown[i].ms)) << "the time the window shows";
        }
    }
}

TEST_F(RunHistoryTest, StepsRecordedAndNeverSavedHaveNoFileAndSavedOnesTheSavedBytes) {
    clickIn("SeqRecordBtn");
    click("CardStatusBtn");
    clickIn("SeqRecordBtn");
    // Drops the boxes recorded by the prompter while the button was clicked live.
    prompter.reset();
    ASSERT_TRUE(runToEnd());
    ASSERT_EQ(sink.of(HistoryKind::SequenceRun).size(), 1u);
    QJsonObject d = EventDetail(sink.of(HistoryKind::SequenceRun).back());
    EXPECT_EQ(d.value(QStringLiteral("file")).toString(), QString());
    EXPECT_FALSE(d.contains(QStringLiteral("sha256"))) << "no file, no hash";

    const QString saved = dir.filePath(QStringLiteral("status.seq"));
    prompter.fileNames = {saved};
    clickIn("SeqSaveBtn");
    // The hash is taken from the bytes read back from disk, not from the steps. The steps are not
    // reopened after saving, so the save alone must tie them to the file name and hash.
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_TRUE(runToEnd());
    ASSERT_EQ(sink.of(HistoryKind::SequenceRun).size(), 2u);
    d = EventDetail(sink.of(HistoryKind::SequenceRun).back());
    EXPECT_EQ(d.value(QStringLiteral("file")).toString(), QStringLiteral("status.seq"));
    EXPECT_EQ(
        d.value(QStringLiteral("sha256")).toString(),
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
}

// The continuous test run as a step of a sequence goes through its window: both runs are
// recorded, the continuous one first, as it ended first. Its cycles run on the window's real
// timers, so this takes a few seconds.
TEST_F(RunHistoryTest, AContinuousStepIsAContinuousRunInsideTheSequenceRun) {
    // The press opens a window whose steps run inside the dialog block: set one cycle, start, wait
    // for the summary to end with the stop reason, then press Command1. The wait's limit of 30
    // seconds is shorter than the 60 that runToEnd allows.
    open("endurance.seq",
         "press OpenTestFormBtn\n"
         "    dialog PopOptionForm\n"
         "        set LianXuText \"1\"\n"
         "        press RCommand\n"
         "        wait RunSummaryLabel \"*停止原因: 达到设定次数\" 30\n"
         "        press Command1\n"
         "    end\n");
    ASSERT_TRUE(runToEnd());
    const std::vector<HistoryEvent> continuous = sink.of(HistoryKind::ContinuousRun);
    const std::vector<HistoryEvent> sequence = sink.of(HistoryKind::SequenceRun);
    ASSERT_EQ(continuous.size(), 1u);
    ASSERT_EQ(sequence.size(), 1u);
    // One cycle was asked for through LianXuText, so the amount and the number of packed durations
    // are both 1.
    EXPECT_EQ(continuous[0].amount, 1);
    EXPECT_EQ(continuous[0].code, QStringLiteral("target-reached"));
    EXPECT_EQ(UnpackCycleDurations(continuous[0].data).size(), 1u);
    EXPECT_EQ(sequence[0].code, QStringLiteral("通过"));
    EXPECT_LT(continuous[0].atMs, sequence[0].atMs);
    EXPECT_EQ(continuous[0].connection, sequence[0].connection);
}

}  // namespace
}  // namespace qrd::test
