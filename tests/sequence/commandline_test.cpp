#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <csignal>
#ifdef Q_OS_UNIX
#include <sys/types.h>
#endif

#include "simprocess.h"
#include "toolprocess.h"

namespace qrd::test {
namespace {

// Seven presses, one exchange each.
const char kSevenSteps[] = R"(# seven exchanges
press CardStatusBtn                  # 卡片状态
    expect box information "卡片状态" "卡片状态成功*"
    expect frame "C10" positive
repeat 2
    press MoveCardToICCBtn
        expect box information "移动到IC位" "移动到IC位成功"
        expect frame "C21" positive
    press MoveCardToRFBtn
        expect box information "移动到RF位" "移动到RF位成功"
        expect frame "C22" positive
end
press TypeReadsn
    dialog ReadSn
        check Text1 "QRD640-*"
        press Command1
    end
    expect frame "C*" positive
press CardStatusBtn
    expect box information "卡片状态" "卡片状态成功*"
    expect frame "C10" positive
)";

class CommandLineTest : public ::testing::Test {
  protected:
    CommandLineTest() {
        sim.command(QStringLiteral("card rf"));
        sequence = dir.filePath(QStringLiteral("inspection.seq"));
        WriteText(sequence, QString::fromUtf8(kSevenSteps));
        junit = dir.filePath(QStringLiteral("report.xml"));
    }

    QStringList runArguments(const QStringList& more = {}) const {
        return QStringList{QStringLiteral("--run"),   sequence,
                           QStringLiteral("--port"),  sim.device(),
                           QStringLiteral("--junit"), junit} +
               more;
    }

    SimProcess sim;
    QTemporaryDir dir;
    QString sequence;
    QString junit;
};

TEST_F(CommandLineTest, AnInspectionThatPassesExitsZeroWithItsReport) {
    ASSERT_TRUE(sim.started()) << sim.error().toStdString();
    const QString csv = dir.filePath(QStringLiteral("report.csv"));
    const ToolResult result = RunTool(runArguments({QStringLiteral("--csv"), csv}));
    EXPECT_EQ(result.exitCode, 0) << result.out.toStdString() << result.err.toStdString();
    EXPECT_TRUE(result.out.contains(QStringLiteral("inspection: 7 passed, 0 failed, 0 not run")))
        << result.out.toStdString();

    const JUnitSuite suite = ReadJUnit(junit);
    ASSERT_TRUE(suite.error.isEmpty()) << suite.error.toStdString();
    EXPECT_EQ(suite.name, QStringLiteral("inspection"));
    EXPECT_EQ(suite.tests, 7);
    EXPECT_EQ(suite.failures, 0);
    EXPECT_EQ(suite.properties.at(QStringLiteral("port")), sim.device());
    EXPECT_TRUE(suite.properties.at(QStringLiteral("serialNumber")).startsWith(u"QRD640-"));
    ASSERT_EQ(suite.cases.size(), 7u);
    EXPECT_EQ(suite.cases[2].name, QStringLiteral("003 line 9: press MoveCardToRFBtn"));
    for (const JUnitCase& c : suite.cases) EXPECT_EQ(c.outcome, QStringLiteral("passed"));

    QFile rows(csv);
    ASSERT_TRUE(rows.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = rows.readAll().split('\n');
    ASSERT_EQ(lines.size(), 9);  // header, seven steps, the empty rest after the last CR LF
    EXPECT_TRUE(lines[1].startsWith("inspection,")) << lines[1].constData();
    EXPECT_TRUE(lines[1].contains(",1,2,press CardStatusBtn (卡片状态),passed,"))
        << lines[1].constData();
}

// The README's example, as a newcomer runs it against the simulator.
TEST_F(CommandLineTest, TheDocumentedInspectionPasses) {
    ASSERT_TRUE(sim.started()) << sim.error().toStdString();
    const ToolResult result = RunTool(
        {QStringLiteral("--run"), QStringLiteral(QT_TESTCASE_SOURCEDIR "/../docs/inspection.seq"),
         QStringLiteral("--port"), sim.device()});
    EXPECT_EQ(result.exitCode, 0) << result.out.toStdString() << result.err.toStdString();
    EXPECT_TRUE(result.out.contains(QStringLiteral("inspection: 11 passed, 0 failed, 0 not run")))
        << result.out.toStdString();
}

// The jam hits the sixth exchange: the sixth step fails, the seventh is not run, exit 1.
TEST_F(CommandLineTest, AJamAfterFiveExchangesFailsTheSixthStepAndExitsOne) {
    ASSERT_TRUE(sim.started()) << sim.error().toStdString();
    sim.command(QStringLiteral("fault jam after 5"));
    const ToolResult result = RunTool(runArguments());
    EXPECT_EQ(result.exitCode, 1) << result.out.toStdString() << result.err.toStdString();
    EXPECT_TRUE(result.out.contains(QStringLiteral("   6  FAILED ")));
    EXPECT_TRUE(result.out.contains(QStringLiteral("inspection: 5 passed, 1 failed, 1 not run")))
        << result.out.toStdString();

    const JUnitSuite suite = ReadJUnit(junit);
    ASSERT_EQ(suite.cases.size(), 7u) << suite.error.toStdString();
    EXPECT_EQ(suite.failures, 1);
    EXPECT_EQ(suite.skipped, 1);
    EXPECT_EQ(suite.cases[4].outcome, QStringLiteral("passed"));
    EXPECT_EQ(suite.cases[5].outcome, QStringLiteral("failure"));
    EXPECT_TRUE(suite.cases[5].message.contains(QStringLiteral("negative \"10\"")))
        << suite.cases[5].message.toStdString();
    EXPECT_EQ(suite.cases[6].outcome, QStringLiteral("skipped"));
}

// Usage, file and port errors: exit 2, a message naming the file and line, nothing sent and no
// report written.
TEST_F(CommandLineTest, BadInputExitsTwoNamingWhatIsWrong) {
    ASSERT_TRUE(sim.started()) << sim.error().toStdString();
    const QString bad = dir.filePath(QStringLiteral("bad.seq"));
    const QString missing = dir.filePath(QStringLiteral("missing.seq"));
    const struct {
        const char* what;
        const char* text;  // written to bad.seq; nullptr: the arguments name other files
        QStringList arguments;
        QString message;
    } cases[] = {
        {"no port",
         nullptr,
         {QStringLiteral("--run"), sequence},
         QStringLiteral("--port is needed")},
        {"an unknown option",
         nullptr,
         {QStringLiteral("--run"), sequence, QStringLiteral("--port"), sim.device(),
          QStringLiteral("--fast")},
         QStringLiteral("unknown option --fast")},
        {"a missing file",
         nullptr,
         {QStringLiteral("--run"), missing, QStringLiteral("--port"), sim.device()},
         missing + QStringLiteral(": cannot read the file")},
        {"a malformed line",
         "press CardStatusBtn\n  expect frame C10 positive\n",
         {QStringLiteral("--run"), bad, QStringLiteral("--port"), sim.device()},
         bad + QStringLiteral(":2: a TEXT must be in double quotes")},
        {"a control of another version",
         "press CardStatusBtn\n\npress EjectAllBtn\n",
         {QStringLiteral("--run"), bad, QStringLiteral("--port"), sim.device()},
         bad + QStringLiteral(":3: no control named EjectAllBtn")},
        {"a value the list refuses",
         "set cmbAddress640 \"G\"\npress CardStatusBtn\n",
         {QStringLiteral("--run"), bad, QStringLiteral("--port"), sim.device()},
         bad + QStringLiteral(":1: cmbAddress640 has no item \"G\"")},
        {"a port that is not there",
         nullptr,
         {QStringLiteral("--run"), sequence, QStringLiteral("--port"),
          dir.filePath(QStringLiteral("ttyNone"))},
         QStringLiteral("port ") + dir.filePath(QStringLiteral("ttyNone"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.text) WriteText(bad, QString::fromUtf8(c.text));
        const ToolResult result =
            RunTool(c.arguments + QStringList{QStringLiteral("--junit"), junit});
        EXPECT_EQ(result.exitCode, 2) << result.out.toStdString();
        EXPECT_TRUE(result.err.contains(c.message)) << result.err.toStdString();
        EXPECT_FALSE(QFile::exists(junit));
    }
    // Nothing reached the reader: its first exchange is still the one the jam waits for.
    sim.command(QStringLiteral("fault jam"));
    const ToolResult jammed = RunTool(runArguments());
    EXPECT_EQ(jammed.exitCode, 1);
    EXPECT_TRUE(jammed.out.contains(QStringLiteral("   1  FAILED "))) << jammed.out.toStdString();
}

// What a technician types first; no display, no reader needed.
TEST(CommandLine, HelpAndVersionAnswerOnTheConsole) {
    const ToolResult help = RunTool({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0) << help.err.toStdString();
    for (const char* usage : {"qrdtool --version", "qrdtool --run FILE --port NAME",
                              "[--junit PATH] [--csv PATH]", "qrdtool --list-controls"})
        EXPECT_TRUE(help.out.contains(QString::fromLatin1(usage))) << help.out.toStdString();
    const ToolResult version = RunTool({QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.out.startsWith(QStringLiteral("qrdtool "))) << version.out.toStdString();
}

// Every control a file can name, with what a person reads on it; the port's own buttons are
// not among them.
TEST(CommandLine, ListsTheControlsASequenceCanName) {
    const ToolResult result = RunTool({QStringLiteral("--list-controls")});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QStringList lines = result.out.split(u'\n');
    EXPECT_EQ(lines.value(0), QStringLiteral("name\tcaption\tkind\tpage"));
    for (const char* line :
         {"CardStatusBtn\t卡片状态\tbutton\t复位/状态", "CheckRecord\t保留记录\toption\t通讯监视器",
          "SecNumberCombo\t当前扇区号\tlist\tS50/S70", "SRFTextLIST_0\t\tfield\t射频卡数据区"})
        EXPECT_TRUE(lines.contains(QString::fromUtf8(line))) << line;
    EXPECT_FALSE(result.out.contains(QStringLiteral("IROpencom")));
    EXPECT_FALSE(result.out.contains(QStringLiteral("EXITGRM")));
}

#ifdef Q_OS_UNIX
// Ctrl+C during a long pause: the run stops there, writes what ran and exits 1.
TEST_F(CommandLineTest, AnInterruptStopsTheRunAndStillWritesTheReport) {
    ASSERT_TRUE(sim.started()) << sim.error().toStdString();
    WriteText(sequence, QStringLiteral("press CardStatusBtn\n    expect any\npause 600000\n"
                                       "press CardStatusBtn\n    expect any\n"));
    QProcess process;
    process.start(QStringLiteral(QRDTOOL_PATH), runArguments());
    ASSERT_TRUE(process.waitForStarted());
    QByteArray out;
    while (!out.contains("PASSED") && process.waitForReadyRead(60000))
        out += process.readAllStandardOutput();
    ASSERT_TRUE(out.contains("PASSED")) << out.constData();
    ::kill(pid_t(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(60000));
    out += process.readAllStandardOutput();
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_TRUE(out.contains("1 passed, 0 failed, 2 not run, interrupted")) << out.constData();
    const JUnitSuite suite = ReadJUnit(junit);
    ASSERT_EQ(suite.cases.size(), 3u) << suite.error.toStdString();
    EXPECT_EQ(suite.properties.at(QStringLiteral("stopped")), QStringLiteral("true"));
    EXPECT_EQ(suite.cases[1].outcome, QStringLiteral("skipped"));
}
#endif

}  // namespace
}  // namespace qrd::test
