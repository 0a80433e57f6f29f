#pragma once

#include <functional>
#include <optional>

#include "frame.h"
#include "prompter.h"

namespace qrd {

class HistoryRecorder;
class ReaderSession;

using OnReply = std::function<void(const Reply&)>;
// Converts the user's entries into the TEXT to send, or returns nullopt when the command is
// withdrawn: a dialog or a question cancelled, or a check that refused with its own message.
// Throws DataError (hex.h) for entries that cannot be converted. May open dialogs through the
// runner's prompter.
using BuildText = std::function<std::optional<CommandText>()>;

// How a command starts, and whether a withdrawn one still ends the log line.
struct CommandOptions {
    // "请先设置串口" and nothing else when the port is not set. Windows that are open only
    // while the port is do without it.
    bool portGuard = true;
    // Empty the log first, unless "保留记录" is ticked.
    bool clearLog = true;
    // A command withdrawn by its build step still ends the log with CR LF.
    bool endLogWhenWithdrawn = false;
};

// One command, described as data: what it sends and what its replies show.
struct Command {
    BuildText build = nullptr;
    OnReply onPositive = nullptr;
    // Null: the reader's error text for the negative reply.
    OnReply onNegative = nullptr;
    CommandOptions options = {};
};

// A build step for a command that takes no entries.
BuildText Fixed(CommandText text);

// The sequence every command follows: port guard, clearing the log unless it is kept, the
// build step, framing with the reader address, the exchange, the branch on 'P' / 'N' and the
// closing CR LF. Entries that cannot be converted, in the build step or in a display, show the
// data error; any other exception is a defect and is reported as one, never as bad data.
class CommandRunner {
  public:
    explicit CommandRunner(ReaderSession& session);
    ~CommandRunner();
    CommandRunner(const CommandRunner&) = delete;
    CommandRunner& operator=(const CommandRunner&) = delete;

    void run(const Command& command);

    // Where a handler hands what it learned about the reader.
    HistoryRecorder& history();

    // Opens a window that talks to the reader: only on a port that is set.
    void openAfterGuard(const std::function<void()>& open);

    // The prompter handlers and windows ask through. It notes modal windows, so that the
    // runner repaints the owner window after a dialog closes, before a blocking exchange.
    Prompter& prompter();
    void setRepaint(std::function<void()> repaint) { repaint_ = std::move(repaint); }

  private:
    class DialogNotingPrompter;

    void sequence(const Command& command);
    bool portReady();
    std::optional<CommandText> build(const BuildText& build);
    void exchange(const CommandText& text, const OnReply& onPositive, const OnReply& onNegative);

    ReaderSession& session_;
    std::unique_ptr<DialogNotingPrompter> prompter_;
    std::function<void()> repaint_;
};

// Runs the body of a slot so that nothing escapes into Qt's event loop. DataError shows the
// data error; any other exception is written to stderr and shown as an internal error.
void RunAtBoundary(Prompter& prompter, const std::function<void()>& body);

}  // namespace qrd
