/*
 * Runs the qrdtool program as a separate process, mostly against a simulated reader, and checks
 * exit codes, console text, JUnit and CSV reports, and the history store. The fixture starts the
 * simulator, writes a sequence of seven steps and builds the usual arguments; a test may set a
 * fault in the simulator first, then runs the tool and reads back what it left. Exit code 0 stands
 * for a passed run, 1 for a failed or interrupted one, 2 for bad input. With history on, the tool
 * makes one more exchange before the first step, so tests that count exchanges turn it off or
 * allow for it.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTimeZone>
#include <csignal>
#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

#include "historystore.h"
#include "report.h"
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
        // The steps unroll to seven: the first press is step 1, the two presses inside `repeat 2`
        // make steps 2 to 5, TypeReadsn is step 6 and the last press step 7. The tests refer to
        // these numbers and to the file's lines, so an added line or press shifts what they
        // expect.
        WriteText(sequence, QString::fromUtf8(kSevenSteps));
        // Just a path: the file appears when a run writes its report, and some tests rely on its
        // absence.
        junit = dir.filePath(QStringLiteral("report.xml"));
    }

    // The arguments of an ordinary run; `more` goes after them, so a test adds its own options
    // without repeating the port and report.
    QStringList runArguments(const QStringList& more = {}) const {
        return QStringList{QStringLiteral("--run"),   sequence,
                           QStringLiteral("--port"),  sim.device(),
                           QStringLiteral("--junit"), junit} +
               more;
    }

    // A member, so it is constructed before the constructor's body sends it a command, and every
    // test gets a simulator of its own with no fault left over.
    SimProcess sim;
    QTemporaryDir dir;
    QString sequence;
    QString junit;
};

TEST_F(CommandLineTest, AnInspectionThatPassesExitsZeroWithItsReport) {
    // Ends the test here with the simulator's own message, where the run would otherwise fail with
    // a less telling port error.
    ASSERT_TRUE(sim.started()) << sim.error().toStdString();
    const QString csv = dir.filePath(QStringLiteral("report.csv"));
    const ToolResult result = RunTool(runArguments({QStringLiteral("--csv"), csv}));
    EXPECT_EQ(result.exitCode, 0) << result.out.toStdString() << result.err.toStdString();
    EXPECT_TRUE(result.out.contains(QStringLiteral("inspection: 通过 7, 失败 0, 未运行 0")))
        << result.out.toStdString();

    const JUnitSuite suite = ReadJUnit(junit);
    ASSERT_TRUE(suite.error.isEmpty()) << suite.error.toStdString();
    EXPECT_EQ(suite.name, QStringLiteral("inspection"));
    EXPECT_EQ(suite.tests, 7);
    EXPECT_EQ(suite.failures, 0);
    EXPECT_EQ(suite.properties.at(QStringLiteral("port")), sim.device());
    // The file's sixth step reads the serial number, and a run with history on reads it before;
    // the prefix is enough, as the test has set no serial itself.
    EXPECT_TRUE(suite.properties.at(QStringLiteral("serialNumber")).startsWith(u"QRD640-"));
    ASSERT_EQ(suite.cases.size(), 7u);
    // Third step, ninth line: the second press inside the repeat, in its first round. The two
    // numbers differ as soon as a block repeats or a step takes several lines.
    EXPECT_EQ(suite.cases[2].name, QStringLiteral("003 line 9: press MoveCardToRFBtn"));
    for (const JUnitCase& c : suite.cases) EXPECT_EQ(c.outcome, QStringLiteral("passed"));

    QFile rows(csv);
    ASSERT_TRUE(rows.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = rows.readAll().split('\n');
    ASSERT_EQ(lines.size(), 9);  // header, seven steps, the empty rest after the last CR LF
    // The mark lets a spreadsheet recognise the file as UTF-8, which the Chinese text needs.
    EXPECT_TRUE(lines[0].startsWith("\xEF\xBB\xBFsequence,")) << "a UTF-8 byte-order mark first";
    EXPECT_TRUE(lines[1].startsWith("inspection,")) << lines[1].constData();
    EXPECT_TRUE(lines[1].contains(",1,1,2,press CardStatusBtn (卡片状态),通过,"))
        << lines[1].constData();
}

// The example of docs/sequences.md, as a newcomer runs it against the simulator.
TEST_F(CommandLineTest, TheDocumentedInspectionPasses) {
    ASSERT_TRUE(sim.started()) << sim.error().toStdString();
    // Takes the file from the docs folder of the source tree, so an edit to the example that
    // breaks it or changes its 11 steps fails here.
    const ToolResult result = RunTool(
        {QStringLiteral("--run"), QStringLiteral(QT_TESTCASE_SOURCEDIR "/../docs/inspection.seq"),
         QStringLiteral("--port"), sim.device()});
    EXPECT_EQ(result.exitCode, 0) << result.out.toStdString() << result.err.toStdString();
    EXPECT_TRUE(result.out.contains(QStringLiteral("inspection: 通过 11, 失败 0, 未运行 0")))
        << result.out.toStdString();
}

// The jam hits the sixth exchange: the sixth step fails, the seventh is not run, exit 1.
// Without history the exchanges are exactly the file's.
TEST_F(CommandLineTest, AJamAfterFiveExchangesFailsTheSixthStepAndExitsOne) {
    ASSERT_TRUE(sim.started()) << sim.error().toStdString();
    // The command goes to the simulator before the tool starts, so the fault is in place when the
    // first exchange comes.
    sim.command(QStringLiteral("fault jam after 5"));
    // With history on, reading the serial would be the first exchange, and the jam after five
    // would already hit step 5 instead of step 6.
    const ToolResult result = RunTool(runArguments({QStringLiteral("--no-history")}));
    EXPECT_EQ(result.exitCode, 1) << result.out.toStdString() << result.err.toStdString();
    EXPECT_TRUE(result.out.contains(QStringLiteral("   6  失败 ")));
    EXPECT_TRUE(result.out.contains(QStringLiteral("inspection: 通过 5, 失败 1, 未运行 1")))
        << result.out.toStdString();

    const JUnitSuite suite = ReadJUnit(junit);
    ASSERT_EQ(suite.cases.size(), 7u) << suite.error.toStdString();
    EXPECT_EQ(suite.failures, 1);
    // The step that was not run stays in the report as skipped, so the seven cases are complete: 5
    // passed, 1 failed, 1 skipped.
    EXPECT_EQ(suite.skipped, 1);
    EXPECT_EQ(suite.cases[4].outcome, QStringLiteral("passed"));
    EXPECT_EQ(suite.cases[5].outcome, QStringLiteral("failure"));
    // The failure's message shows the reader's negative answer, not just that the step failed.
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
        {"no port", nullptr, {QStringLiteral("--run"), sequence}, QStringLiteral("需要 --port")},
        {"an unknown option",
         nullptr,
         {QStringLiteral("--run"), sequence, QStringLiteral("--port"), sim.device(),
          QStringLiteral("--fast")},
         QStringLiteral("未知的选项 --fast")},
        {"a speed the port dialog does not offer",
         nullptr,
         {QStringLiteral("--run"), sequence, QStringLiteral("--port"), sim.device(),
          QStringLiteral("--speed"), QStringLiteral("1234")},
         QStringLiteral("--speed 只取串口设置中的波特率")},
        {"a repeat over the step limit",
         nullptr,
         {QStringLiteral("--run"), sequence, QStringLiteral("--port"), sim.device(),
          QStringLiteral("--repeat"), QStringLiteral("100000")},
         sequence + QStringLiteral(": 运行 100000 次超过了一次运行最多 100000 步")},
        {"a report that cannot be written",
         nullptr,
         {QStringLiteral("--run"), sequence, QStringLiteral("--port"), sim.device(),
          QStringLiteral("--csv"), dir.filePath(QStringLiteral("none/report.csv"))},
         QStringLiteral("无法写报告 ") + dir.filePath(QStringLiteral("none/report.csv"))},
        {"a report in a folder where no file can be made",
         nullptr,
         {QStringLiteral("--run"), sequence, QStringLiteral("--port"), sim.device(),
          QStringLiteral("--csv"), QStringLiteral("/proc/qrdtool-report.csv")},
         QStringLiteral("无法写报告 /proc/qrdtool-report.csv")},
        {"a file name a page long",
         nullptr,
         {QStringLiteral("--run"), dir.filePath(QString(100000, u'x')), QStringLiteral("--port"),
          sim.device()},
         QStringLiteral("xxxxxxxx...: 无法读取文件")},
        {"a missing file",
         nullptr,
         {QStringLiteral("--run"), missing, QStringLiteral("--port"), sim.device()},
         missing + QStringLiteral(": 无法读取文件")},
        {"a malformed line",
         "press CardStatusBtn\n  expect frame C10 positive\n",
         {QStringLiteral("--run"), bad, QStringLiteral("--port"), sim.device()},
         bad + QStringLiteral(":2: TEXT 须放在双引号中")},
        {"a control of another version",
         "press CardStatusBtn\n\npress EjectAllBtn\n",
         {QStringLiteral("--run"), bad, QStringLiteral("--port"), sim.device()},
         bad + QStringLiteral(":3: ReaderMain 中没有名为 EjectAllBtn 的控件")},
        {"a value the list refuses",
         "set cmbAddress640 \"G\"\npress CardStatusBtn\n",
         {QStringLiteral("--run"), bad, QStringLiteral("--port"), sim.device()},
         bad + QStringLiteral(":1: cmbAddress640 没有项 \"G\"")},
        {"a control the window a press opens does not have",
         "press CardStatusBtn\n    expect any\npress ReaderResetBtn\n    dialog ResetOptionForm\n"
         "        set Option9 \"on\"\n        press Command1\n    end\n",
         {QStringLiteral("--run"), bad, QStringLiteral("--port"), sim.device()},
         bad + QStringLiteral(":5: ResetOptionForm 中没有名为 Option9 的控件")},
        {"a value an option in such a window does not take",
         "press CardStatusBtn\n    expect any\npress ReaderResetBtn\n    dialog ResetOptionForm\n"
         "        set Option7 \"maybe\"\n    end\n",
         {QStringLiteral("--run"), bad, QStringLiteral("--port"), sim.device()},
         bad + QStringLiteral(":5: Option7 是选项: 只能是 on 或 off")},
        {"a window no press opens",
         "press CardStatusBtn\n    expect any\npress ReaderResetBtn\n    dialog NoSuchForm\n"
         "    end\n",
         {QStringLiteral("--run"), bad, QStringLiteral("--port"), sim.device()},
         bad + QStringLiteral(":4: 没有名为 NoSuchForm 的窗口")},
        {"a port that is not there",
         nullptr,
         {QStringLiteral("--run"), sequence, QStringLiteral("--port"),
          dir.filePath(QStringLiteral("ttyNone"))},
         QStringLiteral("串口 ") + dir.filePath(QStringLiteral("ttyNone"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cases without a text leave bad.seq as it is, since their arguments do not name it.
        if (c.text) WriteText(bad, QString::fromUtf8(c.text));
        const ToolResult result =
            RunTool(c.arguments + QStringList{QStringLiteral("--junit"), junit});
        // Code 2 sets bad input apart from code 1, a run that took place and failed.
        EXPECT_EQ(result.exitCode, 2) << result.out.toStdString();
        EXPECT_TRUE(result.err.contains(c.message)) << result.err.left(2000).toStdString();
        // Matters for the file name of 100000 characters, which the message must shorten to a few
        // characters and dots.
        EXPECT_LT(result.err.size(), 2000) << "names are cut short";
        // The report's path is given in each case, so a tool that opened it before checking the
        // rest would leave a file here.
        EXPECT_FALSE(QFile::exists(junit));
    }
    // Nothing reached the reader: its first exchange is still the one the jam waits for.
    sim.command(QStringLiteral("fault jam"));
    // A good run on the same simulator, without the extra serial read: its first step is its first
    // exchange and meets the jam. The exit code is 1 now, as the input is in order.
    const ToolResult jammed = RunTool(runArguments({QStringLiteral("--no-history")}));
    EXPECT_EQ(jammed.exitCode, 1);
    EXPECT_TRUE(jammed.out.contains(QStringLiteral("   1  失败 "))) << jammed.out.toStdString();
}

// A repeated run: each step in the reports says which run it is of, and a file name is shown as
// it is, whatever it holds.
// A run from the command line is one event of the reader's history, in the store given.
TEST_F(CommandLineTest, TheRunIsRecordedInTheStoreGivenUnlessHistoryIsOff) {
    ASSERT_TRUE(sim.started()) << sim.error().toStdString();
    QFile file(sequence);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Computed here from the file's bytes, to be compared with the hash the run stores. Hashing
    // text after decoding it could give another value.
    const QString sha256 = QString::fromLatin1(
        QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
    using V = RunStepVerdict;
    // In the failed case the serial read on opening is exchange 1 and still gets through, and step
    // 1 is exchange 2 and meets the jam. The other six steps are then not run, which gives one
    // Failed and six NotRun.
    const struct {
        const char* name;
        const char* fault;  // "" for none
        bool off;
        int exitCode;
        const char* verdict;  // "" for no event
        std::vector<V> steps;
    } cases[] = {
        {"passed", "", false, 0, "通过", std::vector<V>(7, V::Passed)},
        // The file reads the serial in step six, but the run read it as the port opened: the
        // first step fails, and the run is still under its reader.
        {"failed",
         "fault jam after 1",
         false,
         1,
         "失败",
         {V::Failed, V::NotRun, V::NotRun, V::NotRun, V::NotRun, V::NotRun, V::NotRun}},
        {"off", "", true, 0, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (*c.fault) sim.command(QString::fromLatin1(c.fault));
        // A store for each case, so the events of one run cannot be counted in the next.
        const QString store = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".sqlite"));
        const ToolResult result =
            RunTool(runArguments(c.off ? QStringList{QStringLiteral("--no-history")}
                                       : QStringList{QStringLiteral("--db"), store}));
        EXPECT_EQ(result.exitCode, c.exitCode)
            << result.out.toStdString() << result.err.toStdString();

        // Qt keeps database connections by name for the whole process, so each case uses its own
        // name.
        const QString connection = QStringLiteral("check-") + QString::fromLatin1(c.name);
        ASSERT_TRUE(history::OpenStore({history::Engine::Sqlite, store, {}}, connection).ok);
        {
            // Handle and results live in a block of their own, to be gone before CloseStore(): Qt
            // wants no handle in use when a connection is removed.
            QSqlDatabase db = QSqlDatabase::database(connection);
            const std::vector<history::ReaderSummary> readers =
                history::Readers(db, QStringLiteral("*"));
            // An empty verdict means that the store must hold no reader at all.
            if (!*c.verdict) {
                EXPECT_TRUE(readers.empty()) << "nothing recorded with history off";
            } else {
                ASSERT_EQ(readers.size(), 1u) << "the serial read in the run names the reader";
                EXPECT_EQ(readers[0].lastSequenceVerdict, QString::fromUtf8(c.verdict));
                const std::vector<HistoryEvent> runs =
                    history::Timeline(db, readers[0].serial, HistoryKind::SequenceRun);
                // One event for the whole run; its steps are packed into that event's data and do
                // not appear as events of their own.
                ASSERT_EQ(runs.size(), 1u);
                const QJsonObject d = QJsonDocument::fromJson(runs[0].detail.toUtf8()).object();
                // The name without its folder, while the run was given the full path.
                EXPECT_EQ(d.value(QStringLiteral("file")).toString(),
                          QStringLiteral("inspection.seq"));
                EXPECT_EQ(d.value(QStringLiteral("sha256")).toString(), sha256);
                // Marks the run as one from the command line, without the window.
                EXPECT_TRUE(d.value(QStringLiteral("headless")).toBool());
                const std::vector<RunStepResult> steps = UnpackStepResults(runs[0].data);
                // Checked before the loop, which uses the same index for both lists.
                ASSERT_EQ(steps.size(), c.steps.size());
                for (std::size_t i = 0; i < steps.size(); ++i)
                    EXPECT_EQ(steps[i].verdict, c.steps[i]) << i;
            }
        }
        history::CloseStore(connection);
    }
}

// With history on, a run reads the reader's serial number once, before its first step, so
// that every event and the reports name the reader even when the file never asks; with
// --no-history the reader sees exactly the file's exchanges.
TEST_F(CommandLineTest, WithHistoryTheSerialIsReadOnceBeforeTheFirstStep) {
    ASSERT_TRUE(sim.started()) << sim.error().toStdString();
    // A known serial, so that the reports and the store can be compared with an exact value.
    ASSERT_TRUE(sim.command(QStringLiteral("serial QRD640-7001")).startsWith(u"ok"));
    // Two plain presses and no step that reads the serial: a serial in the report can then come
    // from the tool's own read alone.
    WriteText(sequence, QStringLiteral("press CardStatusBtn\n    expect any\n"
                                       "press CardStatusBtn\n    expect any\n"));
    static const QRegularExpression acks(QStringLiteral("host ACK (\\d+)"));
    const auto acked = [&] {
        // The simulator reports its handshakes as text, from which the count of acknowledgements
        // by the host is cut; it grows by one for each exchange.
        return acks.match(sim.command(QStringLiteral("handshakes"))).captured(1).toInt();
    };
    const QString store = dir.filePath(QStringLiteral("serial.sqlite"));
    const QString csv = dir.filePath(QStringLiteral("serial.csv"));
    const struct {
        const char* name;
        bool history;
        int exchanges;
        const char* serial;
    } cases[] = {
        {"history off", false, 2, ""},
        {"history on", true, 3, "QRD640-7001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter runs on from case to case on the same simulator, so the difference is what
        // belongs to one run: 2 for the file's presses, 3 with the serial read.
        const int before = acked();
        const QStringList history = c.history ? QStringList{QStringLiteral("--db"), store}
                                              : QStringList{QStringLiteral("--no-history")};
        // Both cases write the same report files; the second run replaces the first one's.
        const ToolResult result =
            RunTool(runArguments(QStringList{QStringLiteral("--csv"), csv} + history));
        EXPECT_EQ(result.exitCode, 0) << result.out.toStdString() << result.err.toStdString();
        EXPECT_EQ(acked() - before, c.exchanges);
        const JUnitSuite suite = ReadJUnit(junit);
        ASSERT_TRUE(suite.error.isEmpty()) << suite.error.toStdString();
        // With history off and no step asking for it, the property is still there but empty.
        EXPECT_EQ(suite.properties.at(QStringLiteral("serialNumber")), QString::fromUtf8(c.serial));
        QFile rows(csv);
        ASSERT_TRUE(rows.open(QIODevice::ReadOnly));
        // Row 1 is the first step, and column 4, counted from 0, is the serial, after sequence,
        // time, version and port. value() gives an empty result for a missing row or column where
        // an index would abort.
        EXPECT_EQ(rows.readAll().split('\n').value(1).split(',').value(4), QByteArray(c.serial));
    }
    // Every event of the run, its port and user too.
    ASSERT_TRUE(
        history::OpenStore({history::Engine::Sqlite, store, {}}, QStringLiteral("serial")).ok);
    {
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("serial"));
        const std::vector<HistoryEvent> events =
            history::Timeline(db, QStringLiteral("QRD640-7001"));
        // A lower bound, so a further kind of event would not break the test, while the loop below
        // still demands port and user of it.
        ASSERT_GE(events.size(), 4u) << "opened, serial read, run, closed";
        // The opening was recorded under this serial too, although the serial is read just after
        // the port opens.
        EXPECT_EQ(events.front().kind, HistoryKind::ConnectionOpened);
        for (const HistoryEvent& e : events) {
            EXPECT_EQ(e.port, sim.device()) << HistoryKindName(e.kind).toStdString();
            EXPECT_FALSE(e.osUser.isEmpty()) << HistoryKindName(e.kind).toStdString();
        }
        // No second reader, such as a nameless one for events from before the serial was known.
        EXPECT_EQ(history::Readers(db, QStringLiteral("*")).size(), 1u);
    }
    history::CloseStore(QStringLiteral("serial"));
}

// The user comes from the system when the environment names none, as under a service.
TEST_F(CommandLineTest, AHeadlessRunWithoutUserInItsEnvironmentStillNamesTheUser) {
    ASSERT_TRUE(sim.started()) << sim.error().toStdString();
    // A copy of this process's environment without the three variables that usually name the user;
    // the rest stays, as the tool may need it to start.
    QProcessEnvironment bare = QProcessEnvironment::systemEnvironment();
    bare.remove(QStringLiteral("USER"));
    bare.remove(QStringLiteral("USERNAME"));
    bare.remove(QStringLiteral("LOGNAME"));
    const QString store = dir.filePath(QStringLiteral("user.sqlite"));
    const ToolResult result = RunTool(runArguments({QStringLiteral("--db"), store}), bare);
    EXPECT_EQ(result.exitCode, 0) << result.out.toStdString() << result.err.toStdString();
    ASSERT_TRUE(
        history::OpenStore({history::Engine::Sqlite, store, {}}, QStringLiteral("user")).ok);
    {
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("user"));
        const auto readers = history::Readers(db, QStringLiteral("*"));
        ASSERT_EQ(readers.size(), 1u);
        const std::vector<HistoryEvent> events = history::Timeline(db, readers[0].serial);
        ASSERT_FALSE(events.empty());
        // Checked for each event, not just for the run itself.
        for (const HistoryEvent& e : events) EXPECT_FALSE(e.osUser.isEmpty());
    }
    history::CloseStore(QStringLiteral("user"));
}

// Text in a report that a spreadsheet would run as a formula is shown as text; the program's
// numbers stay numbers.
TEST(ReportCsv, TextThatStartsLikeAFormulaIsShownNotRun) {
    seq::RunReport report;
    report.sequence = QStringLiteral("=1+1");
    // A fixed time in UTC, so the row below is the same on every machine and in every time zone.
    report.started = QDateTime::fromMSecsSinceEpoch(0, QTimeZone::utc());
    report.version = QStringLiteral("1.0");
    report.port = QStringLiteral("@COM1");
    report.serialNumber = QStringLiteral("-QRD640");
    seq::ReportStep step;
    // Run, step, line and milliseconds are numbers and come out bare: 1, 1, 2 and 5 in the row
    // below.
    step.run = 1;
    step.number = 1;
    step.line = 2;
    step.action = QStringLiteral("+press");
    step.result.verdict = seq::Verdict::Failed;
    step.result.ms = 5;
    // Starts with a tab, which is treated like the signs =, +, - and @ in the other fields.
    step.result.difference = QStringLiteral("\t=cmd");
    report.steps.push_back(step);
    const QList<QByteArray> lines = seq::ReportCsv(report).split('\n');
    // Header, one step, and the empty rest after the last line end.
    ASSERT_EQ(lines.size(), 3);
    // A field that begins with one of these characters gets an apostrophe in front and is put in
    // quotes, so `=1+1` becomes `"'=1+1"`. The time and the version stay bare. The row still ends
    // in CR, as the split was made at LF.
    EXPECT_EQ(lines[1],
              "\"'=1+1\",1970-01-01T00:00:00+00:00,1.0,\"'@COM1\",\"'-QRD640\",1,1,2,"
              "\"'+press\",失败,5,\"'\t=cmd\"\r");
}

TEST_F(CommandLineTest, EachStepOfARepeatedRunSaysWhichRunItBelongsTo) {
    ASSERT_TRUE(sim.started()) << sim.error().toStdString();
    // `%1` is a place marker for QString::arg(), so a message built by filling in the name first
    // and other values after it would garble this name.
    const QString lot = dir.filePath(QStringLiteral("lot%1.seq"));
    WriteText(lot, QString::fromUtf8(kSevenSteps));
    const QString csv = dir.filePath(QStringLiteral("report.csv"));
    const ToolResult result =
        RunTool({QStringLiteral("--run"), lot, QStringLiteral("--port"), sim.device(),
                 QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("--junit"), junit,
                 QStringLiteral("--csv"), csv});
    EXPECT_EQ(result.exitCode, 0) << result.out.toStdString() << result.err.toStdString();
    // Seven steps in two runs give 14; the name is shown with its `%1` and without the `.seq`.
    EXPECT_TRUE(result.out.contains(QStringLiteral("lot%1: 通过 14, 失败 0, 未运行 0\n")))
        << result.out.toStdString();
    EXPECT_TRUE(result.out.contains(QStringLiteral("   8  通过 ")) &&
                result.out.contains(QStringLiteral(" s  第 2 次  行 2  press CardStatusBtn")))
        << result.out.toStdString();

    const JUnitSuite suite = ReadJUnit(junit);
    ASSERT_EQ(suite.cases.size(), 14u) << suite.error.toStdString();
    // Here the name has the run in it; for a single run, as in the first test, it has just the
    // step and the line.
    EXPECT_EQ(suite.cases[6].name, QStringLiteral("007 run 1 line 19: press CardStatusBtn"));
    EXPECT_EQ(suite.cases[7].name,
              QStringLiteral("008 run 2 line 2: press CardStatusBtn (卡片状态)"));
    QFile rows(csv);
    ASSERT_TRUE(rows.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = rows.readAll().split('\n');
    // Header, 14 steps and the empty rest after the last line end.
    ASSERT_EQ(lines.size(), 16);
    EXPECT_TRUE(lines[0].contains(",run,step,line,")) << lines[0].constData();
    EXPECT_TRUE(lines[7].contains(",1,7,19,press CardStatusBtn")) << lines[7].constData();
    EXPECT_TRUE(lines[8].contains(",2,8,2,press CardStatusBtn")) << lines[8].constData();
}

// Any option the program does not know, and a run's option without --run, is a usage error
// that never starts the window: on a machine without a display the window would abort, and
// with one a CI job would wait on it.
TEST(CommandLine, OptionsWithoutARunAreUsageErrorsAndNeverStartTheWindow) {
    QProcessEnvironment noDisplay = QProcessEnvironment::systemEnvironment();
    noDisplay.remove(QStringLiteral("DISPLAY"));
    noDisplay.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Forces the platform plugin that needs a display. A value taken over from the test's
    // environment, such as offscreen, would let a window open unseen.
    noDisplay.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // In the case `--run --port COM1` the option after --run must not be taken for the file's
    // name.
    const struct {
        QStringList arguments;
        const char* message;
    } cases[] = {
        {{QStringLiteral("--prot"), QStringLiteral("COM1")}, "未知的选项 --prot"},
        {{QStringLiteral("-run")}, "未知的选项 -run"},
        {{QStringLiteral("--port"), QStringLiteral("COM1")}, "--port 只能与 --run 一起使用"},
        {{QStringLiteral("--junit"), QStringLiteral("r.xml")}, "--junit 只能与 --run 一起使用"},
        {{QStringLiteral("--keep-going")}, "--keep-going 只能与 --run 一起使用"},
        {{QStringLiteral("--run"), QStringLiteral("--port"), QStringLiteral("COM1")},
         "--run 后缺少序列文件"},
        {{QStringLiteral("--list-controls"), QStringLiteral("--port"), QStringLiteral("COM1")},
         "--list-controls 不与其他选项一起使用"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const ToolResult result = RunTool(c.arguments, noDisplay);
        // A window that was started after all would abort here or wait for a user, and neither
        // gives exit code 2.
        EXPECT_EQ(result.exitCode, 2) << result.err.toStdString();
        EXPECT_TRUE(result.err.contains(QString::fromUtf8(c.message))) << result.err.toStdString();
        // The usage text follows whatever the particular mistake was, and goes to stderr with it.
        EXPECT_TRUE(result.err.contains(QStringLiteral("用法: qrdtool --run FILE --port NAME")))
            << result.err.toStdString();
    }
}

// What a technician types first; no display, no reader needed.
TEST(CommandLine, HelpAndVersionAnswerOnTheConsole) {
    const ToolResult help = RunTool({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0) << help.err.toStdString();
    // Fragments instead of the whole text, so that other wording in the help can change freely.
    for (const char* usage : {"qrdtool --version", "qrdtool --run FILE --port NAME",
                              "[--junit PATH] [--csv PATH]", "qrdtool --list-controls"})
        EXPECT_TRUE(help.out.contains(QString::fromLatin1(usage))) << help.out.toStdString();
    const ToolResult version = RunTool({QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0);
    // Only the program's name is fixed, so a new version number does not touch this test.
    EXPECT_TRUE(version.out.startsWith(QStringLiteral("qrdtool "))) << version.out.toStdString();
}

// Every control a file can name, with what a person reads on it; the port's own buttons are
// not among them.
TEST(CommandLine, ListsTheControlsASequenceCanName) {
    const ToolResult result = RunTool({QStringLiteral("--list-controls")});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QStringList lines = result.out.split(u'\n');
    // Five columns parted by tabs. For a control of the main window the last one is empty, which
    // is why those lines below end in a tab.
    EXPECT_EQ(lines.value(0), QStringLiteral("name\tcaption\tkind\tpage\twindow"));
    // Whole lines are compared, so a changed caption, kind or page shows up here as well as a
    // missing control.
    for (const char* line :
         {"CardStatusBtn\t卡片状态\tbutton\t复位/状态\t",
          "CheckRecord\t保留记录\toption\t通讯监视器\t",
          "SecNumberCombo\t当前扇区号\tlist\tS50/S70\t", "SRFTextLIST_0\t\tfield\t射频卡数据区\t",
          // On the RF card page's tabs behind its first, built when first opened.
          "ULCmdRread\t读块数据\tbutton\t命令\t", "ATRTypeBText\tATR信息\tfield\tCPU 卡(TYPE B)\t",
          // The windows presses open, with the name a dialog block gives them.
          "Option4\t复位但不移动卡\toption\t初始化选项\tResetOptionForm",
          "Command1\t确定\tbutton\t读卡机序列号\tReadSn", "Text1\t\tfield\t写卡机序列号\tWriteSn"})
        EXPECT_TRUE(lines.contains(QString::fromUtf8(line))) << line;
    EXPECT_FALSE(result.out.contains(QStringLiteral("IROpencom")));
    EXPECT_FALSE(result.out.contains(QStringLiteral("EXITGRM")));
    // Qt gives these two names to the arrow buttons inside a tab bar; they are widgets with names
    // but no controls of the program.
    EXPECT_FALSE(result.out.contains(QStringLiteral("ScrollLeftButton")));
    EXPECT_FALSE(result.out.contains(QStringLiteral("ScrollRightButton")));
}

#ifdef Q_OS_UNIX
// Ctrl+C, or SIGTERM as CI sends it at a time-out, during a long pause or wait: the run stops
// there, writes what ran and exits 1; the step under way is reported as interrupted.
TEST_F(CommandLineTest, AnInterruptStopsTheRunAndStillWritesTheReport) {
    ASSERT_TRUE(sim.started()) << sim.error().toStdString();
    // Both signals against both kinds of long step, as a pause and a wait for a value each have to
    // notice the interrupt while they wait.
    const struct {
        int signal;
        const char* step;
        const char* skipped;  // the interrupted step's message in the report
    } cases[] = {
        {SIGINT, "pause 600000", "运行被中断"},
        {SIGTERM, "pause 600000", "运行被中断"},
        {SIGINT, "wait cmbAddress640 \"never\" 600", "运行被中断"},
        {SIGTERM, "wait cmbAddress640 \"never\" 600", "运行被中断"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.signal) + " " + c.step);
        // Without this, the report of the case before could pass for one that this run did not
        // write.
        QFile::remove(junit);
        // Three steps: a press that passes at once, the long one, and a press that must not be
        // reached.
        WriteText(sequence, QStringLiteral("press CardStatusBtn\n    expect any\n") +
                                QString::fromUtf8(c.step) +
                                QStringLiteral("\npress CardStatusBtn\n    expect any\n"));
        // Started directly because the test needs the process id and the output while the tool
        // still runs.
        QProcess process;
        process.start(QStringLiteral(QRDTOOL_PATH), runArguments());
        ASSERT_TRUE(process.waitForStarted());
        QByteArray out;
        // Collects output until the first step's line is there. The loop also ends when nothing
        // comes for 60 s or the process is gone, and the check after it tells the cases apart.
        while (!out.contains("通过") && process.waitForReadyRead(60000))
            out += process.readAllStandardOutput();
        ASSERT_TRUE(out.contains("通过")) << out.constData();
        // Time to reach the long step (the first one's line comes as it ends).
        ASSERT_FALSE(process.waitForFinished(500));
        ::kill(pid_t(process.processId()), c.signal);
        // The long step would go on well past this, so finishing in time shows that the signal cut
        // it short.
        ASSERT_TRUE(process.waitForFinished(60000));
        out += process.readAllStandardOutput();
        // The tool handles the signal and exits by itself; a process killed by the signal would
        // count as a crash exit and write no report.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 1);
        // Not run are two steps, the interrupted one and the press after it; the interrupted one
        // does not count as a failure.
        EXPECT_TRUE(out.contains("通过 1, 失败 0, 未运行 2, 已中断")) << out.constData();
        const JUnitSuite suite = ReadJUnit(junit);
        ASSERT_EQ(suite.cases.size(), 3u) << suite.error.toStdString();
        // Lets a reader of the report tell an interrupted run from one whose steps were skipped
        // after a failure.
        EXPECT_EQ(suite.properties.at(QStringLiteral("stopped")), QStringLiteral("true"));
        EXPECT_EQ(suite.cases[1].outcome, QStringLiteral("skipped"));
        EXPECT_EQ(suite.cases[1].message, QString::fromUtf8(c.skipped));
    }
}

// A report path that is no regular file is written to as it is: standard output for "-", a
// FIFO another program reads, never replaced by a file of the same name.
TEST_F(CommandLineTest, AReportGoesToStandardOutputOrAPipeAsItIs) {
    ASSERT_TRUE(sim.started()) << sim.error().toStdString();
    // Run where a file named "-" would show.
    const QString before = QDir::currentPath();
    // The child takes over the current folder of this process, so a file made for `-` would land
    // in the temporary folder.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const ToolResult toStdout =
        RunTool({QStringLiteral("--run"), sequence, QStringLiteral("--port"), sim.device(),
                 QStringLiteral("--junit"), QStringLiteral("-")});
    EXPECT_EQ(toStdout.exitCode, 0) << toStdout.err.toStdString();
    // The report is mixed with the run's usual console text, so just its root element is looked
    // for.
    EXPECT_TRUE(toStdout.out.contains(QStringLiteral("<testsuites"))) << toStdout.out.toStdString();
    EXPECT_FALSE(QFile::exists(QStringLiteral("-")));

    const QString fifo = dir.filePath(QStringLiteral("report.fifo"));
    // Readable and writable for the owner alone; it must exist before the run, or the tool would
    // make an ordinary file of that name.
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    // The reader end is open before the run, as a pipeline's next program would be.
    const int reader = ::open(fifo.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK);
    // O_NONBLOCK lets the open above succeed with no writer there yet. As the reading end is then
    // open, the tool's own open for writing does not block either.
    ASSERT_GE(reader, 0);
    const ToolResult toFifo = RunTool({QStringLiteral("--run"), sequence, QStringLiteral("--port"),
                                       sim.device(), QStringLiteral("--csv"), fifo});
    EXPECT_EQ(toFifo.exitCode, 0) << toFifo.err.toStdString();
    // The tool has ended by now and its report waits in the pipe, which keeps it as long as the
    // reading end is open. Nobody reads while the tool writes, so the report has to fit into the
    // pipe's buffer; a few rows do easily.
    QByteArray read(65536, '\0');
    const ssize_t n = ::read(reader, read.data(), std::size_t(read.size()));
    ::close(reader);
    // Zero would mean that nothing was written and no writer is left, a negative number that the
    // read failed.
    ASSERT_GT(n, 0);
    EXPECT_TRUE(read.left(n).startsWith("\xEF\xBB\xBFsequence,")) << read.left(n).constData();
    // The word `struct` is needed, since a function named stat() hides the type.
    struct stat info {};
    ASSERT_EQ(::stat(fifo.toLocal8Bit().constData(), &info), 0);
    // A report saved to a temporary file and renamed over the path would have left a regular file
    // here.
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "still the FIFO";
    // The current folder belongs to the whole process, and the temporary one is about to be
    // deleted.
    QDir::setCurrent(before);
}
#endif

}  // namespace
}  // namespace qrd::test
