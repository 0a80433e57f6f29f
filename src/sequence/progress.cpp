/*
 * Tells a run as JSON lines, one for each event, through the callback given at construction. The
 * start, the steps, the end and the cycles heard from a dialog all go through write, which adds
 * the version and the line break. Nothing is remembered between events, so their order is whatever
 * the callers make it.
 */
#include "progress.h"

#include <QDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>

#include "report.h"

namespace qrd::seq {

namespace {

// The same signature as in the SIGNAL of listenForCycles; the two must change together, or the
// check and the connection disagree.
const char kCycleSignal[] = "cycleDone(int,int,qint64)";

// In UTC, so a reader needs no time zone: 12:30 at UTC+8 is written as 04:30 with a Z at its end.
QString Stamp(const QDateTime& at) {
    return at.toUTC().toString(Qt::ISODateWithMs);
}

}  // namespace

QString ProgressVerdictName(bool passed) {
    return passed ? QStringLiteral("passed") : QStringLiteral("failed");
}

ProgressWriter::ProgressWriter(std::function<void(const QByteArray&)> out, QObject* parent)
    : QObject(parent), out_(std::move(out)) {}

void ProgressWriter::write(const QJsonObject& object) {
    // A QJsonObject keeps its keys sorted, so the fields do not come out in the order given; a
    // reader has to go by name.
    QJsonObject line{{QStringLiteral("v"), kProgressVersion}};
    for (auto it = object.begin(); it != object.end(); ++it) line.insert(it.key(), it.value());
    // Compact JSON escapes every control character, so a line is always one line.
    out_(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
}

void ProgressWriter::started(const QString& sequence, const QString& port, const QString& serial,
                             int steps, const QDateTime& at) {
    write({{QStringLiteral("event"), QStringLiteral("started")},
           {QStringLiteral("sequence"), sequence},
           {QStringLiteral("port"), port},
           {QStringLiteral("serial"), serial},
           {QStringLiteral("steps"), steps},
           {QStringLiteral("time"), Stamp(at)}});
}

void ProgressWriter::step(int number, int steps, int run, int line, const QString& action,
                          const StepResult& result) {
    QJsonObject object{
        {QStringLiteral("event"), QStringLiteral("step")},
        {QStringLiteral("step"), number},
        {QStringLiteral("steps"), steps},
        {QStringLiteral("run"), run},
        {QStringLiteral("line"), line},
        {QStringLiteral("action"), action},
        {QStringLiteral("verdict"), ProgressVerdictName(result.verdict == Verdict::Passed)},
        {QStringLiteral("ms"), qint64(result.ms)}};
    // Anything but Passed, a step not run included, is told as "failed" and brings its difference
    // along.
    if (result.verdict != Verdict::Passed)
        object.insert(QStringLiteral("difference"), result.difference);
    write(object);
}

void ProgressWriter::cycle(int cycles, int target, qint64 ms) {
    write({{QStringLiteral("event"), QStringLiteral("cycle")},
           {QStringLiteral("cycles"), cycles},
           {QStringLiteral("target"), target},
           {QStringLiteral("ms"), ms}});
}

void ProgressWriter::ended(const RunReport& report, std::int64_t elapsedMs, const QString& junit,
                           const QString& csv) {
    write({{QStringLiteral("event"), QStringLiteral("ended")},
           {QStringLiteral("verdict"), ProgressVerdictName(report.passed())},
           {QStringLiteral("serial"), report.serialNumber},
           {QStringLiteral("passed"), report.count(Verdict::Passed)},
           {QStringLiteral("failed"), report.count(Verdict::Failed)},
           {QStringLiteral("notRun"), report.count(Verdict::NotRun)},
           {QStringLiteral("stopped"), report.stopped},
           {QStringLiteral("ms"), qint64(elapsedMs)},
           {QStringLiteral("junit"), junit},
           {QStringLiteral("csv"), csv}});
}

bool ProgressWriter::listenForCycles(QDialog& dialog) {
    const QMetaObject* meta = dialog.metaObject();
    // Asked first, since a connection by name to a missing signal only fails at run time, with a
    // warning.
    if (meta->indexOfSignal(QMetaObject::normalizedSignature(kCycleSignal).constData()) < 0)
        return false;
    // By name: the sequence folder knows the continuous test's window only as a window.
    connect(&dialog, SIGNAL(cycleDone(int, int, qint64)), this, SLOT(cycle(int, int, qint64)),
            Qt::UniqueConnection);
    // Also true for a dialog already connected: the unique connection keeps a second call from
    // telling each cycle twice.
    return true;
}

}  // namespace qrd::seq
