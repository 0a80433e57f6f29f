/*
 * Makes a service report from the command line: the arguments are matched against a small table of
 * options, checked, turned into a ReportRequest, read from the store and saved as a PDF. Every
 * failure goes through one helper that prints to `err` and yields exit code 2; only a written file
 * leads to a line on `out` and code 0. The store is read before the file is touched, so a failed
 * query leaves an existing file as it was.
 */
#include "servicereportcommand.h"

#include <QDateTime>
#include <QDir>
#include <algorithm>
#include <iterator>

#include "historyrecorder.h"
#include "servicereportpdf.h"
#include "servicereportquery.h"

namespace qrd::fleet {

namespace {

constexpr int kExitDone = 0;
constexpr int kExitError = 2;

void Print(std::FILE* to, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), to);
    std::fputc('\n', to);
}

const QString kUsage =
    QStringLiteral("用法: qrdtool --report 序列号 --pdf 文件 [--db 历史库] [--since 日期]");

}  // namespace

bool IsReportCommand(const QStringList& arguments) {
    return arguments.contains(QStringLiteral("--report"));
}

std::optional<std::int64_t> ParseSince(const QString& text) {
    const QString t = text.trimmed();
    const QDate date = QDate::fromString(t, Qt::ISODate);
    if (date.isValid()) return date.startOfDay().toMSecsSinceEpoch();
    const QDateTime time = QDateTime::fromString(t, Qt::ISODate);
    if (time.isValid() && t.contains(u'T')) return time.toMSecsSinceEpoch();
    return std::nullopt;
}

int RunReportCommand(const QStringList& arguments, const QString& target, std::FILE* out,
                     std::FILE* err) {
    // Returns the exit code as well as printing, so a caller can end the run with `return
    // complain(...)`.
    const auto complain = [err](const QString& text) {
        Print(err, QStringLiteral("qrdtool: ") + text);
        return kExitError;
    };
    // Unset and empty are different here: unset means the option was not given, which is also how
    // a repeated option is noticed.
    std::optional<QString> serial;
    std::optional<QString> pdf;
    std::optional<QString> since;
    const struct {
        const char* name;
        std::optional<QString>* value;
        const char* missing;
    } options[] = {
        {"--report", &serial, "--report 需要卡机序列号"},
        {"--pdf", &pdf, "--pdf 需要文件名"},
        {"--since", &since, "--since 需要日期 (2026-12-01) 或时间 (2026-12-01T08:00)"},
    };
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const auto option =
            std::find_if(std::begin(options), std::end(options),
                         [&](const auto& o) { return arguments[i] == QLatin1StringView(o.name); });
        // An unknown argument and a repeated option both end with the usage text: in `--pdf a.pdf
        // --pdf b.pdf` the second `--pdf` finds its value already set.
        if (option == std::end(options) || *option->value) return complain(kUsage);
        // An option in the place of a value: the value is missing.
        if (i + 1 >= arguments.size() || arguments[i + 1].startsWith(QStringLiteral("--")))
            return complain(QString::fromUtf8(option->missing) + u'\n' + kUsage);
        *option->value = arguments[++i];
    }
    if (!serial || serial->trimmed().isEmpty())
        return complain(QStringLiteral("--report 需要卡机序列号\n") + kUsage);
    if (!pdf || pdf->isEmpty())
        return complain(QStringLiteral("--report 需要 --pdf 文件\n") + kUsage);
    ReportRequest request{
        .target = target, .serial = *serial, .madeMs = QDateTime::currentMSecsSinceEpoch()};
    if (since) {
        request.sinceMs = ParseSince(*since);
        // An empty sinceMs stands for the whole history, so an unreadable date must stop here, or
        // the report would silently cover everything.
        if (!request.sinceMs)
            return complain(
                QStringLiteral("--since 需要日期 (2026-12-01) 或时间 (2026-12-01T08:00), "
                               "而不是 %1")
                    .arg(ReportText(*since, 40)));
    }
    const Workstation here = Workstation::Current({});
    request.host = here.host;
    request.user = here.osUser;

    const LoadedReport loaded = LoadServiceReport(request, QStringLiteral("report-command"));
    if (!loaded.error.isEmpty()) return complain(ReportText(loaded.error, 400));
    const QString shown = ReportText(QDir::toNativeSeparators(*pdf), 400);
    // The file is written to the path as given; the shortened text in `shown` is for messages
    // only.
    if (const std::optional<QString> failure = SaveServiceReport(loaded.report, *pdf))
        return complain(QStringLiteral("无法写入文件 %1: %2").arg(shown, *failure));
    Print(out, QStringLiteral("卡机 %1 的服务报告已写入 %2; %3")
                   .arg(ReportText(*serial, 80), shown, loaded.report.verdictLine()));
    return kExitDone;
}

}  // namespace qrd::fleet
