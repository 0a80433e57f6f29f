#pragma once

// A continuous test of many cycles in-process: the simulator engine behind a simulated port on
// a manual clock, the manual step timers, the day's autotest log in a folder of the caller's.
// What a benchmark adds (a plot, a history recorder) hangs on the run's callbacks.
#include <QString>

#include "autotestlog.h"
#include "commlog.h"
#include "continuousrun.h"
#include "engine.h"
#include "manualclock.h"
#include "recordingprompter.h"
#include "simulatedport.h"
#include "steptimers.h"

namespace qrd::bench {

class NullLog final : public qrd::CommLog {
  public:
    void append(const QString&) override {}
    void clear() override {}
    QString text() const override { return {}; }
};

class ContinuousBench {
  public:
    // `history`: the recorder the run hands its event to when it ends (none: nothing recorded).
    ContinuousBench(const QString& logFolder, int cycles, qrd::HistoryRecorder* history = nullptr)
        : cycles_(cycles),
          port_(engine_, clock_),
          timers_(&clock_),
          log_(logFolder, [] { return QStringLiteral("2024-05-01"); }),
          run_({port_, clock_, mainLog_, [] { return std::uint8_t{0}; }, nullptr, nullptr, history},
               log_, timers_, prompter_) {
        engine_.setReplyDelayMs(0);
        engine_.state().stack = cycles + 10;
        engine_.state().binCapacity = 1 << 30;
        port_.open(QStringLiteral("sim"), 9600);
        timers_.recording = false;
    }

    qrd::ContinuousRun& run() { return run_; }

    // Runs every cycle; false when the run stopped short or told the user of a failure.
    bool runAll() {
        if (!run_.start(cycles_, {})) return false;
        timers_.runUntilIdle(4 * cycles_);
        return run_.cycles() == cycles_ && prompter_.prompts.empty();
    }

  private:
    int cycles_;
    qrd::test::ManualClock clock_;
    qrdsim::Engine engine_;
    qrd::test::SimulatedPort port_;
    NullLog mainLog_;
    qrd::test::RecordingPrompter prompter_;
    qrd::ManualStepTimers timers_;
    qrd::AutotestLog log_;
    qrd::ContinuousRun run_;
};

}  // namespace qrd::bench
