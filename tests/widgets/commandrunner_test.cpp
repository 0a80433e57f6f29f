/*
 * Runs commands through a CommandRunner whose session talks to a fake port, a string log and a
 * prompter that records instead of showing. A run calls build for the command text, sends the
 * frame, and passes the scripted reply to onPositive or onNegative, or shows a standard prompt.
 * The tests judge a run by the bytes written, the prompts recorded and the text left in the log.
 * These recorders keep their content from one run to the next, so they must be cleared wherever a
 * test runs several commands and looks at one alone.
 */
#include <gtest/gtest.h>

#include <QDialog>
#include <stdexcept>
#include <string>
#include <vector>

#include "bytes.h"
#include "commandrunner.h"
#include "commlog.h"
#include "fakeport.h"
#include "hex.h"
#include "linktexts.h"
#include "readersession.h"
#include "recordingprompter.h"

using namespace qrd;
using namespace qrd::test;

namespace {

const CommandText kStatusText{'1', '0', {}};
// The frame that kStatusText turns into. 43 31 30 is "C10", the command's two characters behind a
// 'C', and the 03 before it equals the number of those bytes. The last byte is the XOR of all the
// others: F2 ^ 03 ^ 43 ^ 31 ^ 30 ^ 03 = B0.
const char kStatusFrame[] = "F2 00 00 03 43 31 30 03 B0";
// Put into the log before a command runs; whether it is still there afterwards tells if the log
// was cleared.
const QString kEarlier = QStringLiteral("earlier\r\n");

// The ways build can end: with a command text, with no value, with a DataError, or with an
// exception that is not a data error.
enum class Build { Fine, Withdrawn, Refused, Defect };
enum class Answer { Positive, Negative, Other, Silence };

struct Shown {
    const char* title;
    const char* text;
};

// One row of the table: the conditions of a run, followed by what it must leave behind. An empty
// logEnd demands an empty log, because every text would pass an endsWith check against an empty
// string.
struct Case {
    const char* name;
    bool portOpen;
    bool keepLog;
    Build build;
    Answer answer;
    bool endLogWhenWithdrawn;
    bool sent;  // the frame went out
    std::vector<Shown> prompts;
    const char* logEnd;  // what the log ends with
};

// The port answers a frame as a reader would, or not at all.
void Script(FakePort& port, Answer answer) {
    // The lambda copies answer, since the port calls it after this function has returned.
    // Installing a script again replaces the former one. In the replies "10" after the first
    // letter repeats the command, and the second "10" in "N1010" is the error code.
    AnswerFrames(port, [answer](const QByteArray&) -> std::optional<QByteArray> {
        switch (answer) {
            case Answer::Positive:
                return QByteArray("P10000");
            case Answer::Negative:
                return QByteArray("N1010");
            case Answer::Other:
                return QByteArray("X10000");
            case Answer::Silence:
                // Leaves the switch and returns no value, so the port stays silent and the command
                // runs into its time-out.
                break;
        }
        return std::nullopt;
    });
}

class RunnerTest : public ::testing::Test {
  protected:
    // Members are built in the order of their declaration, so clock, port, log and prompter must
    // stay above session, and session above runner. Destruction runs the other way round, which
    // lets the users go before what they refer to.
    RunnerTest() : port(clock), session(port, clock, log, prompter), runner(session) {
        // Reads the flag at the time of the call, so a test can change keepLog between runs
        // without registering the source again.
        session.setKeepLogSource([this] { return keepLog; });
        log.append(kEarlier);
    }

    ManualClock clock;
    FakePort port;
    StringCommLog log;
    RecordingPrompter prompter;
    ReaderSession session;
    CommandRunner runner;
    bool keepLog = false;
};

}  // namespace

// A withdrawn command still clears a log that is not kept, which shows that clearing does not wait
// for a frame to be sent. Any reply, be it P, N or another letter, ends the log with "SD: 06", and
// a time-out ends it with "SD: 04". Refused entries and defects send nothing, but they show a
// prompt and end the log line.
TEST_F(RunnerTest, EveryCommandFollowsTheOneSequence) {
    const std::vector<Case> cases = {
        {"port not set",
         false,
         false,
         Build::Fine,
         Answer::Positive,
         false,
         false,
         {{"警告", "请先设置串口"}},
         "earlier\r\n"},
        {"positive",
         true,
         false,
         Build::Fine,
         Answer::Positive,
         false,
         true,
         {{"shown", "positive"}},
         "SD: 06\r\n\r\n"},
        {"positive, log kept",
         true,
         true,
         Build::Fine,
         Answer::Positive,
         false,
         true,
         {{"shown", "positive"}},
         "SD: 06\r\n\r\n"},
        {"negative",
         true,
         false,
         Build::Fine,
         Answer::Negative,
         false,
         true,
         {{"Negative response:10", "Card jam"}},
         "SD: 06\r\n\r\n"},
        {"neither P nor N",
         true,
         false,
         Build::Fine,
         Answer::Other,
         false,
         true,
         {},
         "SD: 06\r\n\r\n"},
        {"time-out",
         true,
         false,
         Build::Fine,
         Answer::Silence,
         false,
         true,
         {{"警告", "系统超时，程序取消了该命令"}},
         "SD: 04\r\n\r\n"},
        {"withdrawn", true, false, Build::Withdrawn, Answer::Positive, false, false, {}, ""},
        {"withdrawn, log kept",
         true,
         true,
         Build::Withdrawn,
         Answer::Positive,
         false,
         false,
         {},
         "earlier\r\n"},
        {"withdrawn, line ended",
         true,
         false,
         Build::Withdrawn,
         Answer::Positive,
         true,
         false,
         {},
         "\r\n"},
        {"refused entries",
         true,
         false,
         Build::Refused,
         Answer::Positive,
         false,
         false,
         {{"警告", "错误：请检查数据是否合法"}},
         "\r\n"},
        {"refused entries, log kept",
         true,
         true,
         Build::Refused,
         Answer::Positive,
         false,
         false,
         {{"警告", "错误：请检查数据是否合法"}},
         "earlier\r\n\r\n"},
        {"a defect is no data error",
         true,
         false,
         Build::Defect,
         Answer::Positive,
         false,
         false,
         {{"错误", "程序内部错误，命令已中止。"}},
         "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture is shared by all rows, so each one starts from empty recorders and a log
        // that holds just the earlier text.
        port.writes.clear();
        prompter.reset();
        log.clear();
        log.append(kEarlier);
        keepLog = c.keepLog;
        session.link().setPortOpen(c.portOpen);
        Script(port, c.answer);

        runner.run({
            .build = [&c]() -> std::optional<CommandText> {
                switch (c.build) {
                    case Build::Withdrawn:
                        return std::nullopt;
                    case Build::Refused:
                        throw DataError(QStringLiteral("not hex"));
                    case Build::Defect:
                        throw std::logic_error("a handler's own bug");
                    case Build::Fine:
                        break;
                }
                return kStatusText;
            },
            .onPositive = [this](const Reply&) { prompter.information("shown", "positive"); },
            .options = {.endLogWhenWithdrawn = c.endLogWhenWithdrawn},
        });

        const QByteArray written = port.written();
        // Only the beginning is compared, because the exchange may write more after the frame. For
        // a row that sends nothing, the check below is stricter and allows no byte at all.
        EXPECT_EQ(written.startsWith(Hex(kStatusFrame)), c.sent) << written.toHex(' ').data();
        if (!c.sent) {
            EXPECT_TRUE(written.isEmpty());
        }
        // Fatal on a mismatch, because the loop below indexes the recorded prompts by the expected
        // ones.
        ASSERT_EQ(prompter.prompts.size(), c.prompts.size());
        for (std::size_t i = 0; i < c.prompts.size(); ++i) {
            EXPECT_EQ(prompter.prompts[i].title, QString::fromUtf8(c.prompts[i].title));
            EXPECT_EQ(prompter.prompts[i].text, QString::fromUtf8(c.prompts[i].text));
        }
        if (std::string(c.logEnd).empty()) {
            EXPECT_EQ(log.text(), "");
        } else {
            EXPECT_TRUE(log.text().endsWith(QString::fromUtf8(c.logEnd)))
                << log.text().toStdString();
        }
        // The log is cleared only when the port is set and the log is not kept.
        EXPECT_EQ(log.text().startsWith(kEarlier), !c.portOpen || c.keepLog);
    }
}

// A DataError thrown while a positive reply is being displayed is reported like refused entries.
// It does not divert the reply to onNegative, and the log of the exchange is still completed.
TEST_F(RunnerTest, ADisplayThatCannotReadItsFieldsShowsTheDataError) {
    session.link().setPortOpen(true);
    Script(port, Answer::Positive);
    bool negativeShown = false;
    runner.run({
        .build = Fixed(kStatusText),
        .onPositive = [](const Reply&) { throw DataError(QStringLiteral("cell empty")); },
        .onNegative = [&](const Reply&) { negativeShown = true; },
    });
    ExpectOnlyPrompt(prompter, PromptIcon::Warning, "警告", text::kDataError);
    EXPECT_FALSE(negativeShown);
    EXPECT_TRUE(log.text().endsWith("SD: 06\r\n\r\n"));

    // A display for negative replies replaces the reader's error text.
    prompter.reset();
    Script(port, Answer::Negative);
    runner.run({.build = Fixed(kStatusText), .onNegative = [&](const Reply& reply) {
                    // Becomes true only if the handler is called and the reply carries the error
                    // code 10, as in the scripted "N1010".
                    negativeShown = reply.errorHigh() == '1' && reply.errorLow() == '0';
                }});
    EXPECT_TRUE(negativeShown);
    EXPECT_TRUE(prompter.prompts.empty());
}

TEST_F(RunnerTest, TheOwnerIsRepaintedOnlyAfterADialog) {
    session.link().setPortOpen(true);
    Script(port, Answer::Positive);
    int repaints = 0;
    runner.setRepaint([&] { ++repaints; });

    runner.run({.build = Fixed(kStatusText)});
    EXPECT_EQ(repaints, 0);

    // Holds what had been written at the moment of the repaint. As it also stays empty if no
    // repaint happens, the count of repaints is checked along with it.
    QByteArray sentBeforeRepaint;
    runner.setRepaint([&] {
        ++repaints;
        sentBeforeRepaint = port.written();
    });
    // Drops the bytes of the first run, which would otherwise show up in the snapshot.
    port.writes.clear();
    // The dialog is opened through the runner's own prompter while the command is still being
    // built, so the repaint has to fall between closing the dialog and sending the frame.
    runner.run({.build = [this]() -> std::optional<CommandText> {
        QDialog dialog;
        runner.prompter().execDialog(dialog);
        return kStatusText;
    }});
    EXPECT_EQ(repaints, 1);
    EXPECT_TRUE(sentBeforeRepaint.isEmpty()) << "painted before the blocking exchange";
    EXPECT_EQ(prompter.dialogsShown.size(), 1u);
}

// The port is not set at first, so the callback must not run and the user gets the same warning as
// for a command. Once it is set, the callback runs once and without a prompt.
TEST_F(RunnerTest, AWindowOpensOnlyOnAPortThatIsSet) {
    int opened = 0;
    runner.openAfterGuard([&] { ++opened; });
    EXPECT_EQ(opened, 0);
    ExpectOnlyPrompt(prompter, PromptIcon::Warning, "警告", "请先设置串口");

    prompter.reset();
    session.link().setPortOpen(true);
    runner.openAfterGuard([&] { ++opened; });
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(prompter.prompts.empty());
    EXPECT_EQ(log.text(), kEarlier) << "opening a window leaves the log alone";
}

TEST_F(RunnerTest, NoExceptionEscapesTheBoundary) {
    // Not derived from std::exception, so a handler for that class would miss it; only a catch-all
    // can turn it into the prompt.
    struct NotAnException {};
    RunAtBoundary(prompter, [] { throw NotAnException{}; });
    ExpectOnlyPrompt(prompter, PromptIcon::Warning, "错误", "程序内部错误，命令已中止。");
}
