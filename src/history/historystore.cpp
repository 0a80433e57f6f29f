#include "historystore.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QStringList>
#include <QTimeZone>
#include <QUrl>
#include <QVariant>
#include <algorithm>
#include <map>

#include "conninfo.h"
#include "csv.h"
#include "fleetstore.h"
#include "sqltext.h"

namespace qrd::history {

namespace {

// What differs between the engines, in one place.
struct Dialect {
    const char* driver;
    const char* blobType;
    // Statements run after the connection opens; they change nothing in the store.
    std::vector<const char*> setup;
    // What changes the store itself (SQLite's journal mode is written into the file): run once
    // its version is known to be this program's or older, never for a lookup.
    std::vector<const char*> changeStore;
    // Opens the transaction in which the schema is checked and changed: one process at a time,
    // so that two instances starting together do not both create it.
    std::vector<const char*> beginSchemaChange;
    // Counts the tables named by the one bound value in the schema the connection writes to.
    const char* tableCount;
    // Rows per INSERT. SQLite in the process is fastest one row at a time through Qt's driver;
    // to a server every statement is a round trip, and Qt's driver sends each value as SQL
    // text for the server to parse, so the rows go as one JSON value instead (measured).
    std::size_t rowsPerInsert;
};

// Pages of a store's indexes stay in memory between batches instead of being read again from
// the file (measured: a third of a batch's time). The log is copied into the file every 10 000
// pages (40 MB) rather than SQLite's 1 000: the same index pages change in batch after batch and
// are copied, and synced, once for many batches (measured: a rack's batches a quarter faster); a
// copy cut short by an exit is finished at the next open.
const Dialect kSqlite{"QSQLITE",
                      "BLOB",
                      {"PRAGMA busy_timeout=10000", "PRAGMA synchronous=NORMAL",
                       "PRAGMA cache_size=-32768", "PRAGMA wal_autocheckpoint=10000"},
                      {"PRAGMA journal_mode=WAL"},
                      {"BEGIN IMMEDIATE"},
                      "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?",
                      1};
const Dialect kPostgres{
    "QPSQL",
    "BYTEA",
    {"SET client_min_messages TO WARNING", "SET statement_timeout = 30000",
     "SET lock_timeout = 10000"},
    {},
    // A migration of a large store may take long; another instance waits for it within
    // lock_timeout and tries again later.
    {"BEGIN", "SET LOCAL statement_timeout = 0", "SELECT pg_advisory_xact_lock(640023)"},
    "SELECT COUNT(*) FROM information_schema.tables WHERE table_name = ? "
    "AND table_schema = current_schema()",
    500};

const Dialect& DialectOf(Engine engine) {
    return engine == Engine::Sqlite ? kSqlite : kPostgres;
}
const Dialect& DialectOf(const QSqlDatabase& db) {
    return db.driverName() == QLatin1StringView("QPSQL") ? kPostgres : kSqlite;
}

// The columns of an event, in both tables.
const char kColumns[] =
    "id, kind, at_ms, host, os_user, version, port, address, connection, serial, command, "
    "code, detail, amount, data";
constexpr int kColumnCount = 15;

QString EventTable(const char* name, const Dialect& d) {
    return QStringLiteral(
               "CREATE TABLE %1 (id VARCHAR(38) PRIMARY KEY, kind VARCHAR(40) NOT NULL, "
               "at_ms BIGINT NOT NULL, host TEXT, os_user TEXT, version TEXT, port TEXT, "
               "address INTEGER, connection VARCHAR(38), serial TEXT, command TEXT, code TEXT, "
               "detail TEXT, amount BIGINT NOT NULL DEFAULT 0, data %2)")
        .arg(QLatin1StringView(name), QLatin1StringView(d.blobType));
}

// Migration n brings a store from version n - 1 to n. Only ever append.
std::vector<QString> Migration(int n, const Dialect& d) {
    switch (n) {
        case 1:
            return {QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL)"),
                    EventTable("events", d)};
        case 2:
            // The outbox, and what a reader's page and the list of readers look up.
            return {EventTable("outbox", d),
                    QStringLiteral("CREATE INDEX events_serial ON events (serial, at_ms)"),
                    QStringLiteral("CREATE INDEX events_connection ON events (connection)")};
        case 3: {
            // A reader's page among a million events: its events of one kind without reading
            // the others, and the search by serial prefix through an index. SQLite's LIKE
            // ignores ASCII case, so only an index that does too serves it; PostgreSQL's LIKE
            // uses an index only in byte order, whatever the database's collation.
            std::vector<QString> steps{
                QStringLiteral("CREATE INDEX events_serial_kind ON events (serial, kind, at_ms)")};
            steps.push_back(
                &d == &kSqlite
                    ? QStringLiteral(
                          "CREATE INDEX events_serial_search ON events (serial COLLATE NOCASE)")
                    : QStringLiteral(
                          "CREATE INDEX events_serial_search ON events (serial text_pattern_ops)"));
            return steps;
        }
        case 4: {
            // The outbox read oldest first and a late serial number attached to it without
            // a scan; a connection's serial read found among its events by kind (the index
            // on the connection alone is covered by it); and the events a store refused, kept
            // aside with its reason.
            QString refused = EventTable("refused", d);
            refused.chop(1);
            refused += QStringLiteral(", reason TEXT, refused_ms BIGINT NOT NULL DEFAULT 0)");
            return {
                QStringLiteral("CREATE INDEX outbox_order ON outbox (at_ms, id)"),
                QStringLiteral("CREATE INDEX outbox_connection ON outbox (connection)"),
                QStringLiteral("DROP INDEX events_connection"),
                QStringLiteral("CREATE INDEX events_connection_kind ON events (connection, kind)"),
                refused};
        }
        case kFleetSchemaVersion:
            // The fleet's summaries and the views for other tools, filled from the events.
            return FleetSchema(&d == &kPostgres);
        default:
            return {};
    }
}

QString Error(const QSqlQuery& q) {
    return q.lastError().text().trimmed();
}

bool Exec(QSqlDatabase& db, const QString& sql, QString* error) {
    QSqlQuery q(db);
    if (q.exec(sql)) return true;
    if (error) *error = Error(q) + QStringLiteral(" (") + sql.left(60) + u')';
    return false;
}

void Rollback(QSqlDatabase& db) {
    QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
}

HistoryEvent EventFrom(const QSqlQuery& q) {
    HistoryEvent e;
    e.id = QUuid(q.value(0).toString());
    e.kind = HistoryKindFromName(q.value(1).toString()).value_or(HistoryKind::ConnectionOpened);
    e.atMs = q.value(2).toLongLong();
    e.host = q.value(3).toString();
    e.osUser = q.value(4).toString();
    e.version = q.value(5).toString();
    e.port = q.value(6).toString();
    e.address = q.value(7).toInt();
    e.connection = QUuid(q.value(8).toString());
    e.serial = q.value(9).toString();
    e.command = q.value(10).toString();
    e.code = q.value(11).toString();
    e.detail = q.value(12).toString();
    e.amount = q.value(13).toLongLong();
    e.data = q.value(14).toByteArray();
    return e;
}

// `*` is any characters, and the pattern a prefix; LIKE's own wildcards are escaped.
QString LikePattern(const QString& pattern) {
    QString like;
    for (const QChar ch : pattern) {
        if (ch == u'*')
            like += u'%';
        else if (ch == u'%' || ch == u'_' || ch == u'!')
            like += u'!' + QString(ch);
        else
            like += ch;
    }
    return like + u'%';
}

}  // namespace

QString DefaultSqlitePath() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("history.sqlite"));
}

Target ParseTarget(const QString& text, const QString& defaultSqlitePath) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return {Engine::Sqlite, defaultSqlitePath, {}};
    if (IsConnUri(t)) return {Engine::Postgres, {}, t};
    // C:\data\a=b\h.sqlite, D:/x=1.sqlite, \\server\share\h.sqlite: a file, whatever it holds.
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:[\\\\/]"));
    if (drive.match(t).hasMatch() || t.startsWith(QStringLiteral("\\\\")))
        return {Engine::Sqlite, t, {}};
    if (t.contains(u'=') && ParseConnInfo(t, nullptr)) return {Engine::Postgres, {}, t};
    if (t.contains(u'/') || t.contains(u'\\') ||
        t.endsWith(QLatin1StringView(".sqlite"), Qt::CaseInsensitive) ||
        t.endsWith(QLatin1StringView(".db"), Qt::CaseInsensitive))
        return {Engine::Sqlite, t, {}};
    // A connection string with a mistake in it: libpq's syntax is what it was meant in, and
    // opening it says what is wrong.
    if (t.contains(u'=')) return {Engine::Postgres, {}, t};
    QString service = t;
    if (t.contains(u' ') || t.contains(u'\'') || t.contains(u'\\'))
        service = u'\'' +
                  QString(t)
                      .replace(u'\\', QStringLiteral("\\\\"))
                      .replace(u'\'', QStringLiteral("\\'")) +
                  u'\'';
    return {Engine::Postgres, {}, QStringLiteral("service=") + service};
}

std::optional<QString> RefusedAsSetting(const QString& text) {
    const Target target = ParseTarget(text, QString());
    if (target.engine != Engine::Postgres || !HoldsPassword(target.conninfo)) return std::nullopt;
    return QStringLiteral(
        "连接串中含有密码: 本程序不保存密码, 设置未保存。\n"
        "请把密码写进 libpq 的密码文件 (~/.pgpass; Windows: %APPDATA%\\postgresql\\pgpass.conf), "
        "连接串中只写主机, 库名和用户, 或写服务名。");
}

namespace {

enum class Access { Write, Read };

QString NewerStore(int version) {
    return QStringLiteral(
               "历史库由较新的程序写成 (结构版本 %1, 本程序为 %2): "
               "未作任何改动, 请使用新版程序")
        .arg(version)
        .arg(kSchemaVersion);
}

// Whether the connection's schema has the table, or the error of the query that asks.
std::optional<bool> TableThere(QSqlDatabase& db, const QString& name, QString* error) {
    QSqlQuery q(db);
    q.prepare(QString::fromLatin1(DialectOf(db).tableCount));
    q.addBindValue(name);
    if (!q.exec() || !q.next()) {
        if (error) *error = Error(q);
        return std::nullopt;
    }
    return q.value(0).toInt() > 0;
}

// The schema version (0: no schema_version table), or the error of the query that reads it: a
// file that is no SQLite database fails here.
std::optional<int> ReadVersion(QSqlDatabase& db, QString* error) {
    const std::optional<bool> there = TableThere(db, QStringLiteral("schema_version"), error);
    if (!there) return std::nullopt;
    if (!*there) return 0;
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT MAX(version) FROM schema_version")) || !q.next()) {
        if (error) *error = Error(q);
        return std::nullopt;
    }
    return q.value(0).toInt();
}

// An SQLite file with tables of its own and none of the program's is someone else's.
bool ForeignSqliteFile(QSqlDatabase& db) {
    if (&DialectOf(db) != &kSqlite) return false;
    QSqlQuery q(db);
    return q.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'")) &&
           q.next() && q.value(0).toInt() > 0;
}

QString NotAStore() {
    return QStringLiteral("不是本程序的历史库, 未作任何改动");
}

// The connection, opened and set up; nothing in the store is read or changed yet. A lookup
// opens an SQLite file read-only and never creates it or its folder, and a PostgreSQL session
// read-only.
Opened Connect(const Target& target, const QString& name, Access access) {
    const Dialect& d = DialectOf(target.engine);
    if (!QSqlDatabase::isDriverAvailable(QLatin1StringView(d.driver)))
        return {false,
                QStringLiteral("历史库: 缺少 Qt 的数据库驱动 ") + QLatin1StringView(d.driver)};
    QSqlDatabase db = QSqlDatabase::addDatabase(QLatin1StringView(d.driver), name);
    std::vector<ConnParam> params;
    if (target.engine == Engine::Sqlite) {
        const QFileInfo file(target.sqlitePath);
        const QString shown = QDir::toNativeSeparators(target.sqlitePath);
        if (access == Access::Read) {
            if (!file.exists()) return {false, QStringLiteral("历史库文件不存在: ") + shown};
            if (!file.isFile()) return {false, QStringLiteral("历史库不是文件: ") + shown};
            // Never created (mode=rw has no create), never written (query_only, set below).
            // Not SQLite's read-only open: on a store in WAL mode it makes the -wal and -shm
            // files and, unable to remove them, leaves them behind; this connection removes
            // them as every reader does. A write-protected file is read as it is.
            QUrl uri = QUrl::fromLocalFile(file.absoluteFilePath());
            uri.setQuery(QStringLiteral("mode=rw"));
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI"));
            db.setDatabaseName(uri.toString(QUrl::FullyEncoded));
        } else {
            QDir().mkpath(file.absolutePath());
            db.setDatabaseName(target.sqlitePath);
        }
    } else {
        QString error;
        std::optional<std::vector<ConnParam>> parsed = ParseConnInfo(target.conninfo, &error);
        if (!parsed) return {false, QStringLiteral("历史库无法打开: ") + error};
        params = std::move(*parsed);
        // A server that stops answering, or a network that drops what it carries, is noticed
        // by the connection itself within seconds, not when TCP gives up hours later; what
        // the user set stays.
        const std::pair<const char*, QString> bounds[] = {
            {"connect_timeout", QString::number(std::max(2, target.connectTimeoutS))},
            {"keepalives", QStringLiteral("1")},
            {"keepalives_idle", QStringLiteral("10")},
            {"keepalives_interval", QStringLiteral("3")},
            {"keepalives_count", QStringLiteral("3")},
            {"tcp_user_timeout", QStringLiteral("15000")}};
        for (const auto& bound : bounds) {
            const QLatin1StringView key(bound.first);
            if (std::none_of(params.begin(), params.end(),
                             [key](const ConnParam& p) { return p.key == key; }))
                params.push_back({QString(key), bound.second});
        }
        if (const std::optional<QString> refused = ApplyConnInfo(db, params))
            return {false, QStringLiteral("历史库无法打开: ") + *refused};
    }
    if (!db.open())
        return {false, QStringLiteral("历史库无法打开: ") +
                           Redacted(db.lastError().text().trimmed(), params)};
    for (const char* sql : d.setup) Exec(db, QString::fromLatin1(sql), nullptr);
    if (access == Access::Read)
        Exec(db,
             target.engine == Engine::Postgres
                 ? QStringLiteral("SET default_transaction_read_only = on")
                 : QStringLiteral("PRAGMA query_only = 1"),
             nullptr);
    return {true, {}};
}

}  // namespace

Opened OpenStore(const Target& target, const QString& name, int upTo) {
    const Opened connected = Connect(target, name, Access::Write);
    if (!connected.ok) return connected;
    QSqlDatabase db = QSqlDatabase::database(name, false);
    const Dialect& d = DialectOf(db);

    // Before anything is changed, the journal mode included: a newer store, or someone else's
    // file, is left exactly as it is.
    QString error;
    const std::optional<int> found = ReadVersion(db, &error);
    if (!found) return {false, QStringLiteral("历史库无法打开: ") + error};
    if (*found > kSchemaVersion) {
        db.close();
        return {false, NewerStore(*found)};
    }
    if (*found == 0 && ForeignSqliteFile(db)) {
        db.close();
        return {false,
                QDir::toNativeSeparators(target.sqlitePath) + QStringLiteral(": ") + NotAStore()};
    }
    for (const char* sql : d.changeStore) Exec(db, QString::fromLatin1(sql), nullptr);

    for (const char* sql : d.beginSchemaChange)
        if (!Exec(db, QString::fromLatin1(sql), &error)) {
            Rollback(db);
            return {false, QStringLiteral("历史库无法打开: ") + error};
        }
    // Again under the lock: another instance may have migrated it meanwhile.
    const int version = StoreVersion(db);
    if (version > kSchemaVersion) {
        Rollback(db);
        db.close();
        return {false, NewerStore(version)};
    }
    for (int n = version + 1; n <= upTo; ++n) {
        for (const QString& sql : Migration(n, d))
            if (!Exec(db, sql, &error)) {
                Rollback(db);
                return {false, QStringLiteral("历史库结构无法更新: ") + error};
            }
        if (n == kFleetSchemaVersion) error = FillFleetSummaries(db);
        if (!error.isEmpty()) {
            Rollback(db);
            return {false, QStringLiteral("历史库结构无法更新: ") + error};
        }
        QSqlQuery set(db);
        set.prepare(n == 1 ? QStringLiteral("INSERT INTO schema_version (version) VALUES (?)")
                           : QStringLiteral("UPDATE schema_version SET version = ?"));
        set.addBindValue(n);
        if (!set.exec()) {
            error = Error(set);
            Rollback(db);
            return {false, QStringLiteral("历史库结构无法更新: ") + error};
        }
    }
    if (!Exec(db, QStringLiteral("COMMIT"), &error))
        return {false, QStringLiteral("历史库结构无法更新: ") + error};
    return {true, {}};
}

Opened OpenStoreToRead(const Target& target, const QString& name) {
    const Opened connected = Connect(target, name, Access::Read);
    if (!connected.ok) return connected;
    QSqlDatabase db = QSqlDatabase::database(name, false);
    const QString where = target.engine == Engine::Sqlite
                              ? QDir::toNativeSeparators(target.sqlitePath) + QStringLiteral(": ")
                              : QString();
    QString error;
    const std::optional<int> version = ReadVersion(db, &error);
    if (!version) return {false, QStringLiteral("历史库无法读取: ") + where + error};
    if (*version > kSchemaVersion) return {false, NewerStore(*version)};
    if (*version == 0 || !TableThere(db, QStringLiteral("events"), nullptr).value_or(false))
        return {false, where + NotAStore()};
    return {true, {}};
}

void CloseStore(const QString& name) {
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (db.isOpen()) db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

bool HasTable(QSqlDatabase& db, const QString& name) {
    QSqlQuery q(db);
    q.prepare(QString::fromLatin1(DialectOf(db).tableCount));
    q.addBindValue(name);
    return q.exec() && q.next() && q.value(0).toInt() > 0;
}

int StoreVersion(QSqlDatabase& db) {
    if (!HasTable(db, QStringLiteral("schema_version"))) return 0;
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT MAX(version) FROM schema_version")) || !q.next()) return 0;
    return q.value(0).toInt();
}

namespace {

void BindEvent(QSqlQuery& q, const HistoryEvent& e) {
    q.addBindValue(e.id.toString(QUuid::WithoutBraces));
    q.addBindValue(HistoryKindName(e.kind));
    q.addBindValue(qint64(e.atMs));
    q.addBindValue(Text(e.host));
    q.addBindValue(Text(e.osUser));
    q.addBindValue(Text(e.version));
    q.addBindValue(Text(e.port));
    q.addBindValue(e.address);
    q.addBindValue(e.connection.isNull() ? QVariant(QMetaType(QMetaType::QString))
                                         : QVariant(e.connection.toString(QUuid::WithoutBraces)));
    q.addBindValue(Text(e.serial));
    q.addBindValue(Text(e.command));
    q.addBindValue(Text(e.code));
    q.addBindValue(Text(e.detail));
    q.addBindValue(qint64(e.amount));
    q.addBindValue(e.data.isEmpty() ? QVariant(QMetaType(QMetaType::QByteArray))
                                    : QVariant(e.data));
}

// An event as one element of the JSON array the server's json_to_recordset takes, written
// straight into the statement's text: building it through QJsonObject cost more than the
// server's work (measured).
void AppendJsonRow(QString& out, const HistoryEvent& e) {
    out += QLatin1StringView("{\"id\":\"");
    out += e.id.toString(QUuid::WithoutBraces);
    out += QLatin1StringView("\",\"kind\":\"");
    out += HistoryKindName(e.kind);
    out += QLatin1StringView("\",\"at_ms\":");
    out += QString::number(qint64(e.atMs));
    out += QLatin1StringView(",\"host\":");
    AppendJsonText(out, e.host);
    out += QLatin1StringView(",\"os_user\":");
    AppendJsonText(out, e.osUser);
    out += QLatin1StringView(",\"version\":");
    AppendJsonText(out, e.version);
    out += QLatin1StringView(",\"port\":");
    AppendJsonText(out, e.port);
    out += QLatin1StringView(",\"address\":");
    out += QString::number(e.address);
    out += QLatin1StringView(",\"connection\":");
    if (e.connection.isNull()) {
        out += QLatin1StringView("null");
    } else {
        out += u'"';
        out += e.connection.toString(QUuid::WithoutBraces);
        out += u'"';
    }
    out += QLatin1StringView(",\"serial\":");
    AppendJsonText(out, e.serial);
    out += QLatin1StringView(",\"command\":");
    AppendJsonText(out, e.command);
    out += QLatin1StringView(",\"code\":");
    AppendJsonText(out, e.code);
    out += QLatin1StringView(",\"detail\":");
    AppendJsonText(out, e.detail);
    out += QLatin1StringView(",\"amount\":");
    out += QString::number(qint64(e.amount));
    out += QLatin1StringView(",\"data\":");
    if (e.data.isEmpty()) {
        out += QLatin1StringView("null");
    } else {
        out += u'"';
        out += QLatin1StringView(e.data.toBase64());
        out += u'"';
    }
    out += u'}';
}

QString JsonInsert(const QString& table) {
    return QStringLiteral(
               "INSERT INTO %1 (%2) SELECT id, kind, at_ms, host, os_user, version, port, "
               "address, connection, serial, command, code, detail, amount, "
               "decode(data, 'base64') FROM json_to_recordset(CAST(? AS json)) AS r(id "
               "VARCHAR(38), kind VARCHAR(40), at_ms BIGINT, host TEXT, os_user TEXT, version "
               "TEXT, port TEXT, address INTEGER, connection VARCHAR(38), serial TEXT, command "
               "TEXT, code TEXT, detail TEXT, amount BIGINT, data TEXT) "
               "ON CONFLICT (id) DO NOTHING")
        .arg(table, QLatin1StringView(kColumns));
}

bool NamesItsConnection(const HistoryEvent& e) {
    return e.kind == HistoryKind::SerialRead && !e.serial.isEmpty() && !e.connection.isNull();
}

}  // namespace

namespace {

// SQLSTATE classes in which PostgreSQL refuses what was sent, on a connection that goes on
// working: bad data (a lone surrogate in JSON, an encoding the database lacks), a constraint
// or trigger, a missing right or table. Everything else (connection lost, class 08, the
// server shutting down, a time-out, an error without a code) is taken for an outage, so
// that the events wait and are tried again rather than set aside.
bool RefusalClass(const QString& state) {
    static const char* const kClasses[] = {"22", "23", "27", "2F", "38", "39",
                                           "42", "44", "P0", "09", "0A"};
    if (state.size() != 5 || state == QLatin1StringView("57014")) return false;
    for (const char* c : kClasses)
        if (state.startsWith(QLatin1StringView(c))) return true;
    return false;
}

// SQLite's primary result codes for a row refused: a constraint or trigger (19), a datatype
// mismatch (20), a value too big (18). A busy or locked file, a full disk or an I/O error is
// an outage of the local store.
bool SqliteRefusal(const QString& code) {
    bool ok = false;
    const int primary = code.toInt(&ok) & 0xff;
    return ok && (primary == 18 || primary == 19 || primary == 20);
}

bool Alive(QSqlDatabase& db) {
    if (!db.isOpen()) return false;
    QSqlQuery probe(db);
    return probe.exec(QStringLiteral("SELECT 1")) && probe.next();
}

}  // namespace

WriteOutcome Classify(QSqlDatabase& db, const QSqlError& error) {
    WriteOutcome outcome;
    outcome.message = error.text().trimmed();
    if (outcome.message.isEmpty())
        outcome.message = QStringLiteral("数据库未说明原因 (连接可能已断开)");
    const QString code = error.nativeErrorCode();
    const bool refusal = &DialectOf(db) == &kPostgres ? RefusalClass(code) : SqliteRefusal(code);
    // A refusal only counts as one while the connection still answers.
    outcome.failure = refusal && Alive(db) ? Failure::Refused : Failure::Outage;
    return outcome;
}

WriteOutcome WriteEvents(QSqlDatabase& db, const std::vector<HistoryEvent>& events, Table table) {
    if (events.empty()) return {};
    if (!db.isOpen()) return {Failure::Outage, QStringLiteral("数据库连接未打开")};
    const QString name =
        table == Table::Events ? QStringLiteral("events") : QStringLiteral("outbox");
    const std::size_t rowsPerInsert = DialectOf(db).rowsPerInsert;
    if (!db.transaction()) {
        WriteOutcome outcome = Classify(db, db.lastError());
        // No transaction, no statement: nothing of these events was refused.
        outcome.failure = Failure::Outage;
        return outcome;
    }
    QString row;
    for (int i = 0; i < kColumnCount; ++i) row += i ? QStringLiteral(", ?") : QStringLiteral("(?");
    row += u')';
    // A statement for a full chunk, prepared once, and one for the rows left.
    const auto statement = [&](std::size_t rows) {
        QStringList values;
        for (std::size_t i = 0; i < rows; ++i) values << row;
        return QStringLiteral("INSERT INTO %1 (%2) VALUES %3 ON CONFLICT (id) DO NOTHING")
            .arg(name, QLatin1StringView(kColumns), values.join(QStringLiteral(", ")));
    };
    const bool asJson = &DialectOf(db) == &kPostgres;
    QSqlQuery full(db);
    bool fullPrepared = false;
    QSqlQuery part(db);
    std::size_t partRows = 0;
    QSqlQuery attach(db);
    const auto fail = [&db](const QSqlError& error) {
        db.rollback();
        return Classify(db, error);
    };
    // A serial number read names the events of its connection made up to the read, those
    // already in the store and those beside it in this batch alike. To a server the reads of
    // a chunk go as one statement, as its rows did.
    if (!attach.prepare(
            asJson ? QStringLiteral(
                         "UPDATE %1 AS e SET serial = r.serial FROM json_to_recordset(CAST(? AS "
                         "json)) AS r(connection VARCHAR(38), serial TEXT, at_ms BIGINT) WHERE "
                         "e.connection = r.connection AND e.serial IS NULL AND e.at_ms <= r.at_ms")
                         .arg(name)
                   : QStringLiteral("UPDATE %1 SET serial = ? WHERE connection = ? AND serial IS "
                                    "NULL AND at_ms <= ?")
                         .arg(name)))
        return fail(attach.lastError());
    std::size_t first = 0;
    while (first < events.size()) {
        const std::size_t end = std::min(events.size(), first + rowsPerInsert);
        const std::size_t rows = end - first;
        QSqlQuery* insert = &full;
        if (asJson) {
            if (!fullPrepared && !full.prepare(JsonInsert(name))) return fail(full.lastError());
            fullPrepared = true;
            QString array;
            array.reserve(qsizetype(rows) * 400);
            array += u'[';
            for (std::size_t i = first; i < end; ++i) {
                if (i != first) array += u',';
                AppendJsonRow(array, events[i]);
            }
            array += u']';
            full.addBindValue(array);
        } else {
            if (rows == rowsPerInsert) {
                if (!fullPrepared && !full.prepare(statement(rowsPerInsert)))
                    return fail(full.lastError());
                fullPrepared = true;
            } else {
                if (partRows != rows) {
                    if (!part.prepare(statement(rows))) return fail(part.lastError());
                    partRows = rows;
                }
                insert = &part;
            }
            for (std::size_t i = first; i < end; ++i) BindEvent(*insert, events[i]);
        }
        if (!insert->exec()) return fail(insert->lastError());
        QString reads;
        for (std::size_t i = first; i < end; ++i) {
            const HistoryEvent& e = events[i];
            if (!NamesItsConnection(e)) continue;
            if (asJson) {
                reads += reads.isEmpty() ? u'[' : u',';
                reads += QLatin1StringView("{\"connection\":\"");
                reads += e.connection.toString(QUuid::WithoutBraces);
                reads += QLatin1StringView("\",\"serial\":");
                AppendJsonString(reads, e.serial);
                reads += QLatin1StringView(",\"at_ms\":");
                reads += QString::number(qint64(e.atMs));
                reads += u'}';
                continue;
            }
            attach.addBindValue(Text(e.serial));
            attach.addBindValue(e.connection.toString(QUuid::WithoutBraces));
            attach.addBindValue(qint64(e.atMs));
            if (!attach.exec()) return fail(attach.lastError());
        }
        if (!reads.isEmpty()) {
            attach.addBindValue(reads + u']');
            if (!attach.exec()) return fail(attach.lastError());
        }
        first = end;
    }
    // Events of a connection whose serial number read reached the store first, from another
    // instance sharing the outbox or a batch sent earlier: named now, as if they had come in
    // before it.
    if (table == Table::Events) {
        std::vector<QUuid> anonymous;
        for (const HistoryEvent& e : events)
            if (e.serial.isEmpty() && !e.connection.isNull() &&
                std::find(anonymous.begin(), anonymous.end(), e.connection) == anonymous.end())
                anonymous.push_back(e.connection);
        QSqlQuery known(db);
        QSqlQuery earlier(db);
        if (!anonymous.empty() &&
            (!known.prepare(QStringLiteral(
                 "SELECT serial, at_ms FROM events WHERE connection = ? AND kind = ? AND serial "
                 "IS NOT NULL ORDER BY at_ms, id LIMIT 1")) ||
             !earlier.prepare(QStringLiteral("UPDATE events SET serial = ? WHERE connection = ? "
                                             "AND serial IS NULL AND at_ms <= ?"))))
            return fail(known.lastError().isValid() ? known.lastError() : earlier.lastError());
        for (const QUuid& connection : anonymous) {
            const QString id = connection.toString(QUuid::WithoutBraces);
            known.addBindValue(id);
            known.addBindValue(HistoryKindName(HistoryKind::SerialRead));
            if (!known.exec()) return fail(known.lastError());
            if (!known.next()) continue;
            earlier.addBindValue(known.value(0));
            earlier.addBindValue(id);
            earlier.addBindValue(known.value(1));
            if (!earlier.exec()) return fail(earlier.lastError());
        }
    }
    if (const std::optional<QSqlError> error = TallyFleet(db, events, table)) return fail(*error);
    if (!db.commit()) return fail(db.lastError());
    return {};
}

QString InsertEvents(QSqlDatabase& db, const std::vector<HistoryEvent>& events, Table table) {
    return WriteEvents(db, events, table).message;
}

std::vector<HistoryEvent> OutboxEvents(QSqlDatabase& db, int limit, QString* error) {
    std::vector<HistoryEvent> events;
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT %1 FROM outbox ORDER BY at_ms, id LIMIT ?")
                  .arg(QLatin1StringView(kColumns)));
    q.addBindValue(limit);
    if (!q.exec()) {
        if (error) *error = Error(q);
        return events;
    }
    while (q.next()) events.push_back(EventFrom(q));
    return events;
}

namespace {

// Runs the prepared `q` once for each row, with the values `bind` gives it, all in one
// transaction; the error, empty when every row went in.
template <typename Row, typename Bind>
QString EachInTransaction(QSqlDatabase& db, QSqlQuery& q, const std::vector<Row>& rows, Bind bind) {
    if (rows.empty()) return {};
    if (!db.transaction()) return db.lastError().text().trimmed();
    for (const Row& row : rows) {
        bind(row);
        if (!q.exec()) {
            const QString error = Error(q);
            db.rollback();
            return error;
        }
    }
    if (!db.commit()) return db.lastError().text().trimmed();
    return {};
}

QString DeleteIds(QSqlDatabase& db, const char* table, const std::vector<HistoryEvent>& events) {
    QSqlQuery q(db);
    q.prepare(QStringLiteral("DELETE FROM %1 WHERE id = ?").arg(QLatin1StringView(table)));
    return EachInTransaction(db, q, events, [&q](const HistoryEvent& e) {
        q.addBindValue(e.id.toString(QUuid::WithoutBraces));
    });
}

std::int64_t CountOf(QSqlDatabase& db, const char* table) {
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM ") + QLatin1StringView(table)) || !q.next())
        return 0;
    return q.value(0).toLongLong();
}

}  // namespace

QString RemoveFromOutbox(QSqlDatabase& db, const std::vector<HistoryEvent>& events) {
    return DeleteIds(db, "outbox", events);
}

std::int64_t OutboxCount(QSqlDatabase& db) {
    return CountOf(db, "outbox");
}

QString SetAside(QSqlDatabase& db, const std::vector<RefusedEvent>& refused) {
    QString values;
    for (int i = 0; i < kColumnCount + 2; ++i)
        values += i ? QStringLiteral(", ?") : QStringLiteral("?");
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT INTO refused (%1, reason, refused_ms) VALUES (%2) ON "
                             "CONFLICT (id) DO UPDATE SET reason = excluded.reason, "
                             "refused_ms = excluded.refused_ms")
                  .arg(QLatin1StringView(kColumns), values));
    return EachInTransaction(db, q, refused, [&q](const RefusedEvent& r) {
        BindEvent(q, r.event);
        q.addBindValue(Text(r.reason));
        q.addBindValue(qint64(r.refusedMs));
    });
}

std::vector<RefusedEvent> RefusedEvents(QSqlDatabase& db, int limit, QString* error) {
    std::vector<RefusedEvent> refused;
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT %1, reason, refused_ms FROM refused ORDER BY at_ms, id "
                             "LIMIT ?")
                  .arg(QLatin1StringView(kColumns)));
    q.addBindValue(limit);
    if (!q.exec()) {
        if (error) *error = Error(q);
        return refused;
    }
    while (q.next())
        refused.push_back({EventFrom(q), q.value(kColumnCount).toString(),
                           q.value(kColumnCount + 1).toLongLong()});
    return refused;
}

std::int64_t RefusedCount(QSqlDatabase& db) {
    return CountOf(db, "refused");
}

QString ForgetRefused(QSqlDatabase& db, const std::vector<HistoryEvent>& events) {
    return DeleteIds(db, "refused", events);
}

namespace {

// Whether the query ran; its error, for the caller who asked, when it did not.
QString QueryError(const QSqlQuery& q) {
    const QString error = Error(q);
    return error.isEmpty() ? QStringLiteral("查询未完成") : error;
}

bool Ran(QSqlQuery& q, QString* error) {
    if (q.exec()) return true;
    if (error) *error = QueryError(q);
    return false;
}

}  // namespace

std::vector<ReaderSummary> Readers(QSqlDatabase& db, const QString& pattern, QString* error) {
    std::vector<ReaderSummary> readers;
    QSqlQuery q(db);
    q.prepare(QStringLiteral(
        "SELECT serial, MIN(at_ms), MAX(at_ms), COUNT(DISTINCT connection), "
        "SUM(CASE WHEN kind = ? THEN amount ELSE 0 END), "
        "SUM(CASE WHEN kind = ? OR kind = ? THEN 1 ELSE 0 END) "
        "FROM events WHERE serial LIKE ? ESCAPE '!' GROUP BY serial ORDER BY serial"));
    q.addBindValue(HistoryKindName(HistoryKind::ContinuousRun));
    q.addBindValue(HistoryKindName(HistoryKind::NegativeReply));
    q.addBindValue(HistoryKindName(HistoryKind::LineFault));
    q.addBindValue(LikePattern(pattern));
    if (!Ran(q, error)) return readers;
    while (q.next()) {
        ReaderSummary r;
        r.serial = q.value(0).toString();
        r.firstMs = q.value(1).toLongLong();
        r.lastMs = q.value(2).toLongLong();
        r.connections = q.value(3).toInt();
        r.cycles = q.value(4).toLongLong();
        r.errors = q.value(5).toInt();
        readers.push_back(r);
    }
    // The latest of each: one small indexed lookup per reader shown.
    QSqlQuery last(db);
    last.prepare(QStringLiteral(
        "SELECT host FROM events WHERE serial = ? ORDER BY at_ms DESC, id DESC LIMIT 1"));
    QSqlQuery verdict(db);
    verdict.prepare(
        QStringLiteral("SELECT code FROM events WHERE serial = ? AND kind = ? "
                       "ORDER BY at_ms DESC, id DESC LIMIT 1"));
    for (ReaderSummary& r : readers) {
        last.addBindValue(r.serial);
        if (!Ran(last, error)) return {};
        if (last.next()) r.lastHost = last.value(0).toString();
        verdict.addBindValue(r.serial);
        verdict.addBindValue(HistoryKindName(HistoryKind::SequenceRun));
        if (!Ran(verdict, error)) return {};
        if (verdict.next()) r.lastSequenceVerdict = verdict.value(0).toString();
    }
    return readers;
}

std::vector<HistoryEvent> Timeline(QSqlDatabase& db, const QString& serial,
                                   std::optional<HistoryKind> kind, QString* error) {
    std::vector<HistoryEvent> events;
    QSqlQuery q(db);
    // Read forward only: a reader's whole history is not kept twice in memory.
    q.setForwardOnly(true);
    q.prepare(
        QStringLiteral("SELECT %1 FROM events WHERE serial = ?%2 ORDER BY at_ms, id")
            .arg(QLatin1StringView(kColumns), kind ? QStringLiteral(" AND kind = ?") : QString()));
    q.addBindValue(serial);
    if (kind) q.addBindValue(HistoryKindName(*kind));
    if (!Ran(q, error)) return events;
    while (q.next()) events.push_back(EventFrom(q));
    // A connection lost while the rows came: none of them, rather than some.
    if (q.lastError().isValid()) {
        events.clear();
        if (error) *error = QueryError(q);
    }
    return events;
}

std::vector<std::pair<QString, int>> ErrorCodes(QSqlDatabase& db, const QString& serial,
                                                QString* error) {
    std::vector<std::pair<QString, int>> codes;
    QSqlQuery q(db);
    q.prepare(
        QStringLiteral("SELECT code, COUNT(*) AS n FROM events WHERE serial = ? AND "
                       "(kind = ? OR kind = ?) GROUP BY code ORDER BY n DESC, code"));
    q.addBindValue(serial);
    q.addBindValue(HistoryKindName(HistoryKind::NegativeReply));
    q.addBindValue(HistoryKindName(HistoryKind::LineFault));
    if (!Ran(q, error)) return codes;
    while (q.next()) codes.emplace_back(q.value(0).toString(), q.value(1).toInt());
    return codes;
}

namespace {

// An event's fields in the CSV: the time, the kind and the numbers are the program's own;
// every other field is what a reader, a user or a file gave.
QStringList CsvFields(const HistoryEvent& e) {
    return {QDateTime::fromMSecsSinceEpoch(e.atMs, QTimeZone::utc()).toString(Qt::ISODateWithMs),
            HistoryKindName(e.kind),
            CsvField(e.serial),
            CsvField(e.host),
            CsvField(e.osUser),
            CsvField(e.version),
            CsvField(e.port),
            QString::number(e.address),
            CsvField(e.command),
            CsvField(e.code),
            QString::number(e.amount),
            CsvField(e.detail)};
}

const char kCsvHeader[] =
    "time,kind,serial,host,user,version,port,address,command,code,amount,detail";

}  // namespace

QByteArray EventsCsv(const std::vector<HistoryEvent>& events) {
    QString csv = QLatin1StringView(kCsvHeader) + QStringLiteral("\r\n");
    for (const HistoryEvent& e : events) csv += CsvFields(e).join(u',') + QStringLiteral("\r\n");
    return QByteArrayLiteral("\xEF\xBB\xBF") + csv.toUtf8();
}

QByteArray RefusedCsv(const std::vector<RefusedEvent>& refused) {
    QString csv = QLatin1StringView(kCsvHeader) + QStringLiteral(",refused_at,reason\r\n");
    for (const RefusedEvent& r : refused) {
        QStringList fields = CsvFields(r.event);
        fields << QDateTime::fromMSecsSinceEpoch(r.refusedMs, QTimeZone::utc())
                      .toString(Qt::ISODateWithMs)
               << CsvField(r.reason);
        csv += fields.join(u',') + QStringLiteral("\r\n");
    }
    return QByteArrayLiteral("\xEF\xBB\xBF") + csv.toUtf8();
}

// The window's queries.

namespace {}  // namespace

QString ReadersAfter(QSqlDatabase& db, const QString& pattern, const std::optional<QString>& after,
                     int limit, ReadersPage& page) {
    page = {};
    // The distinct serials one index seek at a time (a loose index scan, which neither engine
    // does by itself): a page costs what its readers cost, never a pass over the events. The
    // pattern is tried on each serial found, so a search that matches nothing still visits
    // every reader once, not every event.
    QSqlQuery q(db);
    q.prepare(
        QStringLiteral(
            "WITH RECURSIVE s(serial) AS ("
            "SELECT MIN(serial) FROM events%1 "
            "UNION ALL SELECT (SELECT MIN(serial) FROM events WHERE serial > s.serial) FROM s "
            "WHERE s.serial IS NOT NULL), "
            "shown(serial) AS (SELECT serial FROM s WHERE serial IS NOT NULL AND serial LIKE ? "
            "ESCAPE '!' LIMIT ?) "
            "SELECT p.serial, "
            "(SELECT MIN(at_ms) FROM events WHERE serial = p.serial), "
            "(SELECT MAX(at_ms) FROM events WHERE serial = p.serial), "
            "(SELECT COUNT(*) FROM events WHERE serial = p.serial AND kind = ?), "
            "(SELECT COALESCE(SUM(amount), 0) FROM events WHERE serial = p.serial AND kind = ?), "
            "(SELECT COUNT(*) FROM events WHERE serial = p.serial AND kind IN (?, ?)), "
            "(SELECT host FROM events WHERE serial = p.serial ORDER BY at_ms DESC, id DESC LIMIT "
            "1), "
            "(SELECT code FROM events WHERE serial = p.serial AND kind = ? "
            "ORDER BY at_ms DESC, id DESC LIMIT 1) "
            "FROM shown p ORDER BY p.serial")
            .arg(after ? QStringLiteral(" WHERE serial > ?") : QString()));
    if (after) q.addBindValue(*after);
    q.addBindValue(LikePattern(pattern));
    q.addBindValue(limit + 1);
    q.addBindValue(HistoryKindName(HistoryKind::ConnectionOpened));
    q.addBindValue(HistoryKindName(HistoryKind::ContinuousRun));
    q.addBindValue(HistoryKindName(HistoryKind::NegativeReply));
    q.addBindValue(HistoryKindName(HistoryKind::LineFault));
    q.addBindValue(HistoryKindName(HistoryKind::SequenceRun));
    if (!q.exec()) return QueryError(q);
    while (q.next()) {
        if (int(page.readers.size()) == limit) {
            page.more = true;
            break;
        }
        ReaderSummary r;
        r.serial = q.value(0).toString();
        r.firstMs = q.value(1).toLongLong();
        r.lastMs = q.value(2).toLongLong();
        r.connections = q.value(3).toInt();
        r.cycles = q.value(4).toLongLong();
        r.errors = q.value(5).toInt();
        r.lastHost = q.value(6).toString();
        r.lastSequenceVerdict = q.value(7).toString();
        page.readers.push_back(r);
    }
    return {};
}

QString TimelineAfter(QSqlDatabase& db, const QString& serial, std::optional<HistoryKind> kind,
                      const std::optional<TimelineKey>& after, int limit, TimelinePage& page) {
    page = {};
    // `at_ms >= ?` is the range the index (serial[, kind], at_ms) reads from; the rest of the
    // key, the id, only sorts the events of one millisecond.
    QSqlQuery q(db);
    q.prepare(
        QStringLiteral("SELECT id, kind, at_ms, host, os_user, port, command, code, detail "
                       "FROM events WHERE serial = ?%1%2 ORDER BY at_ms, id LIMIT ?")
            .arg(kind ? QStringLiteral(" AND kind = ?") : QString(),
                 after ? QStringLiteral(" AND at_ms >= ? AND (at_ms > ? OR id > ?)") : QString()));
    q.addBindValue(serial);
    if (kind) q.addBindValue(HistoryKindName(*kind));
    if (after) {
        q.addBindValue(qint64(after->atMs));
        q.addBindValue(qint64(after->atMs));
        q.addBindValue(after->id);
    }
    q.addBindValue(limit + 1);
    if (!q.exec()) return QueryError(q);
    while (q.next()) {
        if (int(page.rows.size()) == limit) {
            page.more = true;
            break;
        }
        page.rows.push_back({q.value(0).toString(), q.value(2).toLongLong(), q.value(1).toString(),
                             q.value(3).toString(), q.value(4).toString(), q.value(5).toString(),
                             q.value(6).toString(), q.value(7).toString(), q.value(8).toString()});
    }
    return {};
}

QString EventsOfKind(QSqlDatabase& db, const QString& serial, std::optional<HistoryKind> kind,
                     std::vector<HistoryEvent>& events) {
    QString error;
    events = Timeline(db, serial, kind, &error);
    return error;
}

QString ErrorCodeCounts(QSqlDatabase& db, const QString& serial,
                        std::vector<std::pair<QString, int>>& codes) {
    QString error;
    codes = ErrorCodes(db, serial, &error);
    return error;
}

}  // namespace qrd::history
