/*
 * Decides whether a text needs CSV quoting and builds the quoted form, treating text that starts
 * like a formula as needing it even without a separator.
 */
#include "csv.h"

namespace qrd {

namespace {

bool StartsLikeAFormula(const QString& text) {
    if (text.isEmpty()) return false;
    switch (text.front().unicode()) {
        case u'=':
        case u'+':
        case u'-':
        case u'@':
        case u'\t':
        case u'\r':
            return true;
        default:
            return false;
    }
}

}  // namespace

QString CsvField(const QString& text) {
    const bool formula = StartsLikeAFormula(text);
    if (!formula && !text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') &&
        !text.contains(u'\r'))
        return text;
    QString quoted = text;
    // Inner quotes are doubled before the outer pair goes on: a"b becomes "a""b".
    quoted.replace(u'"', QStringLiteral("\"\""));
    return (formula ? QStringLiteral("\"'") : QStringLiteral("\"")) + quoted + u'"';
}

}  // namespace qrd
