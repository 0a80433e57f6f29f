/*
 * Runs the tool as a process of its own against a simulated reader and checks what --progress
 * writes to standard output. The fixture starts the simulator and gives it a serial; a test writes
 * a sequence file to a temporary directory, passes its path and the simulator's device to RunTool,
 * and compares the exit code and the parsed JSON lines. The first test also follows the report
 * paths in the last line and reads the JUnit file back.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "simprocess.h"
#include "toolprocess.h"

namespace qrd::test {
namespace {

// Three presses with one box and one frame expected for each. The first box ends in * because the
// card status goes on with further lines after its first.
const char kThreeSteps[] = R"(press CardStatusBtn
    expect box information "卡片状态" "卡片状态成功*"
    expect frame "C10" positive
press MoveCardToICCBtn
    expect box information "移动到IC位" "移动到IC位成功"
    expect frame "C21" positive
press MoveCardToRFBtn
    expect box information "移动到RF位" "移动到RF位成功"
    expect frame "C22" positive
)";

// Every line of standard output is one JSON object of the protocol's version.
std::vector<QJsonObject> ProgressLines(const QString& out) {
    std::vector<QJsonObject> lines;
    // Skipping empty parts drops the piece after the final newline, which is no line of its own.
    for (const QString& line : out.split(u'\n', Qt::SkipEmptyParts)) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
        // These checks are EXPECT because a gtest ASSERT cannot be used in a function that returns
        // a value. A bad line still adds an object, if an empty one, so the caller's count and
        // indexes stay true to the output.
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        EXPECT_TRUE(document.isObject()) << line.toStdString();
        EXPECT_EQ(document.object().value(QStringLiteral("v")).toInt(), 1) << line.toStdString();
        lines.push_back(document.object());
    }
    return lines;
}

class ProgressTest : public ::testing::Test {
  protected:
    ProgressTest() {
        sim.command(QStringLiteral("card rf"));
        // The slash, the space and the quotes put the serial to two tests: it must come back
        // unchanged from the JSON, and it must be turned into something a file name can hold.
        sim.command(QStringLiteral("serial RACK/01 \"x\""));
    }
    QString write(const char* name, const QString& text) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        WriteText(path, text);
        return path;
    }
    SimProcess sim;
    // gtest builds a new fixture for each test, and the directory is deleted with it, so sequences
    // and reports do not carry over from one test to the next.
    QTemporaryDir dir;
};

// The run as it goes: its start with the reader's serial, every step with its verdict, the end
// with the counts and the reports named by serial and start time. A jam fails the second
// step (the serial number read as the port opens is the first exchange).
TEST_F(ProgressTest, TellsTheRunLineByLineAndNamesTheReportsByTheReader) {
    ASSERT_TRUE(sim.started()) << sim.error().toStdString();
    const QString sequence = write("three.seq", QString::fromUtf8(kThreeSteps));
    const struct {
        const char* fault;
        int exitCode;
        // The verdicts of the steps that get a line. With the jam after 2 exchanges, the serial
        // and the first press use them up, the second press fails and the third step is not told
        // at all.
        std::vector<const char*> verdicts;
    } cases[] = {
        {"clear", 0, {"passed", "passed", "passed"}},
        {"fault jam after 2", 1, {"passed", "failed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        sim.command(QString::fromLatin1(c.fault));
        // One directory for each case, here "clear" and "fault_jam_after_2", so the reports of the
        // two runs stay apart.
        const QString reports = dir.filePath(QString::fromLatin1(c.fault).replace(u' ', u'_'));
        ASSERT_TRUE(QDir().mkpath(reports));
        const ToolResult result =
            RunTool({QStringLiteral("--run"), sequence, QStringLiteral("--port"), sim.device(),
                     QStringLiteral("--progress"), QStringLiteral("--no-history"),
                     QStringLiteral("--report-dir"), reports});
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err.toStdString();
        const std::vector<QJsonObject> lines = ProgressLines(result.out);
        // One line for the start, one for each step told, one for the end: 3 + 2 = 5 for the clear
        // run, 2 + 2 = 4 for the jam. It must be fatal, as the code below indexes by these counts.
        ASSERT_EQ(lines.size(), c.verdicts.size() + 2) << result.out.toStdString();

        EXPECT_EQ(lines.front()[QStringLiteral("event")], QStringLiteral("started"));
        EXPECT_EQ(lines.front()[QStringLiteral("serial")], QStringLiteral("RACK/01 \"x\""));
        EXPECT_EQ(lines.front()[QStringLiteral("steps")], 3);
        EXPECT_EQ(lines.front()[QStringLiteral("port")], sim.device());
        for (std::size_t i = 0; i < c.verdicts.size(); ++i) {
            const QJsonObject& step = lines[i + 1];
            EXPECT_EQ(step[QStringLiteral("event")], QStringLiteral("step"));
            EXPECT_EQ(step[QStringLiteral("step")], int(i + 1));
            EXPECT_EQ(step[QStringLiteral("verdict")], QString::fromLatin1(c.verdicts[i]));
            // The default of -1 makes a missing or non-numeric "ms" fail; a plain toInt() would
            // give 0 and pass.
            EXPECT_GE(step[QStringLiteral("ms")].toInt(-1), 0);
        }
        if (c.exitCode == 1) {
            EXPECT_TRUE(lines[2][QStringLiteral("difference")].toString().contains(u"\"10\""))
                << lines[2][QStringLiteral("difference")].toString().toStdString();
        }

        const QJsonObject& ended = lines.back();
        EXPECT_EQ(ended[QStringLiteral("event")], QStringLiteral("ended"));
        EXPECT_EQ(ended[QStringLiteral("verdict")],
                  c.exitCode == 0 ? QStringLiteral("passed") : QStringLiteral("failed"));
        // The exit code doubles as the expected count: 0 with no failed step, 1 with the single
        // one.
        EXPECT_EQ(ended[QStringLiteral("failed")], c.exitCode);
        const QString junit = ended[QStringLiteral("junit")].toString();
        // In RACK/01 "x" the slash, the space and both quotes each become an underscore; one more
        // joins the start time, whose first digit is the 2.
        EXPECT_TRUE(QFileInfo(junit).fileName().startsWith(u"RACK_01__x__2"))
            << junit.toStdString();
        EXPECT_EQ(QFileInfo(junit).absolutePath(), QFileInfo(reports).absoluteFilePath());
        const JUnitSuite suite = ReadJUnit(junit);
        // A report that could not be read leaves failures at -1, which matches neither case, and
        // the error text then says why.
        EXPECT_EQ(suite.failures, c.exitCode) << suite.error.toStdString();
        EXPECT_TRUE(QFileInfo::exists(ended[QStringLiteral("csv")].toString()));
    }
}

// The continuous test inside a step tells each cycle, with its target.
TEST_F(ProgressTest, TellsEachCycleOfTheContinuousTest) {
    ASSERT_TRUE(sim.started()) << sim.error().toStdString();
    sim.command(QStringLiteral("stack 20"));
    // Inside the window the press opens, the count is set to 3 and the test started. The wait then
    // holds the sequence, for at most 60 seconds, until the summary gives the set count as the
    // reason for stopping; only then is Command1 pressed.
    const QString sequence = write("cycles.seq", QStringLiteral("press OpenTestFormBtn\n"
                                                                "    dialog PopOptionForm\n"
                                                                "        set LianXuText \"3\"\n"
                                                                "        press RCommand\n"
                                                                "        wait RunSummaryLabel "
                                                                "\"*停止原因: 达到设定次数\" 60\n"
                                                                "        press Command1\n"
                                                                "    end\n"));
    const ToolResult result =
        RunTool({QStringLiteral("--run"), sequence, QStringLiteral("--port"), sim.device(),
                 QStringLiteral("--progress"), QStringLiteral("--no-history")});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString() << result.out.toStdString();
    std::vector<int> cycles;
    for (const QJsonObject& line : ProgressLines(result.out))
        if (line[QStringLiteral("event")] == QStringLiteral("cycle")) {
            cycles.push_back(line[QStringLiteral("cycles")].toInt());
            EXPECT_EQ(line[QStringLiteral("target")], 3);
            EXPECT_GT(line[QStringLiteral("ms")].toInt(), 0);
        }
    // Comparing the whole list catches a cycle that is missing, told twice or out of order, and
    // also a run that told none.
    EXPECT_EQ(cycles, (std::vector<int>{1, 2, 3})) << result.out.toStdString();
}

// With "-" the JUnit report would go to the stream that carries the progress lines, and a reader
// of those lines could not parse it. The tool has to refuse with exit code 2 and a message on
// standard error, before even a "started" line is written.
TEST_F(ProgressTest, RefusesAReportOnStandardOutput) {
    ASSERT_TRUE(sim.started()) << sim.error().toStdString();
    const QString sequence = write("three.seq", QString::fromUtf8(kThreeSteps));
    const ToolResult result =
        RunTool({QStringLiteral("--run"), sequence, QStringLiteral("--port"), sim.device(),
                 QStringLiteral("--progress"), QStringLiteral("--junit"), QStringLiteral("-")});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(result.err.contains(QStringLiteral("--progress 时标准输出只写进度")))
        << result.err.toStdString();
    EXPECT_TRUE(result.out.isEmpty());
}

}  // namespace
}  // namespace qrd::test
