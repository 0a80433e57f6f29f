#pragma once

#include "clock.h"

namespace qrd::test {

// Time moves only when told to; sleeping advances it at once.
class ManualClock final : public Clock {
  public:
    std::int64_t nowMs() const override { return now_; }
    void sleepMs(std::int64_t ms) override {
        if (ms > 0) now_ += ms;
    }
    void advance(std::int64_t ms) { now_ += ms; }
    void advanceTo(std::int64_t t) {
        if (t > now_) now_ = t;
    }

  private:
    std::int64_t now_ = 0;
};

}  // namespace qrd::test
