#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <vector>

#include "protocol.h"

namespace qrd::rack {

enum class ReaderState { Waiting, Running, Passed, Failed, Stopped, Unresponsive, Crashed };
inline constexpr int kReaderStateCount = 7;
// 等待, 运行, 通过, 失败, 已停止, 无响应, 进程崩溃.
QString StateText(ReaderState state);
// Whether the child has ended for good in this state.
bool IsFinal(ReaderState state);

// One reader of a rack: the port it is on and how to reach it.
struct RackPort {
    QString port;  // COMn or a device path, as --port takes it
    int speed = 9600;
    int address = 0;

    friend bool operator==(const RackPort&, const RackPort&) = default;
};

// How long a child may be silent, and how long it gets to end after SIGTERM.
struct ReaderTimes {
    int silenceMs = 60000;
    // Before its first line the child builds its window and opens its port.
    int startMs = 30000;
    // The child ends its step first: an exchange with a reader that does not answer takes up
    // to 15 s (its ACK, header and rest waits) before the reports are written.
    int stopGraceMs = 20000;
};

// What a tile shows of its reader.
struct ReaderStatus {
    ReaderState state = ReaderState::Waiting;
    QString serial;
    QString sequence;
    int stepsDone = 0;
    int steps = 0;
    int cycles = 0;
    int cycleTarget = 0;
    int errors = 0;
    QString lastFailure;
    std::vector<std::int64_t> cycleMs;
    std::vector<StepDone> stepResults;
    QDateTime started;  // when the child's run began, by its own clock
    std::optional<RunEnded> ended;
    // The child's end: its exit code, or the signal that ended it, and its last words.
    int exitCode = 0;
    bool crashed = false;
    QString stderrTail;
};

// One child `qrdtool --run ... --progress` driving one reader. What the child writes, however
// broken, and however it ends, is this reader's state and never more: the rest of the rack
// goes on.
class RackReader final : public QObject {
    Q_OBJECT
  public:
    // `arguments` is the run without its port (`--run FILE --repeat N ...`); the port, speed,
    // address and --progress are added.
    RackReader(QString program, QStringList arguments, RackPort port, ReaderTimes times,
               QObject* parent = nullptr);
    ~RackReader() override;

    const RackPort& port() const { return port_; }
    const ReaderStatus& status() const { return status_; }
    std::int64_t elapsedMs() const;
    qint64 processId() const { return process_.processId(); }
    // What the child wrote, standard output and error as they came (the last 256 KiB).
    const QByteArray& log() const { return log_; }
    bool active() const { return process_.state() != QProcess::NotRunning; }

    // Starts (again, once ended) the child; the state goes back to 运行.
    void start();
    // SIGTERM, so the run ends after its step and writes its reports; killed if it has not
    // ended within the grace time.
    void stop();

    // The lines a child's standard error keeps for a crash report.
    static constexpr int kStderrLines = 8;

  signals:
    // After anything in status() changed (at most once per line the child writes).
    void changed();
    void finished();

  private:
    void readOutput();
    void readErrors();
    void take(const ProgressEvent& event);
    void ended(int exitCode, QProcess::ExitStatus exitStatus);
    void failedToStart();
    void silent();
    void setState(ReaderState state);

    QString program_;
    QStringList arguments_;
    RackPort port_;
    ReaderTimes times_;
    QProcess process_;
    ProgressReader reader_;
    QByteArray stderr_;
    QByteArray log_;
    ReaderStatus status_;
    QElapsedTimer clock_;
    std::int64_t finalMs_ = -1;
    QTimer silence_;
    QTimer kill_;
    bool stopping_ = false;
    bool otherVersion_ = false;
};

}  // namespace qrd::rack
