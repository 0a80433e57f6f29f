#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "historystore.h"

namespace qrd::test {

// The engines the store tests run on: SQLite always; PostgreSQL when the test script started a
// server and named it in QRDTOOL_TEST_PG (a libpq connection string). Once named, it must
// answer: a server that was promised and cannot be reached fails the tests.
inline std::vector<history::Engine> TestEngines() {
    std::vector<history::Engine> engines{history::Engine::Sqlite};
    if (!qEnvironmentVariableIsEmpty("QRDTOOL_TEST_PG"))
        engines.push_back(history::Engine::Postgres);
    return engines;
}

// The test server, in a schema of this test program's own, so that test programs running at
// the same time never see each other's tables.
inline QString TestPostgres() {
    const QString base = qEnvironmentVariable("QRDTOOL_TEST_PG");
    const QString schema = QCoreApplication::applicationName().replace(u'-', u'_');
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("schema"));
        db.setConnectOptions(base.simplified().replace(u' ', u';'));
        EXPECT_TRUE(db.open()) << "the test server does not answer: "
                               << db.lastError().text().toStdString();
        QSqlQuery q(db);
        q.prepare(QStringLiteral("SELECT COUNT(*) FROM pg_namespace WHERE nspname = ?"));
        q.addBindValue(schema);
        if (q.exec() && q.next() && q.value(0).toInt() == 0) {
            EXPECT_TRUE(q.exec(QStringLiteral("CREATE SCHEMA ") + schema));
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("schema"));
    return base + QStringLiteral(" options='-csearch_path=") + schema +
           QStringLiteral(" -cclient_min_messages=warning'");
}

#ifdef QRD_PGCLUSTER
// The shared test server stopped or started again (scripts/pgcluster stop|start), for the tests
// of a store that goes away; scripts/test names its folder.
inline void ControlTestCluster(const char* action) {
    const QString cluster = qEnvironmentVariable("QRDTOOL_TEST_PG_DIR");
    ASSERT_FALSE(cluster.isEmpty()) << "QRDTOOL_TEST_PG_DIR must name the cluster to stop";
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral(QRD_PGCLUSTER), {QString::fromLatin1(action), cluster});
    ASSERT_TRUE(p.waitForFinished(120000));
    ASSERT_EQ(p.exitCode(), 0) << action;
}
#endif

// Drops every table and view of the program's store (the views first: they stand on the
// tables).
inline QString DropStoreSql() {
    return QStringLiteral(
        "DROP VIEW IF EXISTS qrd_readers, qrd_endurance_runs, qrd_sequence_runs, qrd_errors; "
        "DROP TABLE IF EXISTS events, outbox, refused, schema_version, fleet_counted, "
        "fleet_connections, fleet_days, fleet_errors, fleet_runs, fleet_marks, fleet_readers, "
        "fleet_code_days, fleet_code_readers");
}

inline std::string EngineName(const ::testing::TestParamInfo<history::Engine>& info) {
    return info.param == history::Engine::Sqlite ? "Sqlite" : "Postgres";
}

// A fresh, empty store on the engine: a new file, or the test server with the program's tables
// dropped.
class StoreTest : public ::testing::TestWithParam<history::Engine> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        if (GetParam() == history::Engine::Sqlite) {
            target = {history::Engine::Sqlite, dir.filePath(QStringLiteral("h.sqlite")), {}};
            return;
        }
        target = {history::Engine::Postgres, {}, TestPostgres()};
        {
            QSqlDatabase db = raw(QStringLiteral("wipe"));
            ASSERT_TRUE(db.isOpen())
                << "the test server does not answer: " << db.lastError().text().toStdString();
            QSqlQuery q(db);
            ASSERT_TRUE(q.exec(DropStoreSql()));
        }
    }

    // The text a writer takes for this store.
    QString targetText() const {
        return GetParam() == history::Engine::Sqlite ? target.sqlitePath : target.conninfo;
    }

    QSqlDatabase open(const QString& name = QStringLiteral("test"),
                      int upTo = history::kSchemaVersion) {
        const history::Opened opened = history::OpenStore(target, name, upTo);
        EXPECT_TRUE(opened.ok) << opened.message.toStdString();
        names.push_back(name);
        return QSqlDatabase::database(name, false);
    }
    // The store as it is, its schema neither checked nor changed.
    QSqlDatabase raw(const QString& name) {
        const bool sqlite = GetParam() == history::Engine::Sqlite;
        QSqlDatabase db = QSqlDatabase::addDatabase(
            sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL"), name);
        if (sqlite)
            db.setDatabaseName(target.sqlitePath);
        else
            db.setConnectOptions(target.conninfo.simplified().replace(u' ', u';'));
        EXPECT_TRUE(db.open());
        names.push_back(name);
        return db;
    }
    void TearDown() override {
        for (const QString& name : names) history::CloseStore(name);
    }

    QTemporaryDir dir;
    history::Target target;
    std::vector<QString> names;
};

}  // namespace qrd::test
