#pragma once

#include <QtGlobal>

#ifdef Q_OS_WIN

#include "serialport.h"

namespace qrd {

class Clock;

// The name CreateFile takes for port `name`: "\\.\COMn", the only form that reaches COM10 and
// above; a name already in that form stays as it is.
QString WindowsDevicePath(const QString& name);

// The SerialPort seam on the plain Win32 calls, synchronous: CreateFile on "\\.\COMn",
// SetCommState, SetCommTimeouts, PurgeComm, WriteFile, ReadFile, ClearCommError,
// EscapeCommFunction. A wait is a ReadFile for the bytes still missing, with the time left as
// its total time-out (at most 200 ms, then the line's status is asked again, so that a hang-up
// ends the wait under Wine too), so it sleeps in the OS and ends as soon as they are there.
// (QSerialPort's Windows back end, overlapped I/O, moved no byte under Wine.)
class WinSerialPort final : public SerialPort {
  public:
    explicit WinSerialPort(Clock& clock);
    ~WinSerialPort() override;
    WinSerialPort(const WinSerialPort&) = delete;
    WinSerialPort& operator=(const WinSerialPort&) = delete;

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
    // Moves the bytes the driver holds into pending_ without waiting; false when the line
    // failed.
    bool takeWaiting();
    // One ReadFile of up to `count` bytes into pending_, returning when all came or after
    // `timeoutMs` (0: at once with what is there); false when the line failed.
    bool readIntoPending(std::int64_t count, std::int64_t timeoutMs);
    // A ReadFile returns when its bytes came or after readMs (0: at once with what is there); a
    // WriteFile gets a second and 2 ms a byte. False when the line failed.
    bool setTimeouts(std::int64_t readMs);
    bool usable() const;

    Clock& clock_;
    void* handle_;         // HANDLE, INVALID_HANDLE_VALUE while closed
    QByteArray pending_;   // read from the driver, not yet taken by read()
    bool failed_ = false;  // a read, write or status query failed: the device is gone
};

}  // namespace qrd

#endif  // Q_OS_WIN
