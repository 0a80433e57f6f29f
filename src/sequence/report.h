#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

#include "replayer.h"

namespace qrd::seq {

class SequenceRun;

struct ReportStep {
    int number = 0;  // 1-based, in the order run
    int run = 1;     // which of the repeated runs (--repeat, "运行次数") it belongs to, from 1
    int line = 0;
    QString action;  // "press CardStatusBtn (卡片状态)"
    StepResult result;
};

// What a run did, for the production line's records.
struct RunReport {
    QString sequence;  // the file's name
    QDateTime started;
    QString version;
    QString port;
    QString serialNumber;  // when a step read it
    bool stopped = false;
    int runs = 1;
    std::vector<ReportStep> steps;

    int count(Verdict verdict) const;
    bool passed() const { return !stopped && count(Verdict::Passed) == int(steps.size()); }
};

// A step in one line, as the window lists it and the report names it.
QString ActionText(const Step& step);

RunReport MakeReport(const SequenceRun& run, const QString& sequence, const QString& version,
                     const QString& port, const QString& serialNumber);

// One test suite, one test case per step: a failure carries the difference and the outcome
// expected and got; a step not run is skipped.
QByteArray JUnitXml(const RunReport& report);
// One row per step, the run's own details repeated on every row so each row stands alone; UTF-8
// with its byte-order mark, which spreadsheet programs need to read the captions.
QByteArray ReportCsv(const RunReport& report);

// A file is written whole or not at all (a new file replaces the old one). What is not a
// regular file is written to as it is: "-" is standard output, and a pipe, FIFO or device
// (/dev/stdout) is never replaced by a file. The reason when it cannot be written.
std::optional<QString> WriteFile(const QString& path, const QByteArray& bytes);
// Whether WriteFile could write `path`, found without writing it; the reason when not.
std::optional<QString> CheckReportPath(const QString& path);

}  // namespace qrd::seq
