#include <gtest/gtest.h>

#include <QSqlQuery>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <iterator>

#include "conninfo.h"

#include "historystore.h"
#include "storefixture.h"

using namespace qrd;
using namespace qrd::history;
using namespace qrd::test;

namespace {

HistoryEvent Event(HistoryKind kind, const QString& serial, QUuid connection, std::int64_t atMs,
                   const QString& host = QStringLiteral("bench-1")) {
    HistoryEvent e;
    e.id = QUuid::createUuid();
    e.kind = kind;
    e.atMs = atMs;
    e.host = host;
    e.osUser = QStringLiteral("tech");
    e.version = QStringLiteral("1.0");
    e.port = QStringLiteral("COM3");
    e.address = 3;
    e.connection = connection;
    e.serial = serial;
    return e;
}

std::int64_t Count(QSqlDatabase& db, const QString& table) {
    QSqlQuery q(db);
    EXPECT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM ") + table));
    return q.next() ? q.value(0).toLongLong() : -1;
}

using SchemaTest = StoreTest;

TEST_P(SchemaTest, AnEmptyStoreIsCreatedAtTheCurrentVersion) {
    QSqlDatabase db = open();
    EXPECT_EQ(StoreVersion(db), kSchemaVersion);
    EXPECT_EQ(Count(db, QStringLiteral("events")), 0);
    EXPECT_EQ(OutboxCount(db), 0);
}

bool HasIndex(QSqlDatabase& db, const QString& name) {
    QSqlQuery q(db);
    q.prepare(db.driverName() == QStringLiteral("QPSQL")
                  ? QStringLiteral("SELECT COUNT(*) FROM pg_indexes WHERE indexname = ? AND "
                                   "schemaname = current_schema()")
                  : QStringLiteral(
                        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = ?"));
    q.addBindValue(name);
    return q.exec() && q.next() && q.value(0).toInt() > 0;
}

// What each version brought, so that a store made by any older version is seen to gain it.
const struct {
    int version;
    const char* table;
    const char* index;
} kVersionAdds[] = {
    {2, "outbox", "events_serial"},       {3, nullptr, "events_serial_kind"},
    {3, nullptr, "events_serial_search"}, {4, nullptr, "outbox_order"},
    {4, nullptr, "outbox_connection"},    {4, "refused", "events_connection_kind"},
};

TEST_P(SchemaTest, AStoreOfAnOlderVersionIsMigratedWithItsEvents) {
    for (int from = 1; from < kSchemaVersion; ++from) {
        SCOPED_TRACE(from);
        const QString name = QStringLiteral("old") + QString::number(from);
        // A fresh store for each version.
        if (GetParam() == Engine::Sqlite) {
            target.sqlitePath = dir.filePath(name + QStringLiteral(".sqlite"));
        } else {
            QSqlDatabase wipe = raw(name + QStringLiteral("-wipe"));
            QSqlQuery q(wipe);
            ASSERT_TRUE(q.exec(DropStoreSql()));
        }
        const HistoryEvent old =
            Event(HistoryKind::NegativeReply, QStringLiteral("QRD-1"), QUuid::createUuid(), 1000);
        {
            QSqlDatabase db = open(name, from);
            ASSERT_EQ(StoreVersion(db), from);
            ASSERT_EQ(InsertEvents(db, {old}), QString());
            for (const auto& add : kVersionAdds) {
                if (add.version <= from) continue;
                if (add.table) {
                    EXPECT_FALSE(HasTable(db, QString::fromLatin1(add.table)));
                }
                EXPECT_FALSE(HasIndex(db, QString::fromLatin1(add.index))) << add.index;
            }
        }
        history::CloseStore(name);
        QSqlDatabase db = open(name + QStringLiteral("-now"));
        EXPECT_EQ(StoreVersion(db), kSchemaVersion);
        for (const auto& add : kVersionAdds) {
            if (add.table) {
                EXPECT_TRUE(HasTable(db, QString::fromLatin1(add.table)));
            }
            EXPECT_TRUE(HasIndex(db, QString::fromLatin1(add.index))) << add.index;
        }
        const auto timeline = Timeline(db, QStringLiteral("QRD-1"));
        ASSERT_EQ(timeline.size(), 1u);
        EXPECT_EQ(timeline[0].id, old.id);
        EXPECT_EQ(InsertEvents(db, {Event(HistoryKind::LineFault, {}, {}, 2)}, Table::Outbox),
                  QString());
        EXPECT_EQ(OutboxCount(db), 1);
        history::CloseStore(name + QStringLiteral("-now"));
    }
}

QString JournalMode(QSqlDatabase& db) {
    QSqlQuery q(db);
    return q.exec(QStringLiteral("PRAGMA journal_mode")) && q.next() ? q.value(0).toString()
                                                                     : QString();
}

TEST_P(SchemaTest, AStoreOfANewerVersionIsRefusedAndLeftAsItIs) {
    const bool sqlite = GetParam() == Engine::Sqlite;
    {
        QSqlDatabase db = open(QStringLiteral("newer"));
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("UPDATE schema_version SET version = 99")));
        ASSERT_TRUE(q.exec(QStringLiteral("DROP INDEX events_serial")));
        // A newer program may have chosen another journal: it is the store's, not ours.
        if (sqlite) {
            ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA journal_mode=DELETE")));
        }
    }
    history::CloseStore(QStringLiteral("newer"));
    const Opened refused = OpenStore(target, QStringLiteral("refused"));
    names.push_back(QStringLiteral("refused"));
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.message.contains(QStringLiteral("99"))) << refused.message.toStdString();
    EXPECT_TRUE(refused.message.contains(QStringLiteral("未作任何改动")));
    history::CloseStore(QStringLiteral("refused"));

    // Looked at directly: neither the version nor the schema was touched.
    QSqlDatabase db = raw(QStringLiteral("look"));
    EXPECT_EQ(StoreVersion(db), 99);
    QSqlQuery q(db);
    const bool indexBack = q.exec(QStringLiteral("CREATE INDEX events_serial ON events (serial)"));
    EXPECT_TRUE(indexBack) << "the dropped index must not have been made again";
    if (sqlite) {
        EXPECT_EQ(JournalMode(db), QStringLiteral("delete")) << "not switched to WAL";
    }
    // Nor by a lookup.
    EXPECT_FALSE(OpenStoreToRead(target, QStringLiteral("lookup")).ok);
    names.push_back(QStringLiteral("lookup"));
}

// A lookup reads a store as it is: an older one is not migrated, and a query that fails says
// so rather than finding nothing.
TEST_P(SchemaTest, ALookupOpensAnOlderStoreWithoutMigratingItAndReportsQueryErrors) {
    {
        QSqlDatabase db = open(QStringLiteral("old"), 1);
        ASSERT_EQ(
            InsertEvents(db, {Event(HistoryKind::SerialRead, QStringLiteral("QRD-1"), {}, 1)}),
            QString());
    }
    history::CloseStore(QStringLiteral("old"));
    const Opened lookup = OpenStoreToRead(target, QStringLiteral("lookup"));
    names.push_back(QStringLiteral("lookup"));
    ASSERT_TRUE(lookup.ok) << lookup.message.toStdString();
    QSqlDatabase db = QSqlDatabase::database(QStringLiteral("lookup"), false);
    EXPECT_EQ(StoreVersion(db), 1);
    QString error;
    EXPECT_EQ(Timeline(db, QStringLiteral("QRD-1"), std::nullopt, &error).size(), 1u);
    EXPECT_EQ(error, QString());
    EXPECT_FALSE(HasTable(db, QStringLiteral("outbox")));
    QSqlQuery q(db);
    EXPECT_FALSE(q.exec(QStringLiteral("CREATE TABLE scratch (x INTEGER)")))
        << "the connection is read-only";

    // A query that fails is told apart from a reader with no events.
    QSqlDatabase broken = raw(QStringLiteral("break"));
    QSqlQuery drop(broken);
    ASSERT_TRUE(drop.exec(QStringLiteral("ALTER TABLE events RENAME COLUMN kind TO sort")));
    for (const auto& query : std::vector<std::function<std::size_t(QString*)>>{
             [&](QString* e) { return Timeline(db, QStringLiteral("QRD-1"), {}, e).size(); },
             [&](QString* e) { return Readers(db, QStringLiteral("*"), e).size(); },
             [&](QString* e) { return ErrorCodes(db, QStringLiteral("QRD-1"), e).size(); }}) {
        error.clear();
        EXPECT_EQ(query(&error), 0u);
        EXPECT_FALSE(error.isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, SchemaTest, ::testing::ValuesIn(TestEngines()), EngineName);

using EventsTest = StoreTest;

TEST_P(EventsTest, EveryKindIsWrittenAndReadBackWhole) {
    QSqlDatabase db = open();
    std::vector<HistoryEvent> written;
    const QUuid connection = QUuid::createUuid();
    // Text as workstations and readers send it, with everything a JSON string must escape.
    const QString awkward[] = {
        QStringLiteral("bench \"7\" \\ C:\\temp"),
        QString::fromUtf16(u"\x01\x1f\t\n\r\x7f end"),
        QStringLiteral("维修台 3"),
        QString::fromUtf16(u"\U0001F600 \u2028 \uFFFD"),
        QStringLiteral("{\"not\": json"),
    };
    constexpr int kAwkward = int(std::size(awkward));
    for (int k = 0; k < kHistoryKindCount; ++k) {
        HistoryEvent e =
            Event(static_cast<HistoryKind>(k), QStringLiteral("QRD-7"), connection, 100 + k);
        e.host = awkward[k % kAwkward];
        e.osUser = awkward[(k + 1) % kAwkward];
        e.version = awkward[(k + 2) % kAwkward];
        e.port = awkward[(k + 3) % kAwkward];
        e.command = QStringLiteral("A0 31");
        e.code = awkward[(k + 4) % kAwkward];
        e.detail = QStringLiteral("{\"note\":\"it's \\\"quoted\\\"\"}");
        e.amount = 5000000000LL + k;
        e.data = QByteArray("\x00\x01\xFF\x7F", 4) + QByteArray::number(k);
        written.push_back(e);
    }
    ASSERT_EQ(InsertEvents(db, written), QString());
    const auto read = Timeline(db, QStringLiteral("QRD-7"));
    ASSERT_EQ(read.size(), written.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        SCOPED_TRACE(HistoryKindName(written[i].kind).toStdString());
        EXPECT_EQ(read[i].id, written[i].id);
        EXPECT_EQ(read[i].kind, written[i].kind);
        EXPECT_EQ(read[i].atMs, written[i].atMs);
        EXPECT_EQ(read[i].host, written[i].host);
        EXPECT_EQ(read[i].osUser, written[i].osUser);
        EXPECT_EQ(read[i].version, written[i].version);
        EXPECT_EQ(read[i].port, written[i].port);
        EXPECT_EQ(read[i].address, written[i].address);
        EXPECT_EQ(read[i].connection, written[i].connection);
        EXPECT_EQ(read[i].command, written[i].command);
        EXPECT_EQ(read[i].code, written[i].code);
        EXPECT_EQ(read[i].detail, written[i].detail);
        EXPECT_EQ(read[i].amount, written[i].amount);
        EXPECT_EQ(read[i].data, written[i].data);
    }
    const auto onlyRuns = Timeline(db, QStringLiteral("QRD-7"), HistoryKind::ContinuousRun);
    ASSERT_EQ(onlyRuns.size(), 1u);
    EXPECT_EQ(onlyRuns[0].kind, HistoryKind::ContinuousRun);
}

TEST_P(EventsTest, AnEventWrittenTwiceIsThereOnce) {
    QSqlDatabase db = open();
    const HistoryEvent e = Event(HistoryKind::CountersRead, QStringLiteral("QRD-2"), {}, 5);
    ASSERT_EQ(InsertEvents(db, {e}), QString());
    ASSERT_EQ(InsertEvents(db, {e, e}), QString());
    EXPECT_EQ(Count(db, QStringLiteral("events")), 1);
}

TEST_P(EventsTest, ALargeBatchGoesInWholeWithItsSerialReachingOnlyTheEventsBeforeIt) {
    QSqlDatabase db = open();
    const QUuid mine = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();
    std::vector<HistoryEvent> events;
    for (int i = 0; i < 300; ++i)
        events.push_back(Event(HistoryKind::NegativeReply, {}, i % 3 ? mine : other, i));
    events[150] = Event(HistoryKind::SerialRead, QStringLiteral("QRD-7"), mine, 150);
    events[170] = events[20];  // the same event twice, far apart
    ASSERT_EQ(InsertEvents(db, events), QString());
    EXPECT_EQ(Count(db, QStringLiteral("events")), 299);
    std::vector<QUuid> expected;
    for (int i = 0; i <= 150; ++i)
        if (events[std::size_t(i)].connection == mine)
            expected.push_back(events[std::size_t(i)].id);
    std::vector<QUuid> named;
    for (const HistoryEvent& e : Timeline(db, QStringLiteral("QRD-7"))) named.push_back(e.id);
    EXPECT_EQ(named, expected) << "the connection's events up to the serial read, in order";
}

// A broken reader or cable can put any byte in a serial number or an error code; PostgreSQL's
// text takes no NUL character, and one such event must not block every event after it.
TEST_P(EventsTest, ANulCharacterFromTheReaderIsStoredAsAReplacementCharacter) {
    QSqlDatabase db = open();
    const QString withNul = QStringLiteral("QRD") + QChar(0) + QStringLiteral("1");
    HistoryEvent e = Event(HistoryKind::NegativeReply, withNul, {}, 1);
    e.code = QString(QChar(0)) + QChar(u'5');
    e.host = withNul;
    ASSERT_EQ(InsertEvents(db, {e}), QString());
    const auto read = Timeline(db, QStringLiteral("QRD") + QChar(0xFFFD) + QStringLiteral("1"));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].code, QString(QChar(0xFFFD)) + QChar(u'5'));
    EXPECT_EQ(read[0].host, read[0].serial);
    ASSERT_EQ(InsertEvents(db, {Event(HistoryKind::CountersRead, QStringLiteral("QRD-2"), {}, 2)}),
              QString());
    EXPECT_EQ(Count(db, QStringLiteral("events")), 2);
}

TEST_P(EventsTest, ASerialReadLateNamesItsConnectionsEarlierEventsOnly) {
    QSqlDatabase db = open();
    const QUuid mine = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();
    ASSERT_EQ(InsertEvents(db, {Event(HistoryKind::ConnectionOpened, {}, mine, 1),
                                Event(HistoryKind::NegativeReply, {}, mine, 2),
                                Event(HistoryKind::NegativeReply, {}, other, 3)}),
              QString());
    ASSERT_EQ(InsertEvents(db, {Event(HistoryKind::SerialRead, QStringLiteral("QRD-9"), mine, 4)}),
              QString());
    const auto timeline = Timeline(db, QStringLiteral("QRD-9"));
    ASSERT_EQ(timeline.size(), 3u);
    for (const HistoryEvent& e : timeline) EXPECT_EQ(e.connection, mine);
    EXPECT_EQ(Readers(db, QStringLiteral("*")).size(), 1u) << "the other connection stays unnamed";
}

// Two instances on one workstation share one outbox: either may send an event of the other's
// connection, so the serial read can reach the store before the events it names.
TEST_P(EventsTest, AnEventArrivingAfterItsConnectionsSerialReadIsNamedByIt) {
    QSqlDatabase db = open();
    const QUuid mine = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();
    ASSERT_EQ(InsertEvents(db, {Event(HistoryKind::SerialRead, QStringLiteral("QRD-9"), mine, 4)}),
              QString());
    for (const Table table : {Table::Outbox, Table::Events})
        ASSERT_EQ(InsertEvents(db,
                               {Event(HistoryKind::ConnectionOpened, {}, mine, 1),
                                Event(HistoryKind::NegativeReply, {}, other, 2),
                                Event(HistoryKind::NegativeReply, {}, mine, 3)},
                               table),
                  QString());
    const auto timeline = Timeline(db, QStringLiteral("QRD-9"));
    ASSERT_EQ(timeline.size(), 3u);
    for (const HistoryEvent& e : timeline) EXPECT_EQ(e.connection, mine);
    EXPECT_EQ(Readers(db, QStringLiteral("*")).size(), 1u) << "the other connection stays unnamed";
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM outbox WHERE serial IS NULL")));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 3) << "the outbox is named when its events are sent, not before";
}

TEST_P(EventsTest, TheListOfReadersSumsUpEachReader) {
    QSqlDatabase db = open();
    const QUuid c1 = QUuid::createUuid();
    const QUuid c2 = QUuid::createUuid();
    const QString s = QStringLiteral("QRD640-0123");
    HistoryEvent run1 = Event(HistoryKind::ContinuousRun, s, c1, 20);
    run1.amount = 50;
    HistoryEvent run2 = Event(HistoryKind::ContinuousRun, s, c2, 40);
    run2.amount = 70;
    HistoryEvent seq1 = Event(HistoryKind::SequenceRun, s, c1, 30);
    seq1.code = QStringLiteral("失败");
    HistoryEvent seq2 = Event(HistoryKind::SequenceRun, s, c2, 45, QStringLiteral("bench-2"));
    seq2.code = QStringLiteral("通过");
    HistoryEvent fault = Event(HistoryKind::LineFault, s, c2, 46, QStringLiteral("bench-2"));
    fault.code = QStringLiteral("timeout");
    HistoryEvent negative = Event(HistoryKind::NegativeReply, s, c1, 10);
    negative.code = QStringLiteral("45");
    HistoryEvent negative2 = negative;
    negative2.id = QUuid::createUuid();
    ASSERT_EQ(InsertEvents(
                  db, {Event(HistoryKind::ConnectionOpened, s, c1, 5), negative, negative2, run1,
                       seq1, Event(HistoryKind::ConnectionOpened, s, c2, 35), run2, seq2, fault,
                       Event(HistoryKind::ConnectionOpened, QStringLiteral("QRD640-0999"), {}, 1)}),
              QString());
    // The list the command line prints and the window's page of it say the same.
    ReadersPage page;
    ASSERT_EQ(ReadersAfter(db, QStringLiteral("QRD640-01"), std::nullopt, 10, page), QString());
    EXPECT_FALSE(page.more);
    for (const auto& readers : {Readers(db, QStringLiteral("QRD640-01")), page.readers}) {
        ASSERT_EQ(readers.size(), 1u);
        const ReaderSummary& r = readers[0];
        EXPECT_EQ(r.serial, s);
        EXPECT_EQ(r.firstMs, 5);
        EXPECT_EQ(r.lastMs, 46);
        EXPECT_EQ(r.lastHost, QStringLiteral("bench-2"));
        EXPECT_EQ(r.connections, 2);
        EXPECT_EQ(r.cycles, 120);
        EXPECT_EQ(r.lastSequenceVerdict, QStringLiteral("通过"));
        EXPECT_EQ(r.errors, 3);
    }
    std::vector<std::pair<QString, int>> counted;
    ASSERT_EQ(ErrorCodeCounts(db, s, counted), QString());
    for (const auto& codes : {ErrorCodes(db, s), counted}) {
        ASSERT_EQ(codes.size(), 2u);
        EXPECT_EQ(codes[0], (std::pair<QString, int>{QStringLiteral("45"), 2}));
        EXPECT_EQ(codes[1], (std::pair<QString, int>{QStringLiteral("timeout"), 1}));
    }
}

struct SearchCase {
    const char* pattern;
    QStringList found;
};

TEST_P(EventsTest, ASearchTakesAPrefixAndStarsAndNothingElseAsSpecial) {
    QSqlDatabase db = open();
    const QStringList serials{QStringLiteral("QRD640-0123"), QStringLiteral("QRD640-0456"),
                              QStringLiteral("X'); DROP TABLE events; --"), QStringLiteral("A%B_C"),
                              QStringLiteral("AxByC")};
    std::vector<HistoryEvent> events;
    for (const QString& s : serials) events.push_back(Event(HistoryKind::SerialRead, s, {}, 1));
    ASSERT_EQ(InsertEvents(db, events), QString());
    const SearchCase cases[] = {
        {"QRD640", {serials[0], serials[1]}},
        {"*0456", {serials[1]}},
        {"QRD*3", {serials[0]}},
        {"X'); DROP", {serials[2]}},
        {"A%B_", {serials[3]}},
        {"A_", {}},
        {"*", {serials[3], serials[4], serials[0], serials[1], serials[2]}},
        {"none", {}},
    };
    for (const SearchCase& c : cases) {
        QStringList found;
        for (const ReaderSummary& r : Readers(db, QString::fromUtf8(c.pattern))) found << r.serial;
        EXPECT_EQ(found, c.found) << c.pattern;
        // The window's list, a page of two at a time.
        QStringList paged;
        ReadersPage page;
        std::optional<QString> after;
        do {
            ASSERT_EQ(ReadersAfter(db, QString::fromUtf8(c.pattern), after, 2, page), QString());
            for (const ReaderSummary& r : page.readers) paged << r.serial;
            if (!page.readers.empty()) after = page.readers.back().serial;
        } while (page.more);
        EXPECT_EQ(paged, c.found) << c.pattern;
    }
    EXPECT_EQ(Count(db, QStringLiteral("events")), serials.size()) << "the table is still there";
}

// A value with spaces, quotes and backslashes reaches the server as one value.
TEST_P(EventsTest, AConnectionValueReachesTheServerWhole) {
    if (GetParam() != Engine::Postgres) GTEST_SKIP() << "PostgreSQL only";
    target.conninfo += QStringLiteral(" application_name='bench  3 \\'a\\' \\\\ x'");
    QSqlDatabase db = open(QStringLiteral("named"));
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec(QStringLiteral("SHOW application_name")) && q.next());
    EXPECT_EQ(q.value(0).toString(), QStringLiteral("bench  3 'a' \\ x"));
}

TEST_P(EventsTest, TheTimelinesPagesHoldEveryEventOnceInOrder) {
    QSqlDatabase db = open();
    // Five events to a millisecond, so that pages end inside one; another reader in between.
    std::vector<HistoryEvent> events;
    for (int i = 0; i < 40; ++i) {
        events.push_back(Event(i % 4 == 0 ? HistoryKind::NegativeReply : HistoryKind::CountersRead,
                               QStringLiteral("QRD-P"), {}, 100 + i / 5));
        events.back().code = QString::number(i);
        events.push_back(Event(HistoryKind::NegativeReply, QStringLiteral("QRD-Q"), {}, 100 + i));
    }
    ASSERT_EQ(InsertEvents(db, events), QString());
    for (const std::optional<HistoryKind> kind :
         {std::optional<HistoryKind>(), std::optional(HistoryKind::NegativeReply)}) {
        std::vector<HistoryEvent> expected;
        for (const HistoryEvent& e : events)
            if (e.serial == QStringLiteral("QRD-P") && (!kind || e.kind == *kind))
                expected.push_back(e);
        std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
            return a.atMs != b.atMs
                       ? a.atMs < b.atMs
                       : a.id.toString(QUuid::WithoutBraces) < b.id.toString(QUuid::WithoutBraces);
        });
        for (const int limit : {1, 2, 3, 7, 100}) {
            std::vector<TimelineRow> read;
            std::optional<TimelineKey> after;
            TimelinePage page;
            int pages = 0;
            do {
                ASSERT_EQ(TimelineAfter(db, QStringLiteral("QRD-P"), kind, after, limit, page),
                          QString());
                ASSERT_LE(int(page.rows.size()), limit);
                read.insert(read.end(), page.rows.begin(), page.rows.end());
                if (!read.empty()) after = TimelineKey{read.back().atMs, read.back().id};
                ASSERT_LT(++pages, 100) << "the pages never end";
            } while (page.more);
            ASSERT_EQ(read.size(), expected.size()) << limit;
            for (std::size_t i = 0; i < read.size(); ++i) {
                EXPECT_EQ(read[i].id, expected[i].id.toString(QUuid::WithoutBraces)) << limit;
                EXPECT_EQ(read[i].code, expected[i].code);
                EXPECT_EQ(read[i].kind, HistoryKindName(expected[i].kind));
                EXPECT_EQ(read[i].host, QStringLiteral("bench-1"));
                EXPECT_EQ(read[i].port, QStringLiteral("COM3"));
            }
        }
    }
}

TEST_P(EventsTest, TheWindowsQueriesReportAStoreThatFailsInsteadOfAnEmptyAnswer) {
    QSqlDatabase db = open();
    ASSERT_EQ(InsertEvents(db, {Event(HistoryKind::NegativeReply, QStringLiteral("QRD-E"), {}, 1)}),
              QString());
    ASSERT_TRUE(QSqlQuery(db).exec(QStringLiteral("ALTER TABLE events RENAME TO events_away")));
    const QString serial = QStringLiteral("QRD-E");
    ReadersPage readers;
    TimelinePage timeline;
    std::vector<HistoryEvent> events;
    std::vector<std::pair<QString, int>> codes;
    EXPECT_NE(ReadersAfter(db, QString(), std::nullopt, 10, readers), QString());
    EXPECT_NE(TimelineAfter(db, serial, std::nullopt, std::nullopt, 10, timeline), QString());
    EXPECT_NE(EventsOfKind(db, serial, std::nullopt, events), QString());
    EXPECT_NE(ErrorCodeCounts(db, serial, codes), QString());
    // Back, so that the next test's fresh store does not meet this one's indexes.
    EXPECT_TRUE(QSqlQuery(db).exec(QStringLiteral("ALTER TABLE events_away RENAME TO events")));
}

INSTANTIATE_TEST_SUITE_P(Engines, EventsTest, ::testing::ValuesIn(TestEngines()), EngineName);

TEST(EventsCsv, QuotesWhatNeedsItAndKeepsEveryField) {
    HistoryEvent e = Event(HistoryKind::NegativeReply, QStringLiteral("QRD,\"1\""), {}, 0);
    e.code = QStringLiteral("45");
    e.detail = QStringLiteral("{\"a\":1}");
    const QByteArray csv = EventsCsv({e});
    ASSERT_TRUE(csv.startsWith("\xEF\xBB\xBF"));
    const QStringList lines = QString::fromUtf8(csv.mid(3)).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0],
              QStringLiteral(
                  "time,kind,serial,host,user,version,port,address,command,code,amount,detail"));
    EXPECT_EQ(lines[1],
              QStringLiteral("1970-01-01T00:00:00.000+00:00,negative-reply,\"QRD,\"\"1\"\"\","
                             "bench-1,tech,1.0,COM3,3,,45,0,\"{\"\"a\"\":1}\""));
    EXPECT_EQ(lines[2], QString());
}

// A serial number is text anyone can write to a reader: it never runs as a formula when the
// export is opened in a spreadsheet, while the numbers stay numbers.
TEST(EventsCsv, TextThatStartsLikeAFormulaIsShownNotRun) {
    HistoryEvent e = Event(HistoryKind::NegativeReply, QStringLiteral("=cmd|'/c calc'!A0"), {}, 0);
    e.code = QStringLiteral("@1");
    e.host = QStringLiteral("-bench");
    e.detail = QStringLiteral("+x");
    e.address = -1;
    e.amount = -5;
    const QStringList lines =
        QString::fromUtf8(EventsCsv({e}).mid(3)).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[1],
              QStringLiteral("1970-01-01T00:00:00.000+00:00,negative-reply,\"'=cmd|'/c calc'!A0\","
                             "\"'-bench\",tech,1.0,COM3,-1,,\"'@1\",-5,\"'+x\""));
}

TEST(TargetText, ChoosesTheEngineFromWhatTheUserGave) {
    const struct {
        const char* text;
        Engine engine;
        const char* what;
    } cases[] = {
        {"", Engine::Sqlite, "/data/history.sqlite"},
        {"  ", Engine::Sqlite, "/data/history.sqlite"},
        {"/srv/line.sqlite", Engine::Sqlite, "/srv/line.sqlite"},
        {"bench.db", Engine::Sqlite, "bench.db"},
        {"host=db1 dbname=qrd", Engine::Postgres, "host=db1 dbname=qrd"},
        {"servicecentre", Engine::Postgres, "service=servicecentre"},
        {"postgresql://bench@db1/qrd", Engine::Postgres, "postgresql://bench@db1/qrd"},
        {"postgres://db1:5433/qrd?sslmode=require", Engine::Postgres,
         "postgres://db1:5433/qrd?sslmode=require"},
        {"C:\\data\\a=b\\h.sqlite", Engine::Sqlite, "C:\\data\\a=b\\h.sqlite"},
        {"D:/x=1.sqlite", Engine::Sqlite, "D:/x=1.sqlite"},
        {"d:\\history", Engine::Sqlite, "d:\\history"},
        {"\\\\server\\share\\qrd=1\\h.sqlite", Engine::Sqlite,
         "\\\\server\\share\\qrd=1\\h.sqlite"},
        {"/srv/a=b/h.sqlite", Engine::Sqlite, "/srv/a=b/h.sqlite"},
        {"H.SQLITE", Engine::Sqlite, "H.SQLITE"},
        {"host=db1 dbname=history.db", Engine::Postgres, "host=db1 dbname=history.db"},
        {"host=/var/run/postgresql dbname=qrd", Engine::Postgres,
         "host=/var/run/postgresql dbname=qrd"},
        {"dbname='line 3' host=db1", Engine::Postgres, "dbname='line 3' host=db1"},
        {"host='db1", Engine::Postgres, "host='db1"},
        {"line 3", Engine::Postgres, "service='line 3'"},
    };
    for (const auto& c : cases) {
        const Target t =
            ParseTarget(QString::fromUtf8(c.text), QStringLiteral("/data/history.sqlite"));
        EXPECT_EQ(t.engine, c.engine) << c.text;
        EXPECT_EQ(c.engine == Engine::Sqlite ? t.sqlitePath : t.conninfo, QString::fromUtf8(c.what))
            << c.text;
    }
}

// libpq's two syntaxes, read as libpq reads them: each value whole, whatever it holds.
TEST(ConnInfo, ReadsKeywordValuesAndUrisAsLibpqDoes) {
    using P = std::vector<ConnParam>;
    const auto p = [](const char* k, const char* v) {
        return ConnParam{QString::fromUtf8(k), QString::fromUtf8(v)};
    };
    const struct {
        const char* text;
        std::optional<P> params;  // nullopt: refused
    } cases[] = {
        {"host=db1 dbname=qrd", P{p("host", "db1"), p("dbname", "qrd")}},
        {"  host = db1   application_name='bench  3' ",
         P{p("host", "db1"), p("application_name", "bench  3")}},
        {"password='it\\'s \\\\ x' options='-c a=b'",
         P{p("password", "it's \\ x"), p("options", "-c a=b")}},
        {"sslrootcert=C:\\\\ca.crt", P{p("sslrootcert", "C:\\ca.crt")}},
        {"user=a user=b", P{p("user", "b")}},
        {"dbname=''", P{p("dbname", "")}},
        {"postgresql://bench:p%40ss@db1:5433,db2/qrd?sslmode=verify-full&application_name=a%20b",
         P{p("user", "bench"), p("password", "p@ss"), p("host", "db1,db2"), p("port", "5433,"),
           p("dbname", "qrd"), p("sslmode", "verify-full"), p("application_name", "a b")}},
        {"postgres://[::1]:5432/x", P{p("host", "::1"), p("port", "5432"), p("dbname", "x")}},
        {"postgresql:///qrd?host=%2Fvar%2Frun&ssl=true",
         P{p("dbname", "qrd"), p("host", "/var/run"), p("sslmode", "require")}},
        {"postgresql://", P{}},
        {"host=db1 dbname", std::nullopt},
        {"host='db1", std::nullopt},
        {"=x", std::nullopt},
        {"C:\\data\\a=b", std::nullopt},
        {"postgresql://db1/%zz", std::nullopt},
        {"postgresql://db1/q?sslmode", std::nullopt},
        {"postgresql://[::1/q", std::nullopt},
    };
    for (const auto& c : cases) {
        QString error;
        const auto params = ParseConnInfo(QString::fromUtf8(c.text), &error);
        ASSERT_EQ(params.has_value(), c.params.has_value()) << c.text;
        if (params) {
            EXPECT_EQ(*params, *c.params) << c.text;
        } else {
            EXPECT_FALSE(error.isEmpty()) << c.text;
        }
    }
}

// The window keeps its setting as plain text: a string with a password is refused, and the
// message says where a password belongs.
TEST(ConnInfo, APasswordIsNeverKeptAsTheSetting) {
    const struct {
        const char* text;
        bool refused;
    } cases[] = {
        {"host=db1 dbname=qrd password=s3cret", true},
        {"host=db1 PASSWORD=s3cret", true},
        {"postgresql://bench:s3cret@db1/qrd", true},
        {"postgresql://db1/qrd?password=s3cret", true},
        {"host=db1 password='s3cret", true},
        {"host=db1 user=bench", false},
        {"postgresql://bench@db1/qrd", false},
        {"line3", false},
        {"/data/password=1.sqlite", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const std::optional<QString> refused = RefusedAsSetting(QString::fromUtf8(c.text));
        EXPECT_EQ(refused.has_value(), c.refused) << c.text;
        if (refused) {
            EXPECT_TRUE(refused->contains(QStringLiteral("~/.pgpass")) &&
                        refused->contains(QStringLiteral("%APPDATA%\\postgresql\\pgpass.conf")))
                << refused->toStdString();
            EXPECT_FALSE(refused->contains(QStringLiteral("s3cret")));
        }
    }
}

// What the user is shown when a connection string cannot be used never repeats its password.
TEST(ConnInfo, AFailedOpenNeverShowsThePassword) {
    for (const char* text : {"host=/nonexistent password=s3cret port=notanumber",
                             "host=/nonexistent password=s3cret connect_timeout=1 dbname='unclosed",
                             "password=s3cret host=/nonexistent connect_timeout=1 options='a;b'",
                             "postgresql://bench:s3cret@/qrd?host=/nonexistent&connect_timeout=1",
                             "postgresql://bench:s3cret@/qrd?host=/nonexistent&sslmode=s3cret"}) {
        const QString name = QStringLiteral("refused");
        const Opened opened = OpenStore({Engine::Postgres, {}, QString::fromUtf8(text)}, name);
        history::CloseStore(name);
        EXPECT_FALSE(opened.ok) << text;
        EXPECT_FALSE(opened.message.isEmpty()) << text;
        EXPECT_FALSE(opened.message.contains(QStringLiteral("s3cret")))
            << text << ": " << opened.message.toStdString();
    }
    EXPECT_EQ(Redacted(QStringLiteral("bad value \"s3cret\""),
                       {{QStringLiteral("password"), QStringLiteral("s3cret")}}),
              QStringLiteral("bad value \"******\""));
}

}  // namespace
