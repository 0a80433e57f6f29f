/*
 * Takes the history options out of the command line, then looks up one reader and prints or
 * exports its events. TakeHistoryOptions has to run first: RunHistoryCommand accepts just
 * --history and --csv and answers a leftover --db with the usage text. The lookup opens the store
 * under a fixed connection name, gathers the timeline in a vector, closes the store and formats
 * from memory. Results go to `out` and complaints to `err`, with text from the reader or store
 * escaped by Printable before it is printed.
 */
#include "historycommand.h"

#include <QDateTime>
#include <QDir>
#include <QSqlDatabase>
#include <QStringList>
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

// A control character or other text a terminal would act on, from what a reader or a store
// holds, shown as \xNN or \u{NNNN} instead.
QString Printable(const QString& text) {
    // Works on whole code points, so a character outside the BMP is tested and kept as one rather
    // than as two surrogates.
    QString out;
    for (const char32_t c : text.toUcs4()) {
        if (QChar::isPrint(c)) {
            out += QString::fromUcs4(&c, 1);
        } else if (c < 0x100) {
            // Two digits, zero-filled: ESC (0x1B) comes out as \x1b and a line feed as \x0a, so
            // one event cannot spread over several lines.
            out += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
        } else {
            out += QStringLiteral("\\u{%1}").arg(uint(c), 4, 16, QLatin1Char('0'));
        }
    }
    return out;
}

}  // namespace

QString HistoryTime(std::int64_t ms) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms);
    // A local QDateTime prints in ISO form without its offset. Converting to a fixed offset first
    // adds it: 0 ms on a machine at UTC+8 gives 1970-01-01T08:00:00+08:00.
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate);
}

QString HistoryLine(const HistoryEvent& e) {
    // These four stay even when host or port is empty, so the fields after them keep their place;
    // the extras below are dropped when empty.
    QStringList parts{HistoryTime(e.atMs), HistoryKindName(e.kind), Printable(e.host),
                      Printable(e.port)};
    for (const QString& extra : {e.command, e.code, e.detail})
        if (!extra.isEmpty()) parts << Printable(extra);
    return parts.join(QStringLiteral("  "));
}

std::optional<HistoryOptions> TakeHistoryOptions(QStringList& arguments, QString& error) {
    HistoryOptions options;
    // The loop head does not advance `i`: a removal moves the next argument into the current slot.
    // With {--no-history, --db, x}, removing the first leaves --db at index 0, where it is
    // examined next.
    for (qsizetype i = 0; i < arguments.size();) {
        if (arguments[i] == QLatin1StringView("--no-history")) {
            options.off = true;
            arguments.removeAt(i);
        } else if (arguments[i] == QLatin1StringView("--db")) {
            // A following word that starts with "--" counts as another option, so `--db --csv f`
            // is refused instead of opening a store called "--csv".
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
    // Checked after the loop so that the two options clash in either order.
    if (options.off && options.db) {
        error = QStringLiteral("--db 与 --no-history 不能一起使用");
        return std::nullopt;
    }
    return options;
}

bool IsHistoryCommand(const QStringList& arguments) {
    return arguments.contains(QStringLiteral("--history"));
}

int RunHistoryCommand(const QStringList& arguments, const QString& target, std::FILE* out,
                      std::FILE* err) {
    const auto complain = [err](const QString& text) {
        Print(err, QStringLiteral("qrdtool: ") + text);
        return kExitError;
    };
    QString serial;
    std::optional<QString> csv;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        // The value is consumed here by advancing `i`. A repeated option fails its guard once the
        // value is set and ends at the usage text, as does an option that comes last without a
        // value.
        if (a == QLatin1StringView("--history") && hasValue && serial.isEmpty()) {
            serial = arguments[++i];
        } else if (a == QLatin1StringView("--csv") && hasValue && !csv) {
            csv = arguments[++i];
        } else {
            return complain(
                QStringLiteral("用法: qrdtool --history 序列号 [--db 历史库] [--csv 文件]"));
        }
    }
    if (serial.trimmed().isEmpty()) return complain(QStringLiteral("--history 需要卡机序列号"));

    // A lookup: the store is read as it is, never made, migrated or converted.
    const QString name = QStringLiteral("history-command");
    const history::Opened opened =
        history::OpenStoreToRead(history::ParseTarget(target, history::DefaultSqlitePath()), name);
    if (!opened.ok) {
        history::CloseStore(name);
        return complain(Printable(opened.message));
    }
    std::vector<HistoryEvent> events;
    QString error;
    {
        // The inner scope destroys this handle before CloseStore gets the connection name, because
        // Qt wants no QSqlDatabase copy alive when a connection is removed. `false` keeps the call
        // from opening a closed connection.
        QSqlDatabase db = QSqlDatabase::database(name, false);
        events = history::Timeline(db, serial, std::nullopt, &error);
    }
    history::CloseStore(name);
    // The error is tested before emptiness: a failed query that returned no events would otherwise
    // be reported as an unknown reader, with exit code 1 instead of 2.
    if (!error.isEmpty()) return complain(QStringLiteral("历史库查询失败: ") + Printable(error));
    if (events.empty()) {
        Print(err, QStringLiteral("qrdtool: 历史库中没有卡机 ") + Printable(serial));
        return kExitUnknown;
    }
    if (csv) {
        if (const auto failure = SaveWholeFile(*csv, history::EventsCsv(events)))
            return complain(QStringLiteral("无法写入文件 %1: %2")
                                .arg(Printable(QDir::toNativeSeparators(*csv)), failure->reason));
        Print(out, QStringLiteral("%1 条事件已写入 %2")
                       .arg(events.size())
                       .arg(Printable(QDir::toNativeSeparators(*csv))));
        return kExitDone;
    }
    Print(out, QStringLiteral("卡机 %1: %2 条事件").arg(Printable(serial)).arg(events.size()));
    for (const HistoryEvent& e : events) Print(out, HistoryLine(e));
    return kExitDone;
}

}  // namespace qrd
