/*
 * Takes a continuous run through its dialog in both directions: one test clicks through the dialog
 * while a recorder listens and then checks the printed sequence, the other parses such a text and
 * replays it on the same window. Both work on the fixture's window, session trace and tap, with
 * the simulator prepared by the constructor.
 */
#include <QLabel>
#include <QLineEdit>

#include "recorder.h"
#include "replayer.h"
#include "sequencefixture.h"
#include "sequencerun.h"

namespace qrd::test {
namespace {

// The continuous test as a step: its count typed, started, and what its window shows at the
// end waited for. Its cycles run on the window's real timers, so these take a few seconds.
class ContinuousStepTest : public SequenceWindowTest {
  protected:
    ContinuousStepTest() { sim("stack 20"); }
};

TEST_F(ContinuousStepTest, IsRecordedWithWhatItsWindowShowedWhenTheRunEnded) {
    seq::Recorder recorder(*window, window->session().trace(), tap);
    ASSERT_TRUE(recorder.start());
    // Queued before the click on OpenTestFormBtn, because the dialog which that click opens is
    // operated from inside this handler.
    prompter.dialogHandlers.push_back([](QDialog& dialog) {
        auto* count = dialog.findChild<QLineEdit*>(QStringLiteral("LianXuText"));
        // Selecting the old text makes the typed 1 replace it; otherwise the digit would be added
        // to whatever count the field already holds.
        count->selectAll();
        QTest::keyClicks(count, "1");
        QTest::mouseClick(dialog.findChild<QAbstractButton*>(QStringLiteral("RCommand")),
                          Qt::LeftButton);
        auto* summary = dialog.findChild<QLabel*>(QStringLiteral("RunSummaryLabel"));
        // The summary stays empty until the run has ended, so Command1 must wait for it. EXPECT
        // lets that press still happen after a timeout.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !summary->text().isEmpty(); }, 30000));
        QTest::mouseClick(dialog.findChild<QAbstractButton*>(QStringLiteral("Command1")),
                          Qt::LeftButton);
    });
    click("OpenTestFormBtn");
    recorder.stop();

    const QString text = seq::PrintSequence(recorder.sequence());
    const QStringList lines = text.split(u'\n');
    const qsizetype at = lines.indexOf(
        QStringLiteral("        set LianXuText \"1\"                # 设置连续测试次数"));
    // Also catches the -1 that indexOf gives when no line matches exactly.
    ASSERT_GE(at, 3) << text.toStdString();
    ASSERT_GE(lines.size(), at + 6) << text.toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("press OpenTestFormBtn"))) << text.toStdString();
    EXPECT_EQ(lines[2], QStringLiteral("    dialog PopOptionForm"));
    EXPECT_TRUE(lines[at + 1].startsWith(QStringLiteral("        press RCommand")));
    EXPECT_TRUE(lines[at + 2].startsWith(QStringLiteral("        wait ReadNumLabel \"1\" ")));
    EXPECT_TRUE(lines[at + 3].startsWith(
        QStringLiteral("        wait RunSummaryLabel \"本次测试: 完成 1/1 次")));
    EXPECT_TRUE(lines[at + 3].contains(QStringLiteral("停止原因: 达到设定次数\"")));
    EXPECT_TRUE(lines[at + 4].startsWith(QStringLiteral("        press Command1")));
    EXPECT_EQ(lines[at + 5], QStringLiteral("    end"));
    EXPECT_FALSE(text.contains(QStringLiteral("ErrNumLabel"))) << "hidden, never seen";
}

TEST_F(ContinuousStepTest, ReplaysUntilItsWindowShowsTheStopReason) {
    const auto parsed = seq::ParseSequence(
        QStringLiteral("press OpenTestFormBtn\n"
                       "    dialog PopOptionForm\n"
                       "        set LianXuText \"1\"\n"
                       "        press RCommand\n"
                       "        wait RunSummaryLabel \"*停止原因: 达到设定次数\" 30\n"
                       "        press Command1\n"
                       "    end\n"));
    ASSERT_TRUE(std::holds_alternative<seq::Sequence>(parsed));
    seq::Replayer replayer(*window, window->session().trace(), tap, clock);
    seq::SequenceRun run(replayer, std::get<seq::Sequence>(parsed), {});
    ASSERT_TRUE(run.runToEnd());
    // The indented lines belong to the press above them, so the seven lines make one step and one
    // result.
    ASSERT_EQ(run.results().size(), 1u);
    EXPECT_EQ(run.results()[0].verdict, seq::Verdict::Passed)
        << run.results()[0].difference.toStdString();
    EXPECT_TRUE(prompter.prompts.empty());
}

}  // namespace
}  // namespace qrd::test
