#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

#include "autotestlog.h"
#include "frame.h"

namespace qrd {

class Clock;
class ExchangeTrace;
class SerialPort;

// The continuous test's waits: longer for the reply header than the link's, shorter for the
// rest, and no EOT.
struct StepLimits {
    std::int64_t ackMs = 3000;
    std::int64_t headerMs = 8000;
    std::int64_t remainderMs = 3000;
    std::int64_t drainMs = 1000;  // for the host's ACK to leave the port
};

enum class StepVerdict {
    Positive,            // 'P': the step's continuation
    Negative,            // 'N': the reader's error code at remainder bytes 3 and 4
    Unrecognised,        // a checked reply that is neither
    CommunicationError,  // no or wrong ACK, a missing header or remainder, a bad check byte,
                         // a port that failed
    LogFailed,           // the autotest log could not take a line; the exchange was finished
                         // (reply read, host ACK sent) and the run must stop
};

struct StepOutcome {
    StepVerdict verdict = StepVerdict::CommunicationError;
    // The remainder (TEXT, ETX, BCC) of a checked reply.
    Reply reply;
    std::optional<LogFailure> logFailure;
};

// Where the steps are also recorded, and the clock that times them.
struct StepTrace {
    ExchangeTrace& trace;
    Clock& clock;
};

// Sends one frame and collects its reply with the continuous test's own waits and check,
// writing every byte to `log` rather than to the communication log, and recording the step in
// `trace` when one is given. Shows nothing: the caller tells the user.
StepOutcome ExchangeStep(SerialPort& port, const QByteArray& frame, AutotestLineSink& log,
                         const StepLimits& limits = {}, const StepTrace* trace = nullptr);

// The log lines (without their closing CR LF). Bytes are "XX " each; a line breaks with CR LF
// and four blanks after every 25th frame byte, and after the remainder byte k when k + 4 is a
// multiple of 25.
QString AutotestSentLine(const QByteArray& frame);
QString AutotestAckLine(std::uint8_t byte);
QString AutotestReplyLine(const QByteArray& header, const QByteArray& remainder);
// The host's ACK; its line ends with CR LF of its own, so an empty line follows it.
QString AutotestHostAckLine();

}  // namespace qrd
