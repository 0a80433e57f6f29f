#include "historystore.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QStringList>
#include <QTimeZone>
#include <QVariant>
#include <map>

namespace qrd::history {

namespace {

// What differs between the engines, in one place.
struct Dialect {
    const char* driver;
    const char* blobType;
    // Statements run after the connection opens.
    std::vector<const char*> setup;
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

const Dialect kSqlite{
    "QSQLITE",
    "BLOB",
    {"PRAGMA journal_mode=WAL", "PRAGMA busy_timeout=10000", "PRAGMA synchronous=NORMAL"},
    {"BEGIN IMMEDIATE"},
    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?",
    1};
const Dialect kPostgres{"QPSQL",
                        "BYTEA",
                        {"SET client_min_messages TO WARNING"},
                        {"BEGIN", "SELECT pg_advisory_xact_lock(640023)"},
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

// A reader's serial number or error code is whatever bytes it sent, NUL included, and
// PostgreSQL's text takes no NUL: both engines store the replacement character instead, so that
// one broken reply neither blocks the events after it nor reads back differently per engine.
QString Clean(const QString& s) {
    if (!s.contains(QChar(0))) return s;
    QString cleaned = s;
    cleaned.replace(QChar(0), QChar(QChar::ReplacementCharacter));
    return cleaned;
}

QVariant Text(const QString& s) {
    return s.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(Clean(s));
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

QString CsvField(const QString& text) {
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') &&
        !text.contains(u'\r'))
        return text;
    QString quoted = text;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

}  // namespace

QString DefaultSqlitePath() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("history.sqlite"));
}

Target ParseTarget(const QString& text, const QString& defaultSqlitePath) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return {Engine::Sqlite, defaultSqlitePath, {}};
    if (t.contains(u'=')) return {Engine::Postgres, {}, t};
    if (t.contains(u'/') || t.contains(u'\\') || t.endsWith(QLatin1StringView(".sqlite")) ||
        t.endsWith(QLatin1StringView(".db")))
        return {Engine::Sqlite, t, {}};
    return {Engine::Postgres, {}, QStringLiteral("service=") + t};
}

Opened OpenStore(const Target& target, const QString& name, int upTo) {
    const Dialect& d = DialectOf(target.engine);
    if (!QSqlDatabase::isDriverAvailable(QLatin1StringView(d.driver)))
        return {false,
                QStringLiteral("历史库: 缺少 Qt 的数据库驱动 ") + QLatin1StringView(d.driver)};
    QSqlDatabase db = QSqlDatabase::addDatabase(QLatin1StringView(d.driver), name);
    if (target.engine == Engine::Sqlite) {
        const QFileInfo file(target.sqlitePath);
        QDir().mkpath(file.absolutePath());
        db.setDatabaseName(target.sqlitePath);
    } else {
        // The driver joins its options with spaces into libpq's connection string.
        QString options = target.conninfo;
        if (!options.contains(QLatin1StringView("connect_timeout")))
            options += QStringLiteral(" connect_timeout=5");
        db.setConnectOptions(options.simplified().replace(u' ', u';'));
    }
    if (!db.open())
        return {false, QStringLiteral("历史库无法打开: ") + db.lastError().text().trimmed()};

    QString error;
    for (const char* sql : d.setup) Exec(db, QString::fromLatin1(sql), nullptr);
    for (const char* sql : d.beginSchemaChange)
        if (!Exec(db, QString::fromLatin1(sql), &error)) {
            Rollback(db);
            return {false, QStringLiteral("历史库无法打开: ") + error};
        }
    const int version = StoreVersion(db);
    if (version > kSchemaVersion) {
        Rollback(db);
        db.close();
        return {false, QStringLiteral("历史库由较新的程序写成 (结构版本 %1, 本程序为 %2): "
                                      "未作任何改动, 请使用新版程序")
                           .arg(version)
                           .arg(kSchemaVersion)};
    }
    for (int n = version + 1; n <= upTo; ++n) {
        for (const QString& sql : Migration(n, d))
            if (!Exec(db, sql, &error)) {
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

QJsonValue JsonText(const QString& s) {
    return s.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(Clean(s));
}

// An event as one element of the JSON array the server's json_to_recordset takes.
QJsonObject JsonRow(const HistoryEvent& e) {
    return {
        {QStringLiteral("id"), e.id.toString(QUuid::WithoutBraces)},
        {QStringLiteral("kind"), HistoryKindName(e.kind)},
        {QStringLiteral("at_ms"), qint64(e.atMs)},
        {QStringLiteral("host"), JsonText(e.host)},
        {QStringLiteral("os_user"), JsonText(e.osUser)},
        {QStringLiteral("version"), JsonText(e.version)},
        {QStringLiteral("port"), JsonText(e.port)},
        {QStringLiteral("address"), e.address},
        {QStringLiteral("connection"),
         e.connection.isNull() ? QJsonValue(QJsonValue::Null)
                               : QJsonValue(e.connection.toString(QUuid::WithoutBraces))},
        {QStringLiteral("serial"), JsonText(e.serial)},
        {QStringLiteral("command"), JsonText(e.command)},
        {QStringLiteral("code"), JsonText(e.code)},
        {QStringLiteral("detail"), JsonText(e.detail)},
        {QStringLiteral("amount"), qint64(e.amount)},
        {QStringLiteral("data"), e.data.isEmpty()
                                     ? QJsonValue(QJsonValue::Null)
                                     : QJsonValue(QString::fromLatin1(e.data.toBase64()))},
    };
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

QString InsertEvents(QSqlDatabase& db, const std::vector<HistoryEvent>& events, Table table) {
    if (events.empty()) return {};
    const QString name =
        table == Table::Events ? QStringLiteral("events") : QStringLiteral("outbox");
    const std::size_t rowsPerInsert = DialectOf(db).rowsPerInsert;
    if (!db.transaction()) return db.lastError().text().trimmed();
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
    attach.prepare(
        QStringLiteral("UPDATE %1 SET serial = ? WHERE connection = ? AND serial IS NULL")
            .arg(name));
    const auto fail = [&db](const QSqlQuery& q) {
        const QString error = Error(q);
        db.rollback();
        return error;
    };
    std::size_t first = 0;
    while (first < events.size()) {
        // A chunk ends with an event that names its connection, so that the serial reaches
        // exactly the events before it, as if each row went in alone.
        std::size_t end = first;
        while (end < events.size() && end - first < rowsPerInsert) {
            if (NamesItsConnection(events[end++])) break;
        }
        const std::size_t rows = end - first;
        QSqlQuery* insert = &full;
        if (asJson) {
            if (!fullPrepared && !full.prepare(JsonInsert(name))) return fail(full);
            fullPrepared = true;
            QJsonArray array;
            for (std::size_t i = first; i < end; ++i) array.append(JsonRow(events[i]));
            full.addBindValue(
                QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
        } else {
            if (rows == rowsPerInsert) {
                if (!fullPrepared && !full.prepare(statement(rowsPerInsert))) return fail(full);
                fullPrepared = true;
            } else {
                if (partRows != rows) {
                    if (!part.prepare(statement(rows))) return fail(part);
                    partRows = rows;
                }
                insert = &part;
            }
            for (std::size_t i = first; i < end; ++i) BindEvent(*insert, events[i]);
        }
        if (!insert->exec()) return fail(*insert);
        const HistoryEvent& last = events[end - 1];
        if (NamesItsConnection(last)) {
            attach.addBindValue(Text(last.serial));
            attach.addBindValue(last.connection.toString(QUuid::WithoutBraces));
            if (!attach.exec()) return fail(attach);
        }
        first = end;
    }
    if (!db.commit()) {
        const QString error = db.lastError().text().trimmed();
        db.rollback();
        return error;
    }
    return {};
}

std::vector<HistoryEvent> OutboxEvents(QSqlDatabase& db, int limit) {
    std::vector<HistoryEvent> events;
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT %1 FROM outbox ORDER BY at_ms, id LIMIT ?")
                  .arg(QLatin1StringView(kColumns)));
    q.addBindValue(limit);
    if (!q.exec()) return events;
    while (q.next()) events.push_back(EventFrom(q));
    return events;
}

QString RemoveFromOutbox(QSqlDatabase& db, const std::vector<HistoryEvent>& events) {
    if (!db.transaction()) return db.lastError().text().trimmed();
    QSqlQuery q(db);
    q.prepare(QStringLiteral("DELETE FROM outbox WHERE id = ?"));
    for (const HistoryEvent& e : events) {
        q.addBindValue(e.id.toString(QUuid::WithoutBraces));
        if (!q.exec()) {
            const QString error = Error(q);
            db.rollback();
            return error;
        }
    }
    if (!db.commit()) return db.lastError().text().trimmed();
    return {};
}

std::int64_t OutboxCount(QSqlDatabase& db) {
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM outbox")) || !q.next()) return 0;
    return q.value(0).toLongLong();
}

std::vector<ReaderSummary> Readers(QSqlDatabase& db, const QString& pattern) {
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
    if (!q.exec()) return readers;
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
        if (last.exec() && last.next()) r.lastHost = last.value(0).toString();
        verdict.addBindValue(r.serial);
        verdict.addBindValue(HistoryKindName(HistoryKind::SequenceRun));
        if (verdict.exec() && verdict.next()) r.lastSequenceVerdict = verdict.value(0).toString();
    }
    return readers;
}

std::vector<HistoryEvent> Timeline(QSqlDatabase& db, const QString& serial,
                                   std::optional<HistoryKind> kind) {
    std::vector<HistoryEvent> events;
    QSqlQuery q(db);
    q.prepare(
        QStringLiteral("SELECT %1 FROM events WHERE serial = ?%2 ORDER BY at_ms, id")
            .arg(QLatin1StringView(kColumns), kind ? QStringLiteral(" AND kind = ?") : QString()));
    q.addBindValue(serial);
    if (kind) q.addBindValue(HistoryKindName(*kind));
    if (!q.exec()) return events;
    while (q.next()) events.push_back(EventFrom(q));
    return events;
}

std::vector<std::pair<QString, int>> ErrorCodes(QSqlDatabase& db, const QString& serial) {
    std::vector<std::pair<QString, int>> codes;
    QSqlQuery q(db);
    q.prepare(
        QStringLiteral("SELECT code, COUNT(*) AS n FROM events WHERE serial = ? AND "
                       "(kind = ? OR kind = ?) GROUP BY code ORDER BY n DESC, code"));
    q.addBindValue(serial);
    q.addBindValue(HistoryKindName(HistoryKind::NegativeReply));
    q.addBindValue(HistoryKindName(HistoryKind::LineFault));
    if (!q.exec()) return codes;
    while (q.next()) codes.emplace_back(q.value(0).toString(), q.value(1).toInt());
    return codes;
}

QByteArray EventsCsv(const std::vector<HistoryEvent>& events) {
    QString csv = QStringLiteral(
        "time,kind,serial,host,user,version,port,address,command,code,amount,detail\r\n");
    for (const HistoryEvent& e : events) {
        const QStringList fields = {
            QDateTime::fromMSecsSinceEpoch(e.atMs, QTimeZone::utc()).toString(Qt::ISODateWithMs),
            HistoryKindName(e.kind),
            e.serial,
            e.host,
            e.osUser,
            e.version,
            e.port,
            QString::number(e.address),
            e.command,
            e.code,
            QString::number(e.amount),
            e.detail};
        QStringList quoted;
        for (const QString& f : fields) quoted << CsvField(f);
        csv += quoted.join(u',') + QStringLiteral("\r\n");
    }
    return QByteArrayLiteral("\xEF\xBB\xBF") + csv.toUtf8();
}

// The window's queries.

namespace {

QString QueryError(const QSqlQuery& q) {
    const QString error = Error(q);
    return error.isEmpty() ? QStringLiteral("查询未完成") : error;
}

}  // namespace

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
    events.clear();
    QSqlQuery q(db);
    // Read forward only: a reader's whole history is not kept twice in memory.
    q.setForwardOnly(true);
    q.prepare(
        QStringLiteral("SELECT %1 FROM events WHERE serial = ?%2 ORDER BY at_ms, id")
            .arg(QLatin1StringView(kColumns), kind ? QStringLiteral(" AND kind = ?") : QString()));
    q.addBindValue(serial);
    if (kind) q.addBindValue(HistoryKindName(*kind));
    if (!q.exec()) return QueryError(q);
    while (q.next()) events.push_back(EventFrom(q));
    if (q.lastError().isValid()) {
        events.clear();
        return QueryError(q);
    }
    return {};
}

QString ErrorCodeCounts(QSqlDatabase& db, const QString& serial,
                        std::vector<std::pair<QString, int>>& codes) {
    codes.clear();
    QSqlQuery q(db);
    q.prepare(
        QStringLiteral("SELECT code, COUNT(*) AS n FROM events WHERE serial = ? AND "
                       "kind IN (?, ?) GROUP BY code ORDER BY n DESC, code"));
    q.addBindValue(serial);
    q.addBindValue(HistoryKindName(HistoryKind::NegativeReply));
    q.addBindValue(HistoryKindName(HistoryKind::LineFault));
    if (!q.exec()) return QueryError(q);
    while (q.next()) codes.emplace_back(q.value(0).toString(), q.value(1).toInt());
    return {};
}

}  // namespace qrd::history
