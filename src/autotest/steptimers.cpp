/*
 * Provides the one-shot timers of the continuous test in two forms: one waits on the Qt event
 * loop, the other stays pending until fireNext() picks it. A manual timer enters its maker's list
 * when built and leaves it when destroyed, while the maker cuts the link in its own destructor, so
 * either side may go first.
 */
#include "steptimers.h"

#include <QTimer>
#include <algorithm>

#include "clock.h"

namespace qrd {

namespace {

class QtStepTimer final : public StepTimer {
  public:
    QtStepTimer(const QString& name, std::function<void()> onTimeout) {
        timer_.setObjectName(name);
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        // With the timer itself as context object, the connection ends together with timer_.
        QObject::connect(&timer_, &QTimer::timeout, &timer_, std::move(onTimeout));
    }
    void start(int intervalMs) override { timer_.start(intervalMs); }
    void stop() override { timer_.stop(); }
    bool isActive() const override { return timer_.isActive(); }

  private:
    QTimer timer_;
};

}  // namespace

std::unique_ptr<StepTimer> QtStepTimers::make(const QString& name,
                                              std::function<void()> onTimeout) {
    return std::make_unique<QtStepTimer>(name, std::move(onTimeout));
}

class ManualStepTimers::Timer final : public StepTimer {
  public:
    Timer(ManualStepTimers& owner, QString name, std::function<void()> onTimeout)
        : owner_(&owner), name_(std::move(name)), onTimeout_(std::move(onTimeout)) {
        owner_->timers_.push_back(this);
    }
    ~Timer() override {
        if (owner_) std::erase(owner_->timers_, this);
    }

    void start(int intervalMs) override {
        active_ = true;
        interval_ = intervalMs;
        if (!owner_) return;
        // A restart takes a fresh number, so the timer queues behind others of the same interval.
        order_ = owner_->sequence_++;
        if (owner_->recording) owner_->starts.push_back({name_, intervalMs});
    }
    void stop() override { active_ = false; }
    bool isActive() const override { return active_; }

    void fire() {
        // Cleared before the callback, which may start this same timer again; clearing it
        // afterwards would cancel that start.
        active_ = false;
        onTimeout_();
    }

    ManualStepTimers* owner_;
    QString name_;
    std::function<void()> onTimeout_;
    bool active_ = false;
    int interval_ = 0;
    std::int64_t order_ = 0;
};

ManualStepTimers::~ManualStepTimers() {
    // Timers that outlive their maker keep working, only without it.
    for (Timer* t : timers_) t->owner_ = nullptr;
}

std::unique_ptr<StepTimer> ManualStepTimers::make(const QString& name,
                                                  std::function<void()> onTimeout) {
    return std::make_unique<Timer>(*this, name, std::move(onTimeout));
}

int ManualStepTimers::activeCount() const {
    return static_cast<int>(
        std::count_if(timers_.begin(), timers_.end(), [](const Timer* t) { return t->active_; }));
}

// Compares whole intervals, not time left: with 50 and 20 pending, 20 fires first, and 50 then
// still moves the clock by its full 50.
bool ManualStepTimers::fireNext() {
    Timer* next = nullptr;
    for (Timer* t : timers_)
        if (t->active_ && (!next || t->interval_ < next->interval_ ||
                           (t->interval_ == next->interval_ && t->order_ < next->order_)))
            next = t;
    if (!next) return false;
    // The clock moves first, so the callback sees the interval as elapsed.
    if (clock_) clock_->sleepMs(next->interval_);
    next->fire();
    return true;
}

// Callbacks may start timers again without end, hence the limit; a limit of 0 fires nothing.
std::int64_t ManualStepTimers::runUntilIdle(std::int64_t limit) {
    std::int64_t fired = 0;
    while (fired < limit && fireNext()) ++fired;
    return fired;
}

}  // namespace qrd
