#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qrd {

class Clock;

// A one-shot timer of the continuous test: started with an interval, it fires once.
class StepTimer {
  public:
    virtual ~StepTimer() = default;
    virtual void start(int intervalMs) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

// Makes the step timers, so that a test can fire them at once instead of waiting for them.
class StepTimers {
  public:
    virtual ~StepTimers() = default;
    virtual std::unique_ptr<StepTimer> make(const QString& name,
                                            std::function<void()> onTimeout) = 0;
};

// Window timers on the event loop.
class QtStepTimers final : public StepTimers {
  public:
    std::unique_ptr<StepTimer> make(const QString& name, std::function<void()> onTimeout) override;
};

// Timers that fire only when told: fireNext() runs the pending one at once and moves the
// clock on by its interval, so thousands of cycles run in a moment on a manual clock.
class ManualStepTimers final : public StepTimers {
  public:
    explicit ManualStepTimers(Clock* clock = nullptr) : clock_(clock) {}
    ~ManualStepTimers() override;

    std::unique_ptr<StepTimer> make(const QString& name, std::function<void()> onTimeout) override;

    struct Start {
        QString name;
        int intervalMs;
        bool operator==(const Start&) const = default;
    };

    // Timers started and not yet fired or stopped.
    int activeCount() const;
    // Fires the pending timer (the shortest interval first, should several be pending); false
    // when none is.
    bool fireNext();
    // Fires until nothing is pending or `limit` timers have fired; returns how many fired.
    std::int64_t runUntilIdle(std::int64_t limit);

    // Every start, in order; kept only while recording is on (it grows with every step).
    bool recording = true;
    std::vector<Start> starts;

  private:
    class Timer;
    friend class Timer;

    Clock* clock_;
    std::vector<Timer*> timers_;
    std::int64_t sequence_ = 0;
};

}  // namespace qrd
