#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QSqlQuery>
#include <set>

#include "commands.h"
#include "contextfixture.h"
#include "filesizelimit.h"
#include "historywriter.h"
#include "storefixture.h"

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

TEST(WriterFaults, AStoreThatCannotBeWrittenIsAWarningAndRecordingGoesOn) {
    QTemporaryDir dir;
    // A folder where the file should be: SQLite can neither create nor open it.
    const QString path = dir.filePath(QStringLiteral("taken.sqlite"));
    ASSERT_TRUE(QDir().mkpath(path));
    HistoryWriter writer({.target = path, .localPath = path});
    for (int i = 0; i < 10; ++i) writer.record(Numbered(i));
    ASSERT_TRUE(writer.flush());
    EXPECT_TRUE(writer.warning().startsWith(QStringLiteral("历史库无法打开")))
        << writer.warning().toStdString();
    EXPECT_EQ(writer.statusText(), QStringLiteral("历史: 本地"));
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
        ASSERT_TRUE(writer.flush());
    }
    session.history().setSink(nullptr);
    EXPECT_TRUE(writer.warning().startsWith(QStringLiteral("历史无法写入: ")))
        << writer.warning().toStdString();
    EXPECT_EQ(writer.statusText(), QStringLiteral("历史: 本地"));
}

// PostgreSQL going away in the middle of a run and coming back: scripts/test names the cluster's
// folder, and the test stops and starts it.
TEST(WriterOutage, EveryEventIsThereOnceAfterTheSharedStoreComesBack) {
    if (qEnvironmentVariableIsEmpty("QRDTOOL_TEST_PG"))
        GTEST_SKIP() << "no PostgreSQL server for this run";
    const QString cluster = qEnvironmentVariable("QRDTOOL_TEST_PG_DIR");
    ASSERT_FALSE(cluster.isEmpty()) << "QRDTOOL_TEST_PG_DIR must name the cluster to stop";
    const auto pg = [&](const char* action) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(QStringLiteral(QRD_PGCLUSTER), {QString::fromLatin1(action), cluster});
        ASSERT_TRUE(p.waitForFinished(120000));
        ASSERT_EQ(p.exitCode(), 0) << action;
    };
    const Target target{Engine::Postgres, {}, TestPostgres()};
    QTemporaryDir dir;
    {
        const Opened opened = OpenStore(target, QStringLiteral("empty"));
        if (opened.ok) {
            QSqlDatabase db = QSqlDatabase::database(QStringLiteral("empty"));
            QSqlQuery(db).exec(QStringLiteral("DELETE FROM events"));
        }
        CloseStore(QStringLiteral("empty"));
        ASSERT_TRUE(opened.ok) << opened.message.toStdString();
    }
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

}  // namespace
