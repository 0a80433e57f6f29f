/*
 * Plays the user with mouse and key events on the real window while a seq::Recorder listens, then
 * checks the sequence it made, either as printed text or step by step. The recorder must be
 * started before the first event and is stopped before its sequence is read. Answers to boxes and
 * handlers for dialogs are queued ahead of the click that brings them up. The last test needs no
 * window: it checks how a measured delay becomes the seconds of a wait line.
 */
#include <QRadioButton>

#include "controls.h"
#include "recorder.h"
#include "sequencefile.h"
#include "sequencefixture.h"

namespace qrd::test {
namespace {

using seq::Recorder;

// The recorder is made in the constructor body, once the base has its window, session and tap. As
// a member of the derived class it is also destroyed before them.
class RecorderTest : public SequenceWindowTest {
  protected:
    RecorderTest() {
        recorder = std::make_unique<Recorder>(*window, window->session().trace(), tap);
    }
    std::unique_ptr<Recorder> recorder;
};

TEST_F(RecorderTest, WritesWhatTheUserDidWithWhatCameOfIt) {
    sim("card rf");
    sim("rfcard s50");
    ASSERT_TRUE(recorder->start());
    // Controls are clicked where the user sees them.
    window->showPage(ReaderMain::Page::Monitor);
    click("CheckRecord");
    click("CardStatusBtn");
    // The initialisation opens its options: one is chosen and confirmed in the window.
    prompter.dialogHandlers.push_back([](QDialog& dialog) {
        QTest::mouseClick(dialog.findChild<QRadioButton*>(QStringLiteral("Option2")),
                          Qt::LeftButton);
        QTest::mouseClick(dialog.findChild<QAbstractButton*>(QStringLiteral("Command1")),
                          Qt::LeftButton);
    });
    // The handler above has to be queued before this click, since the options window opens and is
    // answered in the course of it.
    click("ReaderResetBtn");
    window->showPage(ReaderMain::Page::RfCard);
    // A block typed cell by cell, the sector trailer chosen, and the question cancelled.
    for (int i = 0; i < 16; ++i) {
        auto* cell =
            find<QLineEdit>(QStringLiteral("SRFTextLIST_%1").arg(i).toLatin1().constData());
        // i * 17 gives two equal hex digits: 0 is "00", 10 is "aa", 15 is "ff". Each cell thus has
        // a value of its own, and a mix-up of cells would show.
        QTest::keyClicks(cell, QStringLiteral("%1").arg(i * 17, 2, 16, QLatin1Char('0')));
    }
    // The counts differ, 2 and 3, yet both choices are recorded as "03": the recording keeps the
    // item's text, not its position in the list.
    chooseDown("SecNumberCombo", 2);
    chooseDown("BlockNumberCombo", 3);
    prompter.answers = {PromptAnswer::Cancel};
    click("RFwriteBtn");
    recorder->stop();

    QString cells;
    // The keys typed were lower case; the recording has what the field holds, which is upper case.
    for (int i = 0; i < 16; ++i)
        cells += QStringLiteral("set SRFTextLIST_%1 \"%2\"\n")
                     .arg(i)
                     .arg(QStringLiteral("%1").arg(i * 17, 2, 16, QLatin1Char('0')).toUpper());
    // The text is compared whole, so order, comments and column alignment count as well. Changing
    // the page leaves no line, and the cancelled write has its answer and its question but no
    // frame, as nothing was sent.
    const QString expected =
        QStringLiteral(
            "# qrdtool sequence\n"
            "set CheckRecord \"on\"                      # 保留记录\n"
            "press CardStatusBtn                       # 卡片状态\n"
            "    expect box information \"卡片状态\" "
            "\"卡片状态成功\\r\\n卡机内RF/IC卡位有卡\\r\\n发卡栈卡足\\r\\n回收箱未满\"\n"
            "    expect frame \"C10\" positive \"220\"\n"
            "press ReaderResetBtn                      # 读卡器初始化\n"
            "    dialog ResetOptionForm\n"
            "        set Option2 \"on\"                  # 复位并将卡回收到回收盒中\n"
            "        press Command1                    # 确定\n"
            "    end\n"
            "    expect box information \"读卡器复位\" \"复位成功\\r\\nQRD-640 SIM V1.00\"\n"
            "    expect frame \"C01\" positive \"020\"\n") +
        cells +
        QStringLiteral(
            "set SecNumberCombo \"03\"                   # 当前扇区号\n"
            "set BlockNumberCombo \"03\"                 # 开始块号\n"
            "press RFwriteBtn                          # 写块数据\n"
            "    answer cancel\n"
            "    expect box question \"警告\" "
            "\"该块是当前扇区密码和控制字存储区域，真要修改吗?\"\n");
    EXPECT_EQ(seq::PrintSequence(recorder->sequence()).toStdString(), expected.toStdString());
}

// A press that never becomes a click leaves nothing behind: what the user does next is
// recorded as it happens.
TEST_F(RecorderTest, APressThatNeverClicksDoesNotHoldUpWhatFollows) {
    sim("card rf");
    window->showPage(ReaderMain::Page::RfCard);
    const struct {
        const char* what;
        std::function<void(QAbstractButton*)> abandon;
    } cases[] = {
        {"the mouse let go outside the button",
         [](QAbstractButton* button) {
             QTest::mousePress(button, Qt::LeftButton);
             // The point lies 20 pixels left of and above the button's corner. Qt emits no click
             // when the mouse is let go outside.
             QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(-20, -20));
         }},
        {"Space, then Tab away",
         [](QAbstractButton* button) {
             // Key focus needs an active window; without it the button would not lose focus to Tab
             // in the way this case depends on.
             button->activateWindow();
             ASSERT_TRUE(QTest::qWaitForWindowActive(button->window()));
             button->setFocus(Qt::TabFocusReason);
             QTest::keyPress(button, Qt::Key_Space);
             // Shows that Space really began a press; otherwise there would be nothing to abandon
             // and the case would prove nothing.
             ASSERT_TRUE(button->isDown());
             QTest::keyClick(button, Qt::Key_Tab);
             ASSERT_FALSE(button->hasFocus()) << "Tab moved on";
             ASSERT_FALSE(button->isDown());
             QApplication::processEvents();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(recorder->start());
        c.abandon(find<QAbstractButton>("MoveCardToICCBtn"));
        QTest::keyClicks(find<QLineEdit>("SRFTextLIST_0"), QStringLiteral("ab"));
        click("CardStatusBtn");
        recorder->stop();
        const std::vector<seq::Step>& steps = recorder->sequence().steps;
        // Two steps and no more: the two keys typed make one set, and the abandoned
        // MoveCardToICCBtn is absent. In the second case the count also shows that start() begins
        // with an empty recording.
        ASSERT_EQ(steps.size(), 2u) << seq::PrintSequence(recorder->sequence()).toStdString();
        ASSERT_TRUE(std::holds_alternative<seq::SetStep>(steps[0].what));
        EXPECT_EQ(std::get<seq::SetStep>(steps[0].what).control, QStringLiteral("SRFTextLIST_0"));
        ASSERT_TRUE(std::holds_alternative<seq::PressStep>(steps[1].what));
        const seq::PressStep& press = std::get<seq::PressStep>(steps[1].what);
        EXPECT_EQ(press.control, QStringLiteral("CardStatusBtn"));
        // Had the abandoned press still been open, the C10 exchange could have gone to it; here it
        // belongs to the press that caused it.
        ASSERT_EQ(press.frames.size(), 1u);
        EXPECT_EQ(press.frames[0].text, seq::Pattern::literal(QStringLiteral("C10")));
    }
}

// The scroll arrows Qt puts on a tab bar carry names of their own; they are no control of the
// program, neither recorded nor listed nor found.
TEST_F(RecorderTest, QtsOwnTabBarArrowsAreNoControls) {
    for (const seq::Control& control : seq::NamedControls(*window))
        EXPECT_FALSE(control.name.startsWith(QStringLiteral("Scroll")))
            << control.name.toStdString() << " on " << control.page.toStdString();
    for (const char* name : {"ScrollLeftButton", "ScrollRightButton"}) {
        // Checked first, because a lookup that finds nothing proves something only if the arrows
        // exist in the window.
        EXPECT_FALSE(window->findChildren<QWidget*>(QString::fromLatin1(name)).isEmpty())
            << "the tab bars have them";
        EXPECT_EQ(seq::FindControl(*window, QString::fromLatin1(name)).widget, nullptr) << name;
    }
}

// A display that changed long after its press is waited for with room to spare, but never
// longer than a file may say, so the recording opens again.
TEST(RecordedWait, LeavesRoomButStaysWithinWhatAFileMaySay) {
    // The figures follow three times the elapsed time, held between 10 seconds and one day: 1 s
    // would give 3 and is raised to 10, 4 s gives 12, 8 hours give exactly 86400, 9 hours would
    // give 97200 and are cut. The last row, 400 days in milliseconds, is beyond a 32-bit int.
    const struct {
        qint64 elapsedMs;
        int seconds;
    } cases[] = {
        {0, 10},
        {1000, 10},
        {4000, 12},
        {60000, 180},
        {8LL * 3600 * 1000, 86400},
        {9LL * 3600 * 1000, 86400},
        {400LL * 24 * 3600 * 1000, 86400},
    };
    for (const auto& c : cases) {
        const int seconds = seq::RecordedWaitSeconds(c.elapsedMs);
        EXPECT_EQ(seconds, c.seconds) << c.elapsedMs;
        // The seconds go through the real parser in a wait line, so the upper bound here and the
        // one the file format accepts cannot drift apart unnoticed.
        const QString file =
            QStringLiteral("wait Label1 \"x\" ") + QString::number(seconds) + u'\n';
        EXPECT_TRUE(std::holds_alternative<seq::Sequence>(seq::ParseSequence(file))) << c.elapsedMs;
    }
}

}  // namespace
}  // namespace qrd::test
