#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

#include "fleetstore.h"

class QSettings;

namespace qrd::fleet {

// A reader's state as the overview shows it.
enum class Status : std::uint8_t { Normal, Attention, Fault };
QString StatusText(Status status);  // "正常", "注意", "故障"

// The rules' thresholds, as the user sets them (kept in the settings under "fleet/").
struct Thresholds {
    double attentionRate = 5;  // failed exchanges per 1 000: 注意 from here
    double faultRate = 20;     // and 故障 from here
    double risePercent = 2;    // the median cycle time rising by this much per run: 注意
    std::int64_t serviceInterval = 500'000;  // a usage counter at or past this: 注意
    int notSeenDays = 30;                    // not seen for this many days: 注意
    int trendRuns = 10;                      // the runs the trend is computed over
};
// What is wrong with the thresholds, for the user; nullopt when they can be used.
std::optional<QString> CheckThresholds(const Thresholds& t);
// From the settings; what is not there, or not usable, is the default.
Thresholds LoadThresholds(QSettings& settings);
void SaveThresholds(QSettings& settings, const Thresholds& t);
// The rules as sentences, for the user to read beside the thresholds.
QStringList RuleTexts(const Thresholds& t);

// The ranges the overview and the Pareto are looked at over.
struct Range {
    QString title;
    int days = 0;  // 0: all
};
const std::vector<Range>& Ranges();  // 7, 30, 90 days, all
// The first ms of the range ending at `nowMs`; 0 for all.
std::int64_t RangeStartMs(int days, std::int64_t nowMs);

// One reader in the overview.
struct FleetRow {
    history::ReaderTotals totals;
    // Failed exchanges per 1 000 in the range; none without exchanges.
    std::optional<double> ratePerMille;
    // The median cycle time's change per run, in percent of its mean, over the last runs (a
    // least-squares line); none with fewer than 3 runs.
    std::optional<double> trendPercent;
    // The highest usage counter last read, and its name.
    std::optional<double> usage;
    QString usageName;
    Status status = Status::Normal;
    QString rule;  // the rules that fired, the gravest first; empty when none did
};
struct Overview {
    std::vector<FleetRow> rows;
    int unidentifiedConnections = 0;
    QString viewsMissing;
};
std::optional<double> TrendPercent(const std::vector<double>& mediansMs);
// The rules applied to each reader, as of `nowMs`.
Overview MakeOverview(const history::FleetTotals& totals, const Thresholds& t, std::int64_t nowMs);

// Text from outside (a serial number, a workstation's name, a code) as it is shown or printed:
// control characters and other invisible text as \xNN or \u{NNNN}, never acted on.
QString Shown(const QString& text);
// The overview as CSV: the history's quoting and byte-order mark, text from outside
// neutralised.
QByteArray OverviewCsv(const Overview& overview);
// The overview's columns, as the table, the CSV and --fleet show them.
QStringList OverviewHeaders();
QStringList OverviewCells(const FleetRow& row);
// An event kind of the Pareto as the window names it.
QString ErrorKindTitle(const QString& kind);

}  // namespace qrd::fleet
