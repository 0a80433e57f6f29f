// The shared store over TLS, against the tests' own cluster (scripts/pgcluster): it takes
// nothing but TLS with a scram password, and the connection string it prints checks the
// server's certificate against the cluster's own root (sslmode=verify-full).
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include "files.h"
#include "historystore.h"
#include "storefixture.h"

using namespace qrd;
using namespace qrd::history;
using namespace qrd::test;

namespace {

// `conninfo` with `key`'s value replaced, or the pair added. The cluster's string has no quoted
// value but the search path the fixture adds, which no case here changes.
QString WithOption(const QString& conninfo, const QString& key, const QString& value) {
    QStringList parts = conninfo.split(u' ', Qt::SkipEmptyParts);
    const QString pair = key + u'=' + value;
    bool replaced = false;
    for (QString& part : parts)
        if (part.startsWith(key + u'=')) {
            part = pair;
            replaced = true;
        }
    if (!replaced) parts.push_back(pair);
    return parts.join(u' ');
}

class Tls : public ::testing::Test {
  protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QRDTOOL_TEST_PG"))
            GTEST_SKIP() << "no PostgreSQL server for this run";
        cluster = qEnvironmentVariable("QRDTOOL_TEST_PG_DIR");
        ASSERT_FALSE(cluster.isEmpty()) << "QRDTOOL_TEST_PG_DIR must name the test cluster";
        ASSERT_TRUE(dir.isValid());
        base = TestPostgres();
    }
    void TearDown() override {
        for (const QString& name : names) CloseStore(name);
    }

    // A root certificate with the same name as the cluster's, from a key of its own.
    QString otherRoot() {
        const QString path = dir.filePath(QStringLiteral("other-root.crt"));
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                       QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                       QStringLiteral("-keyout"), dir.filePath(QStringLiteral("other-root.key")),
                       QStringLiteral("-out"), path, QStringLiteral("-days"), QStringLiteral("2"),
                       QStringLiteral("-subj"), QStringLiteral("/CN=qrdtool test root")});
        EXPECT_TRUE(openssl.waitForFinished(60000));
        EXPECT_EQ(openssl.exitCode(), 0) << openssl.readAll().toStdString();
        return path;
    }
    // A password file for the cluster's superuser with `password` (none when empty).
    QString passfile(const QString& name, const QByteArray& password) {
        const QString path = dir.filePath(name);
        WriteContent(path, password.isEmpty() ? QByteArray() : "*:*:*:qrd:" + password + "\n");
        // libpq ignores a password file that others may read.
        EXPECT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
        return path;
    }

    // Opens `conninfo` as the program opens its shared store, or as a bare QPSQL connection;
    // the error when it cannot.
    QString open(const QString& conninfo, bool throughStore, const QString& name) {
        names.push_back(name);
        if (throughStore) {
            const Opened opened = OpenStore({Engine::Postgres, {}, conninfo}, name);
            return opened.ok ? QString() : opened.message;
        }
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setConnectOptions(conninfo.simplified().replace(u' ', u';'));
        return db.open() ? QString() : db.lastError().text();
    }

    QString cluster;
    QString base;
    QTemporaryDir dir;
    std::vector<QString> names;
};

TEST_F(Tls, OnlyAVerifiedTlsSessionWithThePasswordGetsIn) {
    const QString wrongPassword = passfile(QStringLiteral("wrong-pgpass"), "not-the-password");
    const QString noPassword = passfile(QStringLiteral("empty-pgpass"), {});
    const QString other = otherRoot();
    struct Case {
        const char* what;
        QString conninfo;
        const char* error;  // part of libpq's message; none: it opens
    };
    const Case cases[] = {
        {"the string every test connects with", base, nullptr},
        {"no TLS", WithOption(base, QStringLiteral("sslmode"), QStringLiteral("disable")),
         "no encryption"},
        {"TLS checked against another root certificate",
         WithOption(base, QStringLiteral("sslrootcert"), other), "certificate verify failed"},
        {"a server certificate for another name",
         WithOption(base, QStringLiteral("host"), QStringLiteral("qrd-elsewhere")),
         "does not match host name \"qrd-elsewhere\""},
        {"no password", WithOption(base, QStringLiteral("passfile"), noPassword),
         "no password supplied"},
        {"a wrong password", WithOption(base, QStringLiteral("passfile"), wrongPassword),
         "password authentication failed for user \"qrd\""},
    };
    int n = 0;
    for (const Case& c : cases)
        for (const bool throughStore : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (throughStore ? ", as a store" : ", bare"));
            const QString name = QStringLiteral("tls%1").arg(n++);
            const QString error = open(c.conninfo, throughStore, name);
            if (c.error) {
                EXPECT_TRUE(error.contains(QLatin1StringView(c.error))) << error.toStdString();
                continue;
            }
            ASSERT_TRUE(error.isEmpty()) << error.toStdString();
            QSqlDatabase db = QSqlDatabase::database(name);
            QSqlQuery q(db);
            ASSERT_TRUE(q.exec(QStringLiteral("SELECT ssl, version FROM pg_stat_ssl "
                                              "WHERE pid = pg_backend_pid()")) &&
                        q.next())
                << q.lastError().text().toStdString();
            EXPECT_TRUE(q.value(0).toBool()) << "the session is not encrypted";
            EXPECT_TRUE(q.value(1).toString().startsWith(QStringLiteral("TLSv1.")))
                << q.value(1).toString().toStdString();
        }
    EXPECT_FALSE(base.contains(QStringLiteral("password=")))
        << "the password stays in the password file";
}

// Nobody else on the machine gets in: every rule of the server asks for TLS and the password,
// it has no Unix socket, and its folder is its owner's only.
TEST_F(Tls, TheClusterIsItsOwnersOnly) {
    ASSERT_TRUE(open(base, false, QStringLiteral("rules")).isEmpty());
    QSqlDatabase db = QSqlDatabase::database(QStringLiteral("rules"));
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec(QStringLiteral(
        "SELECT type, auth_method, address, coalesce(error, '') FROM pg_hba_file_rules")));
    int rules = 0;
    while (q.next()) {
        ++rules;
        EXPECT_EQ(q.value(0).toString().toStdString(), "hostssl");
        EXPECT_EQ(q.value(1).toString().toStdString(), "scram-sha-256");
        EXPECT_EQ(q.value(2).toString().toStdString(), "127.0.0.1");
        EXPECT_EQ(q.value(3).toString().toStdString(), "");
    }
    EXPECT_GT(rules, 0);
    ASSERT_TRUE(q.exec(QStringLiteral("SHOW unix_socket_directories")) && q.next());
    EXPECT_EQ(q.value(0).toString().toStdString(), "") << "a Unix socket";

    // A socket is neither a file nor a folder.
    const auto othersMay = [](const QString& path) {
        const QFileInfo info(path);
        EXPECT_TRUE(info.isSymLink() || info.isFile() || info.isDir()) << path.toStdString();
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                          QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        return (info.permissions() & others) != 0;
    };
    EXPECT_FALSE(othersMay(cluster)) << cluster.toStdString();
    int files = 0;
    QDirIterator it(cluster, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        ++files;
        EXPECT_FALSE(othersMay(path)) << path.toStdString();
    }
    EXPECT_GT(files, 0);
}

}  // namespace
