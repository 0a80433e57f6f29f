/*
 * Runs the fleet overview as a console command. Arguments are checked first, then the store is
 * opened for reading, its totals loaded and the store closed again before anything is computed or
 * printed. MakeOverview turns the totals into rows, which go either to a CSV file or to the output
 * stream as text. Errors go to the error stream and end the run with kExitError.
 */
#include "fleetcommand.h"

#include <QDir>
#include <QSettings>
#include <QSqlDatabase>

#include "dumpfiles.h"
#include "fleetoverview.h"
#include "historystore.h"

namespace qrd::fleet {

namespace {

constexpr int kExitDone = 0;
constexpr int kExitError = 2;

void Print(std::FILE* to, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), to);
    std::fputc('\n', to);
}

}  // namespace

bool IsFleetCommand(const QStringList& arguments) {
    return arguments.contains(QStringLiteral("--fleet"));
}

int RunFleetCommand(const QStringList& arguments, const QString& target, std::int64_t nowMs,
                    std::FILE* out, std::FILE* err) {
    // Returns the exit code, so a failing step can report and leave in one statement.
    const auto complain = [err](const QString& text) {
        Print(err, QStringLiteral("qrdtool: ") + text);
        return kExitError;
    };
    const QString usage =
        QStringLiteral("用法: qrdtool --fleet [--db 历史库] [--since 天数] [--csv 文件]");
    bool fleet = false;
    std::optional<int> since;
    std::optional<QString> csv;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        // An option given twice, or a value option standing last, matches no branch and ends in
        // the usage message. So does --db: the store arrives as target, so the caller has to take
        // that pair out of the arguments first.
        if (a == QLatin1StringView("--fleet") && !fleet) {
            fleet = true;
        } else if (a == QLatin1StringView("--since") && hasValue && !since) {
            bool ok = false;
            // The increment consumes the value, so the loop does not read it as an option next.
            const int days = arguments[++i].toInt(&ok);
            if (!ok || days <= 0 || days > 100000)
                return complain(QStringLiteral("--since 需要一个正整数 (天数)"));
            since = days;
        } else if (a == QLatin1StringView("--csv") && hasValue && !csv) {
            csv = arguments[++i];
        } else {
            return complain(usage);
        }
    }
    QSettings settings;
    const Thresholds thresholds = LoadThresholds(settings);

    // A lookup: the store is read as it is, never made, migrated or converted.
    const QString name = QStringLiteral("fleet-command");
    const history::Opened opened =
        history::OpenStoreToRead(history::ParseTarget(target, history::DefaultSqlitePath()), name);
    if (!opened.ok) {
        // The connection name is released after a failed open too.
        history::CloseStore(name);
        return complain(Shown(opened.message));
    }
    history::FleetTotals totals;
    QString error;
    {
        // The inner block destroys this handle before CloseStore runs, since Qt wants no
        // QSqlDatabase copy alive when its connection is removed. Passing false keeps database()
        // from opening the connection itself.
        QSqlDatabase db = QSqlDatabase::database(name, false);
        // A missing --since becomes 0, which cannot be confused with a given value because the
        // parser refuses anything below 1.
        error = history::LoadFleetTotals(db, RangeStartMs(since.value_or(0), nowMs),
                                         thresholds.trendRuns, totals);
    }
    history::CloseStore(name);
    if (!error.isEmpty()) return complain(QStringLiteral("历史库查询失败: ") + Shown(error));
    const Overview overview = MakeOverview(totals, thresholds, nowMs);
    // Only a notice: the run goes on and can still end with kExitDone.
    if (!overview.viewsMissing.isEmpty())
        Print(err, QStringLiteral("qrdtool: ") + Shown(overview.viewsMissing));
    if (csv) {
        if (const auto failure = SaveWholeFile(*csv, OverviewCsv(overview)))
            return complain(QStringLiteral("无法写入文件 %1: %2")
                                .arg(Shown(QDir::toNativeSeparators(*csv)), failure->reason));
        Print(out, QStringLiteral("%1 台卡机已写入 %2")
                       .arg(overview.rows.size())
                       .arg(Shown(QDir::toNativeSeparators(*csv))));
        return kExitDone;
    }
    Print(out, QStringLiteral("%1 台卡机; 未识别的连接: %2")
                   .arg(overview.rows.size())
                   .arg(overview.unidentifiedConnections));
    Print(out, OverviewHeaders().join(QStringLiteral("  ")));
    for (const FleetRow& row : overview.rows) {
        QStringList cells = OverviewCells(row);
        // A dash stands in for an empty cell, so the columns of the line can still be told apart.
        if (cells[1].isEmpty()) cells[1] = QStringLiteral("—");
        cells[1] = Shown(cells[1]);
        Print(out, cells.join(QStringLiteral("  ")));
    }
    return kExitDone;
}

}  // namespace qrd::fleet
