#pragma once

#include <functional>

#include "frame.h"

namespace qrd {

class ReaderSession;

// The sequence every command button follows: port guard, clearing the log unless it is kept,
// converting the user's entries, framing with the reader address, the exchange, the branch on
// 'P' / 'N', and the closing CR LF. Handlers say only what they send and what a positive reply
// shows.
class CommandRunner {
  public:
    using OnReply = std::function<void(const Reply&)>;
    // Converts the user's entries; throws DataError (hex.h) when they cannot be converted.
    using BuildText = std::function<CommandText()>;

    explicit CommandRunner(ReaderSession& session) : session_(session) {}

    // The whole sequence for a command without entries.
    void run(const CommandText& text, const OnReply& onPositive);
    // The whole sequence with the entries converted under the data guard.
    void runGuarded(const BuildText& build, const OnReply& onPositive);

    // The pieces, for handlers that ask something between the guard and the exchange.
    // Port guard, then the log cleared unless kept; false when the port is not set.
    bool begin();
    // Port guard alone ("请先设置串口"); false when the port is not set.
    bool portReady();
    void clearLogUnlessKept();
    // Frames, exchanges, branches on the reply and ends the log with CR LF. A negative reply
    // goes to onNegative when given, else to the reader's error text.
    void send(const CommandText& text, const OnReply& onPositive,
              const OnReply& onNegative = nullptr);
    // As send, with build and the reply's display under the data guard.
    void sendGuarded(const BuildText& build, const OnReply& onPositive,
                     const OnReply& onNegative = nullptr);
    // The closing CR LF, for handlers that stop before sending but still end the log line.
    void finish();

    ReaderSession& session() { return session_; }

  private:
    void exchange(const CommandText& text, const OnReply& onPositive, const OnReply& onNegative);

    ReaderSession& session_;
};

}  // namespace qrd
