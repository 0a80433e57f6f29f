#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "autotestexchange.h"

namespace qrd {

class AutotestLog;
class Clock;
class CommLog;
class ExchangeTrace;
class HistoryRecorder;
class Prompter;
class SerialPort;
class StepTimer;
class StepTimers;

// The target count as typed: a decimal number, rounded down ("2.5" is 2). nullopt for a
// count that is not above 0, empty, or not a decimal number ("abc", "12ab").
std::optional<int> ParseTargetCount(const QString& text);

// The two route choices of the window.
struct RunOptions {
    bool gateNotHeld = false;  // "前端不持卡位": the card is released at the gate, no capture
    bool viaIc = false;        // "经停IC位": the card stops at the IC position, else at RF
};

enum class StopReason {
    TargetReached,
    ByUser,
    CommunicationError,
    NegativeReply,
    UnrecognisedReply,
    LogFailed,
    WindowClosed,
};

// What a technician reports after an endurance run.
struct RunSummary {
    int cycles = 0;
    int target = 0;
    std::int64_t elapsedMs = 0;
    StopReason reason = StopReason::ByUser;
    std::array<std::uint8_t, 2> code{};  // the reader's error code of a negative reply
    // The log's file name when another run held the day's usual one; empty otherwise.
    QString logFile;
    // Cycle times (from the end of the cycle before, or the start), nearest rank, so each is
    // a time a cycle actually took; none without a cycle done.
    std::optional<std::int64_t> medianMs;
    std::optional<std::int64_t> p95Ms;
    // How far into its cycle a failure stopped the run.
    std::int64_t failedCycleMs = 0;
};

// Whether the run ended on a failure of the reader, the line or the log (not the user, the
// target or the window).
bool StoppedOnFailure(StopReason reason);
// Why the run stopped, as the summary says it.
QString StopReasonText(const RunSummary& summary);

// One line: cycles of the target, the time taken, the mean per cycle and why the run ended,
// and the log's file when it is not the day's usual one.
QString RunSummaryText(const RunSummary& summary);

// What the test needs of the reader link: the port it drives itself, the clock, the main
// window's log (emptied at the start unless kept, and given a line end after each step), the
// reader address, the exchange trace the steps are recorded in (none: not recorded) and the
// reader's history, which gets one event for each run when it ends (none: not recorded).
struct TestLine {
    SerialPort& port;
    Clock& clock;
    CommLog& mainLog;
    std::function<std::uint8_t()> address;
    std::function<bool()> keepLog;
    ExchangeTrace* trace = nullptr;
    HistoryRecorder* history = nullptr;
};

// How a stop reason is stored in the reader's history: a word that never changes.
QString StopReasonName(StopReason reason);

// The endurance run: an initialisation, then cycles of moves on one-shot timers until the
// target is reached, the user stops it or a step fails. Failures are told to the user here.
class ContinuousRun {
  public:
    ContinuousRun(TestLine line, AutotestLog& log, StepTimers& timers, Prompter& prompter);
    ~ContinuousRun();
    ContinuousRun(const ContinuousRun&) = delete;
    ContinuousRun& operator=(const ContinuousRun&) = delete;

    // Creates the day's log anew and runs the initial step. False, with the user told why,
    // when the log cannot be created; then nothing is sent.
    bool start(int target, RunOptions options);
    // Ends a running test; the pending timer is dropped.
    void stop(StopReason reason = StopReason::ByUser);

    bool running() const { return running_; }
    int cycles() const { return cycles_; }
    int target() const { return target_; }
    // How long each cycle done took, in order.
    const std::vector<std::int64_t>& cycleTimes() const { return cycleMs_; }

    // Called once the log is ready, before the first exchange.
    std::function<void()> onStarted;
    // After each cycle: how many are done and how long the last one took.
    std::function<void(int cycles, std::int64_t cycleMs)> onCycles;
    std::function<void(const RunSummary&)> onStopped;

  private:
    enum class Step { A, B, C };

    void runStep(Step step);
    // True on a positive reply; otherwise the user has been told and the run has stopped.
    bool exchange(std::uint8_t cm, std::uint8_t pm);
    void countCycle();
    void finish(StopReason reason, bool endsStep, std::array<std::uint8_t, 2> code = {});
    void failed(const QByteArray& frame, const QString& code);
    void recordHistory(const RunSummary& summary);

    // A failure of the reader or the line, as the history keeps it.
    struct Failure {
        int cycle;
        QString command;
        QString code;
    };

    TestLine line_;
    AutotestLog& log_;
    Prompter& prompter_;
    std::unique_ptr<StepTimer> timer1_;
    std::unique_ptr<StepTimer> timer2_;
    std::unique_ptr<StepTimer> timer3_;
    RunOptions options_;
    int target_ = 0;
    int cycles_ = 0;
    std::int64_t startedAt_ = 0;
    std::int64_t cycleStartedAt_ = 0;
    std::vector<std::int64_t> cycleMs_;
    std::vector<Failure> failures_;
    std::int64_t startedWallMs_ = 0;
    QString logFile_;
    bool running_ = false;
};

}  // namespace qrd
