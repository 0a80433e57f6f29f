/*
 * Turns a reader's stored events into the series, points, markers and bars that plots draw.
 * Counter readings go from an event's JSON detail through hex decoding into one series per counter
 * name. Endurance events first become EnduranceRun values, which RunPlot and RunMedians then turn
 * into points. Nothing here sorts by time, so events must arrive oldest first for points and run
 * numbers to be in order. Details that cannot be parsed lead to default values or a count of
 * unreadable readings, not to an error.
 */
#include "historyplots.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <array>

namespace qrd::history {

namespace {

// The usage counter's selector names which of the three it is; the capture counter has one.
struct CounterName {
    const char* command;  // the command byte as FrameCommand writes it
    const char* selector;
    const char* name;
};
// The order matters: CounterNames and CounterOrder follow it, kCounterKeys in fleetstore.h matches
// it, and CounterNameOf takes the capture counter by its index 3.
constexpr std::array<CounterName, 4> kCounters{{
    {"A1", "0", "发卡栈发卡次数"},
    {"A1", "1", "IC卡触点使用次数"},
    {"A1", "2", "移动卡到RF卡位次数"},
    {"A5", "", "没收卡次数"},
}};
// A usage counter read before its selector was kept.
const char kUsageCounter[] = "卡机使用次数";

// Text that is not a JSON object gives an empty object, so each lookup in it falls back to its
// caller's default.
QJsonObject Detail(const HistoryEvent& e) {
    return QJsonDocument::fromJson(e.detail.toUtf8()).object();
}

// The reply's data as the recorder keeps it ("30 30 31 32"), read as the reader's decimal
// text; nullopt for anything else.
std::optional<double> CounterValue(const QString& hex) {
    // fromHex skips the spaces between bytes: "30 30 31 32" becomes the text "0012", which the
    // loop below reads as 12.
    const QByteArray text = QByteArray::fromHex(hex.toLatin1()).trimmed();
    // Fifteen digits stay below 2^53, so the double holds each accepted value exactly.
    if (text.isEmpty() || text.size() > 15) return std::nullopt;
    double value = 0;
    for (const char ch : text) {
        // A sign, a decimal point or an inner space rejects the whole reading; no leading part of
        // it is used.
        if (ch < '0' || ch > '9') return std::nullopt;
        value = value * 10 + (ch - '0');
    }
    return value;
}

QString CounterNameOf(const HistoryEvent& e, const QJsonObject& detail) {
    // Only the first two characters count, in either case, so whatever follows the command byte
    // does not affect the match.
    const QString command = e.command.left(2).toUpper();
    const QString selector = detail.value(QStringLiteral("selector")).toString();
    for (const CounterName& c : kCounters)
        if (command == QLatin1StringView(c.command) && selector == QLatin1StringView(c.selector))
            return QString::fromUtf8(c.name);
    // Reached when no row matches both command and selector. A5 with an unexpected selector is
    // still the capture counter; anything else gets the general usage name.
    return command == QLatin1StringView("A5") ? QString::fromUtf8(kCounters[3].name)
                                              : QString::fromUtf8(kUsageCounter);
}

int CounterOrder(const QString& name) {
    for (std::size_t i = 0; i < kCounters.size(); ++i)
        if (name == QString::fromUtf8(kCounters[i].name)) return int(i);
    // A name outside the table, such as kUsageCounter, sorts after the four in it.
    return int(kCounters.size());
}

// Takes a copy because nth_element reorders it, while the run's own durations must stay in cycle
// order.
std::optional<std::uint32_t> LowerMedian(std::vector<std::uint32_t> values) {
    if (values.empty()) return std::nullopt;
    // For 40, 10, 30, 20 the index is (4 - 1) / 2 = 1, which gives 20, a measured time, not the
    // average 25. The empty check comes first because size() - 1 would wrap around.
    const auto middle = values.begin() + std::ptrdiff_t((values.size() - 1) / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

QString TimeText(std::int64_t ms) {
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

}  // namespace

std::vector<QString> CounterNames() {
    std::vector<QString> names;
    for (const CounterName& c : kCounters) names.push_back(QString::fromUtf8(c.name));
    names.push_back(QString::fromUtf8(kUsageCounter));
    return names;
}

CounterHistory CountersOverTime(const std::vector<HistoryEvent>& events) {
    CounterHistory history;
    for (const HistoryEvent& e : events) {
        if (e.kind != HistoryKind::CountersRead) continue;
        const QJsonObject detail = Detail(e);
        const auto value = CounterValue(detail.value(QStringLiteral("value")).toString());
        if (!value) {
            // Counted before a series is looked up, so a counter with only unreadable values gets
            // no series.
            ++history.unreadable;
            continue;
        }
        const QString name = CounterNameOf(e, detail);
        auto it = std::find_if(history.series.begin(), history.series.end(),
                               [&](const CounterSeries& s) { return s.name == name; });
        if (it == history.series.end()) {
            history.series.push_back({name, {}, {}});
            // push_back may move the elements, so the iterator has to be taken again.
            it = history.series.end() - 1;
        }
        it->atSeconds.push_back(double(e.atMs) / 1000.0);
        it->values.push_back(*value);
    }
    // Series were created in the order their counters first appeared; sorting makes their order
    // independent of the events.
    std::stable_sort(history.series.begin(), history.series.end(),
                     [](const CounterSeries& a, const CounterSeries& b) {
                         return CounterOrder(a.name) < CounterOrder(b.name);
                     });
    return history;
}

std::vector<EnduranceRun> EnduranceRuns(const std::vector<HistoryEvent>& events) {
    std::vector<EnduranceRun> runs;
    for (const HistoryEvent& e : events) {
        if (e.kind != HistoryKind::ContinuousRun) continue;
        const QJsonObject detail = Detail(e);
        EnduranceRun run;
        // Without its own times the run starts and ends at the event's time, so its length is
        // zero.
        run.startMs = detail.value(QStringLiteral("start_ms")).toInteger(e.atMs);
        run.endMs = detail.value(QStringLiteral("end_ms")).toInteger(e.atMs);
        run.cycles = detail.value(QStringLiteral("cycles")).toInteger(e.amount);
        run.stopReason = detail.value(QStringLiteral("stop_reason")).toString(e.code);
        // Falls back on stopReason, which must therefore be set first.
        run.stopText = detail.value(QStringLiteral("stop_text")).toString(run.stopReason);
        for (const QJsonValue& v : detail.value(QStringLiteral("errors")).toArray()) {
            const QJsonObject error = v.toObject();
            // An error without a cycle number gets cycle 0, which RunPlot treats as a cycle that
            // was not done.
            run.errors.push_back({error.value(QStringLiteral("cycle")).toInteger(),
                                  error.value(QStringLiteral("command")).toString(),
                                  error.value(QStringLiteral("code")).toString()});
        }
        run.durations = UnpackCycleDurations(e.data);
        // The median depends on the unpacked durations alone, so a run can report cycles and still
        // have no median.
        run.medianMs = LowerMedian(run.durations);
        runs.push_back(std::move(run));
    }
    return runs;
}

RunPlotData RunPlot(const EnduranceRun& run) {
    RunPlotData plot;
    plot.cycles.reserve(run.durations.size());
    plot.durations.reserve(run.durations.size());
    for (std::size_t i = 0; i < run.durations.size(); ++i) {
        plot.cycles.push_back(double(i + 1));
        plot.durations.push_back(double(run.durations[i]));
    }
    // A run without durations has no median either, so its error markers sit at height 0.
    const double atMedian = run.medianMs ? double(*run.medianMs) : 0.0;
    for (const RunError& error : run.errors) {
        // Cycles count from 1. With three durations, an error at cycle 3 takes durations[2] and
        // one at cycle 4 takes the median; the lower bound keeps cycle 0 from indexing before the
        // start.
        const bool done = error.cycle >= 1 && error.cycle <= std::int64_t(run.durations.size());
        QString text = QStringLiteral("第 %1 次循环").arg(error.cycle);
        if (!error.command.isEmpty()) text += QStringLiteral(": 命令 ") + error.command;
        if (!error.code.isEmpty()) text += QStringLiteral(", 错误 ") + error.code;
        plot.errors.push_back(
            {double(error.cycle),
             done ? double(run.durations[std::size_t(error.cycle - 1)]) : atMedian, text});
    }
    return plot;
}

MediansData RunMedians(const std::vector<EnduranceRun>& runs) {
    MediansData data;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        // Skipping leaves the numbering alone: if the second of three runs has no median, the
        // points are at x = 1 and x = 3.
        if (!runs[i].medianMs) continue;
        const double x = double(i + 1);
        const double y = double(*runs[i].medianMs);
        data.runs.push_back(x);
        data.mediansMs.push_back(y);
        data.labels.push_back({x, y,
                               QStringLiteral("第 %1 次运行 (%2): %3 次循环, 中位数 %4 ms")
                                   .arg(i + 1)
                                   .arg(TimeText(runs[i].startMs))
                                   .arg(runs[i].cycles)
                                   .arg(*runs[i].medianMs)});
    }
    return data;
}

ErrorBars ErrorCodeBars(const std::vector<std::pair<QString, int>>& codes) {
    ErrorBars bars;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        bars.x.push_back(double(i + 1));
        bars.counts.push_back(double(codes[i].second));
        // Bars keep the order of the input, and an empty code still gets a visible axis label.
        bars.codes.push_back(codes[i].first.isEmpty() ? QStringLiteral("?") : codes[i].first);
    }
    return bars;
}

}  // namespace qrd::history
