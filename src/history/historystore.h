#pragma once

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "historysink.h"

namespace qrd::history {

enum class Engine { Sqlite, Postgres };

// Where history goes, from what the user gave: nothing (the SQLite file in the user's data
// folder), a file path (SQLite), a libpq connection string ("host=... dbname=...") or a
// service name (PostgreSQL).
struct Target {
    Engine engine = Engine::Sqlite;
    QString sqlitePath;  // SQLite
    QString conninfo;    // PostgreSQL
};
Target ParseTarget(const QString& text, const QString& defaultSqlitePath);
// history.sqlite in QStandardPaths::AppDataLocation.
QString DefaultSqlitePath();

// The schema version this program writes. A store at an older one is migrated when opened; a
// store at a newer one is refused and left as it is.
inline constexpr int kSchemaVersion = 3;

struct Opened {
    bool ok = false;
    QString message;  // why not, for the user
};
// Opens a connection named `name` for the calling thread (Qt SQL connections stay on the
// thread that opened them) and brings the schema to `upTo`; a lower `upTo` builds an old
// store for the migration tests.
Opened OpenStore(const Target& target, const QString& name, int upTo = kSchemaVersion);
void CloseStore(const QString& name);
// The schema version of an open store; 0 for an empty one.
int StoreVersion(QSqlDatabase& db);
bool HasTable(QSqlDatabase& db, const QString& name);

enum class Table { Events, Outbox };
// All in one transaction; an event already there (the same id) is left as it is. A serial
// number read names every earlier event of its connection. Returns the error, empty when
// the events are in.
QString InsertEvents(QSqlDatabase& db, const std::vector<HistoryEvent>& events,
                     Table table = Table::Events);
// The oldest events waiting in the outbox.
std::vector<HistoryEvent> OutboxEvents(QSqlDatabase& db, int limit);
QString RemoveFromOutbox(QSqlDatabase& db, const std::vector<HistoryEvent>& events);
std::int64_t OutboxCount(QSqlDatabase& db);

// One reader, as the list of readers seen shows it.
struct ReaderSummary {
    QString serial;
    std::int64_t firstMs = 0;
    std::int64_t lastMs = 0;
    QString lastHost;
    int connections = 0;
    std::int64_t cycles = 0;  // of every continuous run
    QString lastSequenceVerdict;
    int errors = 0;  // negative replies and line faults
};
// Readers whose serial starts with `pattern`, where `*` stands for any characters; every
// other character (quotes, %, _) is itself. Ordered by serial.
std::vector<ReaderSummary> Readers(QSqlDatabase& db, const QString& pattern);
// A reader's events, oldest first; only those of `kind` when given.
std::vector<HistoryEvent> Timeline(QSqlDatabase& db, const QString& serial,
                                   std::optional<HistoryKind> kind = std::nullopt);
// A reader's negative reply and line fault codes, the most frequent first.
std::vector<std::pair<QString, int>> ErrorCodes(QSqlDatabase& db, const QString& serial);

// Events as CSV: UTF-8 with a byte-order mark, a header row, CR LF line ends, times in
// ISO 8601 UTC.
QByteArray EventsCsv(const std::vector<HistoryEvent>& events);

// The window's queries: a page at a time, filtered by the store, and each returns the store's
// error (empty when answered), so that a store that stopped answering is told, not shown as
// empty.

// A page of the readers seen, in the order of their serials.
struct ReadersPage {
    std::vector<ReaderSummary> readers;
    bool more = false;  // readers after the last
};
// Readers whose serial matches `pattern` (as in Readers), the first `limit` after the serial
// `after` (none: from the first). One statement whatever the page's size: the serials are
// found by one index seek each, the summaries by lookups the indexes serve; `connections`
// counts the openings of a port (its connection-opened events).
QString ReadersAfter(QSqlDatabase& db, const QString& pattern, const std::optional<QString>& after,
                     int limit, ReadersPage& page);

// An event as the timeline shows it.
struct TimelineRow {
    QString id;
    std::int64_t atMs = 0;
    QString kind;  // as stored: a newer program's kinds are shown by their code
    QString host;
    QString osUser;
    QString port;
    QString command;
    QString code;
    QString detail;
};
// Where a page of the timeline ended: the next starts after it, in the order (at_ms, id).
struct TimelineKey {
    std::int64_t atMs = 0;
    QString id;
};
struct TimelinePage {
    std::vector<TimelineRow> rows;
    bool more = false;
};
// A reader's events, only those of `kind` when given, oldest first: the first `limit` after
// `after` (none: from the oldest).
QString TimelineAfter(QSqlDatabase& db, const QString& serial, std::optional<HistoryKind> kind,
                      const std::optional<TimelineKey>& after, int limit, TimelinePage& page);
// Every event of a reader, only those of `kind` when given, oldest first, with every column.
QString EventsOfKind(QSqlDatabase& db, const QString& serial, std::optional<HistoryKind> kind,
                     std::vector<HistoryEvent>& events);
// A reader's negative reply and line fault codes, the most frequent first.
QString ErrorCodeCounts(QSqlDatabase& db, const QString& serial,
                        std::vector<std::pair<QString, int>>& codes);

}  // namespace qrd::history
