#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QString>
#include <QTimeZone>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "exchangetrace.h"
#include "plotview.h"

namespace qrd {

// CM << 8 | PM of the command a record sent; 0 when the frame is too short to hold them.
std::uint16_t TraceCommandKey(const TraceRecord& record);
// The command's name from its key.
QString TraceCommandName(std::uint16_t key);
// The command as the filter lists it: its code as sent ("C10") and its name.
QString TraceCommandLabel(std::uint16_t key);
QString TraceVerdictText(TraceVerdict verdict);
// Which verdicts a filter lets through, one bit per verdict.
inline constexpr std::uint32_t VerdictBit(TraceVerdict verdict) {
    return 1u << static_cast<unsigned>(verdict);
}
inline constexpr std::uint32_t kAllVerdicts = (1u << kTraceVerdictCount) - 1;
inline constexpr std::uint32_t kFailedVerdicts = kAllVerdicts & ~VerdictBit(TraceVerdict::Positive);

// What a technician asks of one command over the trace: how often it ran, how often it
// failed, and how long the reader took to answer it completely.
struct CommandStatistics {
    std::uint16_t command = 0;
    int count = 0;
    int failures = 0;  // every verdict but a positive reply
    int timed = 0;     // exchanges with a complete reply, the ones the times are taken over
    std::optional<std::int32_t> medianMs;
    std::optional<std::int32_t> p95Ms;
};

// Per command, in the order of their keys. The times are nearest-rank percentiles, so each
// is a reply time that actually occurred. Only the records from sequence number `fromSeq` on
// are counted (a connection's, say).
std::vector<CommandStatistics> ComputeTraceStatistics(const ExchangeTrace& trace,
                                                      std::uint64_t fromSeq = 0);

// What the trace's plots show of one command (or of all), as plain numbers.
struct RoundTripPlotData {
    // The histogram of round trips (frame out to the reply's last byte) of the exchanges with a
    // complete reply: bin i counts those in [firstBinMs + i * binWidthMs, ... + binWidthMs).
    double firstBinMs = 0;
    double binWidthMs = 1;
    std::vector<double> binCentres;
    std::vector<double> binCounts;
    // Exchanges of the command without a round trip (no complete reply); with the bins they
    // make up every exchange of the command.
    int untimed = 0;
    // The time line: seconds since the oldest exchange kept, and each complete reply's round
    // trip in ms.
    std::vector<double> seconds;
    std::vector<double> roundTripMs;
    // Negative replies and line faults (no or wrong ACK, no reply, a broken reply) at their
    // time, at their round trip (0 without one), named on hover.
    std::vector<PlotMarker> negatives;
    std::vector<PlotMarker> lineFaults;
};

// A bin width of 1, 2 or 5 times a power of ten that puts the span in about `bins` bins.
double NiceBinWidth(double span, int bins);
// nullopt: every command.
RoundTripPlotData ComputeRoundTripPlot(const ExchangeTrace& trace,
                                       std::optional<std::uint16_t> command);

// The trace as a table, newest last, filtered by command and verdict. It follows the trace as
// records come and the oldest go, one row at a time.
class TraceModel final : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column {
        Time,
        Source,
        Command,
        Text,
        AckMs,
        ReplyMs,
        Verdict,
        Code,
        Meaning,
        BytesOut,
        BytesIn,
        ColumnCount
    };

    explicit TraceModel(const ExchangeTrace& trace, QObject* parent = nullptr);

    // The zone the times are shown in; the system's by default.
    void setTimeZone(const QTimeZone& zone);
    // nullopt: every command.
    void setFilter(std::optional<std::uint16_t> command, std::uint32_t verdicts = kAllVerdicts);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    std::optional<TraceRecord> recordAt(int row) const;
    // One cell as the table shows it (the time as "yyyy-MM-dd HH:mm:ss.zzz").
    QString cellText(int row, Column column) const;
    // The rows shown, as CSV: UTF-8 with a byte-order mark (for spreadsheets on Windows),
    // a header row, CR LF line ends, times in ISO 8601 with their offset.
    QByteArray toCsv() const;

  private:
    bool accepts(const TraceRecord& record) const;
    void follow();
    void rebuild();
    QString timeText(std::int64_t wallMs, bool iso) const;
    QString cell(const TraceRecord& record, Column column, bool iso) const;

    const ExchangeTrace& trace_;
    QTimeZone zone_;
    std::optional<std::uint16_t> command_;
    std::uint32_t verdicts_ = kAllVerdicts;
    // The sequence numbers of the records shown, and the next record not yet looked at.
    std::deque<std::uint64_t> rows_;
    std::uint64_t next_ = 0;
};

}  // namespace qrd
