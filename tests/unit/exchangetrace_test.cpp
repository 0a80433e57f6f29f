#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <vector>

#include "autotestexchange.h"
#include "autotestlog.h"
#include "bytes.h"
#include "commlog.h"
#include "continuousrun.h"
#include "engine.h"
#include "exchangetrace.h"
#include "fakeport.h"
#include "manualclock.h"
#include "readerlink.h"
#include "recordingprompter.h"
#include "simulatedport.h"
#include "steptimers.h"
#include "tracemodel.h"

using namespace qrd;
using namespace qrd::test;

namespace {

// 2024-05-01 08:00:00 UTC; the trace's wall clock runs on with the manual clock.
constexpr std::int64_t kWallBase = 1714550400000;
// Card status: 'C' '1' '0' at address 0.
const QByteArray kCardStatus = EncodeCommandFrame(0, '1', '0');
const QByteArray kAckByte(1, char(kAck));

// What a row of the table says, column by column from the time to the bytes in.
struct Row {
    QString time;
    QString source;
    QString command;
    QString text;
    QString ackMs;
    QString replyMs;
    QString verdict;
    QString code;
    QString meaning;
    QString bytesOut;
    QString bytesIn;
};

Row RowOf(const TraceModel& model, int row) {
    auto c = [&](TraceModel::Column column) { return model.cellText(row, column); };
    return {c(TraceModel::Time),     c(TraceModel::Source), c(TraceModel::Command),
            c(TraceModel::Text),     c(TraceModel::AckMs),  c(TraceModel::ReplyMs),
            c(TraceModel::Verdict),  c(TraceModel::Code),   c(TraceModel::Meaning),
            c(TraceModel::BytesOut), c(TraceModel::BytesIn)};
}

void ExpectRow(const Row& actual, const Row& expected) {
    EXPECT_EQ(actual.time, expected.time);
    EXPECT_EQ(actual.source, expected.source);
    EXPECT_EQ(actual.command, expected.command);
    EXPECT_EQ(actual.text, expected.text);
    EXPECT_EQ(actual.ackMs, expected.ackMs);
    EXPECT_EQ(actual.replyMs, expected.replyMs);
    EXPECT_EQ(actual.verdict, expected.verdict);
    EXPECT_EQ(actual.code, expected.code);
    EXPECT_EQ(actual.meaning, expected.meaning);
    EXPECT_EQ(actual.bytesOut, expected.bytesOut);
    EXPECT_EQ(actual.bytesIn, expected.bytesIn);
}

struct LinkCase {
    const char* name;
    std::function<void(FakePort&)> script;
    Row row;
};

// A record made by hand, for the statistics and the CSV.
TraceRecord Made(char cm, char pm, TraceVerdict verdict, std::int32_t replyMs,
                 std::int64_t wallMs = kWallBase) {
    TraceRecord r;
    r.wallMs = wallMs;
    r.frame = EncodeCommandFrame(0, std::uint8_t(cm), std::uint8_t(pm));
    r.verdict = verdict;
    r.replyMs = replyMs;
    return r;
}

}  // namespace

// The link's own outcomes, one fresh port and trace per case. The exchange starts at 1 000 ms
// on the manual clock so that the times are seen to count from the frame, not from zero.
TEST(ExchangeTraceLink, EachOutcomeIsOneRowWithItsTimesVerdictAndBytes) {
    QByteArray badCheck = ReplyFrame("P10000");
    badCheck[badCheck.size() - 1] = char(badCheck.back() ^ 0x01);

    const LinkCase cases[] = {
        {"positive reply",
         [](FakePort& p) {
             p.arrive(5, kAckByte);
             p.arrive(40, ReplyFrame("P10000"));
         },
         {"08:00:01.000", "命令", "卡片状态", "43 31 30", "5", "40", "肯定应答", "000", "", "10",
          "13"}},
        {"negative reply",
         [](FakePort& p) {
             p.arrive(7, kAckByte);
             p.arrive(250, ReplyFrame("N1010"));
         },
         {"08:00:01.000", "命令", "卡片状态", "43 31 30", "7", "250", "否定应答", "10", "Card jam",
          "10", "12"}},
        {"no answer: time-out after 3 + 6 s, EOT, 3 s more",
         [](FakePort&) {},
         {"08:00:01.000", "命令", "卡片状态", "43 31 30", "", "", "超时", "", "", "10", "0"}},
        {"wrong check byte: data error",
         [&](FakePort& p) {
             p.arrive(5, kAckByte);
             p.arrive(60, badCheck);
         },
         {"08:00:01.000", "命令", "卡片状态", "43 31 30", "5", "60", "数据错误", "", "", "9",
          "13"}},
        {"NAK instead of ACK: communication error",
         [](FakePort& p) { p.arrive(5, Hex("15")); },
         {"08:00:01.000", "命令", "卡片状态", "43 31 30", "", "", "通讯错误", "", "", "9", "1"}},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        clock.advance(1000);
        FakePort port(clock);
        StringCommLog log;
        RecordingPrompter prompter;
        ExchangeTrace trace(ExchangeTrace::kDefaultCapacity,
                            [&clock] { return kWallBase + clock.nowMs(); });
        ReaderLink link(port, clock, log, prompter);
        link.setPortOpen(true);
        link.setTrace(&trace);
        TraceModel model(trace);
        model.setTimeZone(QTimeZone::utc());
        c.script(port);

        link.exchange(kCardStatus);

        ASSERT_EQ(trace.size(), 1u);
        ASSERT_EQ(model.rowCount(), 1);
        EXPECT_EQ(trace.at(0).frame, kCardStatus);
        ExpectRow(RowOf(model, 0), c.row);
    }
}

TEST(ExchangeTraceLink, NothingIsRecordedWhenNothingIsSentOrNoTraceIsAttached) {
    ManualClock clock;
    FakePort port(clock);
    StringCommLog log;
    RecordingPrompter prompter;
    ExchangeTrace trace;
    ReaderLink link(port, clock, log, prompter);
    link.setTrace(&trace);

    link.exchange(kCardStatus);  // the port flag is down: the user is asked to set it first
    EXPECT_EQ(trace.size(), 0u);

    link.setPortOpen(true);
    link.setTrace(nullptr);
    port.arrive(5, kAckByte);
    port.arrive(40, ReplyFrame("P10000"));
    EXPECT_TRUE(link.exchange(kCardStatus).succeeded());
    EXPECT_EQ(trace.size(), 0u);
}

TEST(ExchangeTraceLink, TheTraceLeavesTheLogAndTheMessagesAsTheyWere) {
    const std::function<void(FakePort&)> scripts[] = {
        [](FakePort& p) {
            p.arrive(5, kAckByte);
            p.arrive(40, ReplyFrame("N1010"));
        },
        [](FakePort&) {},
        [](FakePort& p) { p.arrive(5, Hex("15")); },
    };
    for (const auto& script : scripts) {
        QString logs[2];
        std::size_t prompts[2] = {};
        for (int traced = 0; traced < 2; ++traced) {
            ManualClock clock;
            FakePort port(clock);
            StringCommLog log;
            RecordingPrompter prompter;
            ExchangeTrace trace;
            ReaderLink link(port, clock, log, prompter);
            link.setPortOpen(true);
            if (traced) link.setTrace(&trace);
            script(port);
            link.exchange(kCardStatus);
            logs[traced] = log.text();
            prompts[traced] = prompter.prompts.size();
        }
        EXPECT_FALSE(logs[0].isEmpty());
        EXPECT_EQ(logs[1], logs[0]);
        EXPECT_EQ(prompts[1], prompts[0]);
    }
}

// Reply times per command: a table of known times, in shuffled order, with the failures and
// the exchanges that never got a reply.
TEST(ExchangeTraceStatistics, CountFailuresMedianAnd95thPercentilePerCommand) {
    ExchangeTrace trace;
    const struct {
        char cm, pm;
        TraceVerdict verdict;
        std::vector<std::int32_t> times;  // -1: no reply
    } runs[] = {
        {'1', '0', TraceVerdict::Positive, {40, 10, 30, 20, 50}},
        {'1', '0', TraceVerdict::Timeout, {-1}},
        {'2', '3', TraceVerdict::Positive, {7,  3,  15, 1,  12, 20, 9, 5,  18, 2,
                                            11, 16, 4,  19, 6,  14, 8, 17, 10, 13}},
        {'2', '3', TraceVerdict::Negative, {900}},
        {'P', '0', TraceVerdict::CommunicationError, {-1, -1}},
    };
    for (const auto& run : runs)
        for (std::int32_t ms : run.times) trace.record(Made(run.cm, run.pm, run.verdict, ms));

    const struct {
        std::uint16_t command;
        int count, failures, timed;
        std::optional<std::int32_t> median, p95;
    } expected[] = {
        // 10 20 30 40 50: ranks 3 and 5.
        {0x3130, 6, 1, 5, 30, 50},
        // 1..20 and 900: rank 11 is 11, rank 20 (ceil 19.95) is 20.
        {0x3233, 21, 1, 21, 11, 20},
        {0x5030, 2, 2, 0, std::nullopt, std::nullopt},
    };
    const std::vector<CommandStatistics> stats = ComputeTraceStatistics(trace);
    ASSERT_EQ(stats.size(), std::size(expected));
    for (std::size_t i = 0; i < stats.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(stats[i].command, expected[i].command);
        EXPECT_EQ(stats[i].count, expected[i].count);
        EXPECT_EQ(stats[i].failures, expected[i].failures);
        EXPECT_EQ(stats[i].timed, expected[i].timed);
        EXPECT_EQ(stats[i].medianMs, expected[i].median);
        EXPECT_EQ(stats[i].p95Ms, expected[i].p95);
    }
}

TEST(ExchangeTraceStatistics, NearestRankOnSmallSamples) {
    const struct {
        std::vector<std::int32_t> times;
        std::int32_t median, p95;
    } cases[] = {
        {{7}, 7, 7},
        {{8, 4}, 4, 8},
        {{5, 1, 3}, 3, 5},
        {{100, 100, 1, 100}, 100, 100},
    };
    for (const auto& c : cases) {
        ExchangeTrace trace;
        for (std::int32_t ms : c.times) trace.record(Made('1', '0', TraceVerdict::Positive, ms));
        const auto stats = ComputeTraceStatistics(trace);
        ASSERT_EQ(stats.size(), 1u);
        EXPECT_EQ(stats[0].medianMs, c.median) << c.times.size();
        EXPECT_EQ(stats[0].p95Ms, c.p95) << c.times.size();
    }
}

// Two rows as a spreadsheet gets them: a positive card status typed by the user and a negative
// move from the continuous test whose reader text holds commas, in a zone 8 hours east.
TEST(ExchangeTraceCsv, HeaderAndTwoRowsExactly) {
    ExchangeTrace trace;
    TraceRecord status = Made('1', '0', TraceVerdict::Positive, 40, kWallBase + 250);
    status.ackMs = 5;
    status.code = {'0', '0', '1'};
    status.codeLength = 3;
    status.bytesOut = 10;
    status.bytesIn = 13;
    trace.record(status);
    TraceRecord toBin = Made('2', '3', TraceVerdict::Negative, 900, kWallBase + 1500);
    toBin.source = TraceSource::ContinuousTest;
    toBin.ackMs = 6;
    toBin.code = {'1', '2', 0};
    toBin.codeLength = 2;
    toBin.bytesOut = 10;
    toBin.bytesIn = 12;
    trace.record(toBin);

    TraceModel model(trace);
    model.setTimeZone(QTimeZone(8 * 3600));

    const QByteArray expected =
        "\xEF\xBB\xBF"
        "时间,来源,命令,命令文本,ACK(ms),应答(ms),结果,状态/代码,说明,发送字节,接收字节\r\n"
        "2024-05-01T16:00:00.250+08:00,命令,卡片状态,43 31 30,5,40,肯定应答,001,,10,13\r\n"
        "2024-05-01T16:00:01.500+08:00,连续测试,移到回收盒,43 32 33,6,900,否定应答,12,"
        "\"Sensor failure of PD1, PD2, PD3, PDI / Card remains inside\",10,12\r\n";
    EXPECT_EQ(model.toCsv(), expected);
}

TEST(ExchangeTraceCsv, TimesWestOfGreenwichAndOddFieldsAreQuoted) {
    ExchangeTrace trace;
    TraceRecord r = Made('9', '9', TraceVerdict::Positive, -1, kWallBase);
    r.code = {'"', ',', 'x'};
    r.codeLength = 3;
    trace.record(r);
    TraceModel model(trace);
    model.setTimeZone(QTimeZone(-(3 * 3600 + 30 * 60)));
    const QList<QByteArray> lines = model.toCsv().split('\n');
    ASSERT_EQ(lines.size(), 3);  // header, row, nothing after the last CR LF
    EXPECT_EQ(lines[1],
              "2024-05-01T04:30:00.000-03:30,命令,未知命令,43 39 39,,,肯定应答,"
              "\"\"\",x\",,0,0\r");
}

// A reader's code is whatever it sent: one that starts like a spreadsheet formula is shown
// as text, while the program's own numbers stay numbers.
TEST(ExchangeTraceCsv, AReadersCodeNeverRunsAsAFormula) {
    ExchangeTrace trace;
    TraceRecord r = Made('9', '9', TraceVerdict::Negative, 7, kWallBase);
    r.code = {'=', '1', '+'};
    r.codeLength = 3;
    r.bytesOut = 10;
    trace.record(r);
    TraceModel model(trace);
    model.setTimeZone(QTimeZone(0));
    const QList<QByteArray> lines = model.toCsv().split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[1].contains(",,7,否定应答,\"'=1+\",")) << lines[1].constData();
    EXPECT_TRUE(lines[1].endsWith(",10,0\r")) << lines[1].constData();
}

// The ring keeps exactly 100 000 exchanges; the next one drops the oldest, and a table
// following the trace loses its first row with it.
TEST(ExchangeTraceRing, The100001stRecordDropsTheFirst) {
    ExchangeTrace trace;
    ASSERT_EQ(trace.capacity(), 100000u);
    TraceModel model(trace);
    for (std::int64_t i = 0; i < 100000; ++i) {
        TraceRecord r;
        r.wallMs = i;
        trace.record(std::move(r));
    }
    ASSERT_EQ(trace.size(), 100000u);
    EXPECT_EQ(trace.at(0).wallMs, 0);
    EXPECT_EQ(model.rowCount(), 100000);

    TraceRecord last;
    last.wallMs = 100000;
    trace.record(std::move(last));

    EXPECT_EQ(trace.size(), 100000u);
    EXPECT_EQ(trace.at(0).wallMs, 1);
    EXPECT_EQ(trace.at(99999).wallMs, 100000);
    EXPECT_EQ(trace.firstSeq(), 1u);
    EXPECT_FALSE(trace.bySeq(0).has_value());
    ASSERT_TRUE(trace.bySeq(1).has_value());
    EXPECT_EQ(trace.bySeq(1)->wallMs, 1);
    EXPECT_EQ(model.rowCount(), 100000);
    EXPECT_EQ(model.recordAt(0)->wallMs, 1);
    EXPECT_EQ(model.recordAt(99999)->wallMs, 100000);
}

namespace {

// Record k of a run: every field a function of k, so that what comes back can be checked
// against what went in. Frames repeat (a status poll), come once (a write's data), are empty
// or long, as a session makes them.
TraceRecord Numbered(std::uint64_t k) {
    TraceRecord r;
    r.wallMs = kWallBase + static_cast<std::int64_t>(k) * 37 - (k % 5 == 0 ? 86400000 : 0);
    switch (k % 4) {
        case 0:
            r.frame = kCardStatus;
            break;
        case 1:
            r.frame = QByteArray::number(qulonglong(k));
            break;
        case 2:
            r.frame = QByteArray(static_cast<int>(k % 300), char(k));
            break;
        default:
            r.frame = QByteArray();
            break;
    }
    r.ackMs = k % 3 == 0 ? -1 : static_cast<std::int32_t>(k % 3000);
    r.replyMs = k % 7 == 0 ? -1 : static_cast<std::int32_t>(k * 11 % 100000);
    r.bytesOut = static_cast<std::int32_t>(k % 70000);
    r.bytesIn = static_cast<std::int32_t>(k * 3 % 70001);
    r.verdict = static_cast<TraceVerdict>(k % kTraceVerdictCount);
    r.source = k % 2 ? TraceSource::ContinuousTest : TraceSource::Command;
    r.code = {std::uint8_t(k), std::uint8_t(k >> 8), std::uint8_t(k >> 16)};
    r.codeLength = static_cast<std::uint8_t>(k % 4);
    return r;
}

void ExpectSame(const TraceRecord& got, const TraceRecord& made, std::uint64_t k) {
    EXPECT_EQ(got.wallMs, made.wallMs) << k;
    EXPECT_EQ(got.frame, made.frame) << k;
    EXPECT_EQ(got.ackMs, made.ackMs) << k;
    EXPECT_EQ(got.replyMs, made.replyMs) << k;
    EXPECT_EQ(got.bytesOut, made.bytesOut) << k;
    EXPECT_EQ(got.bytesIn, made.bytesIn) << k;
    EXPECT_EQ(got.verdict, made.verdict) << k;
    EXPECT_EQ(got.source, made.source) << k;
    EXPECT_EQ(got.code, made.code) << k;
    EXPECT_EQ(got.codeLength, made.codeLength) << k;
}

}  // namespace

// Records come back exactly as they went in, by position and by number, however far the ring
// has turned, across a clear, with their frames shared, dropped and made again.
TEST(ExchangeTraceRing, EveryRecordComesBackAsItWasMade) {
    for (const std::size_t capacity : {std::size_t(1), std::size_t(5000), std::size_t(9000)}) {
        SCOPED_TRACE(capacity);
        ExchangeTrace trace(capacity);
        std::uint64_t k = 0;
        const auto check = [&](std::uint64_t made) {
            ASSERT_EQ(trace.endSeq(), k);
            ASSERT_EQ(trace.size(), std::min<std::uint64_t>(capacity, made));
            for (std::uint64_t seq = trace.firstSeq(); seq < trace.endSeq(); ++seq) {
                const std::optional<TraceRecord> bySeq = trace.bySeq(seq);
                ASSERT_TRUE(bySeq.has_value()) << seq;
                ExpectSame(*bySeq, Numbered(seq), seq);
                ExpectSame(trace.at(static_cast<std::size_t>(seq - trace.firstSeq())),
                           Numbered(seq), seq);
                if (::testing::Test::HasFailure()) return;
            }
        };
        for (; k < 12000; ++k) trace.record(Numbered(k));
        check(12000);
        trace.clear();
        EXPECT_EQ(trace.distinctFrames(), 0u);
        for (; k < 12000 + 4100; ++k) trace.record(Numbered(k));
        EXPECT_EQ(trace.firstSeq(), std::max<std::uint64_t>(12000, k - capacity));
        check(4100);
    }
}

// A frame is kept once however many records sent it, and goes with the last of them: a
// session that writes new data all day holds no more frames than records.
TEST(ExchangeTraceRing, AFrameGoesWithTheLastRecordThatSentIt) {
    ExchangeTrace trace(10);
    for (int i = 0; i < 25; ++i) trace.record(Made('1', '0', TraceVerdict::Positive, 5));
    EXPECT_EQ(trace.distinctFrames(), 1u);
    for (int i = 0; i < 1000; ++i) {
        TraceRecord r;
        r.frame = QByteArray::number(i);
        trace.record(r);
        ASSERT_LE(trace.distinctFrames(), 10u) << i;
    }
    EXPECT_EQ(trace.distinctFrames(), 10u);
    EXPECT_EQ(trace.at(0).frame, "990");
    EXPECT_EQ(trace.at(9).frame, "999");
    trace.record(Made('1', '0', TraceVerdict::Positive, 5));
    trace.record(Made('1', '0', TraceVerdict::Negative, 6));
    EXPECT_EQ(trace.distinctFrames(), 9u);
    EXPECT_EQ(trace.at(8).frame, trace.at(9).frame);
}

// Clearing drops every record the way the ring drops its oldest: the numbers go on, a table
// following the trace loses its rows, and the next record is the only one kept.
TEST(ExchangeTraceRing, AClearDropsEveryRecordAndTheNumbersGoOn) {
    ExchangeTrace trace(3);
    TraceModel model(trace);
    for (std::int64_t wall = 1; wall <= 4; ++wall)
        trace.record(Made('1', '0', TraceVerdict::Positive, 5, wall));
    ASSERT_EQ(trace.firstSeq(), 1u);
    ASSERT_EQ(model.rowCount(), 3);

    trace.clear();
    EXPECT_TRUE(trace.empty());
    EXPECT_EQ(trace.firstSeq(), 4u);
    EXPECT_EQ(trace.endSeq(), 4u);
    EXPECT_FALSE(trace.bySeq(3).has_value());
    EXPECT_EQ(model.rowCount(), 0);

    for (std::int64_t wall = 5; wall <= 8; ++wall)
        trace.record(Made('1', '0', TraceVerdict::Negative, 5, wall));
    ASSERT_EQ(trace.size(), 3u);
    EXPECT_EQ(trace.firstSeq(), 5u);
    EXPECT_EQ(trace.at(0).wallMs, 6);
    EXPECT_EQ(trace.bySeq(7)->wallMs, 8);
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.recordAt(0)->wallMs, 6);
    EXPECT_EQ(model.recordAt(2)->wallMs, 8);
}

// A filtered table on a small ring: rows come only for what the filter lets through, and go
// when their record is dropped.
TEST(ExchangeTraceModel, AFilteredTableFollowsTheRing) {
    ExchangeTrace trace(3);
    TraceModel model(trace);
    model.setFilter(0x3130, kFailedVerdicts);  // failed card-status exchanges only
    int removed = 0;
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&] { ++removed; });

    const struct {
        char pm;
        TraceVerdict verdict;
        std::vector<std::int64_t> rows;  // wall times of the rows after this record
    } steps[] = {
        {'0', TraceVerdict::Timeout, {1}},
        {'1', TraceVerdict::Timeout, {1}},   // another command
        {'0', TraceVerdict::Positive, {1}},  // not a failure
        {'0', TraceVerdict::Negative, {4}},  // the ring drops record 1
        {'0', TraceVerdict::DataError, {4, 5}},
    };
    std::int64_t wall = 0;
    for (const auto& s : steps) {
        trace.record(Made('1', s.pm, s.verdict, -1, ++wall));
        std::vector<std::int64_t> rows;
        for (int i = 0; i < model.rowCount(); ++i) rows.push_back(model.recordAt(i)->wallMs);
        EXPECT_EQ(rows, s.rows) << "after record " << wall;
    }
    EXPECT_EQ(removed, 1);
    EXPECT_FALSE(model.recordAt(2).has_value());

    model.setFilter(std::nullopt);
    EXPECT_EQ(model.rowCount(), 3);
}

// The continuous test's own exchange, traced: the same autotest log lines as without the
// trace, and one row in the trace marked as the test's.
TEST(ExchangeTraceStep, AStepIsRecordedAndItsLogLinesDoNotChange) {
    QStringList lines[2];
    ExchangeTrace trace(ExchangeTrace::kDefaultCapacity, [] { return kWallBase; });
    for (int traced = 0; traced < 2; ++traced) {
        ManualClock clock;
        FakePort port(clock);
        struct Lines final : AutotestLineSink {
            std::optional<LogFailure> appendLine(const QString& line) override {
                lines << line;
                return std::nullopt;
            }
            QStringList lines;
        } log;
        port.arrive(5, kAckByte);
        port.arrive(1200, ReplyFrame("P23000"));
        const StepTrace stepTrace{trace, clock};
        const StepOutcome outcome = ExchangeStep(port, EncodeCommandFrame(0, '2', '3'), log, {},
                                                 traced ? &stepTrace : nullptr);
        EXPECT_EQ(outcome.verdict, StepVerdict::Positive);
        lines[traced] = log.lines;
    }
    EXPECT_EQ(lines[1], lines[0]);
    EXPECT_EQ(lines[0].size(), 4);

    ASSERT_EQ(trace.size(), 1u);
    TraceModel model(trace);
    model.setTimeZone(QTimeZone::utc());
    ExpectRow(RowOf(model, 0), {"08:00:00.000", "连续测试", "移到回收盒", "43 32 33", "5", "1200",
                                "肯定应答", "000", "", "10", "13"});
}

// A short continuous run on the simulated reader: the initialisation and each move are rows of
// the trace, in order, as the test's.
TEST(ExchangeTraceStep, AContinuousRunRecordsEveryStep) {
    ManualClock clock;
    qrdsim::Engine engine;
    SimulatedPort port(engine, clock);
    port.open(QStringLiteral("sim"), 9600);
    StringCommLog mainLog;
    RecordingPrompter prompter;
    ExchangeTrace trace;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    AutotestLog log(dir.path(), [] { return QStringLiteral("2024/5/1"); });
    ManualStepTimers timers(&clock);
    TestLine line{port,  clock, mainLog, [] { return std::uint8_t{0}; }, [] { return false; },
                  &trace};
    ContinuousRun run(line, log, timers, prompter);

    ASSERT_TRUE(run.start(1, RunOptions{}));
    timers.runUntilIdle(100000);
    EXPECT_FALSE(run.running());
    EXPECT_TRUE(prompter.prompts.empty());

    TraceModel model(trace);
    QStringList commands;
    for (int i = 0; i < model.rowCount(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(model.cellText(i, TraceModel::Source), "连续测试");
        EXPECT_EQ(model.cellText(i, TraceModel::Verdict), "肯定应答");
        EXPECT_GE(trace.at(static_cast<std::size_t>(i)).replyMs, 0);
        commands << model.cellText(i, TraceModel::Command);
    }
    EXPECT_EQ(commands, QStringList({"读卡器初始化", "移动到RF位", "前端持卡位", "移到回收盒"}));
}
