#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QStringView>
#include <QVariant>
#include <optional>
#include <vector>

// How the store's writers put text and rows into either engine. Internal to the history.
namespace qrd::history {

bool IsPostgres(const QSqlDatabase& db);

// A reader's serial number or error code is whatever bytes it sent, NUL included, and
// PostgreSQL's text takes no NUL: both engines store the replacement character instead, so that
// one broken reply neither blocks the events after it nor reads back differently per engine.
QString Clean(const QString& s);
// As the store keeps text: cleaned, and empty as NULL.
QVariant Text(const QString& s);

// `s` as a JSON string, as QJsonDocument writes one: quotes, backslashes and control
// characters escaped, and a lone surrogate as its \u escape, which the server refuses rather
// than the text being changed on the way.
void AppendJsonString(QString& out, const QString& s);
// The same, an empty text as null.
void AppendJsonText(QString& out, const QString& s);

// Rows written by one statement: on PostgreSQL as one JSON array read by json_to_recordset, so
// that a batch's rows cost one round trip to the server whatever their number; on SQLite one
// prepared statement run for each row, which costs no round trip.
class RowSet {
  public:
    struct Column {
        const char* name;
        const char* type;  // the server's: "text" or "bigint"
    };
    explicit RowSet(std::vector<Column> columns) : columns_(std::move(columns)) {}

    // The row's values in the columns' order: a QString (cleaned; Text() for one whose empty
    // is NULL), an integer, or a null QVariant.
    void add(QVariantList values);
    bool empty() const { return rows_.empty(); }

    // "INSERT INTO `table` (columns) <the rows> `tail`", the tail an ON CONFLICT clause whose
    // `excluded` names the row being written. The rows must differ in the conflict's key.
    std::optional<QSqlError> insertInto(QSqlDatabase& db, QStringView table,
                                        QStringView tail) const;

  private:
    std::vector<Column> columns_;
    std::vector<QVariantList> rows_;
};

}  // namespace qrd::history
