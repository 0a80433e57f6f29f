#pragma once

#include <QByteArray>
#include <functional>
#include <optional>
#include <vector>

#include "manualclock.h"
#include "serialport.h"

namespace qrd::test {

// A scripted serial line on a manual clock: bytes arrive at set times, and a wait advances the
// clock to the next arrival or to its deadline instead of sleeping.
class FakePort final : public SerialPort {
  public:
    explicit FakePort(ManualClock& clock) : clock_(clock) {}

    // Bytes that reach the input `afterMs` from now.
    void arrive(std::int64_t afterMs, const QByteArray& bytes);
    // The line fails `afterMs` from now (a peer hanging up).
    void hangUp(std::int64_t afterMs);
    // Called after each write with what was written, to answer it.
    std::function<void(const QByteArray&)> onWrite;

    std::vector<QByteArray> writes;
    QByteArray written() const;
    // How long a write takes to leave the port (an ACK is 1 ms at 9600 baud); until then a
    // clearOutput throws it away, as a serial driver does.
    std::int64_t outputDelayMs = 0;
    // What clearOutput threw away before it left the port, in order.
    QByteArray discardedOutput;
    // What was written and has not left the port by now.
    QByteArray unsentOutput();
    bool openSucceeds = true;
    OpenOutcome openOutcome{OpenResult::Ok, {}};
    QString openedDevice;
    std::int32_t openedBaud = 0;
    bool rts = true;
    bool dtr = true;
    int closeCount = 0;

    OpenOutcome open(const QString& deviceName, std::int32_t baud) override;
    void close() override;
    bool isOpen() const override { return open_; }
    bool clearInput() override;
    bool clearOutput() override;
    bool write(const QByteArray& bytes) override;
    bool drain(std::int64_t timeoutMs) override;
    std::int64_t bytesAvailable() override;
    QByteArray read(std::int64_t n) override;
    WaitResult waitForBytes(std::int64_t n, std::int64_t timeoutMs) override;
    bool setRts(bool on) override;
    bool setDtr(bool on) override;

    void setOpen(bool open) { open_ = open; }

  private:
    struct Arrival {
        std::int64_t at;
        QByteArray bytes;
    };
    struct Outgoing {
        std::int64_t leavesAt;
        QByteArray bytes;
    };
    void deliverDue();
    void sendDue();
    bool failed() const { return hangUpAt_ >= 0 && clock_.nowMs() >= hangUpAt_; }

    ManualClock& clock_;
    std::vector<Arrival> pending_;
    std::vector<Outgoing> outgoing_;
    QByteArray input_;
    std::int64_t hangUpAt_ = -1;
    bool open_ = true;
};

// The port answers every frame the host writes as a reader would: ACK, then a reply frame around
// the TEXT `textFor` gives for that frame; nullopt leaves the frame unanswered. The host's own
// ACK and EOT are not frames and get nothing.
void AnswerFrames(FakePort& port,
                  std::function<std::optional<QByteArray>(const QByteArray& frame)> textFor);
// Every frame gets the same reply TEXT.
void AnswerEveryFrame(FakePort& port, const QByteArray& text);

}  // namespace qrd::test
