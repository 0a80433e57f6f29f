// The reader history's cost.
// `InsertSqlite` / `InsertPostgres`: events written in batches through InsertEvents, each batch
// one transaction, into a store that grows as the benchmark runs (items_per_second is the rate).
// Each event is of one of 10 000 readers on a connection of its own, the hardest case for the
// fleet's summaries; `...Rack`: the same from 16 readers, one connection each, as a rack writes.
// PostgreSQL runs when QRDTOOL_TEST_PG names a server (scripts/pgcluster starts one), in a
// schema of its own that is emptied first.
// `ReaderPageSqlite` / `ReaderPagePostgres`: opening one reader's page in a store of
// 1 000 000 events from 10 000 readers: the search for its serial, its timeline, its error
// codes and every plot's model, for a reader drawn at random each time.
// `ReaderPageSqliteWithoutPageIndexes`: the same once the indexes added for the page are
// dropped, which shows what they are for.
// `WindowSqlite` / `WindowPostgres`: the window "卡机历史" itself, on a store of one reader with
// 1 000 000 events of its own and 10 000 readers of 10 events each: the first screen of the
// big reader's timeline (all kinds, then one kind) from the click on its row, the list of readers
// (an empty search and one that matches none of the 10 000), and the longest the GUI thread
// went without its 5 ms timer firing during each (`gui_gap_ms`) with the CPU time the GUI thread
// used meanwhile (`gui_cpu_ms`, the most of any iteration).
// `WindowSilentServer`: the same window on a server that takes the connection and never answers
// (a socket that listens and never reads), until the window shows the error.
// `ContinuousRecordingOn` / `...Off`: a 100 000-cycle continuous test in-process with its run
// recorded through a HistoryWriter into a temporary SQLite store (every cycle's time kept,
// the run's event written and flushed before the clock stops) or not recorded; the CPU time
// is the whole process's, the writer's thread included. The ratio of the two is printed at the
// end. The run makes its own event when it ends, through a recorder as the session's.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <QComboBox>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <random>

#include "continuousbench.h"
#include "exchangetrace.h"
#include "historyplots.h"
#include "historyrecorder.h"
#include "historystore.h"
#include "historywindow.h"
#include "historywriter.h"
#include "recordingprompter.h"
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
HistoryEvent ReaderEvent(int reader, int n, std::int64_t atMs, std::mt19937& random,
                         std::optional<int> kindSlot = std::nullopt) {
    HistoryEvent e;
    // Ids as the recorder makes them.
    e.id = TimeOrderedUuid(atMs);
    e.atMs = atMs;
    e.host = QStringLiteral("bench-%1").arg(reader % 20);
    e.osUser = QStringLiteral("tech");
    e.version = QStringLiteral("1.4.0");
    e.port = QStringLiteral("/dev/ttyUSB%1").arg(reader % 4);
    e.address = 0;
    e.connection = TimeOrderedUuid(atMs);
    e.serial = Serial(reader);
    const int slot = kindSlot.value_or(n % 20);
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
        // Whatever an earlier version of the program left in it goes with it.
        q.exec(QStringLiteral("DROP SCHEMA IF EXISTS ") + QLatin1StringView(schema) +
               QStringLiteral(" CASCADE"));
        q.exec(QStringLiteral("CREATE SCHEMA ") + QLatin1StringView(schema));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("prep"));
    return Target{Engine::Postgres,
                  {},
                  base + QStringLiteral(" options='-csearch_path=") + QLatin1StringView(schema) +
                      QStringLiteral("'")};
}

// `readers`: how many readers the batches are drawn from, each event on a connection of its
// own (kReaders: a thousand benches at once, every event a new reader's row to write), or on
// one connection per reader that lasts the whole run (a rack of 16).
void Insert(benchmark::State& state, const Target& target, int readers = kReaders) {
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
            for (int i = 0; i < batch; ++i, ++n) {
                events.push_back(ReaderEvent(n % readers, n / readers, ++at, random));
                if (readers < kReaders)
                    events.back().connection =
                        QUuid::createUuidV5(QUuid(), QString::number(n % readers));
            }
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
void InsertSqliteRack(benchmark::State& state) {
    QTemporaryDir dir;
    Insert(state, {Engine::Sqlite, dir.filePath(QStringLiteral("insert.sqlite")), {}}, 16);
}
void InsertPostgresRack(benchmark::State& state) {
    const auto target = PostgresTarget("bench_insert_rack");
    if (!target) {
        state.SkipWithError("no PostgreSQL: set QRDTOOL_TEST_PG");
        return;
    }
    Insert(state, *target, 16);
}
BENCHMARK(InsertSqliteRack)->Arg(1000)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(InsertPostgresRack)->Arg(1000)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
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

constexpr int kBigReaderEvents = 1'000'000;
constexpr int kSmallReaderEvents = 10;
// Listed second, after QRD640-00000.
const QString kBigReader = QStringLiteral("QRD640-00000-BIG");

// The big reader's n-th event: the service bench's mix, but a continuous run (one event per run
// of 300 cycles) only once in 1 000 events rather than twice in 20.
HistoryEvent BigReaderEvent(int n, std::int64_t atMs, std::mt19937& random) {
    int slot = n % 20;
    if ((slot == 15 || slot == 16) && n % 1000 >= 20) slot = 8;
    HistoryEvent e = ReaderEvent(0, n, atMs, random, slot);
    e.serial = kBigReader;
    return e;
}

// The big reader and 10 000 small ones, interleaved in time.
bool FillWindowStore(const Target& target, const QString& name) {
    if (!OpenStore(target, name).ok) return false;
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        QElapsedTimer timer;
        timer.start();
        std::mt19937 random(11);
        std::int64_t at = 1'600'000'000'000;
        std::vector<HistoryEvent> batch;
        const int small = kReaders * kSmallReaderEvents;
        for (int n = 0, s = 0; ok && (n < kBigReaderEvents || s < small);) {
            if (n < kBigReaderEvents) batch.push_back(BigReaderEvent(n++, ++at, random));
            if (s < small && (n % 10 == 0 || n >= kBigReaderEvents)) {
                batch.push_back(ReaderEvent(s % kReaders, s / kReaders, ++at, random));
                ++s;
            }
            if (batch.size() >= 10000) {
                ok = InsertEvents(db, batch).isEmpty();
                batch.clear();
            }
        }
        ok = ok && InsertEvents(db, batch).isEmpty();
        QSqlQuery(db).exec(db.driverName() == QStringLiteral("QPSQL")
                               ? QStringLiteral("ANALYZE events")
                               : QStringLiteral("ANALYZE"));
        std::printf("filled %d events in %.1f s\n", kBigReaderEvents + small,
                    double(timer.elapsed()) / 1000.0);
    }
    CloseStore(name);
    return ok;
}

// The CPU time of the calling thread.
double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The longest the GUI thread went without its 5 ms timer firing since the last reset, and the
// CPU time it used meanwhile (what it did itself, not what the machine made it wait for).
class GuiTicks {
  public:
    GuiTicks() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, &timer_,
                         [this] { maxGapMs_ = std::max(maxGapMs_, clock_.restart()); });
        clock_.start();
        timer_.start();
    }
    void reset() {
        clock_.restart();
        maxGapMs_ = 0;
        cpuAtReset_ = ThreadCpuMs();
    }
    double cpuMs() const { return ThreadCpuMs() - cpuAtReset_; }
    // Includes the time since the last tick.
    qint64 maxGapMs() const { return std::max(maxGapMs_, clock_.elapsed()); }

  private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 maxGapMs_ = 0;
    double cpuAtReset_ = 0;
};

// Runs the event loop until `done`, at most `ms`.
bool WaitUntil(const std::function<bool()>& done, int ms = 120000) {
    return QTest::qWaitFor(done, ms);
}

struct WindowUnderTest {
    explicit WindowUnderTest(const QString& target) : window(target, prompter) { window.show(); }
    void search(const QString& text) {
        auto* edit = window.findChild<QLineEdit*>(QStringLiteral("HistorySearchEdit"));
        edit->setText(text);
        QTest::keyClick(edit, Qt::Key_Return);
    }
    QString label() const {
        return window.findChild<QLabel*>(QStringLiteral("HistoryStoreLabel"))->text();
    }
    qrd::test::RecordingPrompter prompter;
    HistoryWindow window;
};

// What `WindowSqlite` and `WindowPostgres` measure, by the benchmark's argument.
// `Idle`: the window left alone for 300 ms, for the gap the machine alone makes.
enum WindowStep { FirstScreen, FirstScreenOfAKind, SearchAll, SearchNone, Idle };

void Window(benchmark::State& state, const QString& target) {
    WindowUnderTest w(target);
    GuiTicks ticks;
    auto* readers = w.window.findChild<QTableView*>(QStringLiteral("HistoryReadersTable"));
    auto* kinds = w.window.findChild<QComboBox*>(QStringLiteral("HistoryKindCombo"));
    const auto step = WindowStep(state.range(0));
    // The list with the big reader and a small one, to go from one to the other.
    w.search(QStringLiteral("QRD640-"));
    if (!WaitUntil([&] { return !w.window.busy(); }) || w.window.readers().size() < 2 ||
        w.window.readers()[0].serial != QStringLiteral("QRD640-00000")) {
        state.SkipWithError(("the list did not come: " + w.label()).toStdString().c_str());
        return;
    }
    if (w.window.readers()[1].serial != kBigReader) {
        state.SkipWithError("the big reader is not listed second");
        return;
    }
    qint64 gap = 0;
    double cpu = 0;
    std::size_t shown = 0;
    for (auto _ : state) {
        if (step == FirstScreen || step == FirstScreenOfAKind) {
            // From a small reader's page, with the kind chosen, to the big reader's.
            readers->selectRow(0);
            kinds->setCurrentIndex(
                step == FirstScreen ? 0 : kinds->findData(HistoryKindName(HistoryKind::LineFault)));
            if (!WaitUntil([&] { return !w.window.busy(); })) break;
            ticks.reset();
            QElapsedTimer clock;
            clock.start();
            readers->selectRow(1);
            if (!WaitUntil([&] { return !w.window.timeline().empty(); })) break;
            state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
            WaitUntil([&] { return !w.window.busy(); });
            gap = std::max(gap, ticks.maxGapMs());
            cpu = std::max(cpu, ticks.cpuMs());
            shown = w.window.timeline().size();
        } else if (step == Idle) {
            ticks.reset();
            QElapsedTimer clock;
            clock.start();
            QTest::qWait(300);
            state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
            gap = std::max(gap, ticks.maxGapMs());
            cpu = std::max(cpu, ticks.cpuMs());
        } else {
            ticks.reset();
            QElapsedTimer clock;
            clock.start();
            w.search(step == SearchAll ? QString() : QStringLiteral("*nothing"));
            if (!WaitUntil([&] { return !w.window.busy(); })) break;
            state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
            gap = std::max(gap, ticks.maxGapMs());
            cpu = std::max(cpu, ticks.cpuMs());
            shown = w.window.readers().size();
        }
    }
    state.counters["gui_gap_ms"] = double(gap);
    state.counters["gui_cpu_ms"] = cpu;
    state.counters["rows"] = double(shown);
}

void WindowSqlite(benchmark::State& state) {
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("window.sqlite"));
    static const bool filled =
        FillWindowStore({Engine::Sqlite, path, {}}, QStringLiteral("window-sqlite"));
    if (!filled) {
        state.SkipWithError("the store could not be filled");
        return;
    }
    Window(state, path);
}
void WindowPostgres(benchmark::State& state) {
    static const std::optional<Target> target = PostgresTarget("bench_window");
    static const bool filled = target && FillWindowStore(*target, QStringLiteral("window-pg"));
    if (!filled) {
        state.SkipWithError("no PostgreSQL (QRDTOOL_TEST_PG) or the store could not be filled");
        return;
    }
    Window(state, target->conninfo);
}
BENCHMARK(WindowSqlite)
    ->ArgName("step")
    ->DenseRange(FirstScreen, Idle)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);
BENCHMARK(WindowPostgres)
    ->ArgName("step")
    ->DenseRange(FirstScreen, Idle)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

// A server that takes the connection and says nothing: a socket that listens and never reads
// (the system completes the handshake for it).
void WindowSilentServer(benchmark::State& state) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener, 16) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        state.SkipWithError("no socket to listen on");
        if (listener >= 0) close(listener);
        return;
    }
    const QString target =
        QStringLiteral("host=127.0.0.1 port=%1 dbname=qrd user=qrd connect_timeout=2")
            .arg(ntohs(address.sin_port));
    qint64 gap = 0;
    QString shown;
    for (auto _ : state) {
        WindowUnderTest w(target);
        GuiTicks ticks;
        QElapsedTimer clock;
        clock.start();
        w.search(QString());
        if (!WaitUntil([&] { return !w.window.busy(); })) break;
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        gap = std::max(gap, ticks.maxGapMs());
        shown = w.label();
    }
    close(listener);
    state.counters["gui_gap_ms"] = double(gap);
    std::printf("the window said: %s\n", shown.toUtf8().constData());
}
BENCHMARK(WindowSilentServer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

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
