/*
 * Rates each reader of the fleet against the thresholds and renders the result as table cells or
 * CSV. MakeOverview derives the failure rate, the cycle-time trend and the highest usage counter,
 * and puts the status and the texts of the rules that fired into a FleetRow; OverviewCells and
 * OverviewCsv only format that row. The current time comes in as a parameter and the settings by
 * reference. MakeOverview does not check its thresholds, so they have to come from LoadThresholds
 * or pass CheckThresholds first.
 */
#include "fleetoverview.h"

#include <QDateTime>
#include <QSettings>
#include <QTimeZone>
#include <cmath>

#include "csv.h"
#include "historymodels.h"
#include "historyplots.h"

namespace qrd::fleet {

namespace {

// Saved values are found again by these strings: after a rename the old entry is no longer read
// and the default applies.
const QString kRateKey = QStringLiteral("fleet/attentionRate");
const QString kFaultKey = QStringLiteral("fleet/faultRate");
const QString kRiseKey = QStringLiteral("fleet/risePercent");
const QString kIntervalKey = QStringLiteral("fleet/serviceInterval");
const QString kNotSeenKey = QStringLiteral("fleet/notSeenDays");
const QString kTrendRunsKey = QStringLiteral("fleet/trendRuns");

// Fixed notation with a point in every locale, so a number never brings a comma into a CSV line.
QString Number(double value, int decimals) {
    return QString::number(value, 'f', decimals);
}

// Tests whether a counter was read, not its value: a counter at 0 is listed, an absent one is left
// out, and without any the text is empty.
QString Counters(const history::ReaderTotals& t) {
    const std::vector<QString> names = history::CounterNames();
    QStringList parts;
    for (int i = 0; i < history::kCounterKeyCount; ++i)
        if (t.counters[i])
            parts << names[std::size_t(i)] + u' ' + QString::number(qint64(*t.counters[i]));
    return parts.join(QStringLiteral("; "));
}

// UTC, so an export reads the same from machines in different time zones: 0 gives
// 1970-01-01T00:00:00.000Z.
QString IsoUtc(std::int64_t ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()).toString(Qt::ISODateWithMs);
}

}  // namespace

// The default branch serves Normal, so a new Status would also read 正常 until it gets its own case.
QString StatusText(Status status) {
    switch (status) {
        case Status::Attention:
            return QStringLiteral("注意");
        case Status::Fault:
            return QStringLiteral("故障");
        default:
            return QStringLiteral("正常");
    }
}

// Reports only the first problem found. The finite tests are needed because each comparison with
// NaN is false, so NaN would pass the range checks.
std::optional<QString> CheckThresholds(const Thresholds& t) {
    if (!std::isfinite(t.attentionRate) || !std::isfinite(t.faultRate) || t.attentionRate < 0 ||
        t.faultRate < 0)
        return QStringLiteral("错误率阈值不能为负数");
    // At 1000 per 1 000 every exchange has failed, so a higher threshold could not be reached.
    if (t.attentionRate > 1000 || t.faultRate > 1000)
        return QStringLiteral("错误率阈值最大为 1000‰ (每千次交换)");
    // Equal thresholds are allowed; MakeOverview tests the fault rate first, so the rate then
    // leads straight to 故障.
    if (t.attentionRate > t.faultRate)
        return QStringLiteral("“注意”的错误率阈值不能高于“故障”的阈值");
    if (!std::isfinite(t.risePercent) || t.risePercent < 0 || t.risePercent > 1000)
        return QStringLiteral("循环时间上升阈值须在 0 到 1000 % 之间");
    if (t.serviceInterval <= 0) return QStringLiteral("保养间隔须大于 0");
    if (t.notSeenDays <= 0) return QStringLiteral("未出现天数须大于 0");
    // TrendPercent needs 3 medians; with fewer runs set, the trend rule could not fire.
    if (t.trendRuns < 3 || t.trendRuns > history::kRecentMedians)
        return QStringLiteral("趋势所用的运行次数须在 3 到 %1 之间").arg(history::kRecentMedians);
    return std::nullopt;
}

// A missing key keeps its own default, but a set that fails CheckThresholds is dropped whole: a
// stored attentionRate of 30 without a stored faultRate meets the default of 20, and all six
// values become the defaults.
Thresholds LoadThresholds(QSettings& settings) {
    Thresholds t;
    const Thresholds defaults;
    t.attentionRate = settings.value(kRateKey, t.attentionRate).toDouble();
    t.faultRate = settings.value(kFaultKey, t.faultRate).toDouble();
    t.risePercent = settings.value(kRiseKey, t.risePercent).toDouble();
    // The cast picks QVariant's 64-bit constructor; where std::int64_t is a long, the call would
    // be ambiguous without it.
    t.serviceInterval = settings.value(kIntervalKey, qint64(t.serviceInterval)).toLongLong();
    t.notSeenDays = settings.value(kNotSeenKey, t.notSeenDays).toInt();
    t.trendRuns = settings.value(kTrendRunsKey, t.trendRuns).toInt();
    // Settings edited by hand, or by a program that checked less, do not make the rules wrong.
    return CheckThresholds(t) ? defaults : t;
}

// Writes without checking, so callers run CheckThresholds first; a bad set would come back from
// LoadThresholds as the defaults.
void SaveThresholds(QSettings& settings, const Thresholds& t) {
    settings.setValue(kRateKey, t.attentionRate);
    settings.setValue(kFaultKey, t.faultRate);
    settings.setValue(kRiseKey, t.risePercent);
    settings.setValue(kIntervalKey, qint64(t.serviceInterval));
    settings.setValue(kNotSeenKey, t.notSeenDays);
    settings.setValue(kTrendRunsKey, t.trendRuns);
}

// These sentences repeat the comparisons in MakeOverview, all of them ≥; a rule changed there has
// to be changed here too. Rates show one decimal, so 5.04 reads 5.0.
QStringList RuleTexts(const Thresholds& t) {
    return {
        QStringLiteral("故障: 所选时段内每千次交换失败 ≥ %1 次").arg(Number(t.faultRate, 1)),
        QStringLiteral("注意: 所选时段内每千次交换失败 ≥ %1 次").arg(Number(t.attentionRate, 1)),
        QStringLiteral("注意: 最近 %1 次耐久测试的循环时间中位数每次上升 ≥ %2 %")
            .arg(t.trendRuns)
            .arg(Number(t.risePercent, 1)),
        QStringLiteral("注意: 使用次数计数器 ≥ 保养间隔 %1").arg(t.serviceInterval),
        QStringLiteral("注意: ≥ %1 天未出现").arg(t.notSeenDays),
    };
}

// The order matters: the page preselects its range by position.
const std::vector<Range>& Ranges() {
    static const std::vector<Range> ranges{{QStringLiteral("7 天"), 7},
                                           {QStringLiteral("30 天"), 30},
                                           {QStringLiteral("90 天"), 90},
                                           {QStringLiteral("全部"), 0}};
    return ranges;
}

// 0 means no limit, so a limited range that reaches back to the epoch or before starts at 1
// instead. The days are widened before multiplying: 30 days are 2,592,000,000 ms, more than a
// 32-bit int holds.
std::int64_t RangeStartMs(int days, std::int64_t nowMs) {
    return days > 0 ? std::max<std::int64_t>(1, nowMs - std::int64_t(days) * history::kDayMs) : 0;
}

// Fits a line through the medians, oldest first, against their index, and gives its slope relative
// to the mean. For 100, 102, 104 the means are 1 and 102, sxy is 4 and sxx is 2; the slope of 2 is
// 1.96 % per run, just short of the default threshold of 2.
std::optional<double> TrendPercent(const std::vector<double>& medians) {
    const std::size_t n = medians.size();
    if (n < 3) return std::nullopt;
    double sumX = 0, sumY = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sumX += double(i);
        sumY += medians[i];
    }
    const double meanX = sumX / double(n), meanY = sumY / double(n);
    // A zero mean would divide by zero below, and a negative one would turn the trend's sign. sxx
    // needs no guard: with three or more indices it is at least 2.
    if (meanY <= 0) return std::nullopt;
    double sxy = 0, sxx = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sxy += (double(i) - meanX) * (medians[i] - meanY);
        sxx += (double(i) - meanX) * (double(i) - meanX);
    }
    return sxy / sxx / meanY * 100;
}

Overview MakeOverview(const history::FleetTotals& totals, const Thresholds& t, std::int64_t nowMs) {
    Overview overview;
    overview.unidentifiedConnections = totals.unidentifiedConnections;
    overview.viewsMissing = totals.viewsMissing;
    const std::vector<QString> names = history::CounterNames();
    for (const history::ReaderTotals& r : totals.readers) {
        FleetRow row;
        row.totals = r;
        if (r.range.exchanges > 0)
            row.ratePerMille = 1000.0 * double(r.range.failures) / double(r.range.exchanges);
        std::vector<double> recent = r.recentMediansMs;
        // The newest medians stand at the end, so the surplus goes from the front: of 12 medians
        // with trendRuns 10, the first two are dropped. With fewer than trendRuns, all are used.
        if (recent.size() > std::size_t(std::max(0, t.trendRuns)))
            recent.erase(recent.begin(), recent.end() - t.trendRuns);
        row.trendPercent = TrendPercent(recent);
        // Only the highest usage counter is held against the service interval: with 480,000 and
        // 510,000 the second counts and reaches the default of 500,000. On a tie the first one
        // gives the name.
        for (int i = 0; i < history::kCounterKeyCount; ++i)
            if (history::IsUsageCounter(i) && r.counters[i] &&
                (!row.usage || *r.counters[i] > *row.usage)) {
                row.usage = r.counters[i];
                row.usageName = names[std::size_t(i)];
            }
        QStringList fault, attention;
        // One rate fires one rule at most: at the defaults, 3 failures in 100 exchanges are 30‰
        // and give only the fault text, 1 in 100 is 10‰ and gives only the attention text.
        if (row.ratePerMille && *row.ratePerMille >= t.faultRate)
            fault << QStringLiteral("错误率 %1‰ ≥ %2‰")
                         .arg(Number(*row.ratePerMille, 1), Number(t.faultRate, 1));
        else if (row.ratePerMille && *row.ratePerMille >= t.attentionRate)
            attention << QStringLiteral("错误率 %1‰ ≥ %2‰")
                             .arg(Number(*row.ratePerMille, 1), Number(t.attentionRate, 1));
        if (row.trendPercent && *row.trendPercent >= t.risePercent)
            attention << QStringLiteral("循环时间每次上升 %1 % ≥ %2 %")
                             .arg(Number(*row.trendPercent, 1), Number(t.risePercent, 1));
        if (row.usage && *row.usage >= double(t.serviceInterval))
            attention << QStringLiteral("%1 %2 ≥ 保养间隔 %3")
                             .arg(row.usageName)
                             .arg(qint64(*row.usage))
                             .arg(t.serviceInterval);
        // Whole days, rounded down: 29 days and 23 hours count as 29 and do not reach a threshold
        // of 30. A last sighting later than nowMs gives 0 or less and fires nothing.
        const std::int64_t unseenDays = (nowMs - r.lastMs) / history::kDayMs;
        if (unseenDays >= t.notSeenDays)
            attention << QStringLiteral("%1 天未出现 ≥ %2 天").arg(unseenDays).arg(t.notSeenDays);
        // The status follows from the same lists as the rule text, so the two cannot disagree.
        row.status = !fault.isEmpty()       ? Status::Fault
                     : !attention.isEmpty() ? Status::Attention
                                            : Status::Normal;
        row.rule = (fault + attention).join(QStringLiteral("; "));
        overview.rows.push_back(std::move(row));
    }
    return overview;
}

QString Shown(const QString& text) {
    QString out;
    for (const char32_t c : text.toUcs4()) {
        if (QChar::isPrint(c) && c != 0xFFFD) {
            out += QString::fromUcs4(&c, 1);
        } else if (c < 0x100) {
            out += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
        } else {
            out += QStringLiteral("\\u{%1}").arg(uint(c), 4, 16, QLatin1Char('0'));
        }
    }
    return out;
}

// Same order as OverviewCells; the first four positions are also FleetOverviewModel's Column
// values, so moving one means changing all three.
QStringList OverviewHeaders() {
    return {QStringLiteral("状态"),       QStringLiteral("规则"),
            QStringLiteral("序列号"),     QStringLiteral("最近工作站"),
            QStringLiteral("首次"),       QStringLiteral("最近"),
            QStringLiteral("连接次数"),   QStringLiteral("计数器"),
            QStringLiteral("耐久循环"),   QStringLiteral("最近序列结果"),
            QStringLiteral("错误率 (‰)"), QStringLiteral("循环时间趋势 (%/次)")};
}

// A dash marks a rate or trend that could not be computed, as distinct from a real 0.00.
QStringList OverviewCells(const FleetRow& row) {
    const history::ReaderTotals& t = row.totals;
    return {StatusText(row.status),
            row.rule,
            Shown(t.serial),
            Shown(t.lastHost),
            history::HistoryTimeText(t.firstMs),
            history::HistoryTimeText(t.lastMs),
            QString::number(t.connections),
            Counters(t),
            QString::number(t.range.cycles),
            Shown(t.lastVerdict),
            row.ratePerMille ? Number(*row.ratePerMille, 2) : QStringLiteral("—"),
            row.trendPercent ? Number(*row.trendPercent, 2) : QStringLiteral("—")};
}

// Has its own columns, more than the table: the field list below has to follow this header's
// order. Rows come in the overview's order, whatever the table filters or sorts.
QByteArray OverviewCsv(const Overview& overview) {
    QString csv = QStringLiteral(
        "status,rule,serial,last_host,first_seen,last_seen,connections,exchanges,"
        "failed_exchanges,failures_per_1000,errors,endurance_runs,endurance_cycles,"
        "cycle_time_trend_percent,last_sequence_verdict");
    for (const char* key : history::kCounterKeys)
        csv += QStringLiteral(",counter_") + QLatin1StringView(key);
    csv += QStringLiteral("\r\n");
    for (const FleetRow& row : overview.rows) {
        const history::ReaderTotals& t = row.totals;
        QStringList fields{StatusText(row.status),
                           CsvField(Shown(row.rule)),
                           CsvField(Shown(t.serial)),
                           CsvField(Shown(t.lastHost)),
                           IsoUtc(t.firstMs),
                           IsoUtc(t.lastMs),
                           QString::number(t.connections),
                           QString::number(t.range.exchanges),
                           QString::number(t.range.failures),
                           row.ratePerMille ? Number(*row.ratePerMille, 3) : QString(),
                           QString::number(t.range.errors),
                           QString::number(t.range.runs),
                           QString::number(t.range.cycles),
                           row.trendPercent ? Number(*row.trendPercent, 3) : QString(),
                           CsvField(Shown(t.lastVerdict))};
        // An absent counter still gets an empty field; leaving it out would shift the later
        // counters under the wrong names.
        for (int i = 0; i < history::kCounterKeyCount; ++i)
            fields << (t.counters[i] ? QString::number(qint64(*t.counters[i])) : QString());
        csv += fields.join(u',') + QStringLiteral("\r\n");
    }
    // Status and rules are Chinese text; the byte-order mark lets spreadsheet programs recognise
    // the file as UTF-8.
    return QByteArrayLiteral("\xEF\xBB\xBF") + csv.toUtf8();
}

QString ErrorKindTitle(const QString& kind) {
    return history::HistoryKindTitle(kind);
}

}  // namespace qrd::fleet
