#include <QElapsedTimer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <new>
#include <stdexcept>

#include "commandrunner.h"
#include "replayer.h"
#include "sequencefile.h"
#include "sequencefixture.h"
#include "sequencerun.h"
#include "toolwindow.h"

namespace qrd::test {
namespace {

using seq::Replayer;
using seq::SequenceRun;
using seq::Verdict;

// Initialise, card status, then the card moved around and back: one exchange per press,
// except the initialisation's options window, which sends nothing itself.
const char kInspection[] = R"(# the short inspection
press ReaderResetBtn                 # 读卡器初始化
    dialog ResetOptionForm
        set Option4 "on"
        press Command1
    end
    expect box information "读卡器复位" "复位成功\r\n*"
    expect frame "C0*" positive
press CardStatusBtn
    expect box information "卡片状态" "卡片状态成功\r\n卡机内RF/IC卡位有卡*"
    expect frame "C10" positive "2*"
press MoveCardToICCBtn
    expect box information "移动到IC位" "移动到IC位成功"
    expect frame "C21" positive
press MoveCardToRFBtn
    expect box information "移动到RF位" "移动到RF位成功"
    expect frame "C22" positive
repeat 2
    press CardStatusBtn
        expect box information "卡片状态" "卡片状态成功*"
        expect frame "C10" positive
end
)";

seq::Sequence Parse(const char* text) {
    auto parsed = seq::ParseSequence(QString::fromUtf8(text));
    if (auto* error = std::get_if<seq::ParseError>(&parsed)) {
        ADD_FAILURE() << error->describe(QStringLiteral("test")).toStdString();
        return {};
    }
    return std::get<seq::Sequence>(parsed);
}

class ReplayTest : public SequenceWindowTest {
  protected:
    ReplayTest() : replayer(*window, window->session().trace(), tap, clock) {
        sim("card rf");
        sim("stack 20");
    }

    std::vector<Verdict> verdicts(const SequenceRun& run) const {
        std::vector<Verdict> out;
        for (const auto& result : run.results()) out.push_back(result.verdict);
        return out;
    }

    Replayer replayer;
};

TEST_F(ReplayTest, AnInspectionRecordedOnceReplaysPassing) {
    SequenceRun run(replayer, Parse(kInspection), {});
    ASSERT_TRUE(run.runToEnd());
    ASSERT_EQ(run.results().size(), 6u);
    for (std::size_t i = 0; i < run.results().size(); ++i)
        EXPECT_EQ(run.results()[i].verdict, Verdict::Passed)
            << "step " << i << ": " << run.results()[i].difference.toStdString();
    EXPECT_TRUE(run.passed());
    EXPECT_TRUE(prompter.prompts.empty()) << "a replay shows no box";
    EXPECT_EQ(tap.tap(), nullptr) << "the prompter is the program's again";
}

// The reader jams on its fourth exchange: the move to RF, fourth press, fails with the jam as
// the difference; the steps after it are not run.
TEST_F(ReplayTest, AJamFailsTheStepWhoseExchangeItHitAndStopsThere) {
    sim("fault jam after 3");
    SequenceRun run(replayer, Parse(kInspection), {});
    ASSERT_TRUE(run.runToEnd());
    EXPECT_EQ(verdicts(run),
              (std::vector<Verdict>{Verdict::Passed, Verdict::Passed, Verdict::Passed,
                                    Verdict::Failed, Verdict::NotRun, Verdict::NotRun}));
    const seq::StepResult& failed = run.results()[3];
    EXPECT_EQ(
        failed.difference.toStdString(),
        "第 1 个 box: 预期 box information \"移动到RF位\" \"移动到RF位成功\", 实际 box information "
        "\"Negative response:10\" \"Card jam\"; 第 1 个 frame: 预期 frame \"C22\" positive, 实际 "
        "frame \"C22\" negative \"10\"");
    EXPECT_FALSE(run.passed());
}

TEST_F(ReplayTest, KeepingGoingRunsEveryStepAfterAFailure) {
    sim("fault jam after 3");
    SequenceRun run(replayer, Parse(kInspection), {.times = 2, .keepGoing = true});
    ASSERT_TRUE(run.runToEnd());
    ASSERT_EQ(run.results().size(), 12u);
    for (std::size_t i = 0; i < 12; ++i)
        EXPECT_EQ(run.results()[i].verdict, i == 3 ? Verdict::Failed : Verdict::Passed) << i;
}

// The card is taken away between two steps: the second card status shows it.
TEST_F(ReplayTest, ACardTakenAwayFailsTheStatusThatNoLongerSeesIt) {
    const seq::Sequence sequence = Parse(kInspection);
    const auto steps = seq::Flatten(sequence);
    ASSERT_EQ(replayer.begin(), true);
    EXPECT_EQ(replayer.run(*steps[0]).verdict, Verdict::Passed);
    sim("card none");
    const seq::StepResult status = replayer.run(*steps[1]);
    EXPECT_EQ(status.verdict, Verdict::Failed);
    EXPECT_TRUE(status.difference.startsWith(QStringLiteral(
        "第 1 个 box: 预期 box information \"卡片状态\" "
        "\"卡片状态成功\\r\\n卡机内RF/IC卡位有卡*\", 实际 box information \"卡片状态\" "
        "\"卡片状态成功\\r\\n卡机通道内无卡")))
        << status.difference.toStdString();
    EXPECT_EQ(status.expected.size(), 2);
    EXPECT_EQ(status.got.size(), 2);
}

// Questions: an answer given is used; a question the file does not answer fails the step and
// is cancelled, so nothing is sent.
TEST_F(ReplayTest, AQuestionIsAnsweredOnlyFromTheFile) {
    QString cells;
    for (int i = 0; i < 16; ++i)
        cells +=
            QStringLiteral("set SRFTextLIST_%1 \"%2\"\n").arg(i).arg(i, 2, 10, QLatin1Char('0'));
    const QString select =
        QStringLiteral("set SecNumberCombo \"03\"\nset BlockNumberCombo \"03\"\n");
    const QString question = QStringLiteral(
        "    expect box question \"警告\" \"该块是当前扇区密码和控制字存储区域，真要修改吗?\"\n");
    const struct {
        const char* answer;
        Verdict verdict;
        const char* difference;
    } cases[] = {
        {"    answer cancel\n", Verdict::Passed, ""},
        {"", Verdict::Failed,
         "文件中没有对问题 \"警告\" "
         "\"该块是当前扇区密码和控制字存储区域，真要修改吗?\""},
        {"    answer yes\n", Verdict::Failed, "文件中没有对问题"},
        {"    answer cancel\n    answer ok\n", Verdict::Failed, "没有出现要回答 ok 的问题"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        const qsizetype sentBefore = port.written().size();
        const seq::Sequence sequence =
            Parse((cells + select + QStringLiteral("press RFwriteBtn\n") +
                   QString::fromUtf8(c.answer) + question)
                      .toUtf8()
                      .constData());
        SequenceRun run(replayer, sequence, {});
        ASSERT_TRUE(run.runToEnd());
        for (std::size_t i = 0; i + 1 < run.results().size(); ++i)
            ASSERT_EQ(run.results()[i].verdict, Verdict::Passed)
                << i << ": " << run.results()[i].difference.toStdString();
        const seq::StepResult& press = run.results().back();
        EXPECT_EQ(press.verdict, c.verdict);
        EXPECT_TRUE(*c.difference ? press.difference.startsWith(QString::fromUtf8(c.difference))
                                  : press.difference.isEmpty())
            << press.difference.toStdString();
        EXPECT_EQ(port.written().size(), sentBefore) << "the write was never confirmed";
    }
}

TEST_F(ReplayTest, ABadFileIsRefusedWholeBeforeAnythingIsSent) {
    const struct {
        const char* text;
        int line;
        const char* message;
    } cases[] = {
        {"press CardStatusBtn\npress NoSuchBtn\n", 2, "ReaderMain 中没有名为 NoSuchBtn 的控件"},
        {"press CardStatusBtn\nset SecNumberCombo \"3\"\n", 2, "SecNumberCombo 没有项 \"3\""},
        {"set CheckRecord \"yes\"\n", 1, "CheckRecord 是选项: 只能是 on 或 off"},
        {"repeat 2\n  press CheckRecord\nend\n", 2, "CheckRecord 不是可按的按钮"},
        {"set CardStatusBtn \"on\"\n", 1, "CardStatusBtn 是按钮: 请用 press"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<seq::ParseError> error = replayer.check(Parse(c.text));
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->line, c.line);
        EXPECT_TRUE(error->message.startsWith(QString::fromUtf8(c.message)))
            << error->message.toStdString();
    }
    EXPECT_TRUE(port.written().isEmpty());
}

// The window has shown only its first page and the RF page's first tab: a sequence still
// names, checks and sets the controls of the others, and its whole-file check finds them.
TEST_F(ReplayTest, AStepNamesAControlOnATabNotYetOpened) {
    ASSERT_EQ(window->findChild<QWidget*>(QStringLiteral("ULRFmessage")), nullptr);
    const seq::Sequence sequence = Parse(
        "check ULRFmessage \"\"\n"
        "set ATRTypeBText \"3B 00\"\n"
        "check ATRTypeBText \"3B 00\"\n"
        "check SL4442Pass \"*\"\n");
    EXPECT_EQ(replayer.check(sequence), std::nullopt);
    SequenceRun run(replayer, sequence, {});
    ASSERT_TRUE(run.runToEnd());
    for (const auto& result : run.results())
        EXPECT_EQ(result.verdict, Verdict::Passed) << result.difference.toStdString();
    EXPECT_TRUE(port.written().isEmpty());
}

// A field takes what is typed the way its key filter lets it: a value it refuses fails the
// step, naming what the field holds instead.
TEST_F(ReplayTest, AFieldThatRefusesTheTypedValueFailsTheStep) {
    const seq::Sequence sequence = Parse("set SRFTextLIST_0 \"G1\"\n");
    ASSERT_TRUE(replayer.begin());
    const seq::StepResult result = replayer.run(*seq::Flatten(sequence).front());
    EXPECT_EQ(result.verdict, Verdict::Failed);
    EXPECT_TRUE(result.difference.startsWith(QStringLiteral("SRFTextLIST_0 不接受 \"G1\"")))
        << result.difference.toStdString();
}

// The windows presses open are built for the check, so a mistake inside a dialog block is found
// with its line before the first step sends anything.
TEST_F(ReplayTest, MistakesInsideDialogBlocksAreFoundBeforeTheRun) {
    Replayer checking(
        *window, window->session().trace(), tap, clock,
        [this](const seq::WindowVisit& visit) { VisitFeatureWindows(*window, visit); });
    const QString reset =
        QStringLiteral("press CardStatusBtn\n    expect any\npress ReaderResetBtn\n");
    const struct {
        QString text;
        int line;
        const char* message;
    } cases[] = {
        {reset + "    dialog ResetOptionForm\n        set Option9 \"on\"\n    end\n", 5,
         "ResetOptionForm 中没有名为 Option9 的控件"},
        {reset + "    dialog ResetOptionForm\n        set Option7 \"maybe\"\n    end\n", 5,
         "Option7 是选项: 只能是 on 或 off, 不是 \"maybe\""},
        {reset + "    dialog NoSuchForm\n        press Command1\n    end\n", 4,
         "没有名为 NoSuchForm 的窗口"},
        {reset + "    dialog ResetOptionForm\n        repeat 2\n            press Option4\n"
                 "        end\n    end\n",
         6, "Option4 不是可按的按钮"},
        {QStringLiteral("press TypeWritesn\n    dialog WriteSn\n        set Text1 "
                        "\"1234567890123456789\"\n        press Command1\n    end\n"),
         3, "Text1 最多 18 个字符"},
        {QStringLiteral(
             "press TypeReadsn\n    dialog ReadSn\n        check Text2 \"x\"\n    end\n"),
         3, "ReadSn 中没有名为 Text2 的控件"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const std::optional<seq::ParseError> error =
            checking.check(Parse(c.text.toUtf8().constData()));
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->line, c.line);
        EXPECT_TRUE(error->message.startsWith(QString::fromUtf8(c.message)))
            << error->message.toStdString();
    }
    EXPECT_EQ(checking.check(Parse(kInspection)), std::nullopt) << "a good file passes";
    EXPECT_TRUE(port.written().isEmpty());
}

// A pause in a window a press opened holds the run there as long as it says.
TEST_F(ReplayTest, APauseInsideADialogBlockWaits) {
    const seq::Sequence sequence = Parse(R"(press ReaderResetBtn
    dialog ResetOptionForm
        pause 300
        set Option4 "on"
        press Command1
    end
    expect any
)");
    QElapsedTimer elapsed;
    elapsed.start();
    SequenceRun run(replayer, sequence, {});
    ASSERT_TRUE(run.runToEnd());
    EXPECT_GE(elapsed.elapsed(), 300);
    ASSERT_EQ(run.results().size(), 1u);
    EXPECT_EQ(run.results()[0].verdict, Verdict::Passed)
        << run.results()[0].difference.toStdString();
}

// A handler that fails inside the program shows its box; the step fails, whatever the file
// expects, also when it expects anything.
TEST_F(ReplayTest, AnInternalErrorNeverPassesAStep) {
    const std::function<void()> faults[] = {
        [] { throw std::runtime_error("broken"); },
        [] { throw std::bad_alloc(); },
    };
    for (const auto& fault : faults) {
        auto* button = new QPushButton(QStringLiteral("x"), window.get());
        button->setObjectName(QStringLiteral("DefectBtn"));
        QObject::connect(button, &QPushButton::clicked,
                         [this, fault] { RunAtBoundary(tap, fault); });
        SequenceRun run(replayer, Parse("press DefectBtn\n    expect any\n"), {});
        ASSERT_TRUE(run.runToEnd());
        ASSERT_EQ(run.results().size(), 1u);
        EXPECT_EQ(run.results()[0].verdict, Verdict::Failed);
        EXPECT_TRUE(run.results()[0].difference.contains(QStringLiteral("程序内部错误")))
            << run.results()[0].difference.toStdString();
        EXPECT_FALSE(run.passed());
        delete button;
    }
}

// Stopped while waiting for a display, the step was interrupted: it is not a reader that did
// not answer.
TEST_F(ReplayTest, AWaitStoppedHalfWayIsReportedAsInterrupted) {
    const seq::Sequence sequence = Parse("wait cmbAddress640 \"never\" 600\n");
    ASSERT_TRUE(replayer.begin());
    QTimer::singleShot(50, [this] { replayer.cancelWait(); });
    const seq::StepResult result = replayer.run(*seq::Flatten(sequence).front());
    EXPECT_EQ(result.verdict, Verdict::NotRun);
    EXPECT_EQ(result.difference, seq::InterruptedText());
    replayer.end();
}

// A million passes of a ten-step file is a run over the limit: refused before it starts, with
// nothing built for it and nothing sent.
TEST_F(ReplayTest, ARunOverTheStepLimitIsRefusedBeforeAnythingIsSent) {
    QString tenSteps;
    for (int i = 0; i < 10; ++i)
        tenSteps += QStringLiteral("press CardStatusBtn\n    expect any\n");
    SequenceRun run(replayer, Parse(tenSteps.toUtf8().constData()), {.times = 1000000});
    ASSERT_TRUE(run.refusal().has_value());
    EXPECT_TRUE(run.refusal()->message.contains(QStringLiteral("100000")))
        << run.refusal()->message.toStdString();
    EXPECT_TRUE(run.results().empty());
    EXPECT_FALSE(run.start());
    EXPECT_TRUE(port.written().isEmpty());
}

}  // namespace
}  // namespace qrd::test
