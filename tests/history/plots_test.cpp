/*
 * Checks the functions that turn history events into the numbers and labels of the plots, without
 * a store or a reader. The helpers build events by hand with the detail and packed data the
 * functions expect. Counter events become series; run events first become EnduranceRun values
 * through EnduranceRuns, and these feed both the plot of a single run and the plot of medians over
 * several runs. Error counts become bars on their own path.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "historyplots.h"

using namespace qrd;
using namespace qrd::history;

namespace {

// A counter read as the recorder keeps it: the reply's data as hex, the usage counter's
// selector when known.
HistoryEvent Counter(const char* command, const char* selector, const QByteArray& text,
                     std::int64_t atMs) {
    HistoryEvent e;
    e.kind = HistoryKind::CountersRead;
    e.atMs = atMs;
    e.command = QString::fromLatin1(command);
    // The text is stored byte by byte as hex: "007" is kept as "30 30 37", and has to be decoded
    // back before it can be read as a number.
    QJsonObject detail{{QStringLiteral("value"), QString::fromLatin1(text.toHex(' ').toUpper())}};
    // Left out altogether when null, which is how an event without a known selector looks.
    if (selector) detail.insert(QStringLiteral("selector"), QString::fromLatin1(selector));
    e.detail = QString::fromUtf8(QJsonDocument(detail).toJson(QJsonDocument::Compact));
    return e;
}

HistoryEvent RunEvent(std::int64_t startMs, const std::vector<std::uint32_t>& durations,
                      const QJsonArray& errors = {},
                      const QString& stop = QStringLiteral("target")) {
    HistoryEvent e;
    e.kind = HistoryKind::ContinuousRun;
    // Deliberately far from the start, so that a run placed by the event's own time instead of
    // start_ms would be caught.
    e.atMs = startMs + 999999;
    e.amount = std::int64_t(durations.size());
    e.code = stop;
    // The end is 5000 ms after the start, whatever the durations add up to: a start of 1000 gives
    // an end of 6000.
    const QJsonObject detail{{QStringLiteral("start_ms"), qint64(startMs)},
                             {QStringLiteral("end_ms"), qint64(startMs + 5000)},
                             {QStringLiteral("cycles"), qint64(durations.size())},
                             {QStringLiteral("stop_reason"), stop},
                             {QStringLiteral("stop_text"), QStringLiteral("停止: ") + stop},
                             {QStringLiteral("errors"), errors}};
    e.detail = QString::fromUtf8(QJsonDocument(detail).toJson(QJsonDocument::Compact));
    e.data = PackCycleDurations(durations);
    return e;
}

// One entry of a run's "errors" array. Cycle numbers count from 1 where they name a cycle of the
// run.
QJsonObject Error(int cycle, const char* command, const char* code) {
    return {{QStringLiteral("cycle"), cycle},
            {QStringLiteral("command"), QString::fromLatin1(command)},
            {QStringLiteral("code"), QString::fromLatin1(code)}};
}

TEST(CountersOverTime, EachCounterIsASeriesOfItsDecimalReadingsInAFixedOrder) {
    // Has a "value" but is no counter reading: it must neither join a series nor be counted as
    // unreadable.
    HistoryEvent other;
    other.kind = HistoryKind::NegativeReply;
    other.detail = QStringLiteral("{\"value\":\"31\"}");
    const std::vector<HistoryEvent> events{
        Counter("A5 30", nullptr, "007", 1000),
        Counter("A1 30", "2", "00000100", 2000),
        other,
        Counter("A1 30", "0", "00001234", 3000),
        Counter("A1 30", "2", "00000150", 4000),
        Counter("A1 30", nullptr, "00000009", 5000),  // kept before the selector was
        Counter("A1 30", "0", "0000X234", 6000),      // an odd answer
        Counter("A5 30", nullptr, "", 7000),
        Counter("A5 30", nullptr, "010", 8000),
    };
    const CounterHistory h = CountersOverTime(events);
    // The order is by counter, not by first appearance: selector 0 comes before selector 2
    // although its reading is later. Times are in seconds, so 3000 ms becomes 3, and leading zeros
    // are dropped without reading the number as octal, so "010" is 10.
    const struct {
        const char* name;
        std::vector<double> atSeconds;
        std::vector<double> values;
    } expected[] = {
        {"发卡栈发卡次数", {3}, {1234}},
        {"移动卡到RF卡位次数", {2, 4}, {100, 150}},
        {"没收卡次数", {1, 8}, {7, 10}},
        {"卡机使用次数", {5}, {9}},
    };
    ASSERT_EQ(h.series.size(), std::size(expected));
    for (std::size_t i = 0; i < h.series.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(h.series[i].name, QString::fromUtf8(expected[i].name));
        EXPECT_EQ(h.series[i].atSeconds, expected[i].atSeconds);
        EXPECT_EQ(h.series[i].values, expected[i].values);
    }
    // The answer with a letter in it and the empty one. Both are left out of their series but
    // still counted.
    EXPECT_EQ(h.unreadable, 2);
}

TEST(EnduranceRuns, ARunKeepsItsCyclesErrorsAndLowerMedian) {
    const std::vector<HistoryEvent> events{
        RunEvent(1000, {30, 10, 40, 20},
                 {Error(2, "32 30", "45"), Error(5, "32 31", "timeout"), Error(0, "30 30", "")},
                 QStringLiteral("negative-reply")),
        RunEvent(9000, {}),
    };
    const std::vector<EnduranceRun> runs = EnduranceRuns(events);
    ASSERT_EQ(runs.size(), 2u);
    const EnduranceRun& r = runs[0];
    EXPECT_EQ(r.startMs, 1000);
    EXPECT_EQ(r.endMs, 6000);
    EXPECT_EQ(r.cycles, 4);
    EXPECT_EQ(r.stopReason, QStringLiteral("negative-reply"));
    EXPECT_EQ(r.stopText, QStringLiteral("停止: negative-reply"));
    EXPECT_EQ(r.durations, (std::vector<std::uint32_t>{30, 10, 40, 20}));
    // Sorted, the times are 10, 20, 30 and 40; the lower middle is 20, a time that really
    // occurred, not the mean of 25.
    EXPECT_EQ(r.medianMs, 20u) << "the lower of the two middle times";
    ASSERT_EQ(r.errors.size(), 3u);
    EXPECT_EQ(r.errors[1].cycle, 5);
    EXPECT_EQ(r.errors[1].code, QStringLiteral("timeout"));
    // Without cycles there is no median, which is kept apart from a median of 0.
    EXPECT_FALSE(runs[1].medianMs.has_value());

    const RunPlotData plot = RunPlot(r);
    EXPECT_EQ(plot.cycles, (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(plot.durations, (std::vector<double>{30, 10, 40, 20}));
    // An error in a finished cycle sits on that cycle's time: cycle 2 took 10 ms. Cycles 5 and 0
    // have no time of their own, so they use the median of 20. The third text also shows that an
    // empty code drops the error part of the label.
    const struct {
        double x, y;
        const char* text;
    } markers[] = {
        {2, 10, "第 2 次循环: 命令 32 30, 错误 45"},
        {5, 20, "第 5 次循环: 命令 32 31, 错误 timeout"},  // not done: at the median
        {0, 20, "第 0 次循环: 命令 30 30"},
    };
    ASSERT_EQ(plot.errors.size(), std::size(markers));
    for (std::size_t i = 0; i < plot.errors.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(plot.errors[i].x, markers[i].x);
        EXPECT_EQ(plot.errors[i].y, markers[i].y);
        EXPECT_EQ(plot.errors[i].text, QString::fromUtf8(markers[i].text));
    }
}

TEST(EnduranceRuns, AnOddMedianIsTheMiddleAndADamagedDetailLeavesTheEventsOwnValues) {
    // Sorted, 5, 7 and 9 have 7 in the middle; the input order must not matter.
    EXPECT_EQ(EnduranceRuns({RunEvent(0, {5, 9, 7})})[0].medianMs, 7u);
    EXPECT_EQ(EnduranceRuns({RunEvent(0, {8})})[0].medianMs, 8u);

    HistoryEvent damaged = RunEvent(0, {3, 4});
    damaged.detail = QStringLiteral("{not json");
    damaged.atMs = 777;
    // Differs from the number of durations on purpose, to show that the cycle count comes from the
    // event and not from the packed data.
    damaged.amount = 12;
    damaged.code = QStringLiteral("by-user");
    // Durations this small take one byte each, so chopping one byte removes exactly the 4 and
    // leaves the 3 intact.
    damaged.data.chop(1);  // the last duration cut off
    const EnduranceRun r = EnduranceRuns({damaged})[0];
    EXPECT_EQ(r.startMs, 777);
    EXPECT_EQ(r.cycles, 12);
    EXPECT_EQ(r.stopReason, QStringLiteral("by-user"));
    EXPECT_EQ(r.stopText, QStringLiteral("by-user")) << "the word when no text was kept";
    EXPECT_EQ(r.durations, (std::vector<std::uint32_t>{3}));
    EXPECT_TRUE(r.errors.empty());
}

TEST(RunMedians, OnePointPerRunWithCyclesAtItsNumberInTheList) {
    // The medians are 101, none, 111 and 121; in the last run the sorted times are 119, 121, 125
    // and 130, and the lower middle counts.
    const std::vector<EnduranceRun> runs =
        EnduranceRuns({RunEvent(0, {100, 102, 101}), RunEvent(1, {}), RunEvent(2, {110, 111, 112}),
                       RunEvent(3, {125, 119, 121, 130})});
    const MediansData m = RunMedians(runs);
    // A run without cycles gives no point but keeps its number, so the third point stays at 4 and
    // matches the list.
    EXPECT_EQ(m.runs, (std::vector<double>{1, 3, 4}));
    EXPECT_EQ(m.mediansMs, (std::vector<double>{101, 111, 121}));
    ASSERT_EQ(m.labels.size(), 3u);
    EXPECT_EQ(m.labels[2].x, 4);
    EXPECT_EQ(m.labels[2].y, 121);
    EXPECT_TRUE(m.labels[2].text.contains(QStringLiteral("第 4 次运行")));
    EXPECT_TRUE(m.labels[2].text.contains(QStringLiteral("4 次循环, 中位数 121 ms")));
}

TEST(ErrorCodeBars, OneBarPerCodeInTheOrderGiven) {
    // The bars keep the order of the input and stand at 1, 2 and 3. An empty code gets "?" as its
    // label, so the bar is not left nameless.
    const ErrorBars bars =
        ErrorCodeBars({{QStringLiteral("46"), 5}, {QStringLiteral("timeout"), 2}, {QString(), 1}});
    EXPECT_EQ(bars.x, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(bars.counts, (std::vector<double>{5, 2, 1}));
    EXPECT_EQ(bars.codes, (std::vector<QString>{QStringLiteral("46"), QStringLiteral("timeout"),
                                                QStringLiteral("?")}));
}

}  // namespace
