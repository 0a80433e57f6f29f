#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>

#include "frame.h"

namespace qrd {

class Clock;
class CommLog;
class ExchangeTrace;
class Prompter;
class SerialPort;
struct TraceRecord;

struct ExchangeResult {
    // 0: a reply came (or the port was not open and nothing was sent); -1: communication or
    // data error; -2: no reply, EOT sent.
    std::int16_t result = 0;
    Reply reply;

    // The only outcome on which a caller looks at the reply.
    bool succeeded() const { return result == 0 && reply.count() > 0; }
};

struct LinkLimits {
    std::int64_t ackMs = 3000;
    std::int64_t headerMs = 6000;
    std::int64_t remainderMs = 6000;
    std::int64_t afterEotMs = 3000;
    // For the host's ACK or EOT to leave the port: a byte is 1 ms at 9600 baud, the rest is
    // room for a busy system.
    std::int64_t drainMs = 1000;
};

// The one exchange every window uses: send a frame, take the reader's ACK, read the reply,
// acknowledge it, log every byte, and tell the user about any failure itself.
class ReaderLink {
  public:
    ReaderLink(SerialPort& port, Clock& clock, CommLog& log, Prompter& prompter);

    // The program-wide port-open flag: set by the port dialog after a successful probe.
    bool portOpen() const { return portOpen_; }
    void setPortOpen(bool open) {
        const bool changed = open != portOpen_;
        portOpen_ = open;
        if (changed && portObserver_) portObserver_(open);
    }
    // Told each time the flag changes, after it has.
    void setPortObserver(std::function<void(bool open)> observer) {
        portObserver_ = std::move(observer);
    }
    // The port's name as the user chose it, set by whoever opens it.
    const QString& portLabel() const { return portLabel_; }
    void setPortLabel(const QString& label) { portLabel_ = label; }

    ExchangeResult exchange(const QByteArray& frame);

    // Every exchange that sends a frame is also recorded there; nullptr records nothing.
    void setTrace(ExchangeTrace* trace) { trace_ = trace; }
    ExchangeTrace* trace() const { return trace_; }

    SerialPort& port() { return port_; }
    Clock& clock() { return clock_; }
    CommLog& log() { return log_; }
    Prompter& prompter() { return prompter_; }
    const LinkLimits& limits() const { return limits_; }

  private:
    // `record`, when given, receives the times, byte counts and the verdict of a failure.
    ExchangeResult run(const QByteArray& frame, TraceRecord* record);

    SerialPort& port_;
    Clock& clock_;
    CommLog& log_;
    Prompter& prompter_;
    LinkLimits limits_;
    ExchangeTrace* trace_ = nullptr;
    bool portOpen_ = false;
    std::function<void(bool)> portObserver_;
    QString portLabel_;
};

}  // namespace qrd
