#pragma once

#include <QByteArray>
#include <QString>

namespace qrd {
class HistoryRecorder;
}

namespace qrd::seq {

class SequenceRun;

// The file a run was played from, as the reader's history names it: its name without the
// folders, and the SHA-256 of its bytes (hex). Both empty for steps never saved.
struct RunSource {
    QString fileName;
    QString sha256;
};
RunSource SourceOf(const QString& path, const QByteArray& bytes);

// One event for a finished run: the verdict "通过" or "失败", each step's verdict and time.
void RecordRun(HistoryRecorder& history, const SequenceRun& run, const RunSource& source,
               bool headless);

}  // namespace qrd::seq
