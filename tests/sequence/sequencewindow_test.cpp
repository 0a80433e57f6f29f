/*
 * Drives the sequence window by clicks and keys, as a user would, and checks its step table,
 * boxes, saved files and report. Steps come from recording clicks in the main window or from files
 * written by the test, and file dialogs are answered through prompter.fileNames. The prompter
 * collects the boxes shown, so tests reset it before a part whose boxes they check. Refused runs
 * are also checked for silence on the port, by comparing the number of bytes written before and
 * after.
 */
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <cstring>

#include "files.h"
#include "filesizelimit.h"

#include "junitreader.h"
#include "sequencefixture.h"
#include "sequencewindow.h"
#include "toolwindow.h"

namespace qrd::test {
namespace {

// The file is closed, and so flushed, when it goes out of scope. A failure to open is not reported
// here and only shows in the checks that follow.
void WriteTextFile(const QString& path, const QString& text) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(text.toUtf8());
}

class SequenceWindowUiTest : public SequenceWindowTest {
  protected:
    SequenceWindowUiTest() {
        seq::AttachSequenceWindow(*window, tap, [this](const seq::WindowVisit& visit) {
            VisitFeatureWindows(*window, visit);
        });
        sim("card rf");
        click("OpenSequenceBtn");
        sequences = window->findChild<seq::SequenceWindow*>(QStringLiteral("SequenceWindow"));
    }

    void clickIn(const char* name) {
        QTest::mouseClick(sequences->findChild<QAbstractButton*>(QString::fromLatin1(name)),
                          Qt::LeftButton);
    }
    QTableWidget* table() const {
        return sequences->findChild<QTableWidget*>(QStringLiteral("SeqStepTable"));
    }
    // A missing cell gives a visible marker, so a wrong row fails the comparison with readable
    // text instead of a null access.
    QString cell(int row, int column) const {
        const QTableWidgetItem* item = table()->item(row, column);
        return item ? item->text() : QStringLiteral("<none>");
    }
    // Needs a run that really starts: if it is refused with a box, no signal comes and this waits
    // the full 30 seconds before returning false.
    bool runToEnd() {
        QSignalSpy finished(sequences, &seq::SequenceWindow::runFinished);
        clickIn("SeqRunBtn");
        return finished.wait(30000);
    }

    seq::SequenceWindow* sequences = nullptr;
    QTemporaryDir dir;
};

TEST_F(SequenceWindowUiTest, MarksEachStepAndShowsExpectedAgainstGot) {
    ASSERT_NE(sequences, nullptr);
    EXPECT_TRUE(sequences->isVisible());
    clickIn("SeqRecordBtn");
    // The same button starts and stops recording, and its text shows which the next click will do.
    EXPECT_EQ(sequences->findChild<QAbstractButton*>(QStringLiteral("SeqRecordBtn"))->text(),
              QStringLiteral("停止录制"));
    click("CardStatusBtn");
    click("MoveCardToICCBtn");
    click("MoveCardToRFBtn");
    clickIn("SeqRecordBtn");
    ASSERT_EQ(table()->rowCount(), 3);
    EXPECT_EQ(cell(1, 0), QStringLiteral("5")) << "the line it has in the saved file";
    EXPECT_EQ(cell(1, 1), QStringLiteral("press MoveCardToICCBtn (移动到IC位)"));
    // Recording let the boxes through to the prompter. They are dropped here so that the check
    // after the run sees only what the replay showed.
    prompter.reset();

    // Twice over, a jam on the second exchange: the run stops there.
    sim("fault jam after 1");
    // One key press raises the run count from 1 to 2, so the three steps fill 3 * 2 = 6 rows.
    QTest::keyClick(sequences->findChild<QSpinBox*>(QStringLiteral("SeqTimesSpin")), Qt::Key_Up);
    ASSERT_TRUE(runToEnd());
    ASSERT_EQ(table()->rowCount(), 6);
    EXPECT_EQ(cell(0, 2), QStringLiteral("通过"));
    EXPECT_EQ(cell(1, 2), QStringLiteral("失败"));
    EXPECT_TRUE(cell(1, 4).contains(QStringLiteral("实际 frame \"C21\" negative \"10\"")))
        << cell(1, 4).toStdString();
    EXPECT_TRUE(cell(1, 4).contains(QStringLiteral("预期: box information \"移动到IC位\"")));
    // The failure stops the second time through as well: rows 2 to 5 are not run, which is the 4
    // in the summary.
    for (int row = 2; row < 6; ++row) EXPECT_EQ(cell(row, 2), QStringLiteral("未运行")) << row;
    EXPECT_EQ(sequences->findChild<QLabel*>(QStringLiteral("SeqSummaryLabel"))->text(),
              QStringLiteral("未通过  通过 1, 失败 1, 未运行 4"));
    EXPECT_TRUE(prompter.prompts.empty()) << "a replay shows no box";

    // Kept going, every step runs; the jam is spent, so all pass.
    QTest::mouseClick(sequences->findChild<QAbstractButton*>(QStringLiteral("SeqKeepGoingChk")),
                      Qt::LeftButton);
    ASSERT_TRUE(runToEnd());
    for (int row = 0; row < 6; ++row) EXPECT_EQ(cell(row, 2), QStringLiteral("通过")) << row;

    // The report covers the second run, in which all six steps passed, so it holds no failures.
    const QString report = dir.filePath(QStringLiteral("report.xml"));
    prompter.fileNames = {report};
    clickIn("SeqReportBtn");
    const JUnitSuite suite = ReadJUnit(report);
    EXPECT_EQ(suite.tests, 6) << suite.error.toStdString();
    EXPECT_EQ(suite.failures, 0);
    ASSERT_EQ(suite.cases.size(), 6u);
    // Run twice: each step says which run it was of.
    EXPECT_EQ(suite.cases[1].name,
              QStringLiteral("002 run 1 line 5: press MoveCardToICCBtn (移动到IC位)"));
    // Index 4 is past the three steps of run 1 and is the second step of run 2. The leading number
    // goes on counting across runs, while the line is the one in the file.
    EXPECT_EQ(suite.cases[4].name,
              QStringLiteral("005 run 2 line 5: press MoveCardToICCBtn (移动到IC位)"));
}

TEST_F(SequenceWindowUiTest, AFileIsSavedAndABadOneRefusedWithoutLosingTheSteps) {
    // With no steps yet, the run button answers with a box only.
    clickIn("SeqRunBtn");
    ExpectOnlyPrompt(prompter, PromptIcon::Warning, QStringLiteral("测试序列"),
                     QStringLiteral("没有可运行的步骤"));
    prompter.reset();

    clickIn("SeqRecordBtn");
    click("CardStatusBtn");
    clickIn("SeqRecordBtn");
    prompter.reset();
    const QString saved = dir.filePath(QStringLiteral("status.seq"));
    prompter.fileNames = {saved};
    clickIn("SeqSaveBtn");
    const auto loaded = seq::LoadSequence(saved);
    ASSERT_TRUE(std::holds_alternative<seq::Sequence>(loaded));
    EXPECT_EQ(seq::ControlOf(std::get<seq::Sequence>(loaded).steps.front()),
              QStringLiteral("CardStatusBtn"));

    const QString bad = dir.filePath(QStringLiteral("bad.seq"));
    // The text fails to parse, so it is refused on opening and the recorded step stays in the
    // table.
    WriteTextFile(bad, QStringLiteral("press CardStatusBtn\nrepeat two\n"));
    prompter.fileNames = {bad};
    clickIn("SeqOpenBtn");
    ExpectOnlyPrompt(prompter, PromptIcon::Warning, QStringLiteral("测试序列"),
                     bad + QStringLiteral(":2: repeat 的次数必须是 1 到 100000 的数字, "
                                          "不是 \"two\""));
    EXPECT_EQ(table()->rowCount(), 1) << "the steps shown are kept";
    prompter.reset();

    // This one parses, so opening it shows no box. Control names are looked up when the run is
    // started, and the message names the file and line.
    WriteTextFile(bad, QStringLiteral("press CardStatusBtn\npress NoSuchBtn\n"));
    prompter.fileNames = {bad};
    clickIn("SeqOpenBtn");
    EXPECT_TRUE(prompter.prompts.empty());
    prompter.reset();
    const qsizetype sent = port.written().size();
    clickIn("SeqRunBtn");
    ASSERT_EQ(prompter.prompts.size(), 1u);
    EXPECT_EQ(prompter.prompts[0].text,
              bad + QStringLiteral(":2: ReaderMain 中没有名为 NoSuchBtn 的控件"));
    EXPECT_EQ(port.written().size(), sent) << "nothing sent";

    prompter.reset();
    // The steps still name NoSuchBtn, yet the box is about the port: that check comes before the
    // one on control names.
    window->session().link().setPortOpen(false);
    clickIn("SeqRunBtn");
    ExpectOnlyPrompt(prompter, PromptIcon::Warning, QStringLiteral("警告"),
                     QStringLiteral("请先设置串口"));
}

// The sequence and the report are saved whole or not at all: a disk that fills up half-way
// leaves the earlier file of that name as it was and the window says why.
TEST_F(SequenceWindowUiTest, ASaveCutShortByAFullDiskKeepsTheEarlierFile) {
#ifdef _WIN32
    GTEST_SKIP() << "no file-size limit on Windows";
#else
    clickIn("SeqRecordBtn");
    click("CardStatusBtn");
    clickIn("SeqRecordBtn");
    // The run gives the report button results to write.
    ASSERT_TRUE(runToEnd());
    // EFBIG is the error a write past the file-size limit gives, and the box must end with the
    // system's text for it.
    const QString reason = QString::fromLocal8Bit(std::strerror(EFBIG));
    const QByteArray earlier = "the earlier file, which must survive\n";
    for (const char* button : {"SeqSaveBtn", "SeqReportBtn"}) {
        SCOPED_TRACE(button);
        // A new folder for each button, so the listing below can hold nothing but the earlier file
        // and leftovers of this save.
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("kept.seq"));
        WriteTextFile(path, QString::fromLatin1(earlier));
        prompter.reset();
        prompter.fileNames = {path};
        {
            // The earlier file is written before the limit is set. The block ends the limit
            // object's life before the checks read the folder.
            const FileSizeLimit limit(16);
            ASSERT_TRUE(limit.set());
            clickIn(button);
        }
        ExpectOnlyPrompt(prompter, PromptIcon::Warning, QStringLiteral("测试序列"),
                         QStringLiteral("保存失败: ") + path + QStringLiteral(": ") + reason);
        EXPECT_EQ(FileContent(path), earlier);
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{"kept.seq"})
            << "no piece of the new file is left beside it";
    }
#endif
}

// "运行次数" counts toward the run's step limit, and the windows a press opens are checked with
// the rest of the file: either refuses the run with a box before anything is sent.
TEST_F(SequenceWindowUiTest, TheRunCountAndDialogBlocksAreCheckedBeforeAnythingIsSent) {
    const QString file = dir.filePath(QStringLiteral("run.seq"));
    const struct {
        const char* text;
        const char* times;
        QString message;
    } cases[] = {
        {"press CardStatusBtn\n    expect any\npress CardStatusBtn\n    expect any\n", "50001",
         file + QStringLiteral(": 运行 50001 次超过了一次运行最多 100000 步")},
        {"press CardStatusBtn\n    expect any\npress ReaderResetBtn\n    dialog ResetOptionForm\n"
         "        set Option9 \"on\"\n    end\n",
         "1", file + QStringLiteral(":5: ResetOptionForm 中没有名为 Option9 的控件")},
    };
    auto* times = sequences->findChild<QSpinBox*>(QStringLiteral("SeqTimesSpin"));
    ASSERT_NE(times, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        WriteTextFile(file, QString::fromUtf8(c.text));
        prompter.fileNames = {file};
        clickIn("SeqOpenBtn");
        // Selecting all first makes the typed digits replace the old count; otherwise the second
        // case would add its 1 to the 50001 left by the first.
        QTest::keyClick(times, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(times, QString::fromLatin1(c.times));
        // Makes sure the spin box took the number as typed and did not hold it to a smaller range.
        ASSERT_EQ(times->value(), QString::fromLatin1(c.times).toInt());
        prompter.reset();
        const qsizetype sent = port.written().size();
        clickIn("SeqRunBtn");
        ExpectOnlyPrompt(prompter, PromptIcon::Warning, QStringLiteral("测试序列"), c.message);
        EXPECT_EQ(port.written().size(), sent) << "nothing sent";
        // A refused run leaves no results behind, in either case.
        EXPECT_EQ(sequences->lastRun(), nullptr);
    }
}

}  // namespace
}  // namespace qrd::test
