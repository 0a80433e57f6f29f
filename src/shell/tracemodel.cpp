/*
 * Turns the records of an ExchangeTrace into a filtered table, CSV bytes, per-command statistics
 * and plot data. The table holds sequence numbers, not records: each cell looks its record up in
 * the trace again and formats it on demand. A filter change rebuilds the list, while a signal from
 * the trace only drops rows at the front and appends at the back. The statistics and plot
 * functions are independent of the table and its filter and read the trace directly, grouping
 * records by the same two-byte command key.
 */
#include "tracemodel.h"

#include <QColor>
#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <map>

#include "commandnames.h"
#include "csv.h"
#include "frame.h"
#include "hex.h"
#include "replytexts.h"

namespace qrd {

namespace {

// Indexed by the numeric value of TraceVerdict, so the order here must match the enum.
const char* const kVerdictTexts[kTraceVerdictCount] = {
    "肯定应答", "否定应答", "其他应答", "数据错误", "通讯错误", "超时", "记录失败",
};

// Indexed by TraceModel::Column. A column added to the enum without a heading here still compiles
// and leaves a null entry at the end, while an insertion in the middle shifts the later headings.
const char* const kHeaders[TraceModel::ColumnCount] = {
    "时间", "来源",      "命令", "命令文本", "ACK(ms)",  "应答(ms)",
    "结果", "状态/代码", "说明", "发送字节", "接收字节",
};

// Reads as 0 outside the array. The cast to unsigned matters to callers that shift and OR the
// result: a plain char of 0x80 or more may be negative and would set the higher bits too.
std::uint8_t ByteAt(const QByteArray& bytes, qsizetype i) {
    return i >= 0 && i < bytes.size() ? static_cast<std::uint8_t>(bytes[i]) : 0;
}

// The TEXT of a sent frame: after STX, ADDR and the two LEN bytes, as long as LEN says and
// the frame holds.
QByteArray CommandTextOf(const QByteArray& frame) {
    if (frame.size() <= kHeaderSize) return {};
    // LEN is big-endian: bytes 01 02 give 258. A LEN larger than what follows the header is cut to
    // the bytes present.
    const qsizetype length = (ByteAt(frame, 2) << 8) | ByteAt(frame, 3);
    return frame.mid(kHeaderSize, std::min(length, frame.size() - kHeaderSize));
}

QString SpacedHex(const QByteArray& bytes) {
    return BytesToHexSpaced(bytes).trimmed();
}

// Status bytes and error codes are characters ("000", "10"); anything else is shown in hex.
QString CodeText(const TraceRecord& record) {
    const QByteArray code(reinterpret_cast<const char*>(record.code.data()),
                          std::min<qsizetype>(record.codeLength, record.code.size()));
    // An empty code passes this test too and gives an empty string, which MarkerText relies on to
    // leave the code out. A space counts as unprintable, so a code containing one is shown in hex,
    // where it can be seen.
    const bool printable =
        std::all_of(code.begin(), code.end(), [](char c) { return c > 0x20 && c < 0x7F; });
    return printable ? QString::fromLatin1(code) : SpacedHex(code);
}

// A negative time means none was measured; it becomes an empty cell instead of "-1", in the table
// and in the CSV alike.
QString Milliseconds(std::int32_t ms) {
    return ms < 0 ? QString() : QString::number(ms);
}

// Decides both right alignment and which CSV fields skip CsvField, so a column listed here must
// never produce text with a comma, quote or line break.
bool IsNumeric(int column) {
    return column == TraceModel::AckMs || column == TraceModel::ReplyMs ||
           column == TraceModel::BytesOut || column == TraceModel::BytesIn;
}

// The value at rank ceil(p * n) of the sorted values (1-based); `values` is reordered.
std::int32_t NearestRank(std::vector<std::int32_t>& values, int percent) {
    // Needs at least one value; ComputeTraceStatistics checks that first. Adding 99 before
    // dividing rounds the rank up: 5 values at 50 percent give (250 + 99) / 100 = 3, and 10 values
    // at 95 percent give 1049 / 100 = 10. The reordering does not disturb a second call on the
    // same vector, since nth_element accepts any order.
    const std::size_t n = values.size();
    std::size_t rank = (static_cast<std::size_t>(percent) * n + 99) / 100;
    rank = std::clamp<std::size_t>(rank, 1, n);
    const auto nth = values.begin() + static_cast<std::ptrdiff_t>(rank - 1);
    std::nth_element(values.begin(), nth, values.end());
    return *nth;
}

}  // namespace

std::uint16_t TraceCommandKey(const TraceRecord& record) {
    const QByteArray& f = record.frame;
    // The text's first byte is skipped and the next two form the key, so the frame must hold three
    // bytes past the header.
    if (f.size() < kHeaderSize + 3) return 0;
    return static_cast<std::uint16_t>((ByteAt(f, kHeaderSize + 1) << 8) |
                                      ByteAt(f, kHeaderSize + 2));
}

QString TraceCommandName(std::uint16_t key) {
    return CommandName(static_cast<std::uint8_t>(key >> 8), static_cast<std::uint8_t>(key));
}

QString TraceCommandLabel(std::uint16_t key) {
    // Key 0x3130 gives "C10". A byte that is not a visible ASCII character appears as two hex
    // digits in angle brackets, such as "<1b>". Key 0, which also stands for a frame that is too
    // short, gets the name alone.
    const auto code = [](std::uint8_t c) {
        return c > 0x20 && c < 0x7F ? QString(QLatin1Char(char(c)))
                                    : QStringLiteral("<%1>").arg(c, 2, 16, QLatin1Char('0'));
    };
    if (key == 0) return TraceCommandName(key);
    return QLatin1Char('C') + code(std::uint8_t(key >> 8)) + code(std::uint8_t(key)) +
           QLatin1Char(' ') + TraceCommandName(key);
}

QString TraceVerdictText(TraceVerdict verdict) {
    const auto i = static_cast<std::size_t>(verdict);
    return i < std::size(kVerdictTexts) ? QString::fromUtf8(kVerdictTexts[i]) : QString();
}

std::vector<CommandStatistics> ComputeTraceStatistics(const ExchangeTrace& trace,
                                                      std::uint64_t fromSeq) {
    struct Tally {
        CommandStatistics stats;
        std::vector<std::int32_t> times;
    };
    // The map's ordering is what returns the result sorted by key.
    std::map<std::uint16_t, Tally> tallies;
    // Records before firstSeq() are no longer kept, so the count starts at the later of the two
    // bounds. at() takes a position from the oldest record, hence the subtraction.
    for (std::uint64_t seq = std::max(fromSeq, trace.firstSeq()); seq < trace.endSeq(); ++seq) {
        const TraceRecord r = trace.at(static_cast<std::size_t>(seq - trace.firstSeq()));
        Tally& t = tallies[TraceCommandKey(r)];
        ++t.stats.count;
        // Failures and timed exchanges overlap: a negative reply with a reply time counts as both.
        if (r.verdict != TraceVerdict::Positive) ++t.stats.failures;
        if (r.replyMs >= 0) t.times.push_back(r.replyMs);
    }
    std::vector<CommandStatistics> result;
    result.reserve(tallies.size());
    for (auto& [key, t] : tallies) {
        t.stats.command = key;
        t.stats.timed = static_cast<int>(t.times.size());
        if (!t.times.empty()) {
            t.stats.medianMs = NearestRank(t.times, 50);
            t.stats.p95Ms = NearestRank(t.times, 95);
        }
        result.push_back(t.stats);
    }
    return result;
}

double NiceBinWidth(double span, int bins) {
    const double raw = span / std::max(bins, 1);
    // Widths never go below 1, which also covers a zero span, where log10 would have no finite
    // result. Written as a negation, the test catches NaN as well.
    if (!(raw > 1)) return 1;
    // The power of ten at or below the raw width is scaled by the first step that reaches it: a
    // span of 1000 over 24 bins is about 41.7, so the power is 10 and the width 50. The return
    // after the loop is reached only if rounding leaves even the last step short.
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double step : {1.0, 2.0, 5.0, 10.0})
        if (step * power >= raw) return step * power;
    return 10 * power;
}

namespace {

constexpr int kHistogramBins = 24;

// The verdicts plotted as line faults. Negative replies have their own series, and the remaining
// verdicts get no marker at all.
bool IsLineFault(TraceVerdict verdict) {
    return verdict == TraceVerdict::CommunicationError || verdict == TraceVerdict::Timeout ||
           verdict == TraceVerdict::DataError;
}

// Builds the hover text from label, verdict, code, the meaning of a negative reply and the round
// trip, leaving out each part that is absent.
QString MarkerText(const TraceRecord& r) {
    QString text =
        TraceCommandLabel(TraceCommandKey(r)) + QLatin1Char(' ') + TraceVerdictText(r.verdict);
    const QString code = CodeText(r);
    if (!code.isEmpty()) text += QLatin1Char(' ') + code;
    if (r.verdict == TraceVerdict::Negative)
        if (const auto description = NegativeReplyDescription(code))
            text += QStringLiteral(" (%1)").arg(*description);
    if (r.replyMs >= 0) text += QStringLiteral(", %1 ms").arg(r.replyMs);
    return text;
}

}  // namespace

RoundTripPlotData ComputeRoundTripPlot(const ExchangeTrace& trace,
                                       std::optional<std::uint16_t> command) {
    RoundTripPlotData plot;
    if (trace.empty()) return plot;
    // Taken before the command filter applies, so the time axis has the same zero point whichever
    // command is chosen.
    const std::int64_t origin = trace.at(0).wallMs;
    std::vector<std::int32_t> times;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        const TraceRecord r = trace.at(i);
        if (command && TraceCommandKey(r) != *command) continue;
        const double second = double(r.wallMs - origin) / 1000.0;
        if (r.replyMs >= 0) {
            times.push_back(r.replyMs);
            plot.seconds.push_back(second);
            plot.roundTripMs.push_back(r.replyMs);
        } else {
            ++plot.untimed;
        }
        const double at = std::max(r.replyMs, 0);
        if (r.verdict == TraceVerdict::Negative)
            plot.negatives.push_back({second, at, MarkerText(r)});
        else if (IsLineFault(r.verdict))
            plot.lineFaults.push_back({second, at, MarkerText(r)});
    }
    // Without a timed exchange the histogram keeps its defaults, but the markers and the untimed
    // count gathered above are still returned.
    if (times.empty()) return plot;
    const auto [low, high] = std::minmax_element(times.begin(), times.end());
    plot.binWidthMs = NiceBinWidth(double(*high - *low), kHistogramBins);
    // Bins start on a multiple of the width. Times from 103 to 233 ms have a span of 130, so the
    // width is 10, the first bin starts at 100 and (233 - 100) / 10 + 1 gives 14 bins. This
    // alignment can add one bin to the 24 aimed at.
    plot.firstBinMs = std::floor(*low / plot.binWidthMs) * plot.binWidthMs;
    const auto bins = static_cast<std::size_t>((*high - plot.firstBinMs) / plot.binWidthMs) + 1;
    plot.binCounts.assign(bins, 0);
    for (std::size_t i = 0; i < bins; ++i)
        plot.binCentres.push_back(plot.firstBinMs + (double(i) + 0.5) * plot.binWidthMs);
    for (std::int32_t t : times) {
        const auto bin = static_cast<std::size_t>((t - plot.firstBinMs) / plot.binWidthMs);
        ++plot.binCounts[std::min(bin, bins - 1)];
    }
    return plot;
}

// The trace is held by reference and must outlive the model. The initial rebuild takes in the
// records already there; follow handles those that come later.
TraceModel::TraceModel(const ExchangeTrace& trace, QObject* parent)
    : QAbstractTableModel(parent), trace_(trace), zone_(QTimeZone::systemTimeZone()) {
    connect(&trace_, &ExchangeTrace::recorded, this, &TraceModel::follow);
    rebuild();
}

void TraceModel::setTimeZone(const QTimeZone& zone) {
    zone_ = zone;
    // Only the time column depends on the zone, so the rows stay and the other cells are not
    // repainted. Without rows there is no valid last index to report.
    if (!rows_.empty()) emit dataChanged(index(0, Time), index(rowCount() - 1, Time));
}

void TraceModel::setFilter(std::optional<std::uint16_t> command, std::uint32_t verdicts) {
    command_ = command;
    verdicts_ = verdicts;
    // A model reset, so attached views drop their selection and current index.
    rebuild();
}

bool TraceModel::accepts(const TraceRecord& record) const {
    if (command_ && TraceCommandKey(record) != *command_) return false;
    return (verdicts_ & VerdictBit(record.verdict)) != 0;
}

void TraceModel::follow() {
    // rows_ is ascending, so expired records are all at the front: with rows 4, 5, 7 and
    // firstSeq() at 6, two rows go.
    std::size_t gone = 0;
    while (gone < rows_.size() && rows_[gone] < trace_.firstSeq()) ++gone;
    if (gone > 0) {
        beginRemoveRows({}, 0, static_cast<int>(gone) - 1);
        rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(gone));
        endRemoveRows();
    }
    // Collected before inserting because beginInsertRows must be told the exact range in advance,
    // and must not be called for an empty one.
    std::vector<std::uint64_t> added;
    for (std::uint64_t seq = std::max(next_, trace_.firstSeq()); seq < trace_.endSeq(); ++seq)
        if (accepts(*trace_.bySeq(seq))) added.push_back(seq);
    // Moves on even when the filter rejected every new record; otherwise they would be tested
    // again at each signal.
    next_ = trace_.endSeq();
    if (added.empty()) return;
    // Read after the removal above, so the new rows are announced at their final positions.
    const int first = rowCount();
    beginInsertRows({}, first, first + static_cast<int>(added.size()) - 1);
    rows_.insert(rows_.end(), added.begin(), added.end());
    endInsertRows();
}

void TraceModel::rebuild() {
    beginResetModel();
    rows_.clear();
    for (std::uint64_t seq = trace_.firstSeq(); seq < trace_.endSeq(); ++seq)
        if (accepts(*trace_.bySeq(seq))) rows_.push_back(seq);
    next_ = trace_.endSeq();
    endResetModel();
}

int TraceModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TraceModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

// Maps a table row to its sequence number and then to the record. The result is empty for a row
// out of range, and callers must also expect it when the trace no longer has the record.
std::optional<TraceRecord> TraceModel::recordAt(int row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return std::nullopt;
    return trace_.bySeq(rows_[static_cast<std::size_t>(row)]);
}

QString TraceModel::timeText(std::int64_t wallMs, bool iso) const {
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(wallMs, zone_);
    // What tells exchanges apart is the time of day; the date is in the cell's tooltip.
    if (!iso) return at.toString(QStringLiteral("HH:mm:ss.zzz"));
    // The sign is written separately, so hours and minutes come from the absolute value: -12600
    // seconds is 210 minutes and gives "-03:30".
    const int offset = at.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return at.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
           QLatin1Char(offset < 0 ? '-' : '+') +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// Shared by the table and the CSV export so that both show the same text; `iso` changes only the
// time column.
QString TraceModel::cell(const TraceRecord& r, Column column, bool iso) const {
    switch (column) {
        case Time:
            return timeText(r.wallMs, iso);
        case Source:
            return r.source == TraceSource::ContinuousTest ? QStringLiteral("连续测试")
                                                           : QStringLiteral("命令");
        case Command:
            return TraceCommandName(TraceCommandKey(r));
        case Text:
            return SpacedHex(CommandTextOf(r.frame));
        case AckMs:
            return Milliseconds(r.ackMs);
        case ReplyMs:
            return Milliseconds(r.replyMs);
        case Verdict:
            return TraceVerdictText(r.verdict);
        case Code:
            return CodeText(r);
        case Meaning:
            // Only a negative reply with a two-byte code is looked up; a code without a
            // description leaves the cell empty.
            if (r.verdict == TraceVerdict::Negative && r.codeLength == 2)
                return NegativeReplyDescription(CodeText(r)).value_or(QString());
            return {};
        case BytesOut:
            return QString::number(r.bytesOut);
        case BytesIn:
            return QString::number(r.bytesIn);
        case ColumnCount:
            break;
    }
    return {};
}

QString TraceModel::cellText(int row, Column column) const {
    const std::optional<TraceRecord> r = recordAt(row);
    return r ? cell(*r, column, false) : QString();
}

QVariant TraceModel::data(const QModelIndex& index, int role) const {
    // The bounds check is what makes the later casts to Column valid.
    if (!index.isValid() || index.column() < 0 || index.column() >= ColumnCount) return {};
    const std::optional<TraceRecord> r = recordAt(index.row());
    if (!r) return {};
    switch (role) {
        case Qt::DisplayRole:
            return cell(*r, static_cast<Column>(index.column()), false);
        case Qt::ToolTipRole:
            if (index.column() == Time)
                return QDateTime::fromMSecsSinceEpoch(r->wallMs, zone_)
                    .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
            return {};
        case Qt::TextAlignmentRole:
            if (IsNumeric(index.column()))
                return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
            return {};
        case Qt::ForegroundRole:
            // Uses the same rule as the failure count in the statistics: everything but a positive
            // reply is red.
            if (r->verdict != TraceVerdict::Positive) return QColor(0xb0, 0x00, 0x00);
            return {};
        default:
            return {};
    }
}

QVariant TraceModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    // Row numbers count the rows shown, from 1. They are not sequence numbers, so a record's
    // number changes as older rows go or the filter changes.
    if (orientation == Qt::Vertical) return section + 1;
    if (section < 0 || section >= ColumnCount) return {};
    return QString::fromUtf8(kHeaders[section]);
}

QByteArray TraceModel::toCsv() const {
    const QString crlf = QStringLiteral("\r\n");
    QString out;
    for (int c = 0; c < ColumnCount; ++c) {
        if (c > 0) out += QLatin1Char(',');
        out += CsvField(QString::fromUtf8(kHeaders[c]));
    }
    out += crlf;
    for (std::uint64_t seq : rows_) {
        const std::optional<TraceRecord> r = trace_.bySeq(seq);
        // A record the trace no longer returns is left out entirely, not written as a line of
        // empty fields.
        if (!r) continue;
        for (int c = 0; c < ColumnCount; ++c) {
            if (c > 0) out += QLatin1Char(',');
            const QString text = cell(*r, static_cast<Column>(c), true);
            // The program's own numbers stay numbers; the rest is the reader's or free text.
            out += IsNumeric(c) ? text : CsvField(text);
        }
        out += crlf;
    }
    return QByteArray("\xEF\xBB\xBF") + out.toUtf8();
}

}  // namespace qrd
