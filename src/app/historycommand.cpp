#include "historycommand.h"

#include <QDateTime>
#include <QDir>
#include <QSqlDatabase>
#include <cstdio>

#include "dumpfiles.h"
#include "historystore.h"

namespace qrd {

namespace {

constexpr int kExitDone = 0;
constexpr int kExitUnknown = 1;
constexpr int kExitError = 2;

void Print(std::FILE* to, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), to);
    std::fputc('\n', to);
}

int Complain(const QString& text) {
    Print(stderr, QStringLiteral("qrdtool: ") + text);
    return kExitError;
}

}  // namespace

std::optional<HistoryOptions> TakeHistoryOptions(QStringList& arguments, QString& error) {
    HistoryOptions options;
    for (qsizetype i = 0; i < arguments.size();) {
        if (arguments[i] == QLatin1StringView("--no-history")) {
            options.off = true;
            arguments.removeAt(i);
        } else if (arguments[i] == QLatin1StringView("--db")) {
            if (i + 1 >= arguments.size() || arguments[i + 1].startsWith(QStringLiteral("--"))) {
                error = QStringLiteral("--db 需要一个历史库 (文件, 连接串或服务名)");
                return std::nullopt;
            }
            if (options.db) {
                error = QStringLiteral("--db 只能给一次");
                return std::nullopt;
            }
            options.db = arguments[i + 1];
            arguments.remove(i, 2);
        } else {
            ++i;
        }
    }
    if (options.off && options.db) {
        error = QStringLiteral("--db 与 --no-history 不能一起使用");
        return std::nullopt;
    }
    return options;
}

bool IsHistoryCommand(const QStringList& arguments) {
    return arguments.contains(QStringLiteral("--history"));
}

int RunHistoryCommand(const QStringList& arguments, const QString& target) {
    QString serial;
    std::optional<QString> csv;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (a == QLatin1StringView("--history") && hasValue && serial.isEmpty()) {
            serial = arguments[++i];
        } else if (a == QLatin1StringView("--csv") && hasValue && !csv) {
            csv = arguments[++i];
        } else {
            return Complain(
                QStringLiteral("用法: qrdtool --history 序列号 [--db 历史库] [--csv 文件]"));
        }
    }
    if (serial.trimmed().isEmpty()) return Complain(QStringLiteral("--history 需要卡机序列号"));

    const QString name = QStringLiteral("history-command");
    const history::Opened opened =
        history::OpenStore(history::ParseTarget(target, history::DefaultSqlitePath()), name);
    if (!opened.ok) {
        history::CloseStore(name);
        return Complain(opened.message);
    }
    std::vector<HistoryEvent> events;
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        events = history::Timeline(db, serial);
    }
    history::CloseStore(name);
    if (events.empty()) {
        Print(stderr, QStringLiteral("qrdtool: 历史库中没有卡机 ") + serial);
        return kExitUnknown;
    }
    if (csv) {
        if (const auto failure = SaveWholeFile(*csv, history::EventsCsv(events)))
            return Complain(QStringLiteral("无法写入文件 %1: %2")
                                .arg(QDir::toNativeSeparators(*csv), failure->reason));
        Print(stdout, QStringLiteral("%1 条事件已写入 %2")
                          .arg(events.size())
                          .arg(QDir::toNativeSeparators(*csv)));
        return kExitDone;
    }
    Print(stdout, QStringLiteral("卡机 %1: %2 条事件").arg(serial).arg(events.size()));
    for (const HistoryEvent& e : events) {
        QStringList parts{QDateTime::fromMSecsSinceEpoch(e.atMs).toString(Qt::ISODate),
                          HistoryKindName(e.kind), e.host, e.port};
        for (const QString& extra : {e.command, e.code, e.detail})
            if (!extra.isEmpty()) parts << extra;
        Print(stdout, parts.join(QStringLiteral("  ")));
    }
    return kExitDone;
}

}  // namespace qrd
