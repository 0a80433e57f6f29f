/*
 * Checks that the summaries kept in the store agree with the events they were made from. Sessions
 * run on a simulated reader, the program's own recorder turns them into events, and InsertEvents()
 * writes these in batches. The expected figures come from a second path: the stored events are
 * read back, added up in memory and compared field by field with what the store's summaries give.
 * The same recorded data then serves to test repeated and shuffled batches, the SQL views, the
 * error Pareto, migration from an older schema and a role that may only read.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QSqlRecord>
#include <map>
#include <random>
#include <set>

#include "../history/storefixture.h"
#include "collectingsink.h"
#include "commandrunner.h"
#include "commands.h"
#include "commlog.h"
#include "contextfixture.h"
#include "fleetstore.h"
#include "historystore.h"

using namespace qrd;
using namespace qrd::history;
using namespace qrd::test;

namespace {

constexpr std::int64_t kNow = 1'760'000'000'000;  // a fixed "now", mid-October 2025

// A reader on the simulator with the session's recorder: what the store gets is what the
// program records.
struct Bench {
    // The sink is attached before a session opens the link, so the events of a connection are
    // caught from the first one. The workstation's bench-7 and tech are the host and user the view
    // tests look for.
    Bench() : port(engine, clock), session(port, clock, log, prompter), runner(session) {
        port.open(QStringLiteral("sim"), 9600);
        session.history().setSink(&sink);
        session.history().setWorkstation({"bench-7", "tech", "9.9"});
        session.link().setPortLabel(QStringLiteral("COM3"));
    }
    void console(const std::string& line) { SimConsole(engine, line); }
    void run(const CommandText& text) { runner.run({.build = Fixed(text)}); }

    ManualClock clock;
    qrdsim::Engine engine;
    SimulatedPort port;
    RecordingPrompter prompter;
    StringCommLog log;
    ReaderSession session;
    CommandRunner runner;
    CollectingSink sink;
};

// These two command bytes are what the store keeps as the command 31 30.
const CommandText kStatus{cmd::kStatus, '0', {}};
// The data is one byte of value 18, not the text "18".
const CommandText kReadSerial{cmd::kSerialNumber, cmd::record::kRead, QByteArray(1, 18)};
// The data here is the character 1. The value read ends up in counters[1] and in the view's
// counter_ic_contact.
const CommandText kReadIcCounter{cmd::kUsageCounter, cmd::record::kRead, QByteArray("1")};

// One connection of the reader `serial` (none: the serial number is never read): two
// exchanges answered negatively before it is read, three good ones, the IC counter read.
std::vector<HistoryEvent> Session(Bench& bench, const char* serial, std::int64_t atMs) {
    // The bench is used for several sessions in a test, so what the last one recorded is dropped
    // first.
    bench.sink.events.clear();
    if (serial) bench.console(std::string("serial ") + serial);
    bench.console("counter ic 1234");
    bench.session.link().setPortOpen(true);
    for (int i = 0; i < 2; ++i) {
        // Set again in each pass because the fault spoils a single exchange; the commands after
        // the loop are answered normally.
        bench.console("fault negative 45");
        bench.run(kStatus);
    }
    // Read after the two failures on purpose: their events are recorded before the serial number
    // is known, and the store has to credit them to the reader afterwards.
    if (serial) bench.run(kReadSerial);
    for (int i = 0; i < 3; ++i) bench.run(kStatus);
    bench.run(kReadIcCounter);
    bench.session.link().setPortOpen(false);
    // The recorder's times are the wall clock's: moved to the day the test wants.
    std::vector<HistoryEvent> events = bench.sink.events;
    // The first event lands exactly on atMs and the gaps stay as they were. Events at 1000 and
    // 1200 moved to 5000 get a shift of 4000 and become 5000 and 5200. There must be at least one
    // event.
    const std::int64_t shift = atMs - events.front().atMs;
    for (HistoryEvent& e : events) e.atMs += shift;
    return events;
}

// Copies the session's last event to keep its connection, host and workstation fields, then gives
// it an id of its own so that it is not taken for a repeat. The session must not be empty.
HistoryEvent Made(HistoryKind kind, const std::vector<HistoryEvent>& session, std::int64_t atMs) {
    HistoryEvent e = session.back();
    e.id = QUuid::createUuid();
    e.kind = kind;
    e.atMs = atMs;
    e.command.clear();
    e.code.clear();
    e.detail.clear();
    e.amount = 0;
    return e;
}

// An endurance run as the continuous test records it, its cycles taking `ms` each.
HistoryEvent RunEvent(const std::vector<HistoryEvent>& session, std::int64_t atMs,
                      std::vector<std::uint32_t> ms) {
    HistoryEvent e = Made(HistoryKind::ContinuousRun, session, atMs);
    e.amount = std::int64_t(ms.size());
    e.code = QStringLiteral("target-reached");
    // The start is put 60000 ms before the end and one error is listed; the endurance view is
    // expected to give back both figures.
    e.detail = QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("start_ms"), qint64(atMs - 60000)},
                                  {QStringLiteral("end_ms"), qint64(atMs)},
                                  {QStringLiteral("cycles"), qint64(ms.size())},
                                  {QStringLiteral("errors"),
                                   QJsonArray{QJsonObject{{QStringLiteral("cycle"), 2},
                                                          {QStringLiteral("command"), "C2 39"},
                                                          {QStringLiteral("code"), "10"}}}}})
            .toJson(QJsonDocument::Compact));
    // The median comes from these durations. For an even number of cycles it is the lower of the
    // two middle values: 100, 110, 120 give 110, and 130, 140, 150, 160 give 140.
    e.data = PackCycleDurations(ms);
    return e;
}

HistoryEvent Sequence(const std::vector<HistoryEvent>& session, std::int64_t atMs,
                      const QString& verdict) {
    HistoryEvent e = Made(HistoryKind::SequenceRun, session, atMs);
    // The verdict travels in the code field, where a run keeps its stop reason.
    e.code = verdict;
    e.detail = QStringLiteral("{\"file\":\"line.qseq\"}");
    return e;
}

// A statement that fails is reported and yields no rows, so callers check the size before they
// index. SQL NULL stays a null QVariant, which lets a test tell it from zero or an empty text.
std::vector<QVariantList> Rows(QSqlDatabase& db, const QString& sql) {
    QSqlQuery q(db);
    EXPECT_TRUE(q.exec(sql)) << sql.toStdString() << ": " << q.lastError().text().toStdString();
    std::vector<QVariantList> rows;
    while (q.next()) {
        QVariantList row;
        for (int i = 0; i < q.record().count(); ++i) row << q.value(i);
        rows.push_back(row);
    }
    return rows;
}

// Every event of the store summed in memory, as the fallback does: what the summaries must
// agree with.
FleetFacts FactsOf(QSqlDatabase& db) {
    // The columns are read by position, so the SELECT list and the indexes below must change
    // together. The query asks for no order, so the sums must not depend on one.
    FleetFacts facts;
    QSqlQuery q(db);
    EXPECT_TRUE(q.exec(QStringLiteral(
        "SELECT id, kind, at_ms, host, connection, serial, command, code, detail, amount, data "
        "FROM events")));
    while (q.next()) {
        HistoryEvent e;
        e.id = QUuid(q.value(0).toString());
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
        AddEvent(facts, e);
    }
    return facts;
}
// Passes the same 10 that the tests give LoadFleetTotals(); with different values the two sides
// would not be comparable.
FleetTotals FromEvents(QSqlDatabase& db, std::int64_t sinceMs) {
    return TotalsFromFacts(FactsOf(db), sinceMs, 10);
}

// The Pareto from those facts: per code, its count and the readers it hit.
using Pareto = std::map<std::tuple<QString, QString, QString>, std::pair<std::int64_t, int>>;
// Works out the Pareto without the store's own query. An error names its connection, the
// connection leads to the serial number, and a set per code keeps a reader from being counted
// twice.
Pareto ParetoFromEvents(QSqlDatabase& db, std::int64_t sinceMs) {
    const FleetFacts facts = FactsOf(db);
    std::map<std::tuple<QString, QString, QString>, std::set<QString>> readers;
    Pareto pareto;
    for (const auto& [key, n] : facts.errors) {
        const auto& [connection, day, kind, command, code] = key;
        const QString serial = facts.connections.at(connection).serial;
        // Errors are kept by day number, so the range begins with the whole UTC day that sinceMs
        // falls in. For kNow the division gives 20370, a day that began 32,000,000 ms earlier, and
        // errors from those hours still count.
        if (serial.isEmpty() || day < sinceMs / kDayMs) continue;
        pareto[{kind, command, code}].first += n;
        readers[{kind, command, code}].insert(serial);
    }
    // The number of readers is known only once the errors have been gone through, hence the second
    // pass.
    for (auto& [code, entry] : pareto) entry.second = int(readers[code].size());
    return pareto;
}
// Putting the entries in a map drops their order, so a comparison with ParetoFromEvents() checks
// the contents alone.
Pareto ParetoFromStore(QSqlDatabase& db, std::int64_t sinceMs) {
    std::vector<ParetoEntry> entries;
    EXPECT_EQ(LoadErrorPareto(db, sinceMs, entries), QString());
    Pareto pareto;
    for (const ParetoEntry& e : entries) pareto[{e.kind, e.command, e.code}] = {e.count, e.readers};
    return pareto;
}

void ExpectSame(const FleetTotals& a, const FleetTotals& b) {
    // Returns here when the sizes differ, since the loop indexes both lists. The later checks are
    // EXPECTs, so one run shows all the fields that differ. Readers are matched by position, so
    // both sides must list them in the same order.
    ASSERT_EQ(a.readers.size(), b.readers.size());
    EXPECT_EQ(a.unidentifiedConnections, b.unidentifiedConnections);
    for (std::size_t i = 0; i < a.readers.size(); ++i) {
        const ReaderTotals& x = a.readers[i];
        const ReaderTotals& y = b.readers[i];
        SCOPED_TRACE(x.serial.toStdString());
        EXPECT_EQ(x.serial, y.serial);
        EXPECT_EQ(x.firstMs, y.firstMs);
        EXPECT_EQ(x.lastMs, y.lastMs);
        EXPECT_EQ(x.lastHost, y.lastHost);
        EXPECT_EQ(x.connections, y.connections);
        EXPECT_EQ(x.range.exchanges, y.range.exchanges);
        EXPECT_EQ(x.range.failures, y.range.failures);
        EXPECT_EQ(x.range.errors, y.range.errors);
        EXPECT_EQ(x.range.runs, y.range.runs);
        EXPECT_EQ(x.range.cycles, y.range.cycles);
        EXPECT_EQ(x.lastVerdict, y.lastVerdict);
        for (int c = 0; c < kCounterKeyCount; ++c) EXPECT_EQ(x.counters[c], y.counters[c]) << c;
        EXPECT_EQ(x.recentMediansMs, y.recentMediansMs);
    }
}

// The tests run once for each engine that TestEngines() returns. record() fills the store with the
// data most of them share, and its figures are repeated in their expectations, so a change to one
// calls for a change to the other.
class FleetStoreTest : public StoreTest {
  protected:
    // Two readers and a connection that never read a serial number, written batch by batch
    // as the writer does: the serial number of the first connection arrives in the second.
    void record(QSqlDatabase& db) {
        // 40 days back lies outside the 30-day range the tests ask for, so this connection counts
        // in the full totals and drops out of the shorter ones.
        const std::int64_t old = kNow - 40 * kDayMs;
        a1 = Session(bench, "QRD-A", old);
        const auto read = std::find_if(a1.begin(), a1.end(), [](const HistoryEvent& e) {
            return e.kind == HistoryKind::SerialRead;
        });
        ASSERT_NE(read, a1.end());
        // The first batch ends just before the serial number was read and holds the two failures.
        // They are therefore summed for a connection without a name and have to move to QRD-A with
        // the second batch.
        const std::vector<HistoryEvent> before(a1.begin(), read);
        const std::vector<HistoryEvent> after(read, a1.end());
        ASSERT_EQ(InsertEvents(db, before), QString());
        ASSERT_EQ(InsertEvents(db, after), QString());

        a2 = Session(bench, "QRD-A", kNow - kDayMs);
        a2.push_back(RunEvent(a2, kNow - kDayMs + 1000, {100, 110, 120}));
        a2.push_back(RunEvent(a2, kNow - kDayMs + 2000, {130, 140, 150, 160}));
        // The failed sequence is one second later than the passed one, so it must be the reader's
        // last verdict.
        a2.push_back(Sequence(a2, kNow - kDayMs + 3000, QStringLiteral("通过")));
        a2.push_back(Sequence(a2, kNow - kDayMs + 4000, QStringLiteral("失败")));
        ASSERT_EQ(InsertEvents(db, a2), QString());

        // An equals sign, a control character and a quote must come through the store unchanged.
        // The = also sorts before Q, which makes this readers[0] and QRD-A readers[1].
        b = Session(bench, "=B\x01\"x", kNow - 2 * kDayMs);
        ASSERT_EQ(InsertEvents(db, b), QString());
        anonymous = Session(bench, nullptr, kNow - 3 * kDayMs);
        ASSERT_EQ(InsertEvents(db, anonymous), QString());
    }

    Bench bench;
    std::vector<HistoryEvent> a1, a2, b, anonymous;
};

TEST_P(FleetStoreTest, TheSummariesAgreeWithTheEventsTheRecorderMade) {
    QSqlDatabase db = open();
    ASSERT_NO_FATAL_FAILURE(record(db));

    // Zero takes in everything; the second start cuts off the first connection of QRD-A.
    for (const std::int64_t since : {std::int64_t(0), kNow - 30 * kDayMs}) {
        SCOPED_TRACE(since);
        FleetTotals totals;
        ASSERT_EQ(LoadFleetTotals(db, since, 10, totals), QString());
        EXPECT_EQ(totals.viewsMissing, QString());
        ExpectSame(totals, FromEvents(db, since));
    }

    FleetTotals all;
    ASSERT_EQ(LoadFleetTotals(db, 0, 10, all), QString());
    ASSERT_EQ(all.readers.size(), 2u);
    EXPECT_EQ(all.unidentifiedConnections, 1);
    const ReaderTotals& a = all.readers[1];
    ASSERT_EQ(a.serial, QStringLiteral("QRD-A"));
    EXPECT_EQ(a.connections, 2);
    // Each connection: two negative replies, counted before the serial number named them.
    EXPECT_EQ(a.range.errors, 4);
    EXPECT_EQ(a.range.failures, 4);
    // A connection makes seven exchanges: two refused, the serial number, three good ones and the
    // counter.
    EXPECT_EQ(a.range.exchanges, 2 * 7);
    EXPECT_EQ(a.range.runs, 2);
    EXPECT_EQ(a.range.cycles, 7);
    EXPECT_EQ(a.lastVerdict, QStringLiteral("失败"));
    // A counter is the last value read and not a sum: two connections that each read 1234 leave
    // 1234.
    EXPECT_EQ(a.counters[1], 1234);
    EXPECT_EQ(a.recentMediansMs, (std::vector<double>{110, 140}));
    EXPECT_EQ(a.lastHost, QStringLiteral("bench-7"));
    EXPECT_EQ(all.readers[0].serial, QStringLiteral("=B\x01\"x"));

    FleetTotals month;
    ASSERT_EQ(LoadFleetTotals(db, kNow - 30 * kDayMs, 10, month), QString());
    ASSERT_EQ(month.readers.size(), 2u);
    EXPECT_EQ(month.readers[1].range.errors, 2) << "the old connection's errors are out of range";
}

TEST_P(FleetStoreTest, EventsWrittenAgainAreCountedOnce) {
    QSqlDatabase db = open();
    ASSERT_NO_FATAL_FAILURE(record(db));
    FleetTotals first;
    ASSERT_EQ(LoadFleetTotals(db, 0, 10, first), QString());
    // An outbox sent again after a commit whose answer was lost, with one new error.
    std::vector<HistoryEvent> again = a2;
    // A copy of an event already sent keeps its connection and serial number; the new id is what
    // makes it count.
    HistoryEvent fresh = again[1];
    fresh.id = QUuid::createUuid();
    fresh.kind = HistoryKind::NegativeReply;
    fresh.code = QStringLiteral("46");
    again.push_back(fresh);
    again.push_back(again.front());  // twice in one batch too
    ASSERT_EQ(InsertEvents(db, again), QString());
    FleetTotals second;
    ASSERT_EQ(LoadFleetTotals(db, 0, 10, second), QString());
    ASSERT_EQ(second.readers.size(), 2u);
    // One error more, while the exchanges stay the same: those come from the connection's
    // statistics event, which was sent again under its old id.
    EXPECT_EQ(second.readers[1].range.errors, first.readers[1].range.errors + 1);
    EXPECT_EQ(second.readers[1].range.runs, first.readers[1].range.runs);
    EXPECT_EQ(second.readers[1].range.exchanges, first.readers[1].range.exchanges);
    ExpectSame(second, FromEvents(db, 0));
}

// The writer adds each batch to the readers' rows instead of making them again, so the rows
// must come out the same however the events were cut into batches and in whatever order the
// batches came: an outbox sent late brings a serial number read before another (the connection
// changes hands), runs older than those already kept, a reader's first sight.
TEST_P(FleetStoreTest, TheSummariesAgreeWithTheEventsWhateverBatchesBroughtThem) {
    QSqlDatabase db = open();
    std::vector<HistoryEvent> all;
    {
        std::vector<HistoryEvent> a = Session(bench, "QRD-A", kNow - 5 * kDayMs);
        // Four runs of two cycles, a second apart, with medians 100, 101, 102 and 103. The
        // differing values show whether the runs are later kept in order of time.
        for (int i = 0; i < 4; ++i)
            a.push_back(RunEvent(a, kNow - 5 * kDayMs + 1000 * (i + 1),
                                 {std::uint32_t(100 + i), std::uint32_t(200 + i)}));
        a.push_back(Sequence(a, kNow - 5 * kDayMs + 9000, QStringLiteral("通过")));
        all.insert(all.end(), a.begin(), a.end());
    }
    {
        // The serial number of this connection was read twice, another one first (before
        // anything else).
        std::vector<HistoryEvent> c = Session(bench, "QRD-C", kNow - 3 * kDayMs);
        HistoryEvent earlier = *std::find_if(c.begin(), c.end(), [](const HistoryEvent& e) {
            return e.kind == HistoryKind::SerialRead;
        });
        earlier.id = QUuid::createUuid();
        earlier.serial = QStringLiteral("QRD-D");
        // One millisecond before anything else on this connection, so QRD-D is the serial number
        // read first and the one that names it. It is appended last, so even in recorded order it
        // comes after QRD-C.
        earlier.atMs = c.front().atMs - 1;
        c.push_back(earlier);
        // A host of its own shows whether the connection's details follow it from QRD-C to QRD-D.
        for (HistoryEvent& e : c) e.host = QStringLiteral("bench-9");
        all.insert(all.end(), c.begin(), c.end());
    }
    {
        std::vector<HistoryEvent> a = Session(bench, "QRD-A", kNow - kDayMs);
        a.push_back(RunEvent(a, kNow - kDayMs + 1000, {300, 310, 320}));
        a.push_back(Sequence(a, kNow - kDayMs + 2000, QStringLiteral("失败")));
        all.insert(all.end(), a.begin(), a.end());
    }
    {
        const std::vector<HistoryEvent> none = Session(bench, nullptr, kNow - 2 * kDayMs);
        all.insert(all.end(), none.begin(), none.end());
    }

    for (const unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        SCOPED_TRACE(seed);
        // The seeds share one store. The summaries have to be emptied along with the events, or
        // the next round would be added on top of the last.
        QSqlQuery(db).exec(QStringLiteral("DELETE FROM events"));
        for (const char* table : kFleetTables)
            QSqlQuery(db).exec(QStringLiteral("DELETE FROM ") + QLatin1StringView(table));
        std::vector<HistoryEvent> events = all;
        // Seeded with a fixed number, so a round that fails can be run again with the same cuts.
        std::mt19937 random(seed);
        // The first seed keeps the recorder's order in one batch a connection.
        if (seed > 1) std::shuffle(events.begin(), events.end(), random);
        for (std::size_t at = 0; at < events.size();) {
            // Seed 1 writes everything in one batch. The others take 1 + random() % 9 events, so 1
            // to 9 at a time, and the last batch is cut to what is left. A batch is never empty,
            // so the loop moves on.
            const std::size_t n = seed == 1 ? events.size() : 1 + random() % 9;
            const std::vector<HistoryEvent> batch(
                events.begin() + std::ptrdiff_t(at),
                events.begin() + std::ptrdiff_t(std::min(events.size(), at + n)));
            ASSERT_EQ(InsertEvents(db, batch), QString());
            at += batch.size();
        }
        // The second start leaves out the connections from five and three days ago and keeps
        // yesterday's.
        for (const std::int64_t since : {std::int64_t(0), kNow - 2 * kDayMs}) {
            FleetTotals totals;
            ASSERT_EQ(LoadFleetTotals(db, since, 10, totals), QString());
            ASSERT_EQ(totals.viewsMissing, QString());
            ExpectSame(totals, FromEvents(db, since));
            EXPECT_EQ(ParetoFromStore(db, since), ParetoFromEvents(db, since));
        }
        FleetTotals totals;
        ASSERT_EQ(LoadFleetTotals(db, 0, 10, totals), QString());
        ASSERT_EQ(totals.readers.size(), 2u) << "QRD-C read after QRD-D names no connection";
        EXPECT_EQ(totals.readers[1].serial, QStringLiteral("QRD-D"));
        EXPECT_EQ(totals.readers[1].lastHost, QStringLiteral("bench-9"));
        EXPECT_EQ(totals.readers[0].connections, 2);
        // Oldest run first, whatever order the batches came in: the four short runs, then 300,
        // 310, 320 with the median 310.
        EXPECT_EQ(totals.readers[0].recentMediansMs,
                  (std::vector<double>{100, 101, 102, 103, 310}));
        EXPECT_EQ(totals.unidentifiedConnections, 1);
    }
}

TEST_P(FleetStoreTest, EachViewAnswersWithItsColumns) {
    QSqlDatabase db = open();
    ASSERT_NO_FATAL_FAILURE(record(db));

    const auto readers = Rows(
        db, QStringLiteral("SELECT serial, last_host, first_seen_ms, last_seen_ms, connections, "
                           "exchanges, failed_exchanges, failures_per_1000, errors, "
                           "endurance_runs, endurance_cycles, last_sequence_verdict, "
                           "counter_issue, counter_ic_contact, counter_rf_move, counter_capture, "
                           "counter_usage FROM qrd_readers ORDER BY serial"));
    ASSERT_EQ(readers.size(), 2u) << "the connection without a serial number is no reader";
    // The indexes below follow the order of the columns in the SELECT; a column added in the
    // middle shifts them.
    const QVariantList& a = readers[1];
    EXPECT_EQ(a[0].toString(), QStringLiteral("QRD-A"));
    EXPECT_EQ(a[1].toString(), QStringLiteral("bench-7"));
    EXPECT_EQ(a[2].toLongLong(), a1.front().atMs);
    EXPECT_EQ(a[3].toLongLong(), a2.back().atMs);
    EXPECT_EQ(a[4].toInt(), 2);
    EXPECT_EQ(a[5].toInt(), 14);
    EXPECT_EQ(a[6].toInt(), 4);
    // Four failures in 14 exchanges are about 285.7 per thousand.
    EXPECT_NEAR(a[7].toDouble(), 1000.0 * 4 / 14, 1e-6);
    EXPECT_EQ(a[8].toInt(), 4);
    EXPECT_EQ(a[9].toInt(), 2);
    EXPECT_EQ(a[10].toInt(), 7);
    EXPECT_EQ(a[11].toString(), QStringLiteral("失败"));
    // A counter that was never read is NULL, not 0.
    EXPECT_TRUE(a[12].isNull());
    EXPECT_EQ(a[13].toLongLong(), 1234);

    const auto runs = Rows(db, QStringLiteral("SELECT serial, cycles, median_cycle_ms, errors, "
                                              "stop_reason, start_ms, end_ms, host, run_id, "
                                              "at_ms FROM qrd_endurance_runs ORDER BY at_ms"));
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0][0].toString(), QStringLiteral("QRD-A"));
    EXPECT_EQ(runs[0][1].toInt(), 3);
    EXPECT_EQ(runs[0][2].toInt(), 110);
    EXPECT_EQ(runs[1][2].toInt(), 140);
    EXPECT_EQ(runs[0][3].toInt(), 1);
    EXPECT_EQ(runs[0][4].toString(), QStringLiteral("target-reached"));
    EXPECT_EQ(runs[0][6].toLongLong() - runs[0][5].toLongLong(), 60000);

    const auto sequences =
        Rows(db, QStringLiteral("SELECT serial, verdict, host, os_user, program_version, at_ms, "
                                "detail, run_id FROM qrd_sequence_runs ORDER BY at_ms"));
    ASSERT_EQ(sequences.size(), 2u);
    EXPECT_EQ(sequences[1][1].toString(), QStringLiteral("失败"));
    EXPECT_EQ(sequences[1][3].toString(), QStringLiteral("tech"));

    const auto errors = Rows(db, QStringLiteral("SELECT serial, command, code, kind, host, port, "
                                                "at_ms, event_id FROM qrd_errors ORDER BY at_ms"));
    // Four connections with two refused commands each. Unlike the Pareto, this view also lists the
    // errors of the connection without a serial number.
    ASSERT_EQ(errors.size(), 8u) << "two per connection";
    std::map<QString, int> perReader;
    for (const QVariantList& e : errors) {
        ++perReader[e[0].isNull() ? QStringLiteral("(none)") : e[0].toString()];
        EXPECT_EQ(e[1].toString(), QStringLiteral("31 30"));
        EXPECT_EQ(e[2].toString(), QStringLiteral("45"));
        EXPECT_EQ(e[3].toString(), QStringLiteral("negative-reply"));
    }
    EXPECT_EQ(perReader[QStringLiteral("QRD-A")], 4) << "named when the serial number came";
    EXPECT_EQ(perReader[QStringLiteral("(none)")], 2);
}

TEST_P(FleetStoreTest, TheParetoCountsCodesAndTheReadersTheyHit) {
    QSqlDatabase db = open();
    ASSERT_NO_FATAL_FAILURE(record(db));
    // Adds a second code, seen once on one reader, so the order of the entries and the readers per
    // code can be checked.
    HistoryEvent fault = Made(HistoryKind::LineFault, b, kNow - 2 * kDayMs + 5000);
    fault.command.clear();  // a fault before any command: none kept
    fault.code = QStringLiteral("timeout");
    ASSERT_EQ(InsertEvents(db, {fault}), QString());

    // Ranges are whole UTC days: from the day `since` falls in.
    const struct {
        std::int64_t since;
        std::int64_t count45;
        int readers45;
    } kCases[] = {{0, 6, 2}, {kNow - 30 * kDayMs, 4, 2}, {kNow, 0, 0}};
    // The full range has four errors from QRD-A and two from the other reader. The 30-day range
    // loses the two from 40 days ago, which leaves 4, still on two readers. From today on there
    // are none.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.since);
        std::vector<ParetoEntry> entries;
        ASSERT_EQ(LoadErrorPareto(db, c.since, entries), QString());
        if (c.count45 == 0) {
            EXPECT_TRUE(entries.empty());
            continue;
        }
        // The code with the higher count comes first: 6 or 4 against the single line fault.
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].code, QStringLiteral("45"));
        EXPECT_EQ(entries[0].command, QStringLiteral("31 30"));
        EXPECT_EQ(entries[0].count, c.count45) << "the unidentified connection is not counted";
        EXPECT_EQ(entries[0].readers, c.readers45);
        EXPECT_EQ(entries[1].kind, QStringLiteral("line-fault"));
        EXPECT_EQ(entries[1].readers, 1);

        std::vector<std::pair<QString, std::int64_t>> readers;
        // The breakdown of one entry must add up to that entry's count over the same range.
        ASSERT_EQ(LoadParetoReaders(db, c.since, entries[0], readers), QString());
        ASSERT_EQ(readers.size(), 2u);
        EXPECT_EQ(readers[0].second + readers[1].second, c.count45);
    }
}

// A store of the version before the summaries: migrated, it has them for the events it held;
// read as it is (a lookup, a role that may not create them), the overview is the events'.
TEST_P(FleetStoreTest, AnOlderStoreIsSummedByItsMigrationOrFromItsEvents) {
    {
        // The block ends the handle's life before CloseStore(), as in the lookup below.
        QSqlDatabase old = open(QStringLiteral("old"), kFleetSchemaVersion - 1);
        ASSERT_NO_FATAL_FAILURE(record(old));
        // Makes sure the store really lacks the summaries; otherwise the fallback would not be
        // what is tested.
        EXPECT_FALSE(HasTable(old, QStringLiteral("fleet_days")));
    }
    CloseStore(QStringLiteral("old"));
    FleetTotals fromEvents;
    {
        // Opening to read leaves the schema as it is, so these totals come from the events. They
        // are kept to compare with the migrated store.
        ASSERT_TRUE(OpenStoreToRead(target, QStringLiteral("lookup")).ok);
        names.push_back(QStringLiteral("lookup"));
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("lookup"), false);
        ASSERT_EQ(LoadFleetTotals(db, 0, 10, fromEvents), QString());
        EXPECT_TRUE(fromEvents.viewsMissing.contains(QStringLiteral("结构版本 4")))
            << fromEvents.viewsMissing.toStdString();
        std::vector<ParetoEntry> entries;
        ASSERT_EQ(LoadErrorPareto(db, 0, entries), QString());
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].count, 6);
    }
    CloseStore(QStringLiteral("lookup"));
    ASSERT_EQ(fromEvents.readers.size(), 2u);

    // Opening the same store the normal way brings it to the current version and fills the
    // summaries from the events it already holds.
    QSqlDatabase db = open(QStringLiteral("migrated"));
    EXPECT_EQ(StoreVersion(db), kSchemaVersion);
    FleetTotals migrated;
    ASSERT_EQ(LoadFleetTotals(db, 0, 10, migrated), QString());
    EXPECT_EQ(migrated.viewsMissing, QString());
    ExpectSame(migrated, fromEvents);
    EXPECT_EQ(Rows(db, QStringLiteral("SELECT serial FROM qrd_readers")).size(), 2u);
    // What comes after the migration is summed on top, not twice.
    ASSERT_EQ(InsertEvents(db, a2), QString());
    // The store already held the events of a2 before the migration, so writing them again must
    // leave the totals equal.
    FleetTotals after;
    ASSERT_EQ(LoadFleetTotals(db, 0, 10, after), QString());
    ExpectSame(after, migrated);
}

// A role that may read the events but create nothing: the writer cannot migrate the store, and
// a lookup still gets the overview, from the events, with the reason.
TEST_P(FleetStoreTest, ARoleThatMayOnlyReadSeesTheOverviewWithoutTheViews) {
    if (GetParam() != Engine::Postgres) GTEST_SKIP() << "roles are PostgreSQL's";
    {
        QSqlDatabase old = open(QStringLiteral("old"), kFleetSchemaVersion - 1);
        ASSERT_NO_FATAL_FAILURE(record(old));
        QSqlQuery q(old);
        q.exec(QStringLiteral("CREATE ROLE qrd_fleet_reader NOLOGIN"));  // there from a run before
        // The schema is named after the test program, with dashes turned into underscores so that
        // the name needs no quotes in SQL.
        ASSERT_TRUE(q.exec(QStringLiteral("GRANT USAGE ON SCHEMA %1 TO qrd_fleet_reader")
                               .arg(QCoreApplication::applicationName().replace(u'-', u'_'))))
            << q.lastError().text().toStdString();
        // Reading these two tables is all the role gets, so creating or altering anything must
        // fail.
        ASSERT_TRUE(
            q.exec(QStringLiteral("GRANT SELECT ON events, schema_version TO qrd_fleet_reader")));
    }
    CloseStore(QStringLiteral("old"));
    Target reader = target;
    // PostgreSQL takes the role from the connection options: the login stays the usual one, but
    // statements run with the role's rights. NOLOGIN roles can be used this way. The replacement
    // needs options=' in the connection string; without it the role would not apply.
    reader.conninfo.replace(QStringLiteral("options='"),
                            QStringLiteral("options='-crole=qrd_fleet_reader "));
    const Opened writer = OpenStore(reader, QStringLiteral("writer"));
    CloseStore(QStringLiteral("writer"));
    // The writer has to bring the schema up to date before it can write, and this role may not, so
    // opening fails with a message.
    EXPECT_FALSE(writer.ok);
    EXPECT_TRUE(writer.message.contains(QStringLiteral("历史库结构无法更新")))
        << writer.message.toStdString();

    const Opened lookup = OpenStoreToRead(reader, QStringLiteral("lookup"));
    names.push_back(QStringLiteral("lookup"));
    ASSERT_TRUE(lookup.ok) << lookup.message.toStdString();
    QSqlDatabase db = QSqlDatabase::database(QStringLiteral("lookup"), false);
    FleetTotals totals;
    ASSERT_EQ(LoadFleetTotals(db, 0, 10, totals), QString());
    // The field gives the reason the views were not used, while the totals below are the same as
    // for a store with summaries.
    EXPECT_FALSE(totals.viewsMissing.isEmpty());
    ASSERT_EQ(totals.readers.size(), 2u);
    EXPECT_EQ(totals.readers[1].range.errors, 4);
    EXPECT_EQ(totals.unidentifiedConnections, 1);
}

INSTANTIATE_TEST_SUITE_P(Engines, FleetStoreTest, ::testing::ValuesIn(TestEngines()), EngineName);

}  // namespace
