/*
 * Reads what a report on one reader needs from the `events` table and has MakeServiceReport build
 * the report from it. LoadServiceReport opens the store, lets ReadReportRows run the queries one
 * after the other, closes the store and returns either a report or an error text. The query
 * functions return their error as a string in which empty means success, and the first failure
 * keeps the later queries from running.
 */
#include "servicereportquery.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include "historystore.h"

namespace qrd::fleet {

namespace {

// Must not return an empty string, since callers would take that for success; hence the fixed text
// when the driver gives none.
QString Failed(const QSqlQuery& q) {
    const QString text = q.lastError().text().trimmed();
    return text.isEmpty() ? QStringLiteral("查询未完成") : text;
}

// One mark for each value to bind: 3 gives `?, ?, ?`.
QString Placeholders(std::size_t n) {
    QStringList marks;
    for (std::size_t i = 0; i < n; ++i) marks << QStringLiteral("?");
    return marks.join(QStringLiteral(", "));
}

// The events of `kinds`, from `sinceMs` when given, oldest first: only the columns the report
// reads. Served by the index on (serial, kind, at_ms).
QString ReadEvents(QSqlDatabase& db, const QString& serial, const std::vector<HistoryKind>& kinds,
                   std::optional<std::int64_t> sinceMs, std::vector<HistoryEvent>& events) {
    QSqlQuery q(db);
    // The rows are read once from first to last, so the driver need not keep those already passed.
    q.setForwardOnly(true);
    // Only question marks and fixed text are put into the SQL; the values are bound below. Events
    // of the same millisecond are ordered by id. `kinds` must not be empty, as the loop below
    // falls back on its first element.
    q.prepare(QStringLiteral("SELECT kind, at_ms, host, os_user, command, code, detail, amount, "
                             "data FROM events WHERE serial = ? AND kind IN (%1)%2 "
                             "ORDER BY at_ms, id")
                  .arg(Placeholders(kinds.size()),
                       sinceMs ? QStringLiteral(" AND at_ms >= ?") : QString()));
    // The order of binding has to follow the question marks: serial, then the kinds, then the
    // time. With two kinds and a range that makes four values.
    q.addBindValue(serial);
    for (const HistoryKind kind : kinds) q.addBindValue(HistoryKindName(kind));
    if (sinceMs) q.addBindValue(qint64(*sinceMs));
    if (!q.exec()) return Failed(q);
    while (q.next()) {
        HistoryEvent e;
        // Asked by name: only kinds this program knows come back.
        e.kind = HistoryKindFromName(q.value(0).toString()).value_or(kinds.front());
        e.atMs = q.value(1).toLongLong();
        e.serial = serial;
        e.host = q.value(2).toString();
        e.osUser = q.value(3).toString();
        e.command = q.value(4).toString();
        e.code = q.value(5).toString();
        e.detail = q.value(6).toString();
        e.amount = q.value(7).toLongLong();
        e.data = q.value(8).toByteArray();
        events.push_back(std::move(e));
    }
    // A connection lost while the rows came is a failure, not a shorter history.
    if (q.lastError().isValid()) return Failed(q);
    return {};
}

QString ReadErrors(QSqlDatabase& db, const QString& serial, std::optional<std::int64_t> sinceMs,
                   std::vector<ReportErrorCount>& errors) {
    QSqlQuery q(db);
    // One row for each pair of kind and code, so a code that occurs under both kinds is counted in
    // two rows.
    q.prepare(QStringLiteral("SELECT kind, code, COUNT(*) FROM events WHERE serial = ? AND "
                             "kind IN (?, ?)%1 GROUP BY kind, code")
                  .arg(sinceMs ? QStringLiteral(" AND at_ms >= ?") : QString()));
    q.addBindValue(serial);
    q.addBindValue(HistoryKindName(HistoryKind::NegativeReply));
    q.addBindValue(HistoryKindName(HistoryKind::LineFault));
    if (sinceMs) q.addBindValue(qint64(*sinceMs));
    if (!q.exec()) return Failed(q);
    while (q.next()) {
        const HistoryKind kind =
            HistoryKindFromName(q.value(0).toString()).value_or(HistoryKind::NegativeReply);
        errors.push_back({kind, q.value(1).toString(), q.value(2).toInt()});
    }
    if (q.lastError().isValid()) return Failed(q);
    return {};
}

QString ReadWorkstations(QSqlDatabase& db, const QString& serial,
                         std::optional<std::int64_t> sinceMs,
                         std::vector<ReportWorkstation>& workstations) {
    QSqlQuery q(db);
    // A user who worked on two hosts gets two rows. MAX(at_ms) gives the latest connection of each
    // group, within the range if there is one.
    q.prepare(QStringLiteral("SELECT host, os_user, COUNT(*), MAX(at_ms) FROM events WHERE "
                             "serial = ? AND kind = ?%1 GROUP BY host, os_user")
                  .arg(sinceMs ? QStringLiteral(" AND at_ms >= ?") : QString()));
    q.addBindValue(serial);
    q.addBindValue(HistoryKindName(HistoryKind::ConnectionOpened));
    if (sinceMs) q.addBindValue(qint64(*sinceMs));
    if (!q.exec()) return Failed(q);
    while (q.next())
        workstations.push_back({q.value(0).toString(), q.value(1).toString(), q.value(2).toInt(),
                                q.value(3).toLongLong()});
    if (q.lastError().isValid()) return Failed(q);
    return {};
}

}  // namespace

QString ReadReportRows(QSqlDatabase& db, ServiceReportInput& input, bool& known) {
    known = false;
    {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("SELECT 1 FROM events WHERE serial = ? LIMIT 1"));
        q.addBindValue(input.serial);
        if (!q.exec()) return Failed(q);
        // No row is an answer, not an error: the function then returns an empty string with
        // `known` false. The range is left out of this query, so a reader with only older events
        // is known and gets a report with empty sections.
        known = q.next();
        if (q.lastError().isValid()) return Failed(q);
    }
    if (!known) return {};
    // The events are collected apart from `input` and moved there only when all the queries have
    // succeeded. The errors and workstations go straight into it, so after a failure `input` may
    // be partly filled and is not to be used.
    std::vector<HistoryEvent> state;
    std::vector<HistoryEvent> runs;
    QString error = ReadEvents(db, input.serial, ReportStateKinds(), std::nullopt, state);
    if (error.isEmpty())
        error = ReadEvents(db, input.serial, ReportRunKinds(), input.sinceMs, runs);
    if (error.isEmpty()) error = ReadErrors(db, input.serial, input.sinceMs, input.errors);
    if (error.isEmpty())
        error = ReadWorkstations(db, input.serial, input.sinceMs, input.workstations);
    if (!error.isEmpty()) return error;
    // The state events come first and the run events after them. Each part is in order of time,
    // but the joined list is not.
    input.events = std::move(state);
    input.events.insert(input.events.end(), std::make_move_iterator(runs.begin()),
                        std::make_move_iterator(runs.end()));
    return {};
}

LoadedReport LoadServiceReport(const ReportRequest& request, const QString& connection) {
    LoadedReport loaded;
    // A report changes nothing: the store is read as it is, never made or migrated.
    const history::Opened opened = history::OpenStoreToRead(
        history::ParseTarget(request.target, history::DefaultSqlitePath()), connection);
    if (!opened.ok) {
        history::CloseStore(connection);
        loaded.error = opened.message;
        return loaded;
    }
    ServiceReportInput input{.serial = request.serial,
                             .sinceMs = request.sinceMs,
                             .madeMs = request.madeMs,
                             .host = request.host,
                             .user = request.user};
    bool known = false;
    QString error;
    {
        // Qt wants no database handle or query left when a connection is removed, so `db` lives
        // only in this scope, which ends before CloseStore. The `false` keeps Qt from opening the
        // connection by itself.
        QSqlDatabase db = QSqlDatabase::database(connection, false);
        error = ReadReportRows(db, input, known);
    }
    history::CloseStore(connection);
    // The error is tested first because `known` is also false when the first query fails; the
    // other way round, a failed query would be reported as an unknown reader.
    if (!error.isEmpty()) {
        loaded.error = QStringLiteral("历史库查询失败: ") + error;
    } else if (!known) {
        loaded.error = QStringLiteral("历史库中没有卡机 ") + ReportText(request.serial);
    } else {
        loaded.report = MakeServiceReport(input);
    }
    return loaded;
}

}  // namespace qrd::fleet
