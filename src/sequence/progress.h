#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>

class QDialog;

namespace qrd::seq {

struct RunReport;
struct StepResult;

// `--run ... --progress`: the run told as it goes, one JSON object per line on standard
// output, for a rack of readers or any other line software. docs/rack.md lists the fields; a
// reader of these lines refuses a version it does not know rather than guess.
inline constexpr int kProgressVersion = 1;

// The words of the "verdict" fields.
QString ProgressVerdictName(bool passed);

class ProgressWriter final : public QObject {
    Q_OBJECT
  public:
    // Each line (ending in '\n') is handed to `out` whole, which writes and flushes it.
    explicit ProgressWriter(std::function<void(const QByteArray&)> out, QObject* parent = nullptr);

    void started(const QString& sequence, const QString& port, const QString& serial, int steps,
                 const QDateTime& at);
    // `number` counts from 1 over the whole run, of `steps`; `run` is the repeated run from 1.
    void step(int number, int steps, int run, int line, const QString& action,
              const StepResult& result);
    // After the reports are written: where they are (empty when none was written).
    void ended(const RunReport& report, std::int64_t elapsedMs, const QString& junit,
               const QString& csv);
    // The continuous test's cycles, while a step runs it: whatever dialog a step opens that
    // announces its cycles (a signal cycleDone(int cycles, int target, qint64 ms)) is heard.
    // False when the dialog has no such signal.
    bool listenForCycles(QDialog& dialog);

  public slots:
    void cycle(int cycles, int target, qint64 ms);

  private:
    void write(const class QJsonObject& object);

    std::function<void(const QByteArray&)> out_;
};

}  // namespace qrd::seq
