/*
 * Condenses history events into sums and latest values per connection and per reader, and answers
 * the fleet overview and the error Pareto from them. AddEvent folds events into a FleetFacts in
 * memory; WriteFacts merges that into the fleet_* tables, for a new batch in TallyFleet and for
 * the whole store in FillFleetSummaries. The ids in fleet_counted keep an event sent twice from
 * being added twice. A connection belongs to the reader whose serial number was read on it
 * earliest; when that changes, the affected readers' rows are made again from the connection
 * tables. The loaders use the summaries where the store has them and the events otherwise.
 */
#include "fleetstore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>
#include <algorithm>
#include <limits>
#include <set>

#include "historyplots.h"
#include "historystore.h"
#include "sqltext.h"

namespace qrd::history {

namespace {

// An empty text bound as '' (a null QString is bound as NULL), for the columns that take none.
QString NotNull(const QString& s) {
    return s.isNull() ? QStringLiteral("") : s;
}

// Rounds down instead of toward zero, so that times before the epoch get days of their own: -1 and
// -kDayMs both give -1, and -kDayMs - 1 gives -2. Plain division would put -1 and 1 on the same
// day 0.
std::int64_t DayOf(std::int64_t ms) {
    return ms >= 0 ? ms / kDayMs : -((-ms + kDayMs - 1) / kDayMs);
}

QString Kind(HistoryKind kind) {
    return HistoryKindName(kind);
}

// The result is not empty even when the driver reports nothing, because callers take an empty
// string for success.
QString QueryError(const QSqlQuery& q) {
    const QString error = q.lastError().text().trimmed();
    return error.isEmpty() ? QStringLiteral("查询未完成") : error;
}

// A count a statistics object gives: a whole number of at least 0, else none.
std::int64_t Count(const QJsonValue& v) {
    // A missing or non-numeric value reads as 0 and a fraction is cut off, so 2.7 gives 2. The
    // upper bound stays below the point where doubles stop holding every whole number, and keeps
    // the cast in range.
    const double d = v.toDouble(0);
    return d >= 0 && d < 9e15 ? std::int64_t(d) : 0;
}

// The kinds whose numbers are added up and so would count twice if the event came again. The
// others feed only earliest, latest and last-value fields, which need no entry in fleet_counted.
// FillFleetSummaries lists the same four kinds, and the two lists have to change together.
bool Counted(HistoryKind kind) {
    return kind == HistoryKind::NegativeReply || kind == HistoryKind::LineFault ||
           kind == HistoryKind::ExchangeStatistics || kind == HistoryKind::ContinuousRun;
}

void Remember(FleetFacts& f, const QString& key, const QString& name, std::int64_t atMs,
              const QString& value) {
    // A fresh mark is filled whatever its time. On equal times the later call wins, the same rule
    // as the >= in the fleet_marks upsert.
    auto [it, fresh] = f.marks.try_emplace({key, name});
    if (fresh || atMs >= it->second.atMs) it->second = {atMs, value};
}

}  // namespace

bool IsUsageCounter(int index) {
    return index != 3;
}

// An event without a connection id is filed under its serial number, as if each reader had one
// more connection; the `reader:` prefix keeps such keys apart from connection ids. With neither
// the key is empty, and AddEvent and TallyFleet pass the event over.
QString FactsKey(const HistoryEvent& e) {
    if (!e.connection.isNull()) return e.connection.toString(QUuid::WithoutBraces);
    if (!e.serial.isEmpty()) return QStringLiteral("reader:") + Clean(e.serial);
    return {};
}

// With `counted` false the event's numbers were summed by an earlier write, so errors, exchanges
// and runs are skipped. Its times, workstation, serial number and last values are still taken,
// since those come out the same when seen again.
void AddEvent(FleetFacts& f, const HistoryEvent& e, bool counted) {
    const QString key = FactsKey(e);
    if (key.isEmpty()) return;
    auto [it, fresh] = f.connections.try_emplace(key);
    ConnectionFacts& c = it->second;
    if (fresh) {
        c.firstMs = c.lastMs = c.hostMs = e.atMs;
        c.host = Clean(e.host);
    } else {
        c.firstMs = std::min(c.firstMs, e.atMs);
        c.lastMs = std::max(c.lastMs, e.atMs);
        if (e.atMs >= c.hostMs) {
            c.host = Clean(e.host);
            c.hostMs = e.atMs;
        }
    }
    // The store names a connection after the first serial number it read.
    if (!e.serial.isEmpty() && (c.serial.isEmpty() || e.atMs < c.serialMs)) {
        // The test is strict, so of two serial numbers read at the same time the one handled first
        // stays. The upsert in writeConnections is strict too.
        c.serial = Clean(e.serial);
        c.serialMs = e.atMs;
    }
    const std::int64_t day = DayOf(e.atMs);
    switch (e.kind) {
        case HistoryKind::NegativeReply:
        case HistoryKind::LineFault:
            if (!counted) break;
            // The day's total and the count per code rise together, so that a day's errors equal
            // the sum over its codes.
            ++f.days[{key, day}].errors;
            ++f.errors[{key, day, Kind(e.kind), Clean(e.command), Clean(e.code)}];
            break;
        case HistoryKind::ExchangeStatistics: {
            if (!counted) break;
            // Detail that is not valid JSON becomes an empty object: the loop below then adds
            // nothing, though the day still gets its row of zeros.
            const QJsonObject commands = QJsonDocument::fromJson(e.detail.toUtf8())
                                             .object()
                                             .value(QStringLiteral("commands"))
                                             .toObject();
            DayFacts& d = f.days[{key, day}];
            for (auto c = commands.begin(); c != commands.end(); ++c) {
                const QJsonObject one = c.value().toObject();
                const std::int64_t count = Count(one.value(QStringLiteral("count")));
                d.exchanges += count;
                // Failures are capped at the command's own count, so 5 exchanges with 9 failures
                // add 5 and 5. Without the cap the failure rate per 1000 could pass 1000.
                d.failures += std::min(count, Count(one.value(QStringLiteral("failures"))));
            }
            break;
        }
        case HistoryKind::ContinuousRun: {
            if (!counted) break;
            const std::vector<EnduranceRun> runs = EnduranceRuns({e});
            DayFacts& d = f.days[{key, day}];
            ++d.runs;
            // The day's cycles come from the event's amount, the run's own from its parsed record
            // further down. A negative number counts as 0 in both.
            d.cycles += std::max<std::int64_t>(0, e.amount);
            RunFacts run{e.id.toString(QUuid::WithoutBraces), key, e.atMs};
            // A run that could not be parsed is still stored, with the default figures of
            // RunFacts. A median below 0 stands for none when the run is written or summed.
            if (!runs.empty()) {
                run.startMs = runs[0].startMs;
                run.endMs = runs[0].endMs;
                run.cycles = std::max<std::int64_t>(0, runs[0].cycles);
                if (runs[0].medianMs) run.medianMs = *runs[0].medianMs;
                run.errors = std::int64_t(runs[0].errors.size());
            }
            f.runs.push_back(run);
            break;
        }
        case HistoryKind::CountersRead: {
            const CounterHistory counters = CountersOverTime({e});
            if (counters.series.empty() || counters.series[0].values.empty()) break;
            const std::vector<QString> names = CounterNames();
            // Turns the counter's name into its short key by position, so CounterNames() and
            // kCounterKeys must keep the same order. A name that is unknown, or past the last key,
            // has no column and is left out.
            const auto at = std::find(names.begin(), names.end(), counters.series[0].name);
            if (at == names.end() || at - names.begin() >= kCounterKeyCount) break;
            Remember(f, key, QString::fromLatin1(kCounterKeys[at - names.begin()]), e.atMs,
                     QString::number(qint64(counters.series[0].values[0])));
            break;
        }
        case HistoryKind::SequenceRun:
            // The name `verdict` is what ReaderRow::takeMark and TotalsFromFacts look for, so it
            // must be the same text in all three places.
            Remember(f, key, QStringLiteral("verdict"), e.atMs, Clean(e.code));
            break;
        default:
            break;
    }
}

// The statements are in the order they have to run: each table comes before the indexes and views
// that name it. The views over single runs and errors read the events table as well, so that has
// to exist too.
std::vector<QString> FleetSchema(bool postgres) {
    Q_UNUSED(postgres);
    // Each last counter beside the time of its reading.
    QString counters;
    // arg fills both places of %1, so the key `issue` gives the columns counter_issue and
    // counter_issue_ms. ReaderColumns() spells the same names out and has to follow a change here.
    for (const char* key : kCounterKeys)
        counters +=
            QStringLiteral(", counter_%1 BIGINT, counter_%1_ms BIGINT").arg(QLatin1StringView(key));
    QString counterColumns;
    for (const char* key : kCounterKeys)
        counterColumns += QStringLiteral(", counter_%1").arg(QLatin1StringView(key));
    // The kinds' names go into the views as literals, since a view's definition takes no bound
    // parameters. A kind renamed later would need its view made again.
    const QString negative = Kind(HistoryKind::NegativeReply);
    const QString fault = Kind(HistoryKind::LineFault);
    return {
        // The events already summed: one sent again (from an outbox, by a retry whose commit
        // was not seen) adds nothing.
        QStringLiteral("CREATE TABLE fleet_counted (id VARCHAR(38) PRIMARY KEY)"),
        QStringLiteral("CREATE TABLE fleet_connections (connection VARCHAR(80) PRIMARY KEY, "
                       "serial TEXT, serial_ms BIGINT, host TEXT, host_ms BIGINT NOT NULL, "
                       "first_ms BIGINT NOT NULL, last_ms BIGINT NOT NULL)"),
        QStringLiteral("CREATE INDEX fleet_connections_serial ON fleet_connections (serial)"),
        QStringLiteral("CREATE TABLE fleet_days (connection VARCHAR(80) NOT NULL, day BIGINT NOT "
                       "NULL, exchanges BIGINT NOT NULL DEFAULT 0, failures BIGINT NOT NULL "
                       "DEFAULT 0, errors BIGINT NOT NULL DEFAULT 0, runs BIGINT NOT NULL "
                       "DEFAULT 0, cycles BIGINT NOT NULL DEFAULT 0, serial TEXT, PRIMARY KEY "
                       "(connection, day))"),
        // Covering a range's sums, which then read no row of the table.
        QStringLiteral("CREATE INDEX fleet_days_day ON fleet_days (day, serial, exchanges, "
                       "failures, errors, runs, cycles)"),
        QStringLiteral("CREATE TABLE fleet_errors (connection VARCHAR(80) NOT NULL, day BIGINT "
                       "NOT NULL, kind VARCHAR(40) NOT NULL, command TEXT NOT NULL, code TEXT "
                       "NOT NULL, n BIGINT NOT NULL DEFAULT 0, serial TEXT, PRIMARY KEY "
                       "(connection, day, kind, command, code))"),
        // Covering the Pareto, which reads nothing else.
        QStringLiteral(
            "CREATE INDEX fleet_errors_day ON fleet_errors (day, kind, command, code, serial, n)"),
        // The Pareto's two numbers per code, each read from a few rows whatever the fleet: the
        // identified readers' errors per day and code, and per reader and code the last day it
        // had it (a reader had a code since a day when its last day is on or after it).
        QStringLiteral("CREATE TABLE fleet_code_days (day BIGINT NOT NULL, kind VARCHAR(40) NOT "
                       "NULL, command TEXT NOT NULL, code TEXT NOT NULL, n BIGINT NOT NULL, "
                       "PRIMARY KEY (day, kind, command, code))"),
        QStringLiteral("CREATE TABLE fleet_code_readers (serial TEXT NOT NULL, kind VARCHAR(40) "
                       "NOT NULL, command TEXT NOT NULL, code TEXT NOT NULL, last_day BIGINT NOT "
                       "NULL, PRIMARY KEY (serial, kind, command, code))"),
        QStringLiteral("CREATE INDEX fleet_code_readers_day ON fleet_code_readers (last_day, "
                       "kind, command, code)"),
        QStringLiteral("CREATE TABLE fleet_runs (id VARCHAR(38) PRIMARY KEY, connection "
                       "VARCHAR(80) NOT NULL, at_ms BIGINT NOT NULL, start_ms BIGINT NOT NULL, "
                       "end_ms BIGINT NOT NULL, cycles BIGINT NOT NULL, median_ms BIGINT, "
                       "errors BIGINT NOT NULL)"),
        QStringLiteral("CREATE INDEX fleet_runs_connection ON fleet_runs (connection, at_ms)"),
        QStringLiteral("CREATE TABLE fleet_marks (connection VARCHAR(80) NOT NULL, name "
                       "VARCHAR(40) NOT NULL, at_ms BIGINT NOT NULL, value TEXT, PRIMARY KEY "
                       "(connection, name))"),
        // One row per reader, each write adding to it: what the overview's first screen and
        // qrd_readers read.
        QStringLiteral("CREATE TABLE fleet_readers (serial TEXT PRIMARY KEY, first_ms BIGINT NOT "
                       "NULL, last_ms BIGINT NOT NULL, host TEXT, connections BIGINT NOT NULL, "
                       "exchanges BIGINT NOT NULL, failures BIGINT NOT NULL, errors BIGINT NOT "
                       "NULL, runs BIGINT NOT NULL, cycles BIGINT NOT NULL, verdict TEXT, "
                       "verdict_ms BIGINT%1, recent_medians TEXT, host_ms BIGINT, "
                       "host_connection TEXT, medians_ms BIGINT)")
            .arg(counters),
        QStringLiteral("CREATE VIEW qrd_readers AS SELECT serial, host AS last_host, first_ms AS "
                       "first_seen_ms, last_ms AS last_seen_ms, connections, exchanges, failures "
                       "AS failed_exchanges, CASE WHEN exchanges > 0 THEN 1000.0 * failures / "
                       "exchanges END AS failures_per_1000, errors, runs AS endurance_runs, "
                       "cycles AS endurance_cycles, verdict AS last_sequence_verdict%1 FROM "
                       "fleet_readers")
            .arg(counterColumns),
        QStringLiteral(
            "CREATE VIEW qrd_endurance_runs AS SELECT r.id AS run_id, COALESCE(e.serial, "
            "c.serial) AS serial, e.host AS host, r.start_ms AS start_ms, r.end_ms AS end_ms, "
            "r.cycles AS cycles, r.median_ms AS median_cycle_ms, r.errors AS errors, e.code AS "
            "stop_reason, e.at_ms AS at_ms FROM fleet_runs r JOIN events e ON e.id = r.id LEFT "
            "JOIN fleet_connections c ON c.connection = r.connection"),
        QStringLiteral(
            "CREATE VIEW qrd_sequence_runs AS SELECT e.id AS run_id, COALESCE(e.serial, "
            "c.serial) AS serial, e.host AS host, e.os_user AS os_user, e.version AS "
            "program_version, e.at_ms AS at_ms, e.code AS verdict, e.detail AS detail FROM "
            "events e LEFT JOIN fleet_connections c ON c.connection = e.connection WHERE e.kind "
            "= '%1'")
            .arg(Kind(HistoryKind::SequenceRun)),
        QStringLiteral(
            "CREATE VIEW qrd_errors AS SELECT e.id AS event_id, COALESCE(e.serial, c.serial) AS "
            "serial, e.host AS host, e.port AS port, e.at_ms AS at_ms, e.kind AS kind, "
            "e.command AS command, e.code AS code FROM events e LEFT JOIN fleet_connections c "
            "ON c.connection = e.connection WHERE e.kind IN ('%1', '%2')")
            .arg(negative, fault),
    };
}

namespace {

// The reader's row: its numbers, and beside each last value the time it is from, so that a
// write adds to the row (and takes a newer value) instead of making it again.
const std::vector<RowSet::Column>& ReaderColumns() {
    // The order here is the order in which ReaderRow::values() lists its values. A row carries no
    // names, so a column added in one place must be added at the same position in the other. Built
    // once, on the first call.
    static const std::vector<RowSet::Column> columns = [] {
        std::vector<RowSet::Column> c{
            {"serial", "text"},        {"first_ms", "bigint"},   {"last_ms", "bigint"},
            {"host", "text"},          {"host_ms", "bigint"},    {"host_connection", "text"},
            {"connections", "bigint"}, {"exchanges", "bigint"},  {"failures", "bigint"},
            {"errors", "bigint"},      {"runs", "bigint"},       {"cycles", "bigint"},
            {"verdict", "text"},       {"verdict_ms", "bigint"}, {"recent_medians", "text"},
            {"medians_ms", "bigint"}};
        // Value and time alternate in the order of kCounterKeys, so entries 2 * i and 2 * i + 1
        // belong to key i. The loop below reads two entries per key, so a new key needs its pair
        // here.
        static const char* const kNames[] = {
            "counter_issue",   "counter_issue_ms",   "counter_ic_contact", "counter_ic_contact_ms",
            "counter_rf_move", "counter_rf_move_ms", "counter_capture",    "counter_capture_ms",
            "counter_usage",   "counter_usage_ms"};
        for (int i = 0; i < 2 * kCounterKeyCount; ++i) c.push_back({kNames[i], "bigint"});
        return c;
    }();
    return columns;
}

QVariant Null(QMetaType::Type type) {
    return QVariant(QMetaType(type));
}
QVariant TimeOrNull(const std::optional<std::int64_t>& ms) {
    return ms ? QVariant(qint64(*ms)) : Null(QMetaType::LongLong);
}

// What a write brings to one reader's row, or (made again) the whole row.
struct ReaderRow {
    QString serial;
    // Starting at the opposite extremes lets the first connection taken set both times through min
    // and max, with no special case.
    std::int64_t firstMs = std::numeric_limits<std::int64_t>::max();
    std::int64_t lastMs = std::numeric_limits<std::int64_t>::min();
    QString host;
    std::optional<std::int64_t> hostMs;
    QString hostConnection;
    // For a row that is added to, this and the sums hold only what the batch brings; for a row
    // made again, the reader's full numbers. The upsert chosen at the insert has to match:
    // AddToReader for the first, ReplaceReader for the second.
    std::int64_t connections = 0;
    DayFacts sums;
    std::optional<Mark> verdict;
    std::optional<Mark> counters[kCounterKeyCount];
    std::optional<QString> medians;  // none: the row's are kept
    std::optional<std::int64_t> mediansMs;

    // The order of the calls does not matter: the times go through min and max, and the
    // workstation goes to the greatest pair of time and id, so (200, b) beats both (200, a) and
    // (100, c). AddToReader applies the same rule in SQL.
    void takeConnection(const QString& key, const ConnectionFacts& c) {
        firstMs = std::min(firstMs, c.firstMs);
        lastMs = std::max(lastMs, c.lastMs);
        // The workstation of the connection seen last, the greater id among equals.
        if (!hostMs || c.hostMs > *hostMs || (c.hostMs == *hostMs && key >= hostConnection)) {
            host = c.host;
            hostMs = c.hostMs;
            hostConnection = key;
        }
    }
    // A name with no slot is ignored. On equal times the later call wins, so the order of the
    // calls then decides; RollUp sorts its marks by connection to make that order fixed.
    void takeMark(const QString& name, const Mark& m) {
        std::optional<Mark>* slot = nullptr;
        if (name == QLatin1StringView("verdict")) slot = &verdict;
        for (int i = 0; i < kCounterKeyCount; ++i)
            if (name == QLatin1StringView(kCounterKeys[i])) slot = &counters[i];
        if (slot && (!*slot || m.atMs >= (*slot)->atMs)) *slot = m;
    }
    // What the write does not bring goes out as NULL: for the verdict, the counters and the
    // medians AddToReader takes a NULL time as nothing new and keeps the row's value.
    QVariantList values() const {
        const auto sum = [](std::int64_t n) { return QVariant(qint64(n)); };
        QVariantList v{serial,
                       sum(firstMs),
                       sum(lastMs),
                       Text(host),
                       TimeOrNull(hostMs),
                       Text(hostConnection),
                       sum(connections),
                       sum(sums.exchanges),
                       sum(sums.failures),
                       sum(sums.errors),
                       sum(sums.runs),
                       sum(sums.cycles),
                       verdict ? Text(verdict->value) : Null(QMetaType::QString),
                       verdict ? QVariant(qint64(verdict->atMs)) : Null(QMetaType::LongLong),
                       medians ? Text(*medians) : Null(QMetaType::QString),
                       TimeOrNull(mediansMs)};
        // Each counter adds two entries, value then time, even when it is missing, so that the
        // positions hold. A mark whose text is no whole number gives a NULL value beside its time.
        for (const std::optional<Mark>& counter : counters) {
            bool ok = false;
            const qint64 value = counter ? counter->value.toLongLong(&ok) : 0;
            v << (ok ? QVariant(value) : Null(QMetaType::LongLong))
              << (counter ? QVariant(qint64(counter->atMs)) : Null(QMetaType::LongLong));
        }
        return v;
    }
};

// The text comparison the program's own ordering agrees with, on either engine.
QString Bytewise(const QSqlDatabase& db, const QString& column) {
    // PostgreSQL may compare text by the database's locale, which can order ids otherwise than the
    // program does; the C collation compares bytes, as SQLite does by default.
    return IsPostgres(db) ? column + QStringLiteral(" COLLATE \"C\"") : column;
}

// The write of one reader's row made whole, over what the row held.
QString ReplaceReader() {
    // `excluded` is the row the INSERT tried to write. The serial number is the conflict key and
    // equal on both sides, so it is the one column not set.
    QStringList updates;
    for (const RowSet::Column& c : ReaderColumns())
        if (QLatin1StringView(c.name) != QLatin1StringView("serial"))
            updates << QStringLiteral("%1 = excluded.%1").arg(QLatin1StringView(c.name));
    return QStringLiteral("ON CONFLICT (serial) DO UPDATE SET ") +
           updates.join(QStringLiteral(", "));
}

// The write of what a batch brings to readers' rows: numbers added, a time or last value kept
// where newer.
QString AddToReader(const QSqlDatabase& db) {
    // True when the incoming value has a time and the row has none or one no later. Equal times
    // favour the incoming value, as in ReaderRow::takeMark.
    const auto newer = [](const QString& ms) {
        return QStringLiteral(
                   "excluded.%1 IS NOT NULL AND (fleet_readers.%1 IS NULL OR "
                   "excluded.%1 >= fleet_readers.%1)")
            .arg(ms);
    };
    // The right-hand sides of an upsert see the row as it was before the update, so a value and
    // its time can test the same condition in either order: setting verdict_ms does not disturb
    // the test for verdict.
    const auto take = [](const QString& column, const QString& when) {
        return QStringLiteral("%1 = CASE WHEN %2 THEN excluded.%1 ELSE fleet_readers.%1 END")
            .arg(column, when);
    };
    QStringList updates{
        take(QStringLiteral("first_ms"),
             QStringLiteral("excluded.first_ms < fleet_readers.first_ms")),
        take(QStringLiteral("last_ms"), QStringLiteral("excluded.last_ms > fleet_readers.last_ms")),
    };
    // The rule of ReaderRow::takeConnection in SQL: the later time, then the greater connection
    // id. One condition serves all three columns, so a workstation is not parted from its time and
    // connection.
    const QString host =
        QStringLiteral(
            "fleet_readers.host_ms IS NULL OR excluded.host_ms > fleet_readers.host_ms "
            "OR (excluded.host_ms = fleet_readers.host_ms AND %1 >= %2)")
            .arg(Bytewise(db, QStringLiteral("excluded.host_connection")),
                 Bytewise(db, QStringLiteral("fleet_readers.host_connection")));
    for (const char* column : {"host", "host_ms", "host_connection"})
        updates << take(QLatin1StringView(column), host);
    // These are increments: a row at 10 exchanges that gets 3 more ends at 13. A reader's full
    // sums written through this clause would count everything twice.
    for (const char* column : {"connections", "exchanges", "failures", "errors", "runs", "cycles"})
        updates
            << QStringLiteral("%1 = fleet_readers.%1 + excluded.%1").arg(QLatin1StringView(column));
    updates << take(QStringLiteral("verdict"), newer(QStringLiteral("verdict_ms")))
            << take(QStringLiteral("verdict_ms"), newer(QStringLiteral("verdict_ms")));
    for (const char* key : kCounterKeys) {
        const QString counter = QStringLiteral("counter_%1").arg(QLatin1StringView(key));
        updates << take(counter, newer(counter + QStringLiteral("_ms")))
                << take(counter + QStringLiteral("_ms"), newer(counter + QStringLiteral("_ms")));
    }
    // The medians a batch brings were merged with the row's (read under its lock) already.
    updates << take(QStringLiteral("recent_medians"),
                    QStringLiteral("excluded.medians_ms IS NOT NULL"))
            << take(QStringLiteral("medians_ms"),
                    QStringLiteral("excluded.medians_ms IS NOT NULL"));
    return QStringLiteral("ON CONFLICT (serial) DO UPDATE SET ") +
           updates.join(QStringLiteral(", "));
}

// The reader's row made again from its connections' rows: for a reader whose connections
// changed hands (a serial number that arrived late names one), or whose runs came out of order.
std::optional<QSqlError> RollUp(QSqlDatabase& db, const QString& serial) {
    // Each part is found through fleet_connections.serial, so that table must already say which
    // reader each connection belongs to, and the days, errors, runs and marks must be written
    // before this runs. That is why writeReaders calls it last.
    QSqlQuery q(db);
    q.prepare(
        QStringLiteral("SELECT connection, first_ms, last_ms, host, host_ms FROM "
                       "fleet_connections WHERE serial = ?"));
    q.addBindValue(serial);
    if (!q.exec()) return q.lastError();
    ReaderRow row;
    row.serial = serial;
    while (q.next()) {
        ConnectionFacts c;
        c.firstMs = q.value(1).toLongLong();
        c.lastMs = q.value(2).toLongLong();
        c.host = q.value(3).toString();
        c.hostMs = q.value(4).toLongLong();
        row.takeConnection(q.value(0).toString(), c);
        ++row.connections;
    }
    // The last day of each of its codes, from its connections' errors as they are now.
    for (const QString& sql :
         {QStringLiteral("DELETE FROM fleet_code_readers WHERE serial = ?"),
          QStringLiteral("INSERT INTO fleet_code_readers (serial, kind, command, code, last_day) "
                         "SELECT c.serial, e.kind, e.command, e.code, MAX(e.day) FROM fleet_errors "
                         "e JOIN fleet_connections c ON c.connection = e.connection WHERE c.serial "
                         "= ? GROUP BY c.serial, e.kind, e.command, e.code")}) {
        QSqlQuery codes(db);
        if (!codes.prepare(sql)) return codes.lastError();
        codes.addBindValue(serial);
        if (!codes.exec()) return codes.lastError();
    }
    // No connection belongs to this serial number any more, so its row goes instead of staying
    // with old numbers. Its codes went with the DELETE above, as the INSERT after it found nothing
    // to bring back.
    if (row.connections == 0) {
        QSqlQuery gone(db);
        gone.prepare(QStringLiteral("DELETE FROM fleet_readers WHERE serial = ?"));
        gone.addBindValue(serial);
        if (!gone.exec()) return gone.lastError();
        return std::nullopt;
    }
    q.prepare(QStringLiteral(
        "SELECT COALESCE(SUM(d.exchanges), 0), COALESCE(SUM(d.failures), 0), "
        "COALESCE(SUM(d.errors), 0), COALESCE(SUM(d.runs), 0), COALESCE(SUM(d.cycles), 0) FROM "
        "fleet_days d JOIN fleet_connections c ON c.connection = d.connection WHERE c.serial = "
        "?"));
    q.addBindValue(serial);
    if (!q.exec()) return q.lastError();
    // An aggregate without GROUP BY answers one row even when there are no days, and COALESCE
    // makes its sums 0, so the values can be read without a test.
    q.next();
    row.sums = {q.value(0).toLongLong(), q.value(1).toLongLong(), q.value(2).toLongLong(),
                q.value(3).toLongLong(), q.value(4).toLongLong()};
    q.prepare(QStringLiteral("SELECT m.name, m.at_ms, m.value FROM fleet_marks m JOIN "
                             "fleet_connections c ON c.connection = m.connection WHERE c.serial "
                             "= ? ORDER BY %1")
                  .arg(Bytewise(db, QStringLiteral("m.connection"))));
    q.addBindValue(serial);
    if (!q.exec()) return q.lastError();
    while (q.next())
        row.takeMark(q.value(0).toString(), {q.value(1).toLongLong(), q.value(2).toString()});
    // Newest first with a LIMIT picks the last runs, and prepending turns them back to oldest
    // first, the order the row keeps: 30, 20, 10 as read become `10,20,30`. The id settles equal
    // times, so that the list comes out the same each time.
    q.prepare(
        QStringLiteral("SELECT r.median_ms, r.at_ms FROM fleet_runs r JOIN fleet_connections c "
                       "ON c.connection = r.connection WHERE c.serial = ? AND r.median_ms IS "
                       "NOT NULL ORDER BY r.at_ms DESC, %1 DESC LIMIT ?")
            .arg(Bytewise(db, QStringLiteral("r.id"))));
    q.addBindValue(serial);
    q.addBindValue(kRecentMedians);
    if (!q.exec()) return q.lastError();
    QStringList medians;
    while (q.next()) {
        // The first row read is the newest run. Its time is stored beside the list, and
        // writeReaders compares later runs with it to see whether they can be appended.
        if (!row.mediansMs) row.mediansMs = q.value(1).toLongLong();
        medians.prepend(QString::number(q.value(0).toLongLong()));
    }
    row.medians = medians.join(u',');
    RowSet rows(ReaderColumns());
    rows.add(row.values());
    return rows.insertInto(db, u"fleet_readers", ReplaceReader());
}

// A connection's row as the store has it before the write.
struct StoredConnection {
    QString serial;  // empty: none yet
    std::int64_t serialMs = 0;
};

// Keys as a JSON array of strings, for the server's json_array_elements_text.
QString JsonKeys(const std::vector<QString>& keys) {
    QString json = QStringLiteral("[");
    for (const QString& key : keys) {
        if (json.size() > 1) json += u',';
        AppendJsonString(json, key);
    }
    return json + u']';
}

// "SELECT `columns` FROM `table` WHERE `key` IN (the keys) [`tail`]" and each row it answers:
// one statement on PostgreSQL, one lookup a key on SQLite.
template <typename Each>
std::optional<QSqlError> SelectByKeys(QSqlDatabase& db, const QString& columns,
                                      const QString& table, const QString& key,
                                      const std::vector<QString>& keys, const QString& tail,
                                      Each each) {
    // With no keys there is nothing to ask, and no statement is prepared.
    if (keys.empty()) return std::nullopt;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // The keys travel as one bound JSON text, so the statement has a single placeholder however
    // many keys there are and cannot run into a limit on parameters.
    if (IsPostgres(db)) {
        if (!q.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE %3 IN (SELECT value FROM "
                                      "json_array_elements_text(CAST(? AS json))) %4")
                           .arg(columns, table, key, tail)))
            return q.lastError();
        q.addBindValue(JsonKeys(keys));
        if (!q.exec()) return q.lastError();
        while (q.next()) each(q);
        return std::nullopt;
    }
    // `tail` is left out on this path: the clause passed in it, FOR UPDATE, is not part of
    // SQLite's syntax. The statement is prepared once and run again with each key.
    if (!q.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?").arg(columns, table, key)))
        return q.lastError();
    for (const QString& k : keys) {
        q.addBindValue(k);
        if (!q.exec()) return q.lastError();
        while (q.next()) each(q);
    }
    return std::nullopt;
}

// One batch's facts into the summaries, step by step: what the store holds of the batch's
// connections, their rows, the rows of the days, codes, runs and marks, then the readers' rows.
struct FactsWrite {
    struct Renamed {
        QString connection;
        QString serial;  // its reader now
        bool wasNamed;   // it had another before
    };

    // The database and the facts are the caller's and are held by reference, so an instance must
    // not outlive the call that made it. The four containers below start empty and carry results
    // from one step to the next.
    QSqlDatabase& db;
    const FleetFacts& f;
    std::map<QString, StoredConnection> stored;  // the batch's connections the store had
    std::map<QString, QString> readerOf;         // each connection's reader after the write
    std::set<QString> rollUp;                    // readers whose rows are made again
    std::vector<Renamed> renamed;                // connections that changed readers

    // The order counts. readStored must see the connections before writeConnections changes them.
    // moveRenamed adds a newly named connection's stored errors to fleet_code_days, so it must run
    // before writeCounts stores this batch's, or they would be added twice. The readers come last,
    // as RollUp reads what the other steps wrote. The first error ends the write, and nothing done
    // before it is undone here.
    std::optional<QSqlError> write() {
        for (const auto step :
             {&FactsWrite::readStored, &FactsWrite::writeConnections, &FactsWrite::moveRenamed,
              &FactsWrite::writeCounts, &FactsWrite::writeRunsAndMarks, &FactsWrite::writeReaders})
            if (auto error = (this->*step)()) return error;
        return std::nullopt;
    }

    // Empty for a connection that has no reader yet, which the Pareto and the readers' rows then
    // leave out.
    QString reader(const QString& key) const {
        const auto it = readerOf.find(key);
        return it == readerOf.end() ? QString() : it->second;
    }

    // The batch's connections as the store has them before the write.
    std::optional<QSqlError> readStored() {
        // A connection the store does not have stays absent from `stored`. writeReaders goes by
        // that absence when it adds new connections to a reader's count.
        std::vector<QString> keys;
        for (const auto& [key, c] : f.connections) keys.push_back(key);
        if (auto error =
                SelectByKeys(db, QStringLiteral("connection, serial, serial_ms"),
                             QStringLiteral("fleet_connections"), QStringLiteral("connection"),
                             keys, {}, [this](const QSqlQuery& q) {
                                 stored[q.value(0).toString()] = {q.value(1).toString(),
                                                                  q.value(2).toLongLong()};
                             }))
            return error;
        return std::nullopt;
    }

    // The connections' rows; which reader each belongs to now.
    std::optional<QSqlError> writeConnections() {
        // Each connection's reader after the write, by the rule the upsert below applies: the
        // serial number read first.
        RowSet connections({{"connection", "text"},
                            {"serial", "text"},
                            {"serial_ms", "bigint"},
                            {"host", "text"},
                            {"host_ms", "bigint"},
                            {"first_ms", "bigint"},
                            {"last_ms", "bigint"}});
        for (const auto& [key, c] : f.connections) {
            const auto was = stored.find(key);
            QString serial = was == stored.end() ? QString() : was->second.serial;
            // With A stored as read at 500, a B read at 300 takes the connection over, while one
            // read at 700 does not. The isEmpty test has to come first: it is true when `was` is
            // end(), which must not be dereferenced.
            if (!c.serial.isEmpty() && (serial.isEmpty() || c.serialMs < was->second.serialMs))
                serial = c.serial;
            readerOf[key] = serial;
            // Only a connection stored before can change readers. The former reader loses all of
            // its numbers, and the new one gains those of earlier writes as well as this batch's,
            // so adding the batch to either row would not do; both are made again.
            if (was != stored.end() && was->second.serial != serial) {
                if (!was->second.serial.isEmpty()) rollUp.insert(was->second.serial);
                rollUp.insert(serial);
                renamed.push_back({key, serial, !was->second.serial.isEmpty()});
            }
            connections.add(
                {key, Text(c.serial),
                 c.serial.isEmpty() ? Null(QMetaType::LongLong) : QVariant(qint64(c.serialMs)),
                 Text(c.host), qint64(c.hostMs), qint64(c.firstMs), qint64(c.lastMs)});
        }
        // The CASE for the serial number must decide as the loop above did. readerOf is copied
        // onto the days and codes, and with two different rules they would carry another reader
        // than the connection's own row.
        if (auto error = connections.insertInto(
                db, u"fleet_connections",
                u"ON CONFLICT (connection) DO UPDATE SET serial = CASE WHEN excluded.serial IS NOT "
                u"NULL AND (fleet_connections.serial IS NULL OR excluded.serial_ms < "
                u"fleet_connections.serial_ms) THEN excluded.serial ELSE fleet_connections.serial "
                u"END, serial_ms = CASE WHEN excluded.serial IS NOT NULL AND "
                u"(fleet_connections.serial IS NULL OR excluded.serial_ms < "
                u"fleet_connections.serial_ms) THEN excluded.serial_ms ELSE "
                u"fleet_connections.serial_ms END, host = CASE WHEN excluded.host_ms >= "
                u"fleet_connections.host_ms THEN excluded.host ELSE fleet_connections.host END, "
                u"host_ms = CASE WHEN excluded.host_ms >= fleet_connections.host_ms THEN "
                u"excluded.host_ms ELSE fleet_connections.host_ms END, first_ms = CASE WHEN "
                u"excluded.first_ms < fleet_connections.first_ms THEN excluded.first_ms ELSE "
                u"fleet_connections.first_ms END, last_ms = CASE WHEN excluded.last_ms > "
                u"fleet_connections.last_ms THEN excluded.last_ms ELSE fleet_connections.last_ms "
                u"END"))
            return error;
        return std::nullopt;
    }

    // What the connections that changed readers had written before.
    std::optional<QSqlError> moveRenamed() {
        // The days and codes carry their connection's reader, so that a range is summed without
        // a join; a connection named since gets it on its earlier rows too.
        if (!renamed.empty()) {
            QSqlQuery days(db);
            QSqlQuery codes(db);
            if (!days.prepare(
                    QStringLiteral("UPDATE fleet_days SET serial = ? WHERE connection = ?")))
                return days.lastError();
            if (!codes.prepare(
                    QStringLiteral("UPDATE fleet_errors SET serial = ? WHERE connection = ?")))
                return codes.lastError();
            // A connection named for the first time brings its earlier errors into the Pareto.
            QSqlQuery counted(db);
            // Adds to the count that is there, since other connections may have had the same code
            // on the same day. fleet_errors has one row per connection, day and code, so a single
            // connection brings each key only once, as PostgreSQL demands of an upsert.
            if (!counted.prepare(QStringLiteral(
                    "INSERT INTO fleet_code_days (day, kind, command, code, n) SELECT day, kind, "
                    "command, code, n FROM fleet_errors WHERE connection = ? ON CONFLICT (day, "
                    "kind, command, code) DO UPDATE SET n = fleet_code_days.n + excluded.n")))
                return counted.lastError();
            for (const Renamed& r : renamed) {
                for (QSqlQuery* update : {&days, &codes}) {
                    update->addBindValue(Text(r.serial));
                    update->addBindValue(r.connection);
                    if (!update->exec()) return update->lastError();
                }
                // fleet_code_days holds no reader, only the sum over identified ones. A connection
                // that had a reader is in that sum already, and passing from one reader to another
                // leaves it unchanged.
                if (r.wasNamed) continue;
                counted.addBindValue(r.connection);
                if (!counted.exec()) return counted.lastError();
            }
        }
        return std::nullopt;
    }

    // The days' numbers and the error codes, per connection and for the Pareto.
    std::optional<QSqlError> writeCounts() {
        RowSet days({{"connection", "text"},
                     {"day", "bigint"},
                     {"exchanges", "bigint"},
                     {"failures", "bigint"},
                     {"errors", "bigint"},
                     {"runs", "bigint"},
                     {"cycles", "bigint"},
                     {"serial", "text"}});
        for (const auto& [key, d] : f.days)
            days.add({key.first, qint64(key.second), qint64(d.exchanges), qint64(d.failures),
                      qint64(d.errors), qint64(d.runs), qint64(d.cycles), Text(reader(key.first))});
        // The numbers are added to the day's row: 40 exchanges stored and 5 in the batch make 45.
        // This holds only because events counted before were kept out of the facts by TallyFleet.
        if (auto error = days.insertInto(
                db, u"fleet_days",
                u"ON CONFLICT (connection, day) DO UPDATE SET serial = excluded.serial, exchanges "
                u"= "
                u"fleet_days.exchanges + excluded.exchanges, failures = fleet_days.failures + "
                u"excluded.failures, errors = fleet_days.errors + excluded.errors, runs = "
                u"fleet_days.runs + excluded.runs, cycles = fleet_days.cycles + excluded.cycles"))
            return error;
        RowSet codes({{"connection", "text"},
                      {"day", "bigint"},
                      {"kind", "text"},
                      {"command", "text"},
                      {"code", "text"},
                      {"n", "bigint"},
                      {"serial", "text"}});
        // An empty command or code is written as '' because both columns are NOT NULL and part of
        // the key; as NULL the row would be refused.
        for (const auto& [key, n] : f.errors)
            codes.add({std::get<0>(key), qint64(std::get<1>(key)), std::get<2>(key),
                       NotNull(std::get<3>(key)), NotNull(std::get<4>(key)), qint64(n),
                       Text(reader(std::get<0>(key)))});
        if (auto error = codes.insertInto(db, u"fleet_errors",
                                          u"ON CONFLICT (connection, day, kind, command, code) DO "
                                          u"UPDATE SET n = fleet_errors.n "
                                          u"+ excluded.n, serial = excluded.serial"))
            return error;
        // Summed over connections first, because several can have the same code on a day, and
        // PostgreSQL refuses an upsert that meets the same row twice.
        std::map<std::tuple<std::int64_t, QString, QString, QString>, std::int64_t> codeDays;
        std::map<std::tuple<QString, QString, QString, QString>, std::int64_t> codeReaders;
        for (const auto& [key, n] : f.errors) {
            const QString serial = reader(std::get<0>(key));
            // Errors of a connection without a reader stay in fleet_errors alone. moveRenamed adds
            // them to the Pareto once the connection gets a serial number.
            if (serial.isEmpty()) continue;
            const auto& [connection, day, kind, command, code] = key;
            codeDays[{day, kind, command, code}] += n;
            // Keeps the latest day for each reader and code, whichever connection it came from:
            // days 10 and 12 leave 12.
            auto [last, fresh] = codeReaders.try_emplace({serial, kind, command, code}, day);
            if (!fresh) last->second = std::max(last->second, day);
        }
        RowSet perDay({{"day", "bigint"},
                       {"kind", "text"},
                       {"command", "text"},
                       {"code", "text"},
                       {"n", "bigint"}});
        for (const auto& [key, n] : codeDays)
            perDay.add({qint64(std::get<0>(key)), std::get<1>(key), NotNull(std::get<2>(key)),
                        NotNull(std::get<3>(key)), qint64(n)});
        if (auto error =
                perDay.insertInto(db, u"fleet_code_days",
                                  u"ON CONFLICT (day, kind, command, code) DO UPDATE SET n = "
                                  u"fleet_code_days.n + excluded.n"))
            return error;
        RowSet perReader({{"serial", "text"},
                          {"kind", "text"},
                          {"command", "text"},
                          {"code", "text"},
                          {"last_day", "bigint"}});
        for (const auto& [key, day] : codeReaders)
            perReader.add({std::get<0>(key), std::get<1>(key), NotNull(std::get<2>(key)),
                           NotNull(std::get<3>(key)), qint64(day)});
        // last_day only moves forward here. When a connection leaves a reader the day may have to
        // go back, which RollUp does by deleting the reader's codes and inserting them again.
        if (auto error = perReader.insertInto(
                db, u"fleet_code_readers",
                u"ON CONFLICT (serial, kind, command, code) DO UPDATE SET last_day = CASE WHEN "
                u"excluded.last_day > fleet_code_readers.last_day THEN excluded.last_day ELSE "
                u"fleet_code_readers.last_day END"))
            return error;
        return std::nullopt;
    }

    // The runs and each connection's last values.
    std::optional<QSqlError> writeRunsAndMarks() {
        RowSet runs({{"id", "text"},
                     {"connection", "text"},
                     {"at_ms", "bigint"},
                     {"start_ms", "bigint"},
                     {"end_ms", "bigint"},
                     {"cycles", "bigint"},
                     {"median_ms", "bigint"},
                     {"errors", "bigint"}});
        // A negative median is stored as NULL, which RollUp's query for the recent medians filters
        // out.
        for (const RunFacts& r : f.runs)
            runs.add({r.id, r.connection, qint64(r.atMs), qint64(r.startMs), qint64(r.endMs),
                      qint64(r.cycles),
                      r.medianMs < 0 ? Null(QMetaType::LongLong) : QVariant(qint64(r.medianMs)),
                      qint64(r.errors)});
        // A run that is stored already stays as it is, so the same id arriving again changes
        // nothing.
        if (auto error = runs.insertInto(db, u"fleet_runs", u"ON CONFLICT (id) DO NOTHING"))
            return error;
        RowSet marks(
            {{"connection", "text"}, {"name", "text"}, {"at_ms", "bigint"}, {"value", "text"}});
        for (const auto& [key, m] : f.marks)
            marks.add({key.first, key.second, qint64(m.atMs), Text(m.value)});
        if (auto error = marks.insertInto(
                db, u"fleet_marks",
                u"ON CONFLICT (connection, name) DO UPDATE SET value = CASE WHEN excluded.at_ms >= "
                u"fleet_marks.at_ms THEN excluded.value ELSE fleet_marks.value END, at_ms = CASE "
                u"WHEN excluded.at_ms >= fleet_marks.at_ms THEN excluded.at_ms ELSE "
                u"fleet_marks.at_ms END"))
            return error;
        return std::nullopt;
    }

    // The readers' rows.
    std::optional<QSqlError> writeReaders() {
        // The runs' medians join the last ones the reader's row keeps; a run older than those
        // has its reader's row made again instead.
        std::map<QString, std::vector<std::tuple<std::int64_t, QString, std::int64_t>>> newRuns;
        for (const RunFacts& r : f.runs) {
            const QString serial = reader(r.connection);
            // Runs of readers about to be made again are left out, as RollUp reads their medians
            // from fleet_runs. A run without a reader waits in that table until its connection is
            // named.
            if (r.medianMs >= 0 && !serial.isEmpty() && !rollUp.count(serial))
                newRuns[serial].emplace_back(r.atMs, r.id, r.medianMs);
        }
        std::vector<QString> withRuns;
        for (const auto& [serial, list] : newRuns) withRuns.push_back(serial);
        std::map<QString, std::pair<QString, std::optional<std::int64_t>>> kept;
        // On PostgreSQL, FOR UPDATE holds these rows until the transaction ends. Without it two
        // writers could both append to the same old list, and the later write would drop the
        // other's median.
        if (auto error = SelectByKeys(
                db, QStringLiteral("serial, recent_medians, medians_ms"),
                QStringLiteral("fleet_readers"), QStringLiteral("serial"), withRuns,
                QStringLiteral("FOR UPDATE"), [&kept](const QSqlQuery& q) {
                    kept[q.value(0).toString()] = {
                        q.value(1).toString(),
                        q.value(2).isNull() ? std::nullopt
                                            : std::optional<std::int64_t>(q.value(2).toLongLong())};
                }))
            return error;
        std::map<QString, ReaderRow> rows;
        for (auto& [serial, list] : newRuns) {
            // By time, then by id, the order RollUp gives the same runs.
            std::sort(list.begin(), list.end());
            const auto was = kept.find(serial);
            QStringList medians;
            if (was != kept.end()) {
                const auto& [text, ms] = was->second;
                // Only runs newer than the last kept one can be appended. With medians_ms at 500,
                // a run at 400 belongs further forward, and one at 500 would need the ids
                // compared, which the row does not keep. A list with no time beside it cannot be
                // judged, so that row is made again too.
                if (!text.isEmpty() && (!ms || std::get<0>(list.front()) <= *ms)) {
                    rollUp.insert(serial);
                    continue;
                }
                medians = text.split(u',', Qt::SkipEmptyParts);
            }
            for (const auto& run : list) medians << QString::number(std::get<2>(run));
            ReaderRow& row = rows[serial];
            // Keeps the newest ones: with a limit of 3, `10,20,30` and a new 40 become `20,30,40`.
            // A shorter list starts at 0 and is kept whole.
            row.medians =
                medians.mid(std::max<qsizetype>(0, medians.size() - kRecentMedians)).join(u',');
            row.mediansMs = std::get<0>(list.back());
        }

        // What the write brings to every other reader it touches.
        for (const auto& [key, c] : f.connections) {
            const QString serial = reader(key);
            if (serial.isEmpty() || rollUp.count(serial)) continue;
            ReaderRow& row = rows[serial];
            row.serial = serial;
            row.takeConnection(key, c);
            // A connection the store had before is in the reader's count already. One that was
            // stored without a reader and is named now does not get here, as its reader is in
            // rollUp.
            if (!stored.count(key)) ++row.connections;
        }
        for (const auto& [key, d] : f.days) {
            // No row is found when the connection has no reader, as empty serial numbers are not
            // entered, or when the reader is to be made again and its sums will come from the
            // tables.
            const auto row = rows.find(reader(key.first));
            if (row == rows.end()) continue;
            DayFacts& sums = row->second.sums;
            sums.exchanges += d.exchanges;
            sums.failures += d.failures;
            sums.errors += d.errors;
            sums.runs += d.runs;
            sums.cycles += d.cycles;
        }
        for (const auto& [key, m] : f.marks) {
            const auto row = rows.find(reader(key.first));
            if (row != rows.end()) row->second.takeMark(key.second, m);
        }
        RowSet readers(ReaderColumns());
        for (const auto& [serial, row] : rows)
            if (!rollUp.count(serial)) readers.add(row.values());
        if (auto error = readers.insertInto(db, u"fleet_readers", AddToReader(db))) return error;
        // The tables hold the whole batch by now, so a row made again includes it. These readers
        // were kept out of the rows inserted above, so none has its batch counted twice.
        for (const QString& serial : rollUp)
            if (auto error = RollUp(db, serial)) return error;
        return std::nullopt;
    }
};

std::optional<QSqlError> WriteFacts(QSqlDatabase& db, const FleetFacts& f) {
    return FactsWrite{db, f, {}, {}, {}, {}}.write();
}

}  // namespace

QString RollUpReader(QSqlDatabase& db, const QString& serial) {
    const std::optional<QSqlError> error = RollUp(db, serial);
    return error ? error->text().trimmed() : QString();
}

namespace {

// Whether this connection's store has the summaries, asked once per connection: a connection
// opened at an older version (the migration tests, a lookup) writes events without them.
bool Summarised(QSqlDatabase& db) {
    // The answer is kept as a property of the driver object, so it lasts as long as the connection
    // and not longer. Once set it is not asked again here, so the tables have to exist before the
    // first tally on a connection that is meant to fill them.
    QSqlDriver* driver = db.driver();
    const QVariant known = driver->property("qrdFleetSummaries");
    if (known.isValid()) return known.toBool();
    const bool there = HasTable(db, QStringLiteral("fleet_counted"));
    driver->setProperty("qrdFleetSummaries", there);
    return there;
}

// FactsEventFrom reads these columns by position, so a change of order here has to be made there
// as well.
const char kEventColumns[] =
    "id, kind, at_ms, host, connection, serial, command, code, detail, amount, data";

// A NULL text column comes back as an empty string and a NULL connection as a null id, for which
// FactsKey then falls back on the serial number.
HistoryEvent FactsEventFrom(const QSqlQuery& q) {
    HistoryEvent e;
    e.id = QUuid(q.value(0).toString());
    // A newer program's kind counts for the times and the workstation only.
    e.kind = HistoryKindFromName(q.value(1).toString()).value_or(HistoryKind::ConnectionOpened);
    e.atMs = q.value(2).toLongLong();
    e.host = q.value(3).toString();
    e.connection = QUuid(q.value(4).toString());
    e.serial = q.value(5).toString();
    e.command = q.value(6).toString();
    e.code = q.value(7).toString();
    e.detail = q.value(8).toString();
    e.amount = q.value(9).toLongLong();
    e.data = q.value(10).toByteArray();
    return e;
}

// Every event of the store, into `facts`.
QString FactsFromEvents(QSqlDatabase& db, FleetFacts& facts) {
    QSqlQuery q(db);
    // Each row is read once and in order, so the query need not keep earlier ones, which counts
    // when the whole events table goes through.
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT %1 FROM events").arg(QLatin1StringView(kEventColumns))))
        return QueryError(q);
    while (q.next()) AddEvent(facts, FactsEventFrom(q));
    // next() is false both at the end and when a fetch fails. Without this test a read broken off
    // halfway would pass for the complete facts.
    if (q.lastError().isValid()) return QueryError(q);
    return {};
}

}  // namespace

// Meant for summary tables that are still empty. The INSERT has no ON CONFLICT, so with counted
// events in the store a second run fails on the primary key before any sum is written again.
QString FillFleetSummaries(QSqlDatabase& db) {
    FleetFacts facts;
    if (QString error = FactsFromEvents(db, facts); !error.isEmpty()) return error;
    QSqlQuery q(db);
    // Enters the id of each event that is summed below. One missing here would be added a second
    // time by TallyFleet if the event were sent again.
    q.prepare(
        QStringLiteral("INSERT INTO fleet_counted (id) SELECT id FROM events WHERE kind IN "
                       "(?, ?, ?, ?)"));
    for (const HistoryKind kind : {HistoryKind::NegativeReply, HistoryKind::LineFault,
                                   HistoryKind::ExchangeStatistics, HistoryKind::ContinuousRun})
        q.addBindValue(Kind(kind));
    if (!q.exec()) return QueryError(q);
    if (const auto error = WriteFacts(db, facts)) return error->text().trimmed();
    return {};
}

// Counts a batch in two stages: it claims the ids in fleet_counted, then sums only the events
// whose claim succeeded. Claims and sums have to be committed together with the events; an id
// committed without its sums would keep that event uncounted for good.
std::optional<QSqlError> TallyFleet(QSqlDatabase& db, const std::vector<HistoryEvent>& events,
                                    Table table) {
    // Rows for another table, an empty batch and a store without summaries are no error: there is
    // just nothing to add.
    if (table != Table::Events || events.empty() || !Summarised(db)) return std::nullopt;
    std::vector<QString> ids;
    for (const HistoryEvent& e : events)
        if (Counted(e.kind) && !FactsKey(e).isEmpty())
            ids.push_back(e.id.toString(QUuid::WithoutBraces));
    // unique removes only neighbours, so it needs the sorted list. The fixed order also makes
    // writers with overlapping batches claim shared ids in the same sequence, so that on those
    // rows one waits for the other instead of each for the other.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    // The events this transaction is the first to count.
    std::set<QString> fresh;
    QSqlQuery q(db);
    if (IsPostgres(db) && !ids.empty()) {
        QJsonArray array;
        for (const QString& id : ids) array.append(id);
        // RETURNING answers only the rows really inserted. An id that met a conflict is not among
        // them, so the result is exactly the set of events not counted before.
        if (!q.prepare(QStringLiteral(
                "INSERT INTO fleet_counted (id) SELECT value FROM "
                "json_array_elements_text(CAST(? AS json)) ON CONFLICT (id) DO NOTHING "
                "RETURNING id")))
            return q.lastError();
        q.addBindValue(QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
        if (!q.exec()) return q.lastError();
        while (q.next()) fresh.insert(q.value(0).toString());
    } else if (!ids.empty()) {
        if (!q.prepare(QStringLiteral(
                "INSERT INTO fleet_counted (id) VALUES (?) ON CONFLICT (id) DO NOTHING")))
            return q.lastError();
        for (const QString& id : ids) {
            q.addBindValue(id);
            if (!q.exec()) return q.lastError();
            // One row affected means the id was new; DO NOTHING on an id already there affects
            // none.
            if (q.numRowsAffected() == 1) fresh.insert(id);
        }
    }
    FleetFacts facts;
    // Erasing the id as it is used makes an event that occurs twice in one batch count once: erase
    // returns 1 the first time and 0 the second. Events already counted, and kinds that are not
    // counted, still go to AddEvent for their times and last values.
    for (const HistoryEvent& e : events)
        AddEvent(facts, e, Counted(e.kind) && fresh.erase(e.id.toString(QUuid::WithoutBraces)) > 0);
    return WriteFacts(db, facts);
}

// Asks for the version and for each table, so a store that claims the version but lacks a table is
// answered from its events. MissingReason tells the two cases apart for the user.
bool HasFleetSummaries(QSqlDatabase& db) {
    if (StoreVersion(db) < kFleetSchemaVersion) return false;
    for (const char* table : kFleetTables)
        if (!HasTable(db, QString::fromLatin1(table))) return false;
    return true;
}

// Works out in memory, from facts gathered over all events, what TotalsFromSummaries reads from
// the tables. A sinceMs of 0 or less means no limit in time.
FleetTotals TotalsFromFacts(const FleetFacts& f, std::int64_t sinceMs, int trendRuns) {
    FleetTotals totals;
    // The facts keep sums per day, so the range starts with the whole day that sinceMs falls on,
    // even when that is a time in its afternoon.
    const std::int64_t sinceDay =
        sinceMs > 0 ? DayOf(sinceMs) : std::numeric_limits<int64_t>::min();
    std::map<QString, ReaderTotals> readers;
    std::map<QString, std::int64_t> counterMs[kCounterKeyCount];
    for (const auto& [key, c] : f.connections) {
        // Counted whatever the range, as the query on fleet_connections does in the other path.
        if (c.serial.isEmpty()) {
            ++totals.unidentifiedConnections;
            continue;
        }
        auto [it, fresh] = readers.try_emplace(c.serial);
        ReaderTotals& r = it->second;
        if (fresh) {
            r.serial = c.serial;
            r.firstMs = c.firstMs;
            r.lastMs = c.lastMs;
        }
        r.firstMs = std::min(r.firstMs, c.firstMs);
        r.lastMs = std::max(r.lastMs, c.lastMs);
        ++r.connections;
        (void)key;
    }
    // The latest workstation: the one of the connection seen last.
    std::map<QString, std::int64_t> hostMs;
    // The loop above entered the serial number of each named connection, so the lookup by [] adds
    // no reader here. Pointers into a std::map stay valid while others are inserted.
    const auto readerOf = [&](const QString& key) -> ReaderTotals* {
        const auto c = f.connections.find(key);
        if (c == f.connections.end() || c->second.serial.isEmpty()) return nullptr;
        return &readers[c->second.serial];
    };
    for (const auto& [key, c] : f.connections) {
        if (c.serial.isEmpty()) continue;
        auto [at, fresh] = hostMs.try_emplace(c.serial, c.hostMs);
        if (fresh || c.hostMs >= at->second) {
            at->second = c.hostMs;
            readers[c.serial].lastHost = c.host;
        }
    }
    for (const auto& [key, d] : f.days) {
        if (key.second < sinceDay) continue;
        ReaderTotals* r = readerOf(key.first);
        if (!r) continue;
        r->range.exchanges += d.exchanges;
        r->range.failures += d.failures;
        r->range.errors += d.errors;
        r->range.runs += d.runs;
        r->range.cycles += d.cycles;
    }
    // Last values are taken regardless of the range: a verdict older than sinceMs is still the
    // reader's last one. The same goes for the medians further down.
    for (const auto& [key, m] : f.marks) {
        ReaderTotals* r = readerOf(key.first);
        if (!r) continue;
        if (key.second == QLatin1StringView("verdict")) {
            if (r->lastVerdict.isEmpty() || m.atMs >= r->lastVerdictMs) {
                r->lastVerdict = m.value;
                r->lastVerdictMs = m.atMs;
            }
            continue;
        }
        for (int i = 0; i < kCounterKeyCount; ++i) {
            if (key.second != QLatin1StringView(kCounterKeys[i])) continue;
            bool ok = false;
            const double value = m.value.toDouble(&ok);
            // Text that is not a number leaves the counter without a value, and its time is not
            // noted, so an older readable mark is not shut out.
            if (!ok) break;
            auto [at, fresh] = counterMs[i].try_emplace(r->serial, m.atMs);
            if (fresh || m.atMs >= at->second) {
                at->second = m.atMs;
                r->counters[i] = value;
            }
        }
    }
    std::map<QString, std::vector<std::pair<std::int64_t, double>>> medians;
    for (const RunFacts& run : f.runs) {
        if (run.medianMs < 0) continue;
        const auto c = f.connections.find(run.connection);
        if (c == f.connections.end() || c->second.serial.isEmpty()) continue;
        medians[c->second.serial].emplace_back(run.atMs, double(run.medianMs));
    }
    for (auto& [serial, list] : medians) {
        std::sort(list.begin(), list.end());
        // A negative trendRuns is raised to 0 before the conversion, which would otherwise make it
        // a huge count. With 5 medians and trendRuns at 3 the loop starts at index 2 and takes the
        // last three, oldest first.
        const std::size_t keep = std::min(list.size(), std::size_t(std::max(0, trendRuns)));
        ReaderTotals& r = readers[serial];
        for (std::size_t i = list.size() - keep; i < list.size(); ++i)
            r.recentMediansMs.push_back(list[i].second);
    }
    // Whether a reader is shown goes by the exact time it was last seen, while its sums go by
    // whole days. The map yields the readers in order of serial number, so no sort is needed.
    for (auto& [serial, r] : readers)
        if (sinceMs <= 0 || r.lastMs >= sinceMs) totals.readers.push_back(std::move(r));
    return totals;
}

namespace {

// The last `n` of a list of numbers separated by commas, oldest first, as a reader's row keeps
// its runs' medians: read from its end, the whole numbers the writer puts there without a
// conversion through the locale (a fleet's overview reads half a million of them); anything
// else (another program's row) as QString::toDouble reads it.
std::vector<double> LastNumbers(const QString& list, int n) {
    std::vector<double> numbers;
    const QStringView text(list);
    qsizetype end = text.size();
    while (int(numbers.size()) < n && end > 0) {
        // For `12,7,30` and n = 2 the search from the end finds the comma at 4 and takes 30, then
        // the one at 2 and takes 7, and stops. The reverse at the end gives 7, 30.
        const qsizetype comma = text.lastIndexOf(u',', end - 1);
        const QStringView token = text.sliced(comma + 1, end - comma - 1);
        end = comma < 0 ? 0 : comma;
        // An empty piece, as between two commas, is skipped without counting toward n. `end` was
        // moved on before this, so the loop still advances.
        if (token.isEmpty()) continue;
        double value = 0;
        bool whole = token.size() <= 15;
        for (const QChar c : token) {
            if (c < u'0' || c > u'9') {
                whole = false;
                break;
            }
            value = value * 10 + (c.unicode() - u'0');
        }
        numbers.push_back(whole ? value : token.toString().toDouble());
    }
    std::reverse(numbers.begin(), numbers.end());
    return numbers;
}

// The overview from the readers' rows: one row a reader, and for a range the days' numbers of
// its connections (by the index on the day).
QString TotalsFromSummaries(QSqlDatabase& db, std::int64_t sinceMs, int trendRuns,
                            FleetTotals& totals) {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    QString counters;
    for (const char* key : kCounterKeys)
        counters += QStringLiteral(", counter_%1").arg(QLatin1StringView(key));
    // The values are read by position: the counters start at 12 and the medians follow at 12 +
    // kCounterKeyCount, so a column added before them shifts both.
    q.prepare(QStringLiteral("SELECT serial, first_ms, last_ms, host, connections, exchanges, "
                             "failures, errors, runs, cycles, verdict, verdict_ms%1, "
                             "recent_medians FROM fleet_readers WHERE last_ms >= ?")
                  .arg(counters));
    // With no range the bound is the smallest number there is, so one statement serves both cases.
    q.addBindValue(qint64(sinceMs > 0 ? sinceMs : std::numeric_limits<qint64>::min()));
    if (!q.exec()) return QueryError(q);
    while (q.next()) {
        ReaderTotals r;
        r.serial = q.value(0).toString();
        r.firstMs = q.value(1).toLongLong();
        r.lastMs = q.value(2).toLongLong();
        r.lastHost = q.value(3).toString();
        r.connections = q.value(4).toInt();
        r.range = {q.value(5).toLongLong(), q.value(6).toLongLong(), q.value(7).toLongLong(),
                   q.value(8).toLongLong(), q.value(9).toLongLong()};
        r.lastVerdict = q.value(10).toString();
        r.lastVerdictMs = q.value(11).toLongLong();
        for (int i = 0; i < kCounterKeyCount; ++i)
            if (!q.value(12 + i).isNull()) r.counters[i] = double(q.value(12 + i).toLongLong());
        r.recentMediansMs = LastNumbers(q.value(12 + kCounterKeyCount).toString(), trendRuns);
        totals.readers.push_back(std::move(r));
    }
    if (q.lastError().isValid()) return QueryError(q);
    // A reader's row holds its sums over all time, which is right only without a range. For a
    // range they are replaced by sums over the days, from the day sinceMs falls on.
    if (sinceMs > 0) {
        std::map<QString, DayFacts> range;
        q.prepare(QStringLiteral(
            "SELECT serial, SUM(exchanges), SUM(failures), SUM(errors), SUM(runs), SUM(cycles) "
            "FROM fleet_days WHERE day >= ? AND serial IS NOT NULL GROUP BY serial"));
        q.addBindValue(qint64(DayOf(sinceMs)));
        if (!q.exec()) return QueryError(q);
        while (q.next())
            range[q.value(0).toString()] = {q.value(1).toLongLong(), q.value(2).toLongLong(),
                                            q.value(3).toLongLong(), q.value(4).toLongLong(),
                                            q.value(5).toLongLong()};
        if (q.lastError().isValid()) return QueryError(q);
        // A reader with no day in the range gets zeros, not its sums over all time. One active on
        // the first day but last seen before sinceMs has sums in `range` and no entry here, and
        // stays out.
        for (ReaderTotals& r : totals.readers) {
            const auto it = range.find(r.serial);
            r.range = it == range.end() ? DayFacts{} : it->second;
        }
    }
    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM fleet_connections WHERE serial IS NULL")) ||
        !q.next())
        return QueryError(q);
    totals.unidentifiedConnections = q.value(0).toInt();
    // In the program's order of serials, whatever the server's collation.
    std::sort(totals.readers.begin(), totals.readers.end(),
              [](const ReaderTotals& a, const ReaderTotals& b) { return a.serial < b.serial; });
    return {};
}

// Called once HasFleetSummaries has said no: either the version is too old, or it is recent enough
// and a table is missing.
QString MissingReason(QSqlDatabase& db) {
    const int version = StoreVersion(db);
    if (version < kFleetSchemaVersion)
        return QStringLiteral(
                   "历史库为结构版本 %1, 尚无汇总表和视图 qrd_*: 由本版程序以可写入的用户打开一次"
                   "即会建立 (只读用户无法建立); 总览由事件直接计算")
            .arg(version);
    return QStringLiteral("历史库缺少汇总表或视图 qrd_*; 总览由事件直接计算");
}

}  // namespace

// The summaries are tried first. When they are missing or cannot be read, the events give the
// totals and the call still succeeds, with the reason in viewsMissing; only a failure to read the
// events is returned as an error.
QString LoadFleetTotals(QSqlDatabase& db, std::int64_t sinceMs, int trendRuns,
                        FleetTotals& totals) {
    totals = {};
    FleetFacts facts;
    QString why;
    if (HasFleetSummaries(db)) {
        const QString error = TotalsFromSummaries(db, sinceMs, trendRuns, totals);
        if (error.isEmpty()) return {};
        // A role allowed the events but not the summaries: the events still answer.
        why = QStringLiteral("汇总表无法读取 (%1); 总览由事件直接计算").arg(error);
        // Without this, a failure of the events as well would return with the readers read so far
        // still in `totals`.
        totals = {};
    } else {
        why = MissingReason(db);
    }
    if (QString error = FactsFromEvents(db, facts); !error.isEmpty()) return error;
    totals = TotalsFromFacts(facts, sinceMs, trendRuns);
    // Set after the assignment above, which replaces the whole object and would wipe it.
    totals.viewsMissing = why;
    return {};
}

QString LoadErrorPareto(QSqlDatabase& db, std::int64_t sinceMs, std::vector<ParetoEntry>& entries) {
    entries.clear();
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (HasFleetSummaries(db)) {
        // Joins two sums that are each read from a small table: the errors per code since the day,
        // and the readers whose last day with the code falls in the range. The outer join keeps a
        // code without such a reader, with 0 readers.
        q.prepare(QStringLiteral(
            "SELECT d.kind, d.command, d.code, d.total, COALESCE(r.readers, 0) FROM (SELECT "
            "kind, command, code, SUM(n) AS total FROM fleet_code_days WHERE day >= ? GROUP BY "
            "kind, command, code) d LEFT JOIN (SELECT kind, command, code, COUNT(*) AS readers "
            "FROM fleet_code_readers WHERE last_day >= ? GROUP BY kind, command, code) r ON "
            "r.kind = d.kind AND r.command = d.command AND r.code = d.code ORDER BY d.total "
            "DESC, d.kind, d.command, d.code"));
        // With no range this is a day number far below any real one, so the condition lets every
        // row through. Both halves of the join take the same day.
        const qint64 sinceDay = sinceMs > 0 ? DayOf(sinceMs) : std::int64_t(-1) << 40;
        q.addBindValue(sinceDay);
        q.addBindValue(sinceDay);
    } else {
        // Gives the same five columns from the events, so the loop below serves both queries.
        // COALESCE puts a NULL command or code in one group with an empty one. The reader here is
        // the serial number on the event itself.
        q.prepare(QStringLiteral(
            "SELECT kind, COALESCE(command, ''), COALESCE(code, ''), COUNT(*) AS total, "
            "COUNT(DISTINCT serial) FROM events WHERE kind IN (?, ?) AND serial IS NOT NULL AND "
            "at_ms >= ? GROUP BY kind, COALESCE(command, ''), COALESCE(code, '') ORDER BY total "
            "DESC, 1, 2, 3"));
        q.addBindValue(Kind(HistoryKind::NegativeReply));
        q.addBindValue(Kind(HistoryKind::LineFault));
        // Rounded down to the start of its day, to match the days of the summaries: a sinceMs at
        // 3.5 * kDayMs becomes 3 * kDayMs.
        q.addBindValue(qint64(sinceMs > 0 ? DayOf(sinceMs) * kDayMs : std::int64_t(-1) << 60));
    }
    if (!q.exec()) return QueryError(q);
    while (q.next())
        entries.push_back({q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                           q.value(3).toLongLong(), q.value(4).toInt()});
    if (q.lastError().isValid()) {
        // A list cut short by a failed fetch is dropped, so that an error does not come with part
        // of the codes.
        entries.clear();
        return QueryError(q);
    }
    return {};
}

// Splits one Pareto entry by reader, most errors first. It reads fleet_errors, because
// fleet_code_days has no reader and fleet_code_readers no counts.
QString LoadParetoReaders(QSqlDatabase& db, std::int64_t sinceMs, const ParetoEntry& code,
                          std::vector<std::pair<QString, std::int64_t>>& readers) {
    readers.clear();
    QSqlQuery q(db);
    if (HasFleetSummaries(db)) {
        q.prepare(QStringLiteral(
            "SELECT serial, SUM(n) AS total FROM fleet_errors WHERE serial IS NOT NULL AND kind "
            "= ? AND command = ? AND code = ? AND day >= ? GROUP BY serial ORDER BY total DESC, "
            "serial"));
        q.addBindValue(code.kind);
        // A null text would be bound as NULL, and `command = NULL` matches no row. Bound as '' it
        // finds the errors stored without a command; the code works the same way.
        q.addBindValue(NotNull(code.command));
        q.addBindValue(NotNull(code.code));
        q.addBindValue(qint64(sinceMs > 0 ? DayOf(sinceMs) : std::int64_t(-1) << 40));
    } else {
        q.prepare(QStringLiteral(
            "SELECT serial, COUNT(*) AS total FROM events WHERE serial IS NOT NULL AND kind = ? "
            "AND COALESCE(command, '') = ? AND COALESCE(code, '') = ? AND at_ms >= ? GROUP BY "
            "serial ORDER BY total DESC, serial"));
        q.addBindValue(code.kind);
        q.addBindValue(NotNull(code.command));
        q.addBindValue(NotNull(code.code));
        // The same start of the range as in LoadErrorPareto; with another one the readers' counts
        // would not add up to the total of the entry they belong to.
        q.addBindValue(qint64(sinceMs > 0 ? DayOf(sinceMs) * kDayMs : std::int64_t(-1) << 60));
    }
    if (!q.exec()) return QueryError(q);
    while (q.next()) readers.emplace_back(q.value(0).toString(), q.value(1).toLongLong());
    if (q.lastError().isValid()) {
        readers.clear();
        return QueryError(q);
    }
    return {};
}

}  // namespace qrd::history
