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
// One row per step, the run's own details repeated on every row so each row stands alone.
QByteArray ReportCsv(const RunReport& report);

// Written whole or not at all; the reason when not.
std::optional<QString> WriteFile(const QString& path, const QByteArray& bytes);

}  // namespace qrd::seq
