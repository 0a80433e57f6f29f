#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace qrd {

enum class OpenResult { Ok, NoSuchPort, InUse, OtherFailure };

struct OpenOutcome {
    OpenResult result = OpenResult::OtherFailure;
    QString reason;  // the system's words, for OtherFailure
};

enum class WaitResult { Ready, TimedOut, Failed };

// The serial line as the link and the port dialog use it: 8 data bits, no parity, 1 stop bit,
// raw bytes. Waits sleep in the OS until bytes come, the time is up, or the line fails.
class SerialPort {
  public:
    virtual ~SerialPort() = default;

    virtual OpenOutcome open(const QString& deviceName, std::int32_t baud) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    virtual bool clearInput() = 0;
    // Discards only what was written and has not left the port yet. What has left it stays
    // with the peer even where the system could still take it back: on a pseudo-terminal,
    // flushing the output also flushes what the other end has not read yet.
    virtual bool clearOutput() = 0;
    virtual bool write(const QByteArray& bytes) = 0;
    // Returns true once every byte written has left the port (on a serial line: been sent),
    // false if that takes longer than timeoutMs or the line fails. A byte that must reach the
    // peer (the last ACK of an exchange) is drained before the next clearOutput can drop it.
    virtual bool drain(std::int64_t timeoutMs) = 0;
    virtual std::int64_t bytesAvailable() = 0;
    // The next n waiting bytes (fewer if fewer wait); n == 0 reads every waiting byte.
    virtual QByteArray read(std::int64_t n) = 0;
    // Returns Ready as soon as at least n bytes wait, TimedOut after timeoutMs, Failed when the
    // line is gone (a peer that hung up, a device unplugged).
    virtual WaitResult waitForBytes(std::int64_t n, std::int64_t timeoutMs) = 0;

    virtual bool setRts(bool on) = 0;
    virtual bool setDtr(bool on) = 0;
};

}  // namespace qrd
