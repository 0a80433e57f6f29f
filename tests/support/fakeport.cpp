/*
 * Plays a serial line from a script. Scheduled arrivals wait in pending_ until a call that looks
 * at the input finds them due and moves them to input_; written bytes wait in outgoing_ until
 * their leaving time has passed. Nothing runs in the background: both queues are settled against
 * the clock on demand, and of the calls here drain and waitForBytes move that clock.
 */
#include "fakeport.h"

#include <algorithm>

#include "bytes.h"

namespace qrd::test {

void FakePort::arrive(std::int64_t afterMs, const QByteArray& bytes) {
    pending_.push_back({clock_.nowMs() + afterMs, bytes});
    // deliverDue looks at the front alone, so the earliest arrival must stand there; the stable
    // sort keeps bytes due at the same moment in the order they were scripted.
    std::stable_sort(pending_.begin(), pending_.end(),
                     [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
}

void FakePort::hangUp(std::int64_t afterMs) {
    hangUpAt_ = clock_.nowMs() + afterMs;
}

QByteArray FakePort::written() const {
    QByteArray all;
    for (const auto& w : writes) all += w;
    return all;
}

OpenOutcome FakePort::open(const QString& deviceName, std::int32_t baud) {
    openedDevice = deviceName;
    openedBaud = baud;
    open_ = openOutcome.result == OpenResult::Ok;
    return openOutcome;
}

void FakePort::close() {
    ++closeCount;
    open_ = false;
}

bool FakePort::clearInput() {
    if (!open_ || failed()) return false;
    // Bytes due by now are dropped too; arrivals scheduled for later still come.
    deliverDue();
    input_.clear();
    return true;
}

QByteArray FakePort::unsentOutput() {
    sendDue();
    QByteArray all;
    for (const auto& o : outgoing_) all += o.bytes;
    return all;
}

bool FakePort::clearOutput() {
    if (!open_ || failed()) return false;
    // unsentOutput first lets go of what is due to have left, so just the bytes still in the port
    // count as discarded.
    discardedOutput += unsentOutput();
    outgoing_.clear();
    return true;
}

bool FakePort::write(const QByteArray& bytes) {
    if (!open_ || failed()) return false;
    writes.push_back(bytes);
    outgoing_.push_back({clock_.nowMs() + outputDelayMs, bytes});
    // Runs last, so the callback finds the write already recorded and can schedule its answer from
    // the same clock time.
    if (onWrite) onWrite(bytes);
    return true;
}

bool FakePort::drain(std::int64_t timeoutMs) {
    if (!open_ || failed()) return false;
    sendDue();
    if (outgoing_.empty()) return true;
    const std::int64_t deadline = clock_.nowMs() + timeoutMs;
    const std::int64_t last = outgoing_.back().leavesAt;
    // With 5 ms left to send and a timeout of 3, the clock moves 3 ms and drain returns false.
    clock_.advanceTo(std::min(last, deadline));
    sendDue();
    return outgoing_.empty() && !failed();
}

std::int64_t FakePort::bytesAvailable() {
    deliverDue();
    return input_.size();
}

QByteArray FakePort::read(std::int64_t n) {
    deliverDue();
    const qsizetype take = n == 0 ? input_.size() : std::min<qsizetype>(n, input_.size());
    const QByteArray out = input_.left(take);
    input_.remove(0, take);
    return out;
}

WaitResult FakePort::waitForBytes(std::int64_t n, std::int64_t timeoutMs) {
    if (!open_) return WaitResult::Failed;
    const std::int64_t deadline = clock_.nowMs() + timeoutMs;
    // For n = 3 with 2 bytes due in 10 ms and 1 in 25, the clock stops at 10, then at 25, and the
    // wait ends Ready there whatever remains of the timeout.
    for (;;) {
        deliverDue();
        if (input_.size() >= n) return WaitResult::Ready;
        // Checked after the input, so bytes that came before the hang-up still satisfy the wait.
        if (failed()) return WaitResult::Failed;
        std::int64_t next = deadline;
        if (!pending_.empty()) next = std::min(next, pending_.front().at);
        if (hangUpAt_ >= 0) next = std::min(next, hangUpAt_);
        if (next >= deadline) {
            clock_.advanceTo(deadline);
            // An arrival due exactly at the deadline still counts.
            deliverDue();
            if (input_.size() >= n) return WaitResult::Ready;
            return failed() ? WaitResult::Failed : WaitResult::TimedOut;
        }
        // Due arrivals are delivered and the line has not failed, so next lies after now and the
        // loop moves forward on each turn.
        clock_.advanceTo(next);
    }
}

bool FakePort::setRts(bool on) {
    rts = on;
    return open_;
}

bool FakePort::setDtr(bool on) {
    dtr = on;
    return open_;
}

void FakePort::sendDue() {
    const std::int64_t now = clock_.nowMs();
    std::erase_if(outgoing_, [now](const Outgoing& o) { return o.leavesAt <= now; });
}

void FakePort::deliverDue() {
    while (!pending_.empty() && pending_.front().at <= clock_.nowMs()) {
        input_ += pending_.front().bytes;
        pending_.erase(pending_.begin());
    }
}

void AnswerFrames(FakePort& port,
                  std::function<std::optional<QByteArray>(const QByteArray& frame)> textFor) {
    // Takes the port's single onWrite slot, replacing a callback set earlier.
    port.onWrite = [&port, textFor = std::move(textFor)](const QByteArray& bytes) {
        if (bytes.size() < 4 || bytes[0] != char(kStx)) return;
        const std::optional<QByteArray> text = textFor(bytes);
        if (!text) return;
        port.arrive(1, QByteArray(1, char(kAck)));
        port.arrive(5, ReplyFrame(*text));
    };
}

void AnswerEveryFrame(FakePort& port, const QByteArray& text) {
    AnswerFrames(port, [text](const QByteArray&) { return std::optional<QByteArray>(text); });
}

}  // namespace qrd::test
