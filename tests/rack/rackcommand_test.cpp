/*
 * Runs the command line tool with --rack against simulated readers and judges it from outside, by
 * exit code, printed text, report files and the process list. The fixture starts four simulators
 * and makes a temporary directory with a sequence file; a test may then set faults or delays and
 * replace the sequence before starting the tool. QProcess is used where a test must act while the
 * rack runs, RunTool where only the result counts. Children are found through /proc, so the tests
 * that kill a process need a system that has it.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>

#include "../sequence/toolprocess.h"
#include "rackjob.h"
#include "simprocess.h"

namespace qrd::test {
namespace {

// The pid of the child driving `device`, found among the processes as ps would list them.
qint64 ChildOn(const QString& device) {
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile file(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        if (!file.open(QIODevice::ReadOnly)) continue;
        // The arguments in cmdline are separated by zero bytes, so splitting there gives whole
        // arguments to compare.
        const QList<QByteArray> args = file.readAll().split('\0');
        // The rack's own command line names the device too; only its child also has --progress. A
        // process that has ended but is not yet reaped has an empty cmdline and so does not count
        // as running.
        if (args.contains("--progress") && args.contains(device.toUtf8())) return pid.toLongLong();
    }
    return 0;
}

// Each press is one step and one test in the JUnit report; the two expectations under it are not
// counted separately, so Presses(6) is reported as 6 tests.
QString Presses(int count) {
    QString text;
    for (int i = 0; i < count; ++i)
        text += QStringLiteral(
            "press CardStatusBtn\n"
            "    expect box information \"卡片状态\" \"*\"\n"
            "    expect frame \"C10\" positive\n");
    return text;
}

// Gives each test its own four simulators, sequence file and report directory, so no fault or
// report carries over to the next test.
class RackCommandTest : public ::testing::Test {
  protected:
    // A constructor cannot use fatal assertions, so every test first checks started() on the
    // simulators it relies on.
    RackCommandTest() {
        for (int i = 0; i < 4; ++i) {
            sims.push_back(std::make_unique<SimProcess>());
            // Ties index to serial number: sims[0] is RACK-1 and sims[3] is RACK-4, which the
            // expected output and report names depend on.
            sims.back()->command(QStringLiteral("serial RACK-%1").arg(i + 1));
        }
        sequence = dir.filePath(QStringLiteral("poll.seq"));
        WriteText(sequence, Presses(6));
        reports = dir.filePath(QStringLiteral("reports"));
        QDir().mkpath(reports);
    }
    QStringList portArguments() const {
        QStringList arguments;
        for (const auto& sim : sims) arguments << QStringLiteral("--port") << sim->device();
        return arguments;
    }

    std::vector<std::unique_ptr<SimProcess>> sims;
    // Deleted with its contents when the fixture goes, so sequences and reports need no cleaning
    // up.
    QTemporaryDir dir;
    QString sequence;
    QString reports;
};

// Four readers at once: one jams, one hangs, one's child is killed, one passes. Each ends in
// its own state, the others unaffected; every report is there.
TEST_F(RackCommandTest, EachReaderEndsInItsOwnStateAndTheOthersGoOn) {
    for (const auto& sim : sims) ASSERT_TRUE(sim->started()) << sim->error().toStdString();
    // Both faults come after 3, inside the sequence of 6 presses, so these runs break off in the
    // middle. The delay keeps the third run going long enough to be killed, and the fourth reader
    // is left alone.
    sims[0]->command(QStringLiteral("fault jam after 3"));
    sims[1]->command(QStringLiteral("fault hang after 3"));
    sims[2]->command(QStringLiteral("delay 600"));

    QProcess rack;
    rack.start(QStringLiteral(QRDTOOL_PATH),
               QStringList{QStringLiteral("--rack"), QStringLiteral("--run"), sequence} +
                   portArguments() +
                   QStringList{QStringLiteral("--report-dir"), reports, QStringLiteral("--silence"),
                               QStringLiteral("5"), QStringLiteral("--no-history")});
    ASSERT_TRUE(rack.waitForStarted(10000));
    qint64 victim = 0;
    QElapsedTimer timer;
    timer.start();
    // The child appears some time after the rack has started, so look for it repeatedly, for at
    // most 30 seconds; victim stays 0 if it never comes.
    while (!victim && timer.elapsed() < 30000) {
        QTest::qWait(100);
        victim = ChildOn(sims[2]->device());
    }
    // Must stop the test here: kill with pid 0 would signal the test's own process group.
    ASSERT_NE(victim, 0) << "the third reader's child never started";
    QTest::qWait(1500);  // into its run
    ::kill(pid_t(victim), SIGKILL);
    ASSERT_TRUE(rack.waitForFinished(120000));
    const QString out = QString::fromUtf8(rack.readAllStandardOutput());
    const QString err = QString::fromUtf8(rack.readAllStandardError());
    // One failed reader is enough for exit code 1, even though the fourth passes.
    EXPECT_EQ(rack.exitCode(), 1) << out.toStdString() << err.toStdString();

    // In the order of the simulators: jam, hang, killed child, undisturbed.
    const char* states[] = {"失败", "无响应", "进程崩溃", "通过"};
    for (int i = 0; i < 4; ++i) {
        // The device path is escaped so that its characters match literally, and the space after
        // the state makes it match as a whole word.
        const QRegularExpression line(QRegularExpression::escape(sims[std::size_t(i)]->device()) +
                                      QStringLiteral("  RACK-%1  ").arg(i + 1) +
                                      QString::fromUtf8(states[i]) + u' ');
        EXPECT_TRUE(line.match(out).hasMatch()) << states[i] << "\n" << out.toStdString();
    }
    EXPECT_TRUE(out.contains(QStringLiteral("    子进程被信号 9 结束"))) << out.toStdString();
    // The hanging reader and the killed child count as failed along with the jam, and none may be
    // left as running.
    EXPECT_TRUE(out.contains(QStringLiteral("多机测试: 1 通过, 3 失败, 0 运行")))
        << out.toStdString();

    // Each reader's own reports, by serial, but the killed one's; and the rack's, with all four.
    const QStringList files = QDir(reports).entryList(QDir::Files, QDir::Name);
    // Two files each, one XML and one CSV. RACK-3 is left out because its child was killed before
    // it could finish its run.
    for (const char* serial : {"RACK-1_", "RACK-2_", "RACK-4_"}) {
        EXPECT_EQ(files
                      .filter(QRegularExpression(QStringLiteral("^") + QString::fromLatin1(serial) +
                                                 QStringLiteral(".*\\.(xml|csv)$")))
                      .size(),
                  2)
            << serial << " in " << files.join(u' ').toStdString();
    }
    // The match is case-sensitive, so the readers' own RACK- files are not taken for the rack's
    // report.
    const QStringList rackReports = files.filter(QRegularExpression(QStringLiteral("^rack_")));
    ASSERT_EQ(rackReports.size(), 1) << files.join(u' ').toStdString();
    QFile xml(QDir(reports).filePath(rackReports.front()));
    ASSERT_TRUE(xml.open(QIODevice::ReadOnly));
    const QByteArray suites = xml.readAll();
    // The space after the name keeps an enclosing testsuites element out of the count.
    EXPECT_EQ(suites.count("<testsuite "), 4);
    // The killed child left no report, yet its reader must still appear in the rack's.
    EXPECT_TRUE(suites.contains("RACK-3 @ ")) << suites.constData();
    // If no file matches, value(0) gives an empty string rather than an invalid access, and the
    // checks below then fail with the reader's error.
    const JUnitSuite passed = ReadJUnit(QDir(reports).filePath(
        files.filter(QStringLiteral("RACK-4_")).filter(QStringLiteral(".xml")).value(0)));
    EXPECT_EQ(passed.tests, 6) << passed.error.toStdString();
    EXPECT_EQ(passed.failures, 0);
}

// Whatever is wrong with the rack is found before any child starts and nothing is sent.
TEST_F(RackCommandTest, ARackThatCannotRunIsRefusedBeforeAnythingIsSent) {
    for (const auto& sim : sims) ASSERT_TRUE(sim->started()) << sim->error().toStdString();
    const QString bad = dir.filePath(QStringLiteral("bad.seq"));
    WriteText(bad, QStringLiteral("press CardStatusBtn\n\npress EjectAllBtn\n"));
    const QString device = sims[0]->device();
    // Each case adds one mistake to an otherwise usable command. For the step limit, 6 presses
    // times 20000 repeats are 120000 steps, over the 100000 allowed. In the case of the absent
    // port, the good port beside it must stay untouched as well.
    const struct {
        const char* what;
        QStringList arguments;
        QString message;
    } cases[] = {
        {"no reader", {QStringLiteral("--run"), sequence}, QStringLiteral("至少需要一个 --port")},
        {"one port twice",
         {QStringLiteral("--run"), sequence, QStringLiteral("--port"), device,
          QStringLiteral("--port"), device},
         QStringLiteral("出现了两次")},
        {"a port that is not there",
         {QStringLiteral("--run"), sequence, QStringLiteral("--port"), device,
          QStringLiteral("--port"), QStringLiteral("/dev/qrd-none")},
         QStringLiteral("串口 /dev/qrd-none: 没有这个串口")},
        {"a control of another version",
         {QStringLiteral("--run"), bad, QStringLiteral("--port"), device},
         bad + QStringLiteral(":3: ReaderMain 中没有名为 EjectAllBtn 的控件")},
        {"a run over the step limit",
         {QStringLiteral("--run"), sequence, QStringLiteral("--port"), device,
          QStringLiteral("--repeat"), QStringLiteral("20000")},
         sequence + QStringLiteral(": 运行 20000 次超过了一次运行最多 100000 步")},
        {"an option of the single run",
         {QStringLiteral("--run"), sequence, QStringLiteral("--port"), device,
          QStringLiteral("--progress")},
         QStringLiteral("--rack 不接受选项 --progress")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ToolResult result = RunTool(QStringList{QStringLiteral("--rack")} + c.arguments);
        // Exit code 2 marks a rack that was refused, apart from the 1 of a rack that ran and had
        // failures.
        EXPECT_EQ(result.exitCode, 2) << result.out.toStdString();
        EXPECT_TRUE(result.err.contains(c.message)) << result.err.toStdString();
        EXPECT_TRUE(result.out.isEmpty()) << result.out.toStdString();
    }
    // Checked after all the cases: each one that names a working port names this simulator, so a
    // handshake from any of them would show in its counts.
    EXPECT_TRUE(sims[0]->command(QStringLiteral("handshakes")).startsWith(u"host ACK 0  EOT 0"));
}

// The continuous test as the window makes it a job: it passes on its count, and a jam fails it
// at once rather than leave it waiting out its time.
TEST_F(RackCommandTest, TheContinuousTestAsAJobPassesOrFailsAtOnce) {
    for (std::size_t i = 0; i < 2; ++i)
        ASSERT_TRUE(sims[i]->started()) << sims[i]->error().toStdString();
    sims[0]->command(QStringLiteral("stack 20"));
    sims[1]->command(QStringLiteral("stack 20"));
    sims[1]->command(QStringLiteral("fault jam after 4"));
    // Replaces the fixture's presses with a continuous test of 3 cycles, the target that appears
    // below as 3/3.
    WriteText(sequence, rack::ContinuousSequence(3, true, false));
    QElapsedTimer timer;
    timer.start();
    const ToolResult result =
        RunTool({QStringLiteral("--rack"), QStringLiteral("--run"), sequence,
                 QStringLiteral("--port"), sims[0]->device(), QStringLiteral("--port"),
                 sims[1]->device(), QStringLiteral("--no-history")});
    // Covers the whole rack, so the jammed reader has to end its run by itself within this time.
    EXPECT_LT(timer.elapsed(), 90000);
    EXPECT_EQ(result.exitCode, 1) << result.out.toStdString() << result.err.toStdString();
    // The whole continuous test is a single step, hence 1/1; its progress is shown in cycles
    // instead.
    EXPECT_TRUE(
        result.out.contains(sims[0]->device() + QStringLiteral("  RACK-1  通过  步骤 1/1  错误 0")))
        << result.out.toStdString();
    EXPECT_TRUE(result.out.contains(QStringLiteral("循环 3/3"))) << result.out.toStdString();
    EXPECT_TRUE(result.out.contains(sims[1]->device() + QStringLiteral("  RACK-2  失败")))
        << result.out.toStdString();
}

// A rack killed outright leaves no child driving a reader.
TEST_F(RackCommandTest, ChildrenEndWithTheirRack) {
    ASSERT_TRUE(sims[0]->started()) << sims[0]->error().toStdString();
    sims[0]->command(QStringLiteral("delay 300"));
    // A hundred presses with a delay make a long run, so that the child's end can be put down to
    // the rack's death and not to a finished sequence.
    WriteText(sequence, Presses(100));
    QProcess rack;
    rack.start(QStringLiteral(QRDTOOL_PATH),
               {QStringLiteral("--rack"), QStringLiteral("--run"), sequence,
                QStringLiteral("--port"), sims[0]->device(), QStringLiteral("--no-history")});
    ASSERT_TRUE(rack.waitForStarted(10000));
    qint64 child = 0;
    QElapsedTimer timer;
    timer.start();
    while (!child && timer.elapsed() < 30000) {
        QTest::qWait(100);
        child = ChildOn(sims[0]->device());
    }
    // Without a child seen running, its absence later would prove nothing.
    ASSERT_NE(child, 0);
    // Sends SIGKILL, which the rack cannot catch, so it has no chance to stop its child itself.
    rack.kill();
    ASSERT_TRUE(rack.waitForFinished(5000));
    // The child need not end at the same instant; it gets up to 15 seconds, and the wait stops as
    // soon as it is gone.
    timer.restart();
    while (ChildOn(sims[0]->device()) && timer.elapsed() < 15000) QTest::qWait(100);
    EXPECT_EQ(ChildOn(sims[0]->device()), 0) << "the child outlived its rack";
}

}  // namespace
}  // namespace qrd::test
