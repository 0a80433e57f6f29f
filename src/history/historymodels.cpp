/*
 * Turns stored kinds and times into the text the window shows, and builds the readers and timeline
 * tables on those conversions. Each factory gives PagedTableModel a header list and a cell
 * function that switches on the column number. The tables come back empty and without a fetch
 * function, so the caller has to connect setFetch and fill them through restart and append.
 */
#include "historymodels.h"

#include <QDateTime>

namespace qrd::history {

namespace {

// In the order of HistoryKind.
const char* const kKindTitles[kHistoryKindCount] = {
    "连接打开", "连接关闭", "读序列号", "否定应答", "线路故障", "通讯统计",
    "读计数器", "读配置",   "读EEPROM", "写EEPROM", "参数备份", "参数恢复",
    "连续测试", "测试序列", "读整卡",   "写整卡",   "比较整卡", "写配置",
};

}  // namespace

QString HistoryKindTitle(HistoryKind kind) {
    const int k = static_cast<int>(kind);
    // Titles are picked by the enumerator's number, so a change in HistoryKind's order must be
    // made in kKindTitles too. A number at or above kHistoryKindCount shows the kind's code
    // instead of reading past the table.
    return k < kHistoryKindCount ? QString::fromUtf8(kKindTitles[k]) : HistoryKindName(kind);
}

QString HistoryKindTitle(const QString& code) {
    const std::optional<HistoryKind> kind = HistoryKindFromName(code);
    return kind ? HistoryKindTitle(*kind) : code;
}

QString HistoryTimeText(std::int64_t ms) {
    // A time of 0 is not treated as missing: it shows as a date around the start of 1970.
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

ReadersModel* NewReadersModel(QObject* parent) {
    return new ReadersModel(
        {QStringLiteral("序列号"), QStringLiteral("首次"), QStringLiteral("最近"),
         QStringLiteral("最近工作站"), QStringLiteral("连接次数"), QStringLiteral("耐久循环"),
         QStringLiteral("最近序列结果"), QStringLiteral("错误")},
        [](const ReaderSummary& r, int column) {
            // Case numbers are positions in the header list above, so moving a header means
            // renumbering its case. The return type is deduced, so every branch has to yield a
            // QString, numbers included.
            switch (column) {
                case 0:
                    return r.serial;
                case 1:
                    return HistoryTimeText(r.firstMs);
                case 2:
                    return HistoryTimeText(r.lastMs);
                case 3:
                    return r.lastHost;
                case 4:
                    return QString::number(r.connections);
                case 5:
                    return QString::number(r.cycles);
                case 6:
                    return r.lastSequenceVerdict;
                case 7:
                    return QString::number(r.errors);
                default:
                    return QString();
            }
        },
        parent);
}

TimelineModel* NewTimelineModel(QObject* parent) {
    return new TimelineModel(
        {QStringLiteral("时间"), QStringLiteral("事件"), QStringLiteral("工作站"),
         QStringLiteral("用户"), QStringLiteral("串口"), QStringLiteral("命令"),
         QStringLiteral("代码"), QStringLiteral("内容")},
        [](const TimelineRow& e, int column) {
            // Only the time and the kind are converted; the other columns show the stored text.
            switch (column) {
                case 0:
                    return HistoryTimeText(e.atMs);
                case 1:
                    return HistoryKindTitle(e.kind);
                case 2:
                    return e.host;
                case 3:
                    return e.osUser;
                case 4:
                    return e.port;
                case 5:
                    return e.command;
                case 6:
                    return e.code;
                case 7:
                    return e.detail;
                default:
                    return QString();
            }
        },
        parent);
}

}  // namespace qrd::history
