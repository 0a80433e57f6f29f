#pragma once

#include <QSqlDatabase>
#include <QString>
#include <optional>
#include <vector>

namespace qrd::history {

// One keyword of a libpq connection string and its value.
struct ConnParam {
    QString key;
    QString value;
    bool operator==(const ConnParam&) const = default;
};

// Whether the text is a libpq URI (postgresql://... or postgres://...).
bool IsConnUri(const QString& text);

// A libpq connection string (`host=db1 dbname='line 3'`: values in single quotes with \' and
// \\ escapes, or unquoted with \ escaping the next character) or URI
// (`postgresql://bench@db1:5433/qrd?sslmode=require`, its parts percent-decoded), read as libpq
// reads it, a later keyword replacing an earlier one. nullopt with `error` set when it is
// malformed; the error never quotes the text, which may hold a password.
std::optional<std::vector<ConnParam>> ParseConnInfo(const QString& text, QString* error);

// Whether the connection string gives a password: the keyword `password`, or one in a URI's
// user part.
bool HoldsPassword(const QString& text);

// `message` with every password of `params` blanked out, for what the user is shown.
QString Redacted(QString message, const std::vector<ConnParam>& params);

// Hands the parameters to Qt's PostgreSQL driver, each value as one value whatever it holds:
// the driver turns every ';' of its connect options into a space, so host, database, user and
// password go through its own setters (which quote them) and the rest quoted as libpq takes
// them. The error when a value cannot be carried (a ';' in another keyword's value).
std::optional<QString> ApplyConnInfo(QSqlDatabase& db, const std::vector<ConnParam>& params);

}  // namespace qrd::history
