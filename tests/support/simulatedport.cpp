/*
 * Joins the serial port interface to a simulator engine by direct calls. Writes go into the engine
 * stamped with the clock's time, and pull() brings its output back into input_, from which reads
 * are served. A wait alternates between pulling and sleeping on the given clock.
 */
#include "simulatedport.h"

#include <algorithm>

namespace qrd::test {

OpenOutcome SimulatedPort::open(const QString& deviceName, std::int32_t baud) {
    deviceName_ = deviceName;
    baud_ = baud;
    open_ = true;
    return {OpenResult::Ok, {}};
}

void SimulatedPort::pull() {
    const qrdsim::Bytes out = engine_.takeOutput(clock_.nowMs());
    input_.append(reinterpret_cast<const char*>(out.data()), static_cast<qsizetype>(out.size()));
}

bool SimulatedPort::clearInput() {
    if (!usable()) return false;
    // Output the engine already has ready must be fetched first, or it would turn up after the
    // clear.
    pull();
    input_.clear();
    return true;
}

bool SimulatedPort::write(const QByteArray& bytes) {
    if (!usable()) return false;
    written_ += bytes;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    engine_.receive(qrdsim::Bytes(data, data + bytes.size()), clock_.nowMs());
    return true;
}

std::int64_t SimulatedPort::bytesAvailable() {
    if (open_) pull();
    return input_.size();
}

QByteArray SimulatedPort::read(std::int64_t n) {
    if (open_) pull();
    // Zero asks for everything; otherwise at most n bytes are returned, fewer if fewer are there,
    // without waiting.
    const qsizetype take = n == 0 ? input_.size() : std::min<qsizetype>(n, input_.size());
    const QByteArray out = input_.left(take);
    input_.remove(0, take);
    return out;
}

WaitResult SimulatedPort::waitForBytes(std::int64_t n, std::int64_t timeoutMs) {
    if (!open_) return WaitResult::Failed;
    // A negative timeout counts as zero: one look at the input, then TimedOut.
    const std::int64_t deadline = clock_.nowMs() + std::max<std::int64_t>(0, timeoutMs);
    for (;;) {
        pull();
        if (input_.size() >= n) return WaitResult::Ready;
        if (engine_.hungUp()) return WaitResult::Failed;
        const std::int64_t now = clock_.nowMs();
        if (now >= deadline) return WaitResult::TimedOut;
        // At time 100 with a deadline of 600 and output due at 130, the sleep is 30 ms.
        std::int64_t until = deadline;
        if (const auto next = engine_.nextOutputTime())
            until = std::min(until, std::max(*next, now));
        // A due output is pulled on the next turn without sleeping; otherwise sleep until the
        // engine has something or the time is up.
        if (until > now) clock_.sleepMs(until - now);
    }
}

}  // namespace qrd::test
