/*
 * Runs CsvField over a table in which text starting with =, +, -, @, tab or CR gains an apostrophe
 * and quotes, while other text is quoted only for a comma, quote or line break.
 */
#include <gtest/gtest.h>

#include "csv.h"

using namespace qrd;

namespace {

// What a spreadsheet would run as a formula is shown as text instead; quoting as before.
TEST(CsvField, NeutralisesFormulasAndQuotesWhatNeedsIt) {
    const struct {
        // The first character decides: =1 after a tab is neutralised, a=1 passes unchanged.
        QString text;
        // Includes the enclosing quotes, with inner ones doubled: say "hi" becomes "say ""hi""".
        QString field;
    } cases[] = {
        {QStringLiteral("QRD640-0123"), QStringLiteral("QRD640-0123")},
        {QString(), QString()},
        {QStringLiteral("=HYPERLINK(\"http://x\",\"y\")"),
         QStringLiteral("\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\"")},
        {QStringLiteral("+1"), QStringLiteral("\"'+1\"")},
        {QStringLiteral("-5"), QStringLiteral("\"'-5\"")},
        {QStringLiteral("@SUM(A1)"), QStringLiteral("\"'@SUM(A1)\"")},
        {QStringLiteral("\t=1"), QStringLiteral("\"'\t=1\"")},
        {QStringLiteral("\r=1"), QStringLiteral("\"'\r=1\"")},
        {QStringLiteral("a=1"), QStringLiteral("a=1")},
        {QStringLiteral("a,b"), QStringLiteral("\"a,b\"")},
        {QStringLiteral("line\nnext"), QStringLiteral("\"line\nnext\"")},
        {QStringLiteral("say \"hi\""), QStringLiteral("\"say \"\"hi\"\"\"")},
    };
    for (const auto& c : cases) EXPECT_EQ(CsvField(c.text), c.field) << c.text.toStdString();
}

}  // namespace
