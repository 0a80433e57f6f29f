#pragma once

#include <gtest/gtest.h>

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
        target = {history::Engine::Postgres, {}, qEnvironmentVariable("QRDTOOL_TEST_PG")};
        {
            QSqlDatabase db = raw(QStringLiteral("wipe"));
            ASSERT_TRUE(db.isOpen())
                << "the test server does not answer: " << db.lastError().text().toStdString();
            QSqlQuery q(db);
            ASSERT_TRUE(
                q.exec(QStringLiteral("DROP TABLE IF EXISTS events, outbox, schema_version")));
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
