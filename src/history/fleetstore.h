#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "historysink.h"

namespace qrd::history {

// What the fleet's overview and Pareto read, kept beside the events so that a store of
// thousands of readers is summed without reading its events: per connection (one opening of a
// port, which belongs to the reader whose serial number it read first) its reader, times and
// last workstation; per connection and UTC day the exchanges, failures, errors, runs and
// cycles; per connection, day and code the errors; per day and code, and per reader and code,
// what the Pareto counts; per endurance run its median cycle time; per connection the last
// counters and sequence verdict. The SQL views `qrd_*` stand on them
// and on the events.

enum class Table;

inline constexpr std::int64_t kDayMs = 86'400'000;
// The schema version that brought the summaries and the views.
inline constexpr int kFleetSchemaVersion = 5;

// The stable names under which the last counters are kept (and the views' columns end in),
// in the order of CounterNames(); the last sequence verdict is kept as "verdict".
inline constexpr const char* kCounterKeys[] = {"issue", "ic_contact", "rf_move", "capture",
                                               "usage"};
inline constexpr int kCounterKeyCount = 5;
// The most runs a reader's trend is computed over (its row keeps their medians).
inline constexpr int kRecentMedians = 50;
// The counters that count wear (all but the capture counter).
bool IsUsageCounter(int index);

struct ConnectionFacts {
    QString serial;  // empty: not yet known
    std::int64_t serialMs = 0;
    QString host;
    std::int64_t hostMs = 0;
    std::int64_t firstMs = 0;
    std::int64_t lastMs = 0;
};
struct DayFacts {
    std::int64_t exchanges = 0;
    std::int64_t failures = 0;  // exchanges that failed, as the connection's statistics say
    std::int64_t errors = 0;    // negative replies and line faults
    std::int64_t runs = 0;      // endurance runs
    std::int64_t cycles = 0;
};
// kind ("negative-reply" or "line-fault"), command, code: empty for none.
using ErrorCode = std::tuple<QString, QString, QString>;
struct RunFacts {
    QString id;
    QString connection;
    std::int64_t atMs = 0;
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    std::int64_t cycles = 0;
    std::int64_t medianMs = -1;  // none without cycles
    std::int64_t errors = 0;
};
struct Mark {
    std::int64_t atMs = 0;
    QString value;
};

// Summaries of some events, in memory: what a batch adds, or what a store holds.
struct FleetFacts {
    std::map<QString, ConnectionFacts> connections;
    std::map<std::pair<QString, std::int64_t>, DayFacts> days;  // (connection, day)
    std::map<std::tuple<QString, std::int64_t, QString, QString, QString>, std::int64_t> errors;
    std::vector<RunFacts> runs;
    std::map<std::pair<QString, QString>, Mark> marks;  // (connection, name)
};

// The connection an event is summed under: its connection's id, or for an event of no
// connection its reader ("reader:" and the serial); empty for an event of neither.
QString FactsKey(const HistoryEvent& e);
// Adds the event. `counted`: its numbers are added too (false for an event the store already
// had, whose times and last values only are taken again).
void AddEvent(FleetFacts& facts, const HistoryEvent& e, bool counted = true);

// The statements of the schema version kFleetSchemaVersion: the summary tables, their
// indexes and the views.
std::vector<QString> FleetSchema(bool postgres);
// After those statements, in the migration's transaction: the summaries of the events the
// store already holds. The error, empty when done.
QString FillFleetSummaries(QSqlDatabase& db);
// What WriteEvents calls in its transaction before it commits: the summaries of the events
// just written (an event already there is not counted twice). Nothing for the outbox, nor for a
// store without the summaries (opened at an older version).
std::optional<QSqlError> TallyFleet(QSqlDatabase& db, const std::vector<HistoryEvent>& events,
                                    Table table);

// The reader's row of the summaries made again from its connections' rows (what each write
// does for the readers it touches), for a store whose other summaries were filled in bulk.
QString RollUpReader(QSqlDatabase& db, const QString& serial);

// One reader's totals, from the summaries (or the events), before any rule is applied.
struct ReaderTotals {
    QString serial;
    std::int64_t firstMs = 0;
    std::int64_t lastMs = 0;
    QString lastHost;
    int connections = 0;
    DayFacts range;  // within the range asked for
    QString lastVerdict;
    std::int64_t lastVerdictMs = 0;
    // Each counter's last reading (kCounterKeys' order); nullopt: never read as a number.
    std::optional<double> counters[kCounterKeyCount];
    std::vector<double> recentMediansMs;  // the last runs' median cycle times, oldest first
};
struct FleetTotals {
    std::vector<ReaderTotals> readers;  // by serial
    int unidentifiedConnections = 0;    // connections that read no serial number
    // Why the overview was computed from the events: the summaries and views are missing (an
    // older store, opened read-only) or could not be read. Empty when they were used.
    QString viewsMissing;
};
// Readers seen since `sinceMs` (0: all), their numbers within that range, and for each its
// last `trendRuns` runs' medians. From the summaries when the store has them, else from the
// events (slower; `viewsMissing` says why). The error, empty when answered.
QString LoadFleetTotals(QSqlDatabase& db, std::int64_t sinceMs, int trendRuns, FleetTotals& totals);
// The same, computed from events already in memory (the fuzz target and the tests compare).
FleetTotals TotalsFromFacts(const FleetFacts& facts, std::int64_t sinceMs, int trendRuns);

// One error code across the fleet.
struct ParetoEntry {
    QString kind;  // "negative-reply" or "line-fault"
    QString command;
    QString code;
    std::int64_t count = 0;
    int readers = 0;
};
// Error codes of identified readers since `sinceMs` (0: all), the most frequent first.
QString LoadErrorPareto(QSqlDatabase& db, std::int64_t sinceMs, std::vector<ParetoEntry>& entries);
// The readers that had that code since `sinceMs`, with their counts, the most first.
QString LoadParetoReaders(QSqlDatabase& db, std::int64_t sinceMs, const ParetoEntry& code,
                          std::vector<std::pair<QString, std::int64_t>>& readers);

// Whether the store has the summaries and views (its version and the tables).
bool HasFleetSummaries(QSqlDatabase& db);
// The views, in the order docs/fleet.md documents them.
inline constexpr const char* kFleetViews[] = {"qrd_readers", "qrd_endurance_runs",
                                              "qrd_sequence_runs", "qrd_errors"};
// The summary tables.
inline constexpr const char* kFleetTables[] = {
    "fleet_counted", "fleet_connections", "fleet_days",      "fleet_errors",      "fleet_runs",
    "fleet_marks",   "fleet_readers",     "fleet_code_days", "fleet_code_readers"};

}  // namespace qrd::history
