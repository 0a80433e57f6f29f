#pragma once

#include <QByteArray>
#include <QString>

#include "clock.h"
#include "engine.h"
#include "serialport.h"

namespace qrd::test {

// The tool's serial line wired straight to a simulator engine in the same process. Waiting
// moves the given clock to the engine's next output or the deadline, so with a ManualClock a
// multi-second exchange costs nothing and with a real clock it sleeps in the OS.
class SimulatedPort final : public SerialPort {
  public:
    SimulatedPort(qrdsim::Engine& engine, Clock& clock) : engine_(engine), clock_(clock) {}

    OpenOutcome open(const QString& deviceName, std::int32_t baud) override;
    void close() override { open_ = false; }
    bool isOpen() const override { return open_; }

    bool clearInput() override;
    bool clearOutput() override { return usable(); }
    bool write(const QByteArray& bytes) override;
    // The engine takes every byte as it is written.
    bool drain(std::int64_t) override { return usable(); }
    std::int64_t bytesAvailable() override;
    QByteArray read(std::int64_t n) override;
    WaitResult waitForBytes(std::int64_t n, std::int64_t timeoutMs) override;

    bool setRts(bool) override { return open_; }
    bool setDtr(bool) override { return open_; }

    QString deviceName() const { return deviceName_; }
    std::int32_t baud() const { return baud_; }
    // Every byte the host wrote, for tests that look at the frames sent.
    const QByteArray& written() const { return written_; }
    // For a long run that does not look at them: what was written is not kept for ever.
    void forgetWritten() { written_.clear(); }

  private:
    void pull();
    bool usable() const { return open_ && !engine_.hungUp(); }

    qrdsim::Engine& engine_;
    Clock& clock_;
    QByteArray input_;
    QByteArray written_;
    QString deviceName_;
    std::int32_t baud_ = 0;
    bool open_ = false;
};

}  // namespace qrd::test
