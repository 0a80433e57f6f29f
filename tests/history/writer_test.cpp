#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <atomic>
#include <set>
#include <thread>

#include "commands.h"
#include "contextfixture.h"
#include "filesizelimit.h"
#include "historywriter.h"
#include "storefixture.h"
#include "tcpproxy.h"

using namespace qrd;
using namespace qrd::history;
using namespace qrd::test;

namespace {

HistoryEvent Numbered(int i, const QString& serial = QStringLiteral("QRD-W")) {
    HistoryEvent e;
    e.id = QUuid::createUuid();
    e.kind = HistoryKind::CountersRead;
    e.atMs = i;
    e.serial = serial;
    e.detail = QStringLiteral("{\"n\":%1}").arg(i);
    return e;
}

std::int64_t EventCount(QSqlDatabase& db, const QString& where = {}) {
    QSqlQuery q(db);
    EXPECT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*), COUNT(DISTINCT id) FROM events") + where));
    if (!q.next()) return -1;
    EXPECT_EQ(q.value(0).toLongLong(), q.value(1).toLongLong()) << "an event there twice";
    return q.value(0).toLongLong();
}

class WriterTest : public StoreTest {
  protected:
    HistoryWriter::Options options() {
        return {.target = targetText(),
                .localPath = dir.filePath(QStringLiteral("local.sqlite")),
                .retryMs = 60000};
    }
    QString expectedStatus() const {
        return GetParam() == Engine::Sqlite ? QStringLiteral("历史: 本地")
                                            : QStringLiteral("历史: 共享");
    }
};

TEST_P(WriterTest, EverythingRecordedIsWrittenOnceFlushed) {
    {
        HistoryWriter writer(options());
        for (int i = 0; i < 5000; ++i) writer.record(Numbered(i));
        ASSERT_TRUE(writer.flush());
        EXPECT_EQ(writer.statusText(), expectedStatus());
        EXPECT_EQ(writer.warning(), QString());
        EXPECT_EQ(writer.pending(), 0);
    }
    QSqlDatabase db = open();
    EXPECT_EQ(EventCount(db), 5000);
}

TEST_P(WriterTest, TwoProcessesWritingAtOnceLoseAndDoubleNothing) {
    const auto start = [&](const char* tag, const QString& local) {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::ForwardedChannels);
        // Beside this test program, in both the Linux and the Windows build.
        p->start(QCoreApplication::applicationDirPath() + QStringLiteral("/history_writer_process"),
                 {targetText(), local, QString::fromLatin1(tag), QStringLiteral("3000"),
                  QStringLiteral("1000")});
        return p;
    };
    // Each has its own outbox, as two workstations would.
    auto a = start("a", dir.filePath(QStringLiteral("a.sqlite")));
    auto b = start("b", dir.filePath(QStringLiteral("b.sqlite")));
    for (QProcess* p : {a.get(), b.get()}) {
        ASSERT_TRUE(p->waitForFinished(180000));
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 0);
    }
    QSqlDatabase db = open();
    EXPECT_EQ(EventCount(db), 3000 + 3000 + 1000);
    EXPECT_GE(EventCount(db, QStringLiteral(" WHERE host = 'a'")), 3000);
    EXPECT_GE(EventCount(db, QStringLiteral(" WHERE host = 'b'")), 3000);
}

// A store that answers but will not take some events (a CHECK or trigger a DBA added): those
// are set aside with the store's reason, the rest go on, and a retry once it is mended takes
// them.
TEST_P(WriterTest, EventsTheStoreRefusesAreSetAsideAndTheRestGoOn) {
    HistoryWriter::Options o = options();
    {
        HistoryWriter writer(o);
        ASSERT_TRUE(writer.flush());  // the schema exists
    }
    const bool sqlite = GetParam() == Engine::Sqlite;
    {
        QSqlDatabase db = raw(QStringLiteral("dba"));
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(
            sqlite ? QStringLiteral("CREATE TRIGGER qrd_refuse BEFORE INSERT ON events WHEN "
                                    "NEW.serial = 'REFUSE-ME' BEGIN SELECT RAISE(ABORT, "
                                    "'qrd_refuse'); END")
                   : QStringLiteral("ALTER TABLE events ADD CONSTRAINT qrd_refuse CHECK (serial "
                                    "IS DISTINCT FROM 'REFUSE-ME')")))
            << q.lastError().text().toStdString();
    }
    const std::set<int> poisoned{0, 777, 1999, 2000, 4321};
    const auto event = [&](int i) {
        return Numbered(i,
                        poisoned.count(i) ? QStringLiteral("REFUSE-ME") : QStringLiteral("QRD-W"));
    };
    {
        HistoryWriter writer(o);
        for (int i = 0; i < 5000; ++i) writer.record(event(i));
        ASSERT_TRUE(writer.flush());
        EXPECT_EQ(writer.destination(), sqlite ? Destination::Local : Destination::Shared);
        EXPECT_EQ(writer.refused(), 5);
        EXPECT_EQ(writer.pending(), 0) << "a refusal is no outage";
        EXPECT_EQ(writer.statusText(), expectedStatus() + QStringLiteral(", 5 条被拒收"));
        EXPECT_TRUE(writer.warning().contains(QStringLiteral("qrd_refuse")))
            << writer.warning().toStdString();
    }
    {
        QSqlDatabase db = open(QStringLiteral("count"));
        EXPECT_EQ(EventCount(db), 5000 - 5);
    }
    {
        // Kept aside in the local store: the target itself when it is SQLite.
        const Opened opened =
            OpenStore({Engine::Sqlite, sqlite ? target.sqlitePath : o.localPath, {}},
                      QStringLiteral("aside"));
        names.push_back(QStringLiteral("aside"));
        ASSERT_TRUE(opened.ok) << opened.message.toStdString();
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("aside"));
        std::set<int> aside;
        for (const RefusedEvent& r : RefusedEvents(db, 100)) {
            aside.insert(int(r.event.atMs));
            EXPECT_TRUE(r.reason.contains(QStringLiteral("qrd_refuse"))) << r.reason.toStdString();
            EXPECT_EQ(r.event.detail, Numbered(int(r.event.atMs)).detail);
        }
        EXPECT_EQ(aside, poisoned);
    }
    CloseStore(QStringLiteral("aside"));
    {
        QSqlDatabase db = raw(QStringLiteral("mend"));
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(sqlite
                               ? QStringLiteral("DROP TRIGGER qrd_refuse")
                               : QStringLiteral("ALTER TABLE events DROP CONSTRAINT qrd_refuse")));
    }
    {
        // Tried again at the start, and once more on request.
        HistoryWriter writer(o);
        writer.retryRefused();
        ASSERT_TRUE(writer.flush());
        EXPECT_EQ(writer.refused(), 0);
        EXPECT_EQ(writer.statusText(), expectedStatus());
    }
    QSqlDatabase db = open(QStringLiteral("again"));
    EXPECT_EQ(EventCount(db), 5000);
}

// A server where the right to insert was taken away (a role that may only read): it answers,
// so the events are refused with the server's reason and set aside, never held as an outage
// that blocks what comes after; once the right is granted, the retry takes them.
TEST_P(WriterTest, EventsARoleMayNotInsertAreSetAsideUntilTheRightIsGranted) {
    if (GetParam() == Engine::Sqlite) GTEST_SKIP() << "a file has no rights to revoke";
    HistoryWriter::Options o = options();
    {
        HistoryWriter writer(o);
        ASSERT_TRUE(writer.flush());  // the schema exists, made by its owner
    }
    const QString role = QStringLiteral("qrd_read_only");
    const auto dba = [&](const QString& name, const QStringList& statements) {
        QSqlDatabase db = raw(name);
        QSqlQuery q(db);
        for (const QString& sql : statements)
            EXPECT_TRUE(q.exec(sql))
                << sql.toStdString() << ": " << q.lastError().text().toStdString();
    };
    QString schema;
    {
        QSqlDatabase db = raw(QStringLiteral("probe"));
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT current_schema()")) && q.next());
        schema = q.value(0).toString();
        q.exec(QStringLiteral("DROP OWNED BY ") + role);
        q.exec(QStringLiteral("DROP ROLE ") + role);
        dba(QStringLiteral("revoke"),
            {QStringLiteral("CREATE ROLE %1 NOLOGIN").arg(role),
             QStringLiteral("GRANT USAGE ON SCHEMA %1 TO %2").arg(schema, role),
             QStringLiteral("GRANT SELECT ON ALL TABLES IN SCHEMA %1 TO %2").arg(schema, role)});
    }
    // The writer's sessions take the role at their start, as a DBA's setting would give it.
    HistoryWriter::Options limited = o;
    limited.target.replace(QStringLiteral("options='"),
                           QStringLiteral("options='-crole=") + role + u' ');
    ASSERT_NE(limited.target, o.target);
    {
        HistoryWriter writer(limited);
        for (int i = 0; i < 300; ++i) writer.record(Numbered(i));
        ASSERT_TRUE(writer.flush());
        EXPECT_EQ(writer.destination(), Destination::Shared);
        EXPECT_EQ(writer.refused(), 300);
        EXPECT_EQ(writer.pending(), 0) << "a refusal is no outage";
        EXPECT_TRUE(writer.warning().contains(QStringLiteral("permission denied")))
            << writer.warning().toStdString();
    }
    {
        QSqlDatabase db = open(QStringLiteral("count"));
        EXPECT_EQ(EventCount(db), 0);
    }
    // The writer's rights given back: it writes the events and the summaries beside them.
    dba(QStringLiteral("grant"),
        {QStringLiteral("GRANT INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA %1 TO %2")
             .arg(schema, role)});
    {
        HistoryWriter writer(limited);
        ASSERT_TRUE(writer.flush());
        EXPECT_EQ(writer.refused(), 0);
        EXPECT_EQ(writer.statusText(), expectedStatus());
    }
    {
        QSqlDatabase db = open(QStringLiteral("again"));
        EXPECT_EQ(EventCount(db), 300);
    }
    dba(QStringLiteral("drop"),
        {QStringLiteral("DROP OWNED BY ") + role, QStringLiteral("DROP ROLE ") + role});
}

// A shared database made in another encoding than UTF-8 (LATIN1, as an older server's default
// gives): the server cannot hold a reader's serial number in Chinese and refuses that event; the
// events it can hold go on, never held as an outage.
TEST_P(WriterTest, ADatabaseNotInUtf8RefusesOnlyTheEventsItCannotHold) {
    if (GetParam() == Engine::Sqlite) GTEST_SKIP() << "a file is always UTF-8";
    const QString name = QStringLiteral("qrd_writer_latin1");
    const auto dba = [&](const QString& connection, const QString& sql) {
        QSqlDatabase db = raw(connection);
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec(sql)) << sql.toStdString() << ": " << q.lastError().text().toStdString();
    };
    dba(QStringLiteral("drop-before"), QStringLiteral("DROP DATABASE IF EXISTS %1").arg(name));
    dba(QStringLiteral("create"),
        QStringLiteral("CREATE DATABASE %1 ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C' "
                       "TEMPLATE template0")
            .arg(name));
    HistoryWriter::Options o = options();
    o.target = qEnvironmentVariable("QRDTOOL_TEST_PG");  // its public schema
    ASSERT_TRUE(o.target.contains(QStringLiteral("dbname=postgres"))) << o.target.toStdString();
    o.target.replace(QStringLiteral("dbname=postgres"), QStringLiteral("dbname=") + name);
    {
        HistoryWriter writer(o);
        for (int i = 0; i < 20; ++i)
            writer.record(
                Numbered(i, i == 7 ? QStringLiteral("读卡机-甲") : QStringLiteral("QRD-W")));
        ASSERT_TRUE(writer.flush());
        EXPECT_EQ(writer.destination(), Destination::Shared) << writer.warning().toStdString();
        EXPECT_EQ(writer.refused(), 1);
        EXPECT_EQ(writer.pending(), 0) << "a refusal is no outage";
        EXPECT_TRUE(writer.warning().contains(QStringLiteral("LATIN1")))
            << writer.warning().toStdString();
    }
    {
        Target latin1{Engine::Postgres, {}, o.target};
        ASSERT_TRUE(OpenStore(latin1, QStringLiteral("latin1")).ok);
        {
            QSqlDatabase db = QSqlDatabase::database(QStringLiteral("latin1"));
            EXPECT_EQ(EventCount(db), 19);
            EXPECT_EQ(EventCount(db, QStringLiteral(" WHERE serial = 'QRD-W'")), 19);
        }
        CloseStore(QStringLiteral("latin1"));
    }
    dba(QStringLiteral("drop-after"), QStringLiteral("DROP DATABASE %1 WITH (FORCE)").arg(name));
}

INSTANTIATE_TEST_SUITE_P(Engines, WriterTest, ::testing::ValuesIn(TestEngines()), EngineName);

TEST(WriterFaults, ASharedStoreThatDoesNotAnswerLeavesTheEventsInTheLocalOutbox) {
    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("local.sqlite"));
    {
        HistoryWriter writer({.target = QStringLiteral("host=") +
                                        dir.filePath(QStringLiteral("nowhere")) +
                                        QStringLiteral(" port=1 dbname=qrd user=qrd"),
                              .localPath = local,
                              .retryMs = 60000});
        for (int i = 0; i < 40; ++i) writer.record(Numbered(i));
        ASSERT_TRUE(writer.flush());
        EXPECT_EQ(writer.destination(), Destination::SharedUnreachable);
        EXPECT_EQ(writer.pending(), 40);
        EXPECT_EQ(writer.statusText(), QStringLiteral("历史: 共享数据库不可达, 40 条待发送"));
        EXPECT_TRUE(writer.warning().startsWith(QStringLiteral("历史库无法打开: ")))
            << writer.warning().toStdString();
        EXPECT_TRUE(writer.warning().contains(QStringLiteral("nowhere")))
            << "the message says where it looked: " << writer.warning().toStdString();
    }
    ASSERT_TRUE(OpenStore({Engine::Sqlite, local, {}}, QStringLiteral("outbox")).ok);
    {
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("outbox"));
        EXPECT_EQ(OutboxCount(db), 40) << "kept across the program's end";
        EXPECT_EQ(EventCount(db), 0);
    }
    CloseStore(QStringLiteral("outbox"));
}

// A local store that cannot be opened at the start (locked by another program, a folder in
// its place) is opened again later; meanwhile the events wait in memory and the status says so.
TEST(WriterFaults, ALocalStoreThatCannotBeOpenedIsTriedAgainAndGetsEverything) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("later.sqlite"));
    ASSERT_TRUE(QDir().mkpath(path));
    HistoryWriter writer({.target = path, .localPath = path, .localRetryMs = 20});
    for (int i = 0; i < 10; ++i) writer.record(Numbered(i));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return writer.statusText() == QStringLiteral("历史: 本地历史库不可用, 10 条暂存内存");
        },
        10000))
        << writer.statusText().toStdString();
    EXPECT_EQ(writer.destination(), Destination::LocalUnavailable);
    EXPECT_EQ(writer.pending(), 10);
    EXPECT_TRUE(writer.warning().startsWith(QStringLiteral("历史库无法打开")))
        << writer.warning().toStdString();
    ASSERT_TRUE(QDir(path).removeRecursively());
    ASSERT_TRUE(writer.flush());
    EXPECT_EQ(writer.statusText(), QStringLiteral("历史: 本地"));
    EXPECT_EQ(writer.warning(), QString()) << "the trouble is over";
    ASSERT_TRUE(OpenStore({Engine::Sqlite, path, {}}, QStringLiteral("later")).ok);
    {
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("later"));
        EXPECT_EQ(EventCount(db), 10);
    }
    CloseStore(QStringLiteral("later"));
}

TEST(WriterFaults, AFullQueueDropsWithAWarningInsteadOfWaiting) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.sqlite"));
    HistoryWriter writer({.target = path, .localPath = path, .capacity = 0});
    writer.record(Numbered(1));
    writer.record(Numbered(2));
    EXPECT_EQ(writer.warning(), QStringLiteral("历史队列已满, 2 条未记录"));
}

// The session's recorder feeding a real store: a serial number read late names the events its
// connection made before.
class RecorderToStoreTest : public ContextTest {};

TEST_F(RecorderToStoreTest, ASerialReadLateNamesTheConnectionsEarlierFailures) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.sqlite"));
    {
        HistoryWriter writer({.target = path, .localPath = path});
        session.link().setPortOpen(false);
        session.history().setSink(&writer);
        session.link().setPortOpen(true);
        sim("fault negative 45");
        runner.run({.build = Fixed({cmd::kStatus, '0', {}})});
        sim("serial QRD640-0123");
        runner.run({.build = Fixed({cmd::kSerialNumber, cmd::record::kRead, QByteArray(1, 18)})});
        session.link().setPortOpen(false);
        session.history().setSink(nullptr);
        ASSERT_TRUE(writer.flush());
    }
    ASSERT_TRUE(OpenStore({Engine::Sqlite, path, {}}, QStringLiteral("look")).ok);
    {
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("look"));
        QStringList kinds;
        for (const HistoryEvent& e : Timeline(db, QStringLiteral("QRD640-0123")))
            kinds << HistoryKindName(e.kind);
        EXPECT_EQ(kinds, (QStringList{
                             QStringLiteral("connection-opened"), QStringLiteral("negative-reply"),
                             QStringLiteral("serial-read"), QStringLiteral("exchange-statistics"),
                             QStringLiteral("connection-closed")}));
        const auto codes = ErrorCodes(db, QStringLiteral("QRD640-0123"));
        ASSERT_EQ(codes.size(), 1u);
        EXPECT_EQ(codes[0].first, QStringLiteral("45"));
    }
    CloseStore(QStringLiteral("look"));
}

// A disk that fills while the technician works: the store refuses, the status says so, and the
// exchanges go on as before, each answered and logged.
TEST_F(RecorderToStoreTest, AFullDiskIsAWarningAndTheExchangesGoOn) {
    if (!kHasFileSizeLimit) GTEST_SKIP() << "no limit on a file's size here";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.sqlite"));
    HistoryWriter writer({.target = path, .localPath = path});
    ASSERT_TRUE(writer.flush());  // the store and its schema exist before the disk fills
    ASSERT_EQ(writer.warning(), QString());
    session.history().setSink(&writer);
    {
        FileSizeLimit full(64 * 1024);
        ASSERT_TRUE(full.set());
        // Events big enough that the store's journal passes the limit.
        for (int i = 0; i < 400; ++i) {
            HistoryEvent e = Numbered(i);
            e.detail = QString(400, u'x');
            writer.record(e);
        }
        int answered = 0;
        for (int i = 0; i < 5; ++i) {
            mainLog.clear();
            runner.run({.build = Fixed({cmd::kStatus, '0', {}}),
                        .onPositive = [&](const Reply&) { ++answered; }});
            EXPECT_TRUE(mainLog.text().endsWith(QStringLiteral("\r\n"))) << i;
        }
        EXPECT_EQ(answered, 5);
        EXPECT_TRUE(prompter.prompts.empty()) << "the full store is no box to click away";
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return writer.warning().startsWith(QStringLiteral("历史无法写入: ")); }, 10000))
            << writer.warning().toStdString();
    }
    session.history().setSink(nullptr);
    // Space again: what the full disk refused was kept, and goes in now.
    ASSERT_TRUE(writer.flush());
    EXPECT_EQ(writer.statusText(), QStringLiteral("历史: 本地"));
    ASSERT_TRUE(OpenStore({Engine::Sqlite, path, {}}, QStringLiteral("full")).ok);
    {
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("full"));
        EXPECT_EQ(EventCount(db, QStringLiteral(" WHERE kind = 'counters-read'")), 400);
    }
    CloseStore(QStringLiteral("full"));
}

// The shared test server, for the tests that stop it or put a proxy before it.
struct SharedServer {
    Target target{Engine::Postgres, {}, TestPostgres()};

    void control(const char* action) const { ControlTestCluster(action); }
    void empty() const {
        const Opened opened = OpenStore(target, QStringLiteral("empty"));
        if (opened.ok) {
            QSqlDatabase db = QSqlDatabase::database(QStringLiteral("empty"));
            QSqlQuery(db).exec(QStringLiteral("DELETE FROM events"));
        }
        CloseStore(QStringLiteral("empty"));
        ASSERT_TRUE(opened.ok) << opened.message.toStdString();
    }
    std::int64_t events(const QString& where = {}) const {
        const Opened opened = OpenStore(target, QStringLiteral("count"));
        std::int64_t n = -1;
        if (opened.ok) {
            QSqlDatabase db = QSqlDatabase::database(QStringLiteral("count"));
            n = EventCount(db, where);
        }
        CloseStore(QStringLiteral("count"));
        return n;
    }
};

// PostgreSQL going away in the middle of a run and coming back: scripts/test names the cluster's
// folder, and the test stops and starts it.
TEST(WriterOutage, EveryEventIsThereOnceAfterTheSharedStoreComesBack) {
    if (qEnvironmentVariableIsEmpty("QRDTOOL_TEST_PG"))
        GTEST_SKIP() << "no PostgreSQL server for this run";
    SharedServer server;
    const auto pg = [&](const char* action) { ASSERT_NO_FATAL_FAILURE(server.control(action)); };
    const Target& target = server.target;
    QTemporaryDir dir;
    ASSERT_NO_FATAL_FAILURE(server.empty());
    {
        HistoryWriter writer({.target = target.conninfo,
                              .localPath = dir.filePath(QStringLiteral("local.sqlite")),
                              .retryMs = 60000});
        int n = 0;
        for (; n < 300; ++n) writer.record(Numbered(n));
        ASSERT_TRUE(writer.flush());
        ASSERT_EQ(writer.destination(), Destination::Shared);

        pg("stop");
        for (; n < 600; ++n) writer.record(Numbered(n));
        ASSERT_TRUE(writer.flush());
        EXPECT_EQ(writer.destination(), Destination::SharedUnreachable);
        EXPECT_EQ(writer.pending(), 300);
        EXPECT_EQ(writer.statusText(), QStringLiteral("历史: 共享数据库不可达, 300 条待发送"));

        pg("start");
        for (; n < 900; ++n) writer.record(Numbered(n));
        ASSERT_TRUE(writer.flush());
        EXPECT_EQ(writer.destination(), Destination::Shared);
        EXPECT_EQ(writer.pending(), 0);
        EXPECT_EQ(writer.statusText(), QStringLiteral("历史: 共享"));
    }
    ASSERT_TRUE(OpenStore(target, QStringLiteral("count")).ok);
    {
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("count"));
        EXPECT_EQ(EventCount(db), 900);
    }
    CloseStore(QStringLiteral("count"));
    ASSERT_TRUE(OpenStore({Engine::Sqlite, dir.filePath(QStringLiteral("local.sqlite")), {}},
                          QStringLiteral("local"))
                    .ok);
    {
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("local"));
        EXPECT_EQ(OutboxCount(db), 0);
    }
    CloseStore(QStringLiteral("local"));
}

std::int64_t OutboxOf(const QString& local) {
    std::int64_t n = -1;
    if (OpenStore({Engine::Sqlite, local, {}}, QStringLiteral("outbox")).ok) {
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("outbox"));
        n = OutboxCount(db);
    }
    CloseStore(QStringLiteral("outbox"));
    return n;
}

// The server stopped at many points of a steady run, between statements as well as during
// them, whatever Qt then calls the failure: every event reaches it exactly once in the end.
TEST(WriterOutage, StoppedAtManyPointsOfARunEveryEventArrivesOnce) {
    if (qEnvironmentVariableIsEmpty("QRDTOOL_TEST_PG"))
        GTEST_SKIP() << "no PostgreSQL server for this run";
    SharedServer server;
    ASSERT_NO_FATAL_FAILURE(server.empty());
    QTemporaryDir dir;
    std::atomic<int> recorded{0};
    {
        HistoryWriter writer({.target = server.target.conninfo,
                              .localPath = dir.filePath(QStringLiteral("local.sqlite")),
                              .retryMs = 100});
        std::atomic<bool> stopped{false};
        // Small batches a few milliseconds apart, as a technician's presses and a run's cycles
        // make them: most stops find the connection between two statements.
        std::thread presses([&] {
            while (!stopped) {
                for (int k = 0; k < 3; ++k) writer.record(Numbered(recorded++));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        for (int stop = 0; stop < 8; ++stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150 + 37 * stop));
            server.control("stop");
            std::this_thread::sleep_for(std::chrono::milliseconds(20 * (stop % 3)));
            server.control("start");
        }
        stopped = true;
        presses.join();
        ASSERT_TRUE(writer.flush(60000));
        EXPECT_EQ(writer.destination(), Destination::Shared) << writer.statusText().toStdString();
        EXPECT_EQ(writer.pending(), 0);
    }
    EXPECT_GT(recorded, 1000);
    EXPECT_EQ(server.events(), std::int64_t(recorded)) << "every event on the server, once";
}

// A server that accepts the connection and then answers nothing (a firewall dropping a
// connection's packets, a stopped machine): a statement is given up after `stallMs`, what is
// queued goes to the outbox, and the writer ends within its bound.
TEST(WriterSilence, AServerThatStopsAnsweringCostsSecondsNotHours) {
    if (qEnvironmentVariableIsEmpty("QRDTOOL_TEST_PG"))
        GTEST_SKIP() << "no PostgreSQL server for this run";
    SharedServer server;
    ASSERT_NO_FATAL_FAILURE(server.empty());
    const QString base = server.target.conninfo;
    const QString port = ValueOf(base, QStringLiteral("port"));
    TcpProxy proxy(ValueOf(base, QStringLiteral("host")), port.isEmpty() ? 5432 : port.toInt());
    if (!proxy.available()) GTEST_SKIP() << "no loopback proxy on this system";
    const QString through = WithHostPort(base, QStringLiteral("127.0.0.1"), proxy.port());
    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("local.sqlite"));
    {
        HistoryWriter writer(
            {.target = through, .localPath = local, .retryMs = 60000, .stallMs = 300});
        for (int i = 0; i < 20; ++i) writer.record(Numbered(i));
        ASSERT_TRUE(writer.flush());
        ASSERT_EQ(writer.destination(), Destination::Shared) << writer.warning().toStdString();

        proxy.setSilent(true);
        QElapsedTimer silent;
        silent.start();
        for (int i = 20; i < 50; ++i) writer.record(Numbered(i));
        ASSERT_TRUE(QTest::qWaitFor([&] { return writer.pending() == 30; }, 10000))
            << writer.statusText().toStdString();
        EXPECT_LT(silent.elapsed(), 3000) << "given up after a few tenths, not when TCP gives up";
        EXPECT_EQ(writer.destination(), Destination::SharedUnreachable);
        EXPECT_TRUE(writer.warning().contains(QStringLiteral("无应答")))
            << writer.warning().toStdString();

        proxy.setSilent(false);
        ASSERT_TRUE(writer.flush());
        EXPECT_EQ(writer.destination(), Destination::Shared) << writer.warning().toStdString();
        EXPECT_EQ(writer.pending(), 0);
    }
    EXPECT_EQ(server.events(), 50);

    // The end, with a statement under way to a silent server and no stall seen yet: the
    // writer ends within its own bound, and what it could not send waits in the outbox.
    QElapsedTimer ending;
    {
        HistoryWriter writer({.target = through,
                              .localPath = local,
                              .retryMs = 60000,
                              .stallMs = 60000,
                              .exitMs = 1000});
        writer.record(Numbered(50));
        ASSERT_TRUE(writer.flush());
        proxy.setSilent(true);
        for (int i = 51; i < 58; ++i) writer.record(Numbered(i));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ending.start();
    }
    EXPECT_LT(ending.elapsed(), 2500);
    EXPECT_EQ(OutboxOf(local), 7);
    proxy.setSilent(false);
    {
        HistoryWriter writer({.target = through, .localPath = local, .retryMs = 60000});
        ASSERT_TRUE(writer.flush());
        EXPECT_EQ(writer.pending(), 0);
    }
    EXPECT_EQ(server.events(), 58);
}

}  // namespace
