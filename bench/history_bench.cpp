// The reader history's cost.
// `InsertSqlite` / `InsertPostgres`: events written in batches through InsertEvents, each batch
// one transaction, into a store that grows as the benchmark runs (items_per_second is the rate).
// PostgreSQL runs when QRDTOOL_TEST_PG names a server (scripts/pgcluster starts one), in a
// schema of its own that is emptied first.
// `ReaderPageSqlite` / `ReaderPagePostgres`: opening one reader's page in a store of
// 1 000 000 events from 10 000 readers: the search for its serial, its timeline, its error
// codes and every plot's model, for a reader drawn at random each time.
// `ReaderPageSqliteWithoutPageIndexes`: the same once the indexes added for the page are
// dropped, which shows what they are for.
// `ContinuousRecordingOn` / `...Off`: a 100 000-cycle continuous test in-process with its run
// recorded through a HistoryWriter into a temporary SQLite store (every cycle's time kept,
// the run's event written and flushed before the clock stops) or not recorded; the CPU time
// is the whole process's, the writer's thread included. The ratio of the two is printed at the
// end. The run makes its own event when it ends, through a recorder as the session's.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <random>

#include "continuousbench.h"
#include "exchangetrace.h"
#include "historyplots.h"
#include "historyrecorder.h"
#include "historystore.h"
#include "historywriter.h"
#include "widgetbenchmain.h"

namespace {

using namespace qrd;
using namespace qrd::history;

constexpr int kReaders = 10000;
constexpr int kEventsPerReader = 100;
constexpr int kRunCycles = 100000;

QString Serial(int reader) {
    return QStringLiteral("QRD640-%1").arg(reader, 5, 10, QLatin1Char('0'));
}

QString Json(const QJsonObject& o) {
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// The n-th event of a reader's life, in a mix like a service bench's: connections with their
// statistics, counters read, negative replies and line faults, endurance runs of a few hundred
// cycles, sequence runs.
HistoryEvent ReaderEvent(int reader, int n, std::int64_t atMs, std::mt19937& random) {
    HistoryEvent e;
    e.id = QUuid::createUuid();
    e.atMs = atMs;
    e.host = QStringLiteral("bench-%1").arg(reader % 20);
    e.osUser = QStringLiteral("tech");
    e.version = QStringLiteral("1.4.0");
    e.port = QStringLiteral("/dev/ttyUSB%1").arg(reader % 4);
    e.address = 0;
    e.connection = QUuid::createUuid();
    e.serial = Serial(reader);
    const int slot = n % 20;
    if (slot < 2) {
        e.kind = slot == 0 ? HistoryKind::ConnectionOpened : HistoryKind::ConnectionClosed;
    } else if (slot == 2) {
        e.kind = HistoryKind::SerialRead;
    } else if (slot == 3) {
        e.kind = HistoryKind::ExchangeStatistics;
        e.detail = QStringLiteral(
            "{\"commands\":{\"31 30\":{\"count\":40,\"failures\":0,\"median_ms\":12,\"p95_ms\":"
            "19},\"32 30\":{\"count\":300,\"failures\":1,\"median_ms\":410,\"p95_ms\":455}}}");
    } else if (slot < 8) {
        e.kind = HistoryKind::CountersRead;
        const bool capture = slot == 7;
        e.command = capture ? QStringLiteral("A5 30") : QStringLiteral("A1 30");
        const QByteArray digits = QByteArray::number(n * 37 + reader % 1000)
                                      .rightJustified(capture ? 3 : 8, '0')
                                      .right(capture ? 3 : 8);
        QJsonObject detail{{QStringLiteral("value"), QString::fromLatin1(digits.toHex(' '))}};
        if (!capture)
            detail.insert(QStringLiteral("selector"), QString::number(slot - 4 < 3 ? slot - 4 : 0));
        e.detail = Json(detail);
    } else if (slot < 14) {
        e.kind = HistoryKind::NegativeReply;
        e.command = QStringLiteral("32 30");
        e.code = QStringLiteral("4%1").arg(random() % 5);
    } else if (slot < 15) {
        e.kind = HistoryKind::LineFault;
        e.command = QStringLiteral("31 30");
        e.code = QStringLiteral("timeout");
    } else if (slot < 17) {
        e.kind = HistoryKind::ContinuousRun;
        std::normal_distribution<double> ms(3500 + n, 40);
        std::vector<std::uint32_t> cycles(300);
        for (std::uint32_t& c : cycles) c = std::uint32_t(ms(random));
        e.amount = std::int64_t(cycles.size());
        e.code = QStringLiteral("target-reached");
        e.detail =
            Json({{QStringLiteral("start_ms"), qint64(atMs - 1'050'000)},
                  {QStringLiteral("end_ms"), qint64(atMs)},
                  {QStringLiteral("cycles"), qint64(cycles.size())},
                  {QStringLiteral("stop_reason"), e.code},
                  {QStringLiteral("errors"),
                   QJsonArray{QJsonObject{{QStringLiteral("cycle"), 120},
                                          {QStringLiteral("command"), QStringLiteral("32 30")},
                                          {QStringLiteral("code"), QStringLiteral("45")}}}}});
        e.data = PackCycleDurations(cycles);
    } else {
        e.kind = HistoryKind::SequenceRun;
        e.code = QStringLiteral("通过");
        e.detail = QStringLiteral("{\"file\":\"incoming.qrdseq\",\"steps\":24,\"failed\":0}");
    }
    return e;
}

// A PostgreSQL target in a schema of the benchmark's own, its tables dropped; nullopt when no
// server was named.
std::optional<Target> PostgresTarget(const char* schema) {
    const QString base = qEnvironmentVariable("QRDTOOL_TEST_PG");
    if (base.isEmpty()) return std::nullopt;
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("prep"));
        db.setConnectOptions(base.simplified().replace(u' ', u';'));
        if (!db.open()) return std::nullopt;
        QSqlQuery q(db);
        q.exec(QStringLiteral("SET client_min_messages TO WARNING"));
        q.exec(QStringLiteral("CREATE SCHEMA IF NOT EXISTS ") + QLatin1StringView(schema));
        q.exec(QStringLiteral(
                   "DROP TABLE IF EXISTS %1.events, %1.outbox, %1.refused, %1.schema_version")
                   .arg(QLatin1StringView(schema)));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("prep"));
    return Target{Engine::Postgres,
                  {},
                  base + QStringLiteral(" options='-csearch_path=") + QLatin1StringView(schema) +
                      QStringLiteral("'")};
}

void Insert(benchmark::State& state, const Target& target) {
    const QString name = QStringLiteral("insert");
    const Opened opened = OpenStore(target, name);
    if (!opened.ok) {
        state.SkipWithError(opened.message.toStdString().c_str());
        CloseStore(name);
        return;
    }
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        const int batch = int(state.range(0));
        std::mt19937 random(1);
        std::int64_t at = 1'700'000'000'000;
        int n = 0;
        for (auto _ : state) {
            state.PauseTiming();
            std::vector<HistoryEvent> events;
            events.reserve(std::size_t(batch));
            for (int i = 0; i < batch; ++i, ++n)
                events.push_back(ReaderEvent(n % kReaders, n / kReaders, ++at, random));
            state.ResumeTiming();
            const QString error = InsertEvents(db, events);
            if (!error.isEmpty()) {
                state.SkipWithError(error.toStdString().c_str());
                break;
            }
        }
        state.SetItemsProcessed(state.iterations() * batch);
    }
    CloseStore(name);
}

void InsertSqlite(benchmark::State& state) {
    QTemporaryDir dir;
    Insert(state, {Engine::Sqlite, dir.filePath(QStringLiteral("insert.sqlite")), {}});
}
void InsertPostgres(benchmark::State& state) {
    const auto target = PostgresTarget("bench_insert");
    if (!target) {
        state.SkipWithError("no PostgreSQL: set QRDTOOL_TEST_PG");
        return;
    }
    Insert(state, *target);
}
// The same server without TLS, where it takes plain TCP (scripts/pgcluster with
// QRD_PG_ALSO_PLAIN=1), so that what TLS costs is seen beside it.
void InsertPostgresPlain(benchmark::State& state) {
    auto target = PostgresTarget("bench_insert_plain");
    if (!target) {
        state.SkipWithError("no PostgreSQL: set QRDTOOL_TEST_PG");
        return;
    }
    QString conninfo;
    for (const QString& pair : target->conninfo.split(u' ', Qt::SkipEmptyParts))
        if (!pair.startsWith(QStringLiteral("sslmode=")) &&
            !pair.startsWith(QStringLiteral("sslrootcert=")))
            conninfo += pair + u' ';
    target->conninfo = conninfo + QStringLiteral("sslmode=disable");
    Insert(state, *target);
}
BENCHMARK(InsertSqlite)->Arg(1000)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(InsertPostgres)->Arg(1000)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(InsertPostgresPlain)->Arg(1000)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

// Fills a store with every reader's events, the readers interleaved in time as on a line of
// benches, so that one reader's events lie scattered through the table.
bool Fill(const Target& target, const QString& name) {
    if (!OpenStore(target, name).ok) return false;
    QSqlDatabase db = QSqlDatabase::database(name, false);
    QElapsedTimer timer;
    timer.start();
    std::mt19937 random(7);
    std::int64_t at = 1'700'000'000'000;
    std::vector<HistoryEvent> batch;
    for (int n = 0; n < kEventsPerReader; ++n)
        for (int reader = 0; reader < kReaders; ++reader) {
            batch.push_back(ReaderEvent(reader, n, ++at, random));
            if (batch.size() == 10000) {
                if (!InsertEvents(db, batch).isEmpty()) return false;
                batch.clear();
            }
        }
    if (!InsertEvents(db, batch).isEmpty()) return false;
    if (db.driverName() == QStringLiteral("QPSQL"))
        QSqlQuery(db).exec(QStringLiteral("ANALYZE events"));
    else
        QSqlQuery(db).exec(QStringLiteral("ANALYZE"));
    std::printf("filled %d events in %.1f s\n", kReaders * kEventsPerReader,
                double(timer.elapsed()) / 1000.0);
    return true;
}

void ReaderPage(benchmark::State& state, const QString& name) {
    QSqlDatabase db = QSqlDatabase::database(name, false);
    std::mt19937 random(3);
    std::size_t events = 0;
    for (auto _ : state) {
        const QString serial = Serial(int(random() % kReaders));
        const std::vector<ReaderSummary> readers = Readers(db, serial);
        const std::vector<HistoryEvent> timeline = Timeline(db, serial);
        const auto codes = ErrorCodes(db, serial);
        const CounterHistory counters = CountersOverTime(timeline);
        const std::vector<EnduranceRun> runs = EnduranceRuns(timeline);
        const MediansData medians = RunMedians(runs);
        const RunPlotData plot = runs.empty() ? RunPlotData{} : RunPlot(runs.back());
        const ErrorBars bars = ErrorCodeBars(codes);
        if (readers.size() != 1 || timeline.size() != kEventsPerReader || runs.empty() ||
            counters.series.empty()) {
            state.SkipWithError("the page is not the reader's");
            break;
        }
        events = timeline.size();
        benchmark::DoNotOptimize(medians);
        benchmark::DoNotOptimize(plot);
        benchmark::DoNotOptimize(bars);
    }
    state.counters["events_shown"] = double(events);
}

// One store for the page benchmarks on SQLite, filled on first use.
const QString& SqlitePageStore() {
    static QTemporaryDir dir;
    static const Target target{Engine::Sqlite, dir.filePath(QStringLiteral("page.sqlite")), {}};
    static const bool filled = Fill(target, QStringLiteral("page-sqlite"));
    static const QString name = filled ? QStringLiteral("page-sqlite") : QString();
    return name;
}

void ReaderPageSqlite(benchmark::State& state) {
    if (SqlitePageStore().isEmpty()) {
        state.SkipWithError("the store could not be filled");
        return;
    }
    ReaderPage(state, SqlitePageStore());
}
// The same page once the indexes added for it are gone, to show what they are for. Runs after
// ReaderPageSqlite, on its store.
void ReaderPageSqliteWithoutPageIndexes(benchmark::State& state) {
    if (SqlitePageStore().isEmpty()) {
        state.SkipWithError("the store could not be filled");
        return;
    }
    QSqlDatabase db = QSqlDatabase::database(SqlitePageStore(), false);
    QSqlQuery(db).exec(QStringLiteral("DROP INDEX IF EXISTS events_serial_kind"));
    QSqlQuery(db).exec(QStringLiteral("DROP INDEX IF EXISTS events_serial_search"));
    ReaderPage(state, SqlitePageStore());
}
void ReaderPagePostgres(benchmark::State& state) {
    static const std::optional<Target> target = PostgresTarget("bench_page");
    static const bool filled = target && Fill(*target, QStringLiteral("page-pg"));
    if (!filled) {
        state.SkipWithError("no PostgreSQL (QRDTOOL_TEST_PG) or the store could not be filled");
        return;
    }
    ReaderPage(state, QStringLiteral("page-pg"));
}
BENCHMARK(ReaderPageSqlite)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(ReaderPagePostgres)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(ReaderPageSqliteWithoutPageIndexes)->Unit(benchmark::kMillisecond)->Repetitions(3);

void Continuous(benchmark::State& state, bool recording) {
    QTemporaryDir dir;
    std::unique_ptr<HistoryWriter> writer;
    // The recorder as the session has it: a connection, the serial number read, and the run's
    // own event made by the run when it ends.
    qrd::ExchangeTrace trace;
    qrd::HistoryRecorder recorder(trace);
    if (recording) {
        const QString path = dir.filePath(QStringLiteral("history.sqlite"));
        writer = std::make_unique<HistoryWriter>(HistoryWriter::Options{
            .target = path, .localPath = path, .name = QStringLiteral("bench")});
        recorder.setSink(writer.get());
        recorder.opened(QStringLiteral("sim"));
        recorder.learnedSerial(QStringLiteral("QRD640-BENCH"));
    }
    for (auto _ : state) {
        qrd::bench::ContinuousBench bench(dir.path(), kRunCycles, recording ? &recorder : nullptr);
        if (!bench.runAll() || (writer && !writer->flush())) {
            state.SkipWithError("the run did not reach its target or was not written");
            break;
        }
    }
    if (writer) {
        state.counters["pending"] = double(writer->pending());
        recorder.setSink(nullptr);
    }
}

void ContinuousRecordingOn(benchmark::State& state) {
    Continuous(state, true);
}
void ContinuousRecordingOff(benchmark::State& state) {
    Continuous(state, false);
}
BENCHMARK(ContinuousRecordingOn)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->MeasureProcessCPUTime();
BENCHMARK(ContinuousRecordingOff)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
    return qrd::bench::RunWidgetBenchmarks(
        argc, argv, "a 100 000-cycle continuous test recorded to one not recorded",
        "ContinuousRecordingOn", "ContinuousRecordingOff");
}
