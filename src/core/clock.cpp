#include "clock.h"

#include <QThread>

namespace qrd {

void SteadyClock::sleepMs(std::int64_t ms) {
    if (ms > 0) QThread::msleep(static_cast<unsigned long>(ms));
}

void DelayMs(Clock& clock, std::int64_t ms) {
    // Re-sleep on early wake-ups; the difference of two monotonic readings cannot wrap.
    const std::int64_t start = clock.nowMs();
    for (std::int64_t elapsed = 0; elapsed < ms; elapsed = clock.nowMs() - start)
        clock.sleepMs(ms - elapsed);
}

}  // namespace qrd
