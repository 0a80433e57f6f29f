#pragma once

#include <QSerialPort>

#include "serialport.h"

namespace qrd {

class Clock;

// The SerialPort seam over QSerialPort, used without an event loop: every wait blocks in the
// OS (waitForReadyRead) against one deadline. No slot may be connected to readyRead.
class QtSerialPort final : public SerialPort {
  public:
    explicit QtSerialPort(Clock& clock);
    ~QtSerialPort() override;

    OpenOutcome open(const QString& deviceName, std::int32_t baud) override;
    void close() override;
    bool isOpen() const override;
    bool clearInput() override;
    bool clearOutput() override;
    bool write(const QByteArray& bytes) override;
    bool drain(std::int64_t timeoutMs) override;
    std::int64_t bytesAvailable() override;
    QByteArray read(std::int64_t n) override;
    WaitResult waitForBytes(std::int64_t n, std::int64_t timeoutMs) override;
    bool setRts(bool on) override;
    bool setDtr(bool on) override;

  private:
    // Pulls what the OS holds into QSerialPort's buffer; false when the line is gone.
    bool poll(int timeoutMs);
    bool lineFailed() const;
    // Moves Qt's buffer into the system within timeoutMs.
    bool handOver(std::int64_t timeoutMs);
    // Bytes the system still holds for the line; 0 where it cannot tell.
    std::int64_t systemOutputQueue() const;

    Clock& clock_;
    QSerialPort port_;
    // Nothing written since the last drain emptied the system's queue.
    bool drained_ = false;
};

}  // namespace qrd
