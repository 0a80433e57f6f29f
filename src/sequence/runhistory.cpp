/*
 * Condenses a run into one history record: the totals go into a JSON object, the verdict and time
 * of each step into a packed block beside it. SourceOf names and hashes the sequence from the
 * bytes its caller passes, and RecordRun stores that with the results.
 */
#include "runhistory.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QJsonObject>
#include <algorithm>
#include <limits>
#include <vector>

#include "historyrecorder.h"
#include "sequencerun.h"

namespace qrd::seq {

namespace {

// Mapped case by case, so the stored values do not depend on the order of Verdict.
RunStepVerdict Stored(Verdict verdict) {
    switch (verdict) {
        case Verdict::Passed:
            return RunStepVerdict::Passed;
        case Verdict::Failed:
            return RunStepVerdict::Failed;
        case Verdict::NotRun:
            break;
    }
    return RunStepVerdict::NotRun;
}

}  // namespace

RunSource SourceOf(const QString& path, const QByteArray& bytes) {
    return {
        QFileInfo(path).fileName(),
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())};
}

void RecordRun(HistoryRecorder& history, const SequenceRun& run, const RunSource& source,
               bool headless) {
    std::vector<RunStepResult> steps;
    steps.reserve(run.results().size());
    int failed = 0;
    int notRun = 0;
    for (const StepResult& r : run.results()) {
        // Clamped before narrowing to 32 bits: -5 becomes 0, and a time above 4294967295 stays at
        // that limit instead of wrapping round.
        const auto ms =
            std::clamp<std::int64_t>(r.ms, 0, std::numeric_limits<std::uint32_t>::max());
        steps.push_back({Stored(r.verdict), std::uint32_t(ms)});
        if (r.verdict == Verdict::Failed) ++failed;
        if (r.verdict == Verdict::NotRun) ++notRun;
    }
    // end_ms is the moment of this call, so any delay before recording lengthens the run on
    // record.
    QJsonObject detail{
        {QStringLiteral("file"), source.fileName},
        {QStringLiteral("headless"), headless},
        {QStringLiteral("start_ms"), qint64(run.started().toMSecsSinceEpoch())},
        {QStringLiteral("end_ms"), qint64(QDateTime::currentMSecsSinceEpoch())},
        {QStringLiteral("steps"), qint64(steps.size())},
        {QStringLiteral("failed"), failed},
        {QStringLiteral("not_run"), notRun},
        {QStringLiteral("times"), run.times()},
        {QStringLiteral("stopped"), run.stopped()},
    };
    // Without a hash the key is left out, not stored empty.
    if (!source.sha256.isEmpty()) detail.insert(QStringLiteral("sha256"), source.sha256);
    history.record(HistoryKind::SequenceRun, detail, PackStepResults(steps), {},
                   run.passed() ? QStringLiteral("通过") : QStringLiteral("失败"));
}

}  // namespace qrd::seq
