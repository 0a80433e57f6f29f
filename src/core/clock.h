#pragma once

#include <QElapsedTimer>
#include <cstdint>

namespace qrd {

// A monotonic millisecond clock. Tests substitute a manual clock so that the link's
// multi-second limits pass in microseconds.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual std::int64_t nowMs() const = 0;
    // Sleeps in the OS (never spins) for the given time.
    virtual void sleepMs(std::int64_t ms) = 0;
};

class SteadyClock final : public Clock {
  public:
    SteadyClock() { timer_.start(); }
    std::int64_t nowMs() const override { return timer_.elapsed(); }
    void sleepMs(std::int64_t ms) override;

  private:
    QElapsedTimer timer_;
};

// Pauses without processing window events, as the reader scan requires between its write
// and its look at the input.
void DelayMs(Clock& clock, std::int64_t ms);

}  // namespace qrd
