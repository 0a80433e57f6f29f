#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

#include "historyplots.h"
#include "historysink.h"

namespace qrd::fleet {

// "服务报告": what a technician hands over about one reader, as plain values made from the
// store's rows, so that what goes in it and its verdict are checked without drawing.

// Negative replies or line faults of one code, as the store counts them.
struct ReportErrorCount {
    HistoryKind kind = HistoryKind::NegativeReply;  // or LineFault
    QString code;
    int count = 0;
};

// A workstation the reader was connected to, and by whom.
struct ReportWorkstation {
    QString host;
    QString user;
    int connections = 0;
    std::int64_t lastMs = 0;
};

// The kinds of event the report reads whatever their time (what the reader's records were at
// the start of the range) and those it reads in the range only.
std::vector<HistoryKind> ReportStateKinds();
std::vector<HistoryKind> ReportRunKinds();

// What the report is made of. Every text in it is the store's, that is outside input.
struct ServiceReportInput {
    QString serial{};
    // The range starts here (ms since the epoch); none: the reader's whole history.
    std::optional<std::int64_t> sinceMs{};
    // When and where the report is made.
    std::int64_t madeMs = 0;
    QString host{};
    QString user{};
    // The reader's events of ReportStateKinds (any time) and ReportRunKinds (in the range),
    // oldest first.
    std::vector<HistoryEvent> events{};
    // Negative replies and line faults in the range, by code.
    std::vector<ReportErrorCount> errors{};
    // The connections opened in the range, by workstation.
    std::vector<ReportWorkstation> workstations{};
};

// A counter at the start of the range and now, each with the time it was read.
struct ReportCounter {
    QString name;
    double start = 0;
    std::int64_t startMs = 0;
    double now = 0;
    std::int64_t nowMs = 0;
};

// One byte of the reader's parameters (the configuration is the EEPROM's first bytes) that was
// written, or read with another value, in the range: its value at the start and at the end,
// each as far as the history knows it.
struct ParameterChange {
    int address = 0;
    bool configuration = false;
    std::optional<std::uint8_t> before;
    std::optional<std::uint8_t> after;
    int writes = 0;  // in the range
    std::int64_t lastMs = 0;
};
// How many of the EEPROM's parameter bytes the history follows, and how many of them are the
// configuration.
inline constexpr int kParameterBytes = 32;
inline constexpr int kConfigurationBytes = 10;

enum class RunOutcome { Passed, Failed, Short };

struct ReportEnduranceRun {
    history::EnduranceRun run;
    RunOutcome outcome = RunOutcome::Short;
};

struct ReportSequenceRun {
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    QString file;
    QString verdict;  // as stored: "通过", "失败" or what another version wrote
    int steps = 0;
    int failed = 0;
    int notRun = 0;
    bool stopped = false;
    RunOutcome outcome = RunOutcome::Short;
};

struct ReportErrorRow {
    HistoryKind kind = HistoryKind::NegativeReply;
    QString code;
    QString meaning;  // the reader's text for the code, or the line fault's; empty if unknown
    int count = 0;
};

enum class ReportVerdict { Passed, Attention, Failed, NotTested };
// "合格", "需复查", "不合格", "未测试".
QString VerdictTitle(ReportVerdict verdict);

struct ServiceReport {
    QString serial;
    std::optional<std::int64_t> sinceMs;
    std::int64_t madeMs = 0;
    QString host;
    QString user;
    std::vector<ReportWorkstation> workstations;    // the latest first
    std::vector<ReportCounter> counters;            // in CounterNames' order
    std::vector<ParameterChange> changes;           // by address
    std::vector<ReportEnduranceRun> enduranceRuns;  // oldest first
    std::vector<ReportSequenceRun> sequenceRuns;    // oldest first
    std::vector<ReportErrorRow> errors;             // the most frequent first
    std::int64_t errorTotal = 0;
    // Rows that could not be read whole (a detail that is no JSON object, bytes that are no
    // hex, a parameter outside the EEPROM): left out, and counted so the report says so.
    int unreadable = 0;
    ReportVerdict verdict = ReportVerdict::NotTested;
    // Why, one line each, in the order they weigh.
    QStringList reasons;
    // "结论: 不合格 (...)": the verdict and its first reason.
    QString verdictLine() const;
};

// The verdict rule: no endurance or sequence run in the range is "未测试"; the latest endurance
// run stopped by the reader's failure (a line fault, a negative or unrecognised reply) or the
// latest sequence run failed is "不合格"; else an earlier run that failed, a latest run that
// stopped short of its end or whose verdict this program does not know, or errors in the
// range make "需复查"; else "合格".
ServiceReport MakeServiceReport(const ServiceReportInput& input);

// Text from the store as the report prints it: control, format and other characters that are
// not printed shown as \xNN or \u{NNNN}, and cut to `limit` characters (with "…") so that
// one odd row cannot fill pages.
QString ReportText(const QString& text, int limit = 200);

// A time as the report shows it: local, to the minute.
QString ReportTime(std::int64_t ms);

}  // namespace qrd::fleet
