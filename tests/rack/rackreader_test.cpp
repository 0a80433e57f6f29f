/*
 * Runs real `/bin/sh` children under RackReader and Rack and checks the state, error count and
 * messages that each way of ending leaves behind. The JSON lines below are progress reports as a
 * child would print them; a script strings them together with exits, signals and sleeps. Child
 * ties one reader to one script, while the last test runs four behaviours side by side in one
 * Rack. Results arrive as Qt signals, so a test starts a reader and lets the event loop turn in a
 * wait before it reads the status.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "rack.h"

namespace qrd::rack {
namespace {

// A child is `sh -c SCRIPT`: the port and --progress the reader adds become the script's
// own arguments, unread. Each script stands for one way a child of the rack behaves.
const char kStarted[] =
    R"(echo '{"v":1,"event":"started","sequence":"s","port":"p","serial":"R-1","steps":2,"time":""}';)";
const char kStepPassed[] =
    R"(echo '{"v":1,"event":"step","step":1,"steps":2,"run":1,"line":1,"action":"press A","verdict":"passed","ms":5}';)";
const char kStepFailed[] =
    R"(echo '{"v":1,"event":"step","step":2,"steps":2,"run":1,"line":4,"action":"press B","verdict":"failed","ms":5,"difference":"negative \"10\""}';)";
const char kEndedPassed[] =
    R"(echo '{"v":1,"event":"ended","verdict":"passed","serial":"R-1","passed":2,"failed":0,"notRun":0,"stopped":false,"ms":10,"junit":"","csv":""}';)";
const char kEndedFailed[] =
    R"(echo '{"v":1,"event":"ended","verdict":"failed","serial":"R-1","passed":1,"failed":1,"notRun":0,"stopped":false,"ms":10,"junit":"","csv":""}';)";

// Short times, so that silence and stopping can be tested in seconds: a child counts as silent
// after 400 ms, and a stop allows 500 ms of grace. The sleeps and waits in the tests below are
// picked against these numbers, so a change here means checking them too.
ReaderTimes FastTimes() {
    return {.silenceMs = 400, .startMs = 5000, .stopGraceMs = 500};
}

// Owns the reader, so its status can still be read after the child process has ended.
struct Child {
    std::unique_ptr<RackReader> reader;
    explicit Child(const QString& script, ReaderTimes times = FastTimes())
        : reader(std::make_unique<RackReader>(QStringLiteral("/bin/sh"),
                                              QStringList{QStringLiteral("-c"), script},
                                              RackPort{QStringLiteral("/dev/null")}, times)) {}
    bool finish(int ms = 10000) {
        // The spy is connected before start() so that it sees the finish whenever it comes. False
        // means the reader had not finished within `ms`.
        QSignalSpy done(reader.get(), &RackReader::finished);
        reader->start();
        return done.wait(ms);
    }
};

TEST(RackReader, EachWayAChildEndsIsItsReadersState) {
    // `errors` counts failed steps and unusable lines, not bad endings: a crash or a port error
    // leaves it at 0. The garbage case gives 2, one for the word and one for a line of 100000 zero
    // bytes, longer than 64 KiB (65536); the good last line after them still decides the state.
    const struct {
        const char* what;
        QString script;
        ReaderState state;
        int errors;
        const char* lastFailure;
    } cases[] = {
        {"a run that passes",
         QString::fromUtf8(kStarted) + kStepPassed +
             "echo '{\"v\":1,\"event\":\"step\",\"step\":2,"
             "\"steps\":2,\"run\":1,\"line\":2,\"action\":"
             "\"a\",\"verdict\":\"passed\",\"ms\":1}';" +
             kEndedPassed,
         ReaderState::Passed, 0, ""},
        {"a failed step",
         QString::fromUtf8(kStarted) + kStepPassed + kStepFailed + kEndedFailed + "exit 1",
         ReaderState::Failed, 1, "press B: negative \"10\""},
        {"killed by a signal", QString::fromUtf8(kStarted) + "echo 'last words' >&2; kill -9 $$",
         ReaderState::Crashed, 0, "子进程被信号 9 结束"},
        {"an end without its last line", QString::fromUtf8(kStarted) + kStepPassed + "exit 0",
         ReaderState::Crashed, 0, "子进程未报告结束就退出, 退出码 0"},
        {"a port error before the run",
         QStringLiteral("echo 'qrdtool: 串口 p: 没有这个串口' >&2; exit 2"), ReaderState::Failed, 0,
         "qrdtool: 串口 p: 没有这个串口"},
        {"garbage between good lines",
         QString::fromUtf8(kStarted) + "printf 'garbage\\n'; head -c 100000 /dev/zero; echo;" +
             kEndedPassed,
         ReaderState::Passed, 2, "进度行超过 64 KiB, 已丢弃"},
        {"another version of the protocol",
         QStringLiteral("echo '{\"v\":9,\"event\":\"started\"}'; sleep 30"), ReaderState::Failed, 1,
         "进度协议版本 9 不是本程序的 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Child child(c.script);
        ASSERT_TRUE(child.finish());
        const ReaderStatus& s = child.reader->status();
        // Compared as text so that a mismatch prints the states' names.
        EXPECT_EQ(StateText(s.state).toStdString(), StateText(c.state).toStdString())
            << s.lastFailure.toStdString() << " / " << s.stderrTail.toStdString();
        EXPECT_EQ(s.errors, c.errors)
            << s.lastFailure.toStdString() << " / " << s.stderrTail.toStdString();
        EXPECT_TRUE(s.lastFailure.contains(QString::fromUtf8(c.lastFailure)))
            << s.lastFailure.toStdString();
        // Crashed stands for two endings here: death by a signal, and an exit without an `ended`
        // line. Only the signal case is expected to set `crashed`, and its stderr tail comes
        // without the newline that echo wrote.
        if (c.state == ReaderState::Crashed && s.crashed) {
            EXPECT_EQ(s.stderrTail, QStringLiteral("last words"));
        }
        EXPECT_FALSE(child.reader->active());
    }
}

// A child that stops writing is 无响应 while it lasts; it comes back when it writes again, and
// one stopped while silent ends as it was: hung. One that ignores SIGTERM is killed.
TEST(RackReader, ASilentChildIsUnresponsiveAndCanBeStopped) {
    // The 1 s sleep outlasts the 400 ms of allowed silence, so the reader passes through
    // Unresponsive before the `ended` line turns it into Passed.
    Child back(QString::fromUtf8(kStarted) + "sleep 1;" + kEndedPassed);
    QSignalSpy changed(back.reader.get(), &RackReader::changed);
    back.reader->start();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return back.reader->status().state == ReaderState::Unresponsive; }, 5000))
        << StateText(back.reader->status().state).toStdString();
    // Made while the child still has about 600 ms of its sleep left, so the finish is yet to come
    // when the wait begins.
    QSignalSpy done(back.reader.get(), &RackReader::finished);
    ASSERT_TRUE(done.wait(5000));
    EXPECT_EQ(StateText(back.reader->status().state).toStdString(),
              StateText(ReaderState::Passed).toStdString());

    // `exec` puts sleep in the shell's place, so a signal reaches the sleeping process itself. The
    // second child ignores SIGTERM and writes about every 0.1 s, well inside the 400 ms, so it is
    // not taken for silent.
    const struct {
        const char* what;
        QString script;
        ReaderState state;
    } cases[] = {
        {"silent, stopped", QString::fromUtf8(kStarted) + "exec sleep 30",
         ReaderState::Unresponsive},
        {"deaf to SIGTERM, stopped while it talks",
         QStringLiteral("trap '' TERM; while true; do ") + kStepPassed + " sleep 0.1; done",
         ReaderState::Stopped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Child child(c.script);
        child.reader->start();
        // 800 ms is past the silence limit, 300 ms is still short of it.
        QTest::qWait(c.state == ReaderState::Unresponsive ? 800 : 300);
        EXPECT_TRUE(child.reader->active());
        QSignalSpy finished(child.reader.get(), &RackReader::finished);
        QElapsedTimer timer;
        timer.start();
        child.reader->stop();
        ASSERT_TRUE(finished.wait(5000));
        // For the deaf child this is 500 ms of grace and then the kill; without the kill its loop
        // would not end.
        EXPECT_LT(timer.elapsed(), 3000) << "the grace time bounds the stop";
        EXPECT_EQ(StateText(child.reader->status().state).toStdString(),
                  StateText(c.state).toStdString());
    }
}

// One reader's end is its own: the rack's others go on and its counts follow each.
TEST(Rack, ReadersEndOnTheirOwnAndTheSummaryCountsThem) {
    // After `sh -c SCRIPT` the first extra argument becomes $0, so the second one, the port, is
    // $1.
    RackJob job{
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"),
         // The port picks the behaviour: the script sees it as its second argument.
         QString::fromUtf8(kStarted) + "case \"$1\" in pass) " + kEndedPassed + " true;; fail) " +
             kStepFailed + kEndedFailed + " true;; crash) kill -9 $$;; hang) exec sleep 30;; esac"},
        {{QStringLiteral("pass")},
         {QStringLiteral("fail")},
         {QStringLiteral("crash")},
         {QStringLiteral("hang")}},
        FastTimes(),
        true};
    Rack rack(job);
    QSignalSpy all(&rack, &Rack::allFinished);
    rack.startAll();
    // The hanging child sleeps for 30 s, longer than this wait, so the signal can come in time
    // only if that child is ended early.
    ASSERT_TRUE(all.wait(10000));
    const ReaderState expected[] = {ReaderState::Passed, ReaderState::Failed, ReaderState::Crashed,
                                    ReaderState::Unresponsive};
    for (std::size_t i = 0; i < rack.size(); ++i)
        EXPECT_EQ(StateText(rack.reader(i).status().state).toStdString(),
                  StateText(expected[i]).toStdString())
            << i;
    // A failed, a crashed and a hung reader all count as failures, which makes 1 + 3 for the four
    // ports.
    EXPECT_EQ(SummaryText(rack.counts()).toStdString(), "1 通过, 3 失败, 0 运行");
    const QByteArray xml = RackJUnitXml(rack, QStringLiteral("job"));
    // The space after the name keeps an enclosing `<testsuites` element out of the count.
    EXPECT_EQ(xml.count("<testsuite "), 4);
    EXPECT_EQ(xml.count("<error "), 2) << "the crash and the hang";
    EXPECT_EQ(xml.count("<failure "), 1);
}

}  // namespace
}  // namespace qrd::rack
