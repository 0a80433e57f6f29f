#pragma once

#include <QByteArray>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "historysink.h"

namespace qrd::history {

enum class Engine { Sqlite, Postgres };

// Where history goes, from what the user gave: nothing (the SQLite file in the user's data
// folder), a file path (SQLite: a drive letter or \\server\share, a / or \, or a name ending in
// .sqlite or .db), a libpq URI (postgresql://... or postgres://...), a libpq connection
// string (keyword=value ...) or a service name (PostgreSQL).
struct Target {
    Engine engine = Engine::Sqlite;
    QString sqlitePath;  // SQLite
    QString conninfo;    // PostgreSQL
    // Unless the connection string sets connect_timeout.
    int connectTimeoutS = 5;
};
Target ParseTarget(const QString& text, const QString& defaultSqlitePath);
// Why `text` may not be kept as the window's setting: it gives a password (the keyword
// `password`, or one in a URI), and a password belongs in libpq's password file. nullopt
// when it may be kept.
std::optional<QString> RefusedAsSetting(const QString& text);
// history.sqlite in QStandardPaths::AppDataLocation.
QString DefaultSqlitePath();

// The schema version this program writes. A store at an older one is migrated when opened; a
// store at a newer one is refused and left as it is.
inline constexpr int kSchemaVersion = 5;

struct Opened {
    bool ok = false;
    QString message;  // why not, for the user
};
// Opens a connection named `name` for the calling thread (Qt SQL connections stay on the
// thread that opened them) and brings the schema to `upTo`; a lower `upTo` builds an old
// store for the migration tests. A store of a newer version, or an SQLite file with other
// tables and none of the program's, is refused before anything in it is changed.
Opened OpenStore(const Target& target, const QString& name, int upTo = kSchemaVersion);
// For a lookup: opens an existing store read-only and changes nothing (no folder or file
// made, no migration, no journal mode); refuses what is not a store of this program's or an
// older version.
Opened OpenStoreToRead(const Target& target, const QString& name);
void CloseStore(const QString& name);
// The schema version of an open store; 0 for an empty one.
int StoreVersion(QSqlDatabase& db);
bool HasTable(QSqlDatabase& db, const QString& name);

enum class Table { Events, Outbox };

// How a write ended. An outage (the connection lost or never there, a time-out, a file
// locked or full, an error nobody explained) leaves the events to be tried again; a refusal
// is the store answering that it will not take them, and goes on answering.
enum class Failure { None, Outage, Refused };
struct WriteOutcome {
    Failure failure = Failure::None;
    QString message;  // never empty on a failure
    bool ok() const { return failure == Failure::None; }
};
// What an error means, asking the connection whether it still answers.
WriteOutcome Classify(QSqlDatabase& db, const QSqlError& error);

// All in one transaction; an event already there (the same id) is left as it is. A serial
// number read names every earlier event of its connection, and an event whose connection's
// serial number the store already knows is named by it, whichever arrived first.
WriteOutcome WriteEvents(QSqlDatabase& db, const std::vector<HistoryEvent>& events,
                         Table table = Table::Events);
// The same, returning the error, empty when the events are in.
QString InsertEvents(QSqlDatabase& db, const std::vector<HistoryEvent>& events,
                     Table table = Table::Events);
// The oldest events waiting in the outbox; `error` says why none could be read.
std::vector<HistoryEvent> OutboxEvents(QSqlDatabase& db, int limit, QString* error = nullptr);
QString RemoveFromOutbox(QSqlDatabase& db, const std::vector<HistoryEvent>& events);
std::int64_t OutboxCount(QSqlDatabase& db);

// An event a store refused, kept aside in the local store with the store's reason, to be
// listed, exported and tried again.
struct RefusedEvent {
    HistoryEvent event;
    QString reason;
    std::int64_t refusedMs = 0;  // when, ms since the epoch
};
// Kept aside; an event already there takes the newer reason.
QString SetAside(QSqlDatabase& db, const std::vector<RefusedEvent>& refused);
std::vector<RefusedEvent> RefusedEvents(QSqlDatabase& db, int limit, QString* error = nullptr);
std::int64_t RefusedCount(QSqlDatabase& db);
QString ForgetRefused(QSqlDatabase& db, const std::vector<HistoryEvent>& events);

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
// The queries below return what they found; when one fails, `error` (if given) says why, so
// that a failure is not taken for "none".
std::vector<ReaderSummary> Readers(QSqlDatabase& db, const QString& pattern,
                                   QString* error = nullptr);
// A reader's events, oldest first; only those of `kind` when given.
std::vector<HistoryEvent> Timeline(QSqlDatabase& db, const QString& serial,
                                   std::optional<HistoryKind> kind = std::nullopt,
                                   QString* error = nullptr);
// A reader's negative reply and line fault codes, the most frequent first.
std::vector<std::pair<QString, int>> ErrorCodes(QSqlDatabase& db, const QString& serial,
                                                QString* error = nullptr);

// Events as CSV: UTF-8 with a byte-order mark, a header row, CR LF line ends, times in
// ISO 8601 UTC; text fields that a spreadsheet would run as a formula are neutralised
// (CsvField).
QByteArray EventsCsv(const std::vector<HistoryEvent>& events);
// Refused events as CSV: an event's columns, then when it was refused and the store's reason.
QByteArray RefusedCsv(const std::vector<RefusedEvent>& refused);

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
