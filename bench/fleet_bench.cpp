// The fleet's overview and error Pareto on a store of 10 000 readers and 10 000 000 events.
// `OverviewSqlite` / `OverviewPostgres` (arg: the range in days, 0 for all): the overview's first
// screen as the page makes it once its query answers: the readers' totals read from the store
// (LoadFleetTotals, on an open connection as the page's worker keeps one), the rules applied,
// the table's model filled and sorted by status. `ParetoSqlite` / `ParetoPostgres` (arg: days):
// the error codes across the fleet.
// The store is filled once by set-based SQL (a recursive CTE in SQLite, generate_series in
// PostgreSQL), not through the writer: 25 connections of 40 events per reader, spread over a
// year; per connection 7 errors, 2 endurance runs, 1 sequence run, 3 counters read. Its
// summaries are filled by the same formulas (as the writer would have summed those events) and
// each reader's row by RollUpReader, the writer's own code. The SQLite file is kept in
// $QRDTOOL_BENCH_DIR (default /tmp/qrdtool-fleet-bench) and PostgreSQL's schema bench_fleet, and
// reused while they hold the same numbers; PostgreSQL runs when QRDTOOL_TEST_PG names a server.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>
#include <cstdio>
#include <optional>

#include "fleetmodels.h"
#include "fleetoverview.h"
#include "fleetstore.h"
#include "historystore.h"

namespace {

using namespace qrd;
using namespace qrd::history;

constexpr std::int64_t kReaders = 10000;
constexpr std::int64_t kEventsPerReader = 1000;
constexpr std::int64_t kEventsPerConnection = 40;
constexpr std::int64_t kConnections = kReaders * kEventsPerReader / kEventsPerConnection;
// Every figure is relative to this "now", so that a kept store stays right.
constexpr std::int64_t kNow = 1'760'000'000'000;

bool Run(QSqlDatabase& db, const QString& sql) {
    QSqlQuery q(db);
    if (q.exec(sql)) return true;
    std::fprintf(stderr, "fill: %s\n  %s\n", qPrintable(q.lastError().text()),
                 qPrintable(sql.left(200)));
    return false;
}

// Integers 0..n-1 as a table n(i), in each engine's way.
QString Numbers(bool postgres, std::int64_t n) {
    return postgres
               ? QStringLiteral("(SELECT generate_series(CAST(0 AS BIGINT), %1) AS i) n").arg(n - 1)
               : QStringLiteral(
                     "(WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 "
                     "FROM s WHERE i < %1) SELECT i FROM s) n")
                     .arg(n - 1);
}

QString Padded(bool postgres, const QString& expression, int width) {
    return postgres ? QStringLiteral("lpad(CAST(%1 AS TEXT), %2, '0')").arg(expression).arg(width)
                    : QStringLiteral("printf('%0") + QString::number(width) +
                          QStringLiteral("d', ") + expression + u')';
}

// A connection c (0..kConnections-1): its reader, its id, its day (days before kNow) and the
// time of its first event, as SQL over the column `c`.
struct ConnectionSql {
    QString reader, id, serial, host, start;
};
ConnectionSql ConnectionOf(bool postgres, const QString& c) {
    const QString reader = QStringLiteral("(%1 / 25)").arg(c);
    const QString within = QStringLiteral("(%1 % 25)").arg(c);
    return {reader,
            QStringLiteral("'c' || %1 || '-' || %2")
                .arg(Padded(postgres, reader, 5), Padded(postgres, within, 2)),
            QStringLiteral("'QRD640-' || %1").arg(Padded(postgres, reader, 5)),
            QStringLiteral("'bench-' || CAST(%1 % 20 AS TEXT)").arg(reader),
            QStringLiteral("(%1 - ((%2 * 7 + %3 * 14) % 365) * %4)")
                .arg(kNow)
                .arg(reader, within)
                .arg(kDayMs)};
}

bool Filled(QSqlDatabase& db) {
    QSqlQuery q(db);
    return q.exec(QStringLiteral("SELECT events, readers FROM bench_filled")) && q.next() &&
           q.value(0).toLongLong() == kReaders * kEventsPerReader &&
           q.value(1).toLongLong() == kReaders;
}

bool Fill(QSqlDatabase& db, bool postgres) {
    QElapsedTimer timer;
    timer.start();
    const QString n = Numbers(postgres, kReaders * kEventsPerReader);
    const ConnectionSql c = ConnectionOf(postgres, QStringLiteral("(i / 40)"));
    const QString k = QStringLiteral("(i % 40)");
    const QString kind =
        QStringLiteral(
            "CASE WHEN %1 = 0 THEN 'connection-opened' WHEN %1 = 1 THEN 'serial-read' WHEN %1 = 2 "
            "THEN 'exchange-statistics' WHEN %1 < 6 THEN 'counters-read' WHEN %1 < 12 THEN "
            "'negative-reply' WHEN %1 = 12 THEN 'line-fault' WHEN %1 < 15 THEN 'continuous-run' "
            "WHEN %1 = 15 THEN 'sequence-run' ELSE 'card-read' END")
            .arg(k);
    // The event indexes are made after the rows, as a bulk load does.
    const QStringList indexes{
        QStringLiteral("CREATE INDEX events_serial ON events (serial, at_ms)"),
        QStringLiteral("CREATE INDEX events_serial_kind ON events (serial, kind, at_ms)"),
        postgres ? QStringLiteral("CREATE INDEX events_serial_search ON events (serial "
                                  "text_pattern_ops)")
                 : QStringLiteral("CREATE INDEX events_serial_search ON events (serial COLLATE "
                                  "NOCASE)"),
        QStringLiteral("CREATE INDEX events_connection_kind ON events (connection, kind)")};
    for (const char* index :
         {"events_serial", "events_serial_kind", "events_serial_search", "events_connection_kind"})
        if (!Run(db, QStringLiteral("DROP INDEX IF EXISTS ") + QLatin1StringView(index)))
            return false;
    if (!Run(db,
             QStringLiteral(
                 "INSERT INTO events (id, kind, at_ms, host, os_user, version, port, address, "
                 "connection, serial, command, code, detail, amount) SELECT 'e' || %1, %2, %3 + "
                 "%4 * 60000, %5, 'tech', '1.4.0', 'COM3', 0, %6, %7, CASE WHEN %4 BETWEEN 6 AND "
                 "12 THEN '32 30' WHEN %4 BETWEEN 3 AND 5 THEN 'A1 30' END, CASE WHEN %4 "
                 "BETWEEN 6 AND 11 THEN '4' || CAST(i % 5 AS TEXT) WHEN %4 = 12 THEN 'timeout' "
                 "WHEN %4 IN (13, 14) THEN 'target-reached' WHEN %4 = 15 THEN '通过' END, CASE "
                 "WHEN %4 = 2 THEN '{\"commands\":{\"32 30\":{\"count\":340,\"failures\":1}}}' "
                 "END, CASE WHEN %4 IN (13, 14) THEN 300 ELSE 0 END FROM %8")
                 .arg(Padded(postgres, QStringLiteral("i"), 9), kind, c.start, k, c.host, c.id,
                      c.serial, n)))
        return false;
    std::fprintf(stderr, "fill: %lld events in %.0f s\n",
                 static_cast<long long>(kReaders * kEventsPerReader), timer.elapsed() / 1000.0);
    for (const QString& index : indexes)
        if (!Run(db, index)) return false;
    std::fprintf(stderr, "fill: indexes at %.0f s\n", timer.elapsed() / 1000.0);

    // The summaries, as the writer sums those events.
    const QString connections = Numbers(postgres, kConnections);
    const ConnectionSql cc = ConnectionOf(postgres, QStringLiteral("i"));
    const QString day = QStringLiteral("(%1 / %2)").arg(cc.start).arg(kDayMs);
    const QString within = QStringLiteral("(i % 25)");
    const QStringList summaries{
        QStringLiteral("INSERT INTO fleet_connections (connection, serial, serial_ms, host, "
                       "host_ms, first_ms, last_ms) SELECT %1, %2, %3 + 60000, %4, %3 + 39 * "
                       "60000, %3, %3 + 39 * 60000 FROM %5")
            .arg(cc.id, cc.serial, cc.start, cc.host, connections),
        QStringLiteral("INSERT INTO fleet_days (connection, day, exchanges, failures, errors, "
                       "runs, cycles, serial) SELECT %1, %2, 340, 1, 7, 2, 600, %4 FROM %3")
            .arg(cc.id, day, connections, cc.serial),
        QStringLiteral("INSERT INTO fleet_errors (connection, day, kind, command, code, n, "
                       "serial) SELECT %1, %2, 'negative-reply', '32 30', '4' || CAST(k.j AS "
                       "TEXT), CASE WHEN k.j = 0 THEN 2 ELSE 1 END, %4 FROM %3, (SELECT 0 AS j "
                       "UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL SELECT "
                       "4) k")
            .arg(cc.id, day, connections, cc.serial),
        QStringLiteral("INSERT INTO fleet_errors (connection, day, kind, command, code, n, "
                       "serial) SELECT %1, %2, 'line-fault', '31 30', 'timeout', 1, %4 FROM %3")
            .arg(cc.id, day, connections, cc.serial),
        // Two runs a connection; a reader in seven wears, its median climbing run after run.
        QStringLiteral(
            "INSERT INTO fleet_runs (id, connection, at_ms, start_ms, end_ms, cycles, median_ms, "
            "errors) SELECT 'r' || %1 || '-' || CAST(k.j AS TEXT), %2, %3 + (13 + k.j) * 60000, "
            "%3, %3 + (13 + k.j) * 60000, 300, 3500 + CASE WHEN %4 % 7 = 0 THEN (%5 * 2 + k.j) * "
            "40 ELSE 0 END, 1 FROM %6, (SELECT 0 AS j UNION ALL SELECT 1) k")
            .arg(Padded(postgres, QStringLiteral("i"), 7), cc.id, cc.start, cc.reader, within,
                 connections),
        QStringLiteral("INSERT INTO fleet_marks (connection, name, at_ms, value) SELECT %1, "
                       "k.name, %2 + 4 * 60000, CAST(%3 * 20000 + %4 * 1000 AS TEXT) FROM %5, "
                       "(SELECT 'issue' AS name UNION ALL SELECT 'ic_contact' UNION ALL SELECT "
                       "'rf_move') k")
            .arg(cc.id, cc.start, within, QStringLiteral("(%1 % 30)").arg(cc.reader), connections),
        QStringLiteral("INSERT INTO fleet_marks (connection, name, at_ms, value) SELECT %1, "
                       "'verdict', %2 + 15 * 60000, CASE WHEN i % 9 = 0 THEN '失败' ELSE '通过' "
                       "END FROM %3")
            .arg(cc.id, cc.start, connections),
    };
    for (const QString& sql : summaries)
        if (!Run(db, sql)) return false;
    // The Pareto's codes per day (its codes per reader come with each reader's row below).
    if (!Run(db, QStringLiteral(
                     "INSERT INTO fleet_code_days (day, kind, command, code, n) SELECT day, kind, "
                     "command, code, SUM(n) FROM fleet_errors WHERE serial IS NOT NULL GROUP BY "
                     "day, kind, command, code")))
        return false;
    std::fprintf(stderr, "fill: summaries at %.0f s\n", timer.elapsed() / 1000.0);
    for (std::int64_t r = 0; r < kReaders; ++r) {
        const QString error =
            RollUpReader(db, QStringLiteral("QRD640-%1").arg(r, 5, 10, QLatin1Char('0')));
        if (!error.isEmpty()) {
            std::fprintf(stderr, "fill: %s\n", qPrintable(error));
            return false;
        }
    }
    std::fprintf(stderr, "fill: readers' rows at %.0f s\n", timer.elapsed() / 1000.0);
    if (!Run(db, QStringLiteral("ANALYZE"))) return false;
    return Run(db, QStringLiteral("CREATE TABLE bench_filled (events BIGINT, readers BIGINT)")) &&
           Run(db, QStringLiteral("INSERT INTO bench_filled VALUES (%1, %2)")
                       .arg(kReaders * kEventsPerReader)
                       .arg(kReaders));
}

// The store, opened (and filled the first time) under `name`; nullopt when it cannot be.
std::optional<QString> Store(bool postgres) {
    const QString name = postgres ? QStringLiteral("bench-pg") : QStringLiteral("bench-sqlite");
    if (QSqlDatabase::contains(name)) return name;
    Target target;
    if (postgres) {
        const QString base = qEnvironmentVariable("QRDTOOL_TEST_PG");
        if (base.isEmpty()) return std::nullopt;
        {
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("prep"));
            db.setConnectOptions(base.simplified().replace(u' ', u';'));
            if (!db.open()) return std::nullopt;
            QSqlQuery(db).exec(QStringLiteral("CREATE SCHEMA IF NOT EXISTS bench_fleet"));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("prep"));
        target = {Engine::Postgres,
                  {},
                  base + QStringLiteral(" options='-csearch_path=bench_fleet "
                                        "-cclient_min_messages=warning'")};
    } else {
        const QString folder = qEnvironmentVariableIsEmpty("QRDTOOL_BENCH_DIR")
                                   ? QStringLiteral("/tmp/qrdtool-fleet-bench")
                                   : qEnvironmentVariable("QRDTOOL_BENCH_DIR");
        QDir().mkpath(folder);
        target = {Engine::Sqlite, QDir(folder).filePath(QStringLiteral("fleet.sqlite")), {}};
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Opened opened = OpenStore(target, name);
        if (!opened.ok) {
            std::fprintf(stderr, "%s\n", qPrintable(opened.message));
            return std::nullopt;
        }
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (Filled(db)) break;
        if (attempt == 0) {
            // Another size, or a fill that was cut short: started again from nothing.
            db = {};
            CloseStore(name);
            if (postgres) {
                QSqlDatabase wipe = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
                wipe.setConnectOptions(
                    qEnvironmentVariable("QRDTOOL_TEST_PG").simplified().replace(u' ', u';'));
                if (!wipe.open()) return std::nullopt;
                QSqlQuery(wipe).exec(QStringLiteral("DROP SCHEMA bench_fleet CASCADE"));
                QSqlQuery(wipe).exec(QStringLiteral("CREATE SCHEMA bench_fleet"));
                wipe = {};
                QSqlDatabase::removeDatabase(name);
            } else {
                for (const char* suffix : {"", "-wal", "-shm"})
                    QFile::remove(target.sqlitePath + QLatin1StringView(suffix));
            }
            continue;
        }
        // Statement time-outs are for the program's queries, not for a bulk load.
        if (postgres) QSqlQuery(db).exec(QStringLiteral("SET statement_timeout = 0"));
        if (!Fill(db, postgres)) return std::nullopt;
    }
    QSqlDatabase db = QSqlDatabase::database(name, false);
    if (postgres) QSqlQuery(db).exec(QStringLiteral("SET statement_timeout = 30000"));
    return name;
}

void Overview(benchmark::State& state, bool postgres) {
    const std::optional<QString> name = Store(postgres);
    if (!name) {
        state.SkipWithError("no store (PostgreSQL: set QRDTOOL_TEST_PG)");
        return;
    }
    QSqlDatabase db = QSqlDatabase::database(*name, false);
    const int days = int(state.range(0));
    const fleet::Thresholds thresholds;
    fleet::FleetOverviewModel model;
    fleet::FleetFilterModel filter;
    filter.setSourceModel(&model);
    std::size_t readers = 0, attention = 0;
    for (auto _ : state) {
        FleetTotals totals;
        const QString error =
            LoadFleetTotals(db, fleet::RangeStartMs(days, kNow), thresholds.trendRuns, totals);
        if (!error.isEmpty()) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        const fleet::Overview overview = fleet::MakeOverview(totals, thresholds, kNow);
        model.setRows(overview.rows);
        filter.sort(fleet::FleetOverviewModel::StatusColumn, Qt::DescendingOrder);
        readers = overview.rows.size();
        attention = std::size_t(std::count_if(
            overview.rows.begin(), overview.rows.end(),
            [](const fleet::FleetRow& r) { return r.status != fleet::Status::Normal; }));
    }
    state.counters["readers"] = double(readers);
    state.counters["not_normal"] = double(attention);
}

void Pareto(benchmark::State& state, bool postgres) {
    const std::optional<QString> name = Store(postgres);
    if (!name) {
        state.SkipWithError("no store (PostgreSQL: set QRDTOOL_TEST_PG)");
        return;
    }
    QSqlDatabase db = QSqlDatabase::database(*name, false);
    std::vector<ParetoEntry> entries;
    for (auto _ : state) {
        const QString error =
            LoadErrorPareto(db, fleet::RangeStartMs(int(state.range(0)), kNow), entries);
        if (!error.isEmpty()) {
            state.SkipWithError(qPrintable(error));
            return;
        }
    }
    std::int64_t errors = 0;
    for (const ParetoEntry& e : entries) errors += e.count;
    state.counters["codes"] = double(entries.size());
    state.counters["errors"] = double(errors);
}

void OverviewSqlite(benchmark::State& state) {
    Overview(state, false);
}
void OverviewPostgres(benchmark::State& state) {
    Overview(state, true);
}
void ParetoSqlite(benchmark::State& state) {
    Pareto(state, false);
}
void ParetoPostgres(benchmark::State& state) {
    Pareto(state, true);
}

BENCHMARK(OverviewSqlite)->Arg(0)->Arg(30)->Arg(90)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ParetoSqlite)->Arg(90)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OverviewPostgres)->Arg(0)->Arg(30)->Arg(90)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ParetoPostgres)->Arg(90)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
