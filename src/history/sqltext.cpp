/*
 * Puts text and rows into the form SQLite or PostgreSQL takes. Rows gathered by RowSet::add wait
 * in memory until insertInto writes them, and the database's driver name decides the route: one
 * prepared statement run row by row, or a single JSON array unpacked by the server. Strings pass
 * through Clean on both routes, so either engine ends up with the same characters.
 */
#include "sqltext.h"

#include <QSqlQuery>
#include <QStringList>

namespace qrd::history {

bool IsPostgres(const QSqlDatabase& db) {
    return db.driverName() == QLatin1StringView("QPSQL");
}

// Text without a NUL comes back as it is. Otherwise each NUL is replaced one for one, so the
// length stays the same: the three characters 'A', NUL, 'B' become 'A', U+FFFD, 'B'.
QString Clean(const QString& s) {
    if (!s.contains(QChar(0))) return s;
    QString cleaned = s;
    cleaned.replace(QChar(0), QChar(QChar::ReplacementCharacter));
    return cleaned;
}

QVariant Text(const QString& s) {
    // The null variant still carries the QString type, so code that handles strings has to test
    // isNull() before it looks at the type.
    return s.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(Clean(s));
}

// Copies runs of ordinary characters whole and breaks them only where something needs escaping.
// For a"b the quote at index 1 flushes "a", `plain` moves to 2, the escaped quote follows, and "b"
// is written after the loop.
void AppendJsonString(QString& out, const QString& s) {
    static const char kHex[] = "0123456789abcdef";
    const auto escape = [&out](char16_t c) {
        out += QLatin1StringView("\\u");
        for (int shift = 12; shift >= 0; shift -= 4) out += QLatin1Char(kHex[(c >> shift) & 0xf]);
    };
    out += u'"';
    const QString cleaned = Clean(s);
    const qsizetype n = cleaned.size();
    const char16_t* text = reinterpret_cast<const char16_t*>(cleaned.constData());
    qsizetype plain = 0;  // start of the run of characters copied as they are
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i];
        const bool high = QChar::isHighSurrogate(c);
        // A proper pair stays in the current run. The extra step skips its low half, which would
        // otherwise be taken for a lone surrogate on the next turn.
        if (high && i + 1 < n && QChar::isLowSurrogate(text[i + 1])) {
            ++i;
            continue;
        }
        // Pairs have been dealt with above, so a surrogate that gets here has no partner.
        if (c >= 0x20 && c != u'"' && c != u'\\' && !high && !QChar::isLowSurrogate(c)) continue;
        out += QStringView(text + plain, i - plain);
        plain = i + 1;
        switch (c) {
            case u'"':
                out += QLatin1StringView("\\\"");
                break;
            case u'\\':
                out += QLatin1StringView("\\\\");
                break;
            case u'\n':
                out += QLatin1StringView("\\n");
                break;
            case u'\r':
                out += QLatin1StringView("\\r");
                break;
            case u'\t':
                out += QLatin1StringView("\\t");
                break;
            // Control characters without a short form, and lone surrogates.
            default:
                escape(c);
        }
    }
    out += QStringView(text + plain, n - plain);
    out += u'"';
}

void AppendJsonText(QString& out, const QString& s) {
    if (s.isEmpty())
        out += QLatin1StringView("null");
    else
        AppendJsonString(out, s);
}

// Values are matched to columns by position alone, so a row needs one value for each column, in
// the constructor's order.
void RowSet::add(QVariantList values) {
    Q_ASSERT(values.size() == qsizetype(columns_.size()));
    rows_.push_back(std::move(values));
}

// Returns nullopt on success and the first error otherwise. It opens no transaction: on SQLite,
// rows run before a failing one stay unless the caller rolls them back. The set keeps its rows
// either way.
std::optional<QSqlError> RowSet::insertInto(QSqlDatabase& db, QStringView table,
                                            QStringView tail) const {
    if (rows_.empty()) return std::nullopt;
    QStringList names;
    for (const Column& c : columns_) names << QLatin1StringView(c.name);
    const QString columns = names.join(QStringLiteral(", "));
    QSqlQuery q(db);
    if (!IsPostgres(db)) {
        const QString marks = QStringList(names.size(), QStringLiteral("?")).join(u',');
        if (!q.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) %4")
                           .arg(table, columns, marks, tail)))
            return q.lastError();
        // The statement is prepared once; after each exec() binding starts again at the first
        // placeholder.
        for (const QVariantList& row : rows_) {
            for (const QVariant& v : row)
                q.addBindValue(v.typeId() == QMetaType::QString && !v.isNull()
                                   ? QVariant(Clean(v.toString()))
                                   : v);
            if (!q.exec()) return q.lastError();
        }
        return std::nullopt;
    }
    // json_to_recordset returns untyped records, so the statement must spell out each column with
    // its type, as in "id bigint".
    QStringList typed;
    for (const Column& c : columns_)
        typed << QStringLiteral("%1 %2").arg(QLatin1StringView(c.name), QLatin1StringView(c.type));
    QString json = QStringLiteral("[");
    for (const QVariantList& row : rows_) {
        // Only the opening bracket makes the size 1, so anything longer means a row is already
        // there.
        if (json.size() > 1) json += u',';
        json += u'{';
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            if (i) json += u',';
            json += u'"';
            json += QLatin1StringView(columns_[i].name);
            json += QLatin1StringView("\":");
            const QVariant& v = row[qsizetype(i)];
            // Null is tested first because a null variant can have the QString type and would come
            // out as "" instead. Whatever is neither null nor a string is written as a 64-bit
            // integer.
            if (v.isNull())
                json += QLatin1StringView("null");
            else if (v.typeId() == QMetaType::QString)
                AppendJsonString(json, v.toString());
            else
                json += QString::number(v.toLongLong());
        }
        json += u'}';
    }
    json += u']';
    // %2 stands twice, so the columns inserted and those selected have the same order; the order
    // of keys inside the JSON objects does not matter.
    if (!q.prepare(QStringLiteral("INSERT INTO %1 (%2) SELECT %2 FROM json_to_recordset(CAST(? AS "
                                  "json)) AS r(%3) %4")
                       .arg(table, columns, typed.join(QStringLiteral(", ")), tail)))
        return q.lastError();
    q.addBindValue(json);
    if (!q.exec()) return q.lastError();
    return std::nullopt;
}

}  // namespace qrd::history
