/*
 * Carries a command from its build step to its reply handler under two layers of exception
 * handling. run and openAfterGuard enter through RunAtBoundary; inside it, sequence turns
 * DataError into a warning itself, so that the log line can still be ended, and rethrows other
 * exceptions to the boundary. Build steps ask through a forwarding prompter that counts modal
 * dialogs, and build compares the count before and after to decide on a repaint. The runner's own
 * messages go straight to the session's prompter.
 */
#include "commandrunner.h"

#include <QScopeGuard>
#include <cstdio>
#include <exception>

#include "commlog.h"
#include "hex.h"
#include "linktexts.h"
#include "readersession.h"
#include "replytexts.h"

namespace qrd {

namespace {

const QString kInternalErrorTitle = QStringLiteral("错误");
const QString kInternalError = QStringLiteral("程序内部错误，命令已中止。");

void ReportDefect(Prompter& prompter, const char* what) {
    std::fprintf(stderr, "qrdtool: internal error: %s\n", what);
    // Flushed before the box opens, since the box may wait for the user.
    std::fflush(stderr);
    prompter.message(PromptIcon::Warning, kInternalErrorTitle, kInternalError, PromptButtons::Ok);
}

}  // namespace

// Only execDialog is counted: message boxes and file choosers pass through without causing a
// repaint.
class CommandRunner::DialogNotingPrompter final : public Prompter {
  public:
    explicit DialogNotingPrompter(Prompter& inner) : inner_(inner) {}

    PromptAnswer message(PromptIcon icon, const QString& title, const QString& text,
                         PromptButtons buttons) override {
        return inner_.message(icon, title, text, buttons);
    }
    std::optional<QString> saveFileName(const FileDialogOptions& options) override {
        return inner_.saveFileName(options);
    }
    std::optional<QString> openFileName(const FileDialogOptions& options) override {
        return inner_.openFileName(options);
    }
    int execDialog(QDialog& dialog) override {
        // Counted before the dialog runs, so one that ends in an exception still leads to a
        // repaint.
        ++dialogsRun_;
        return inner_.execDialog(dialog);
    }

    int dialogsRun() const { return dialogsRun_; }

  private:
    Prompter& inner_;
    int dialogsRun_ = 0;
};

BuildText Fixed(CommandText text) {
    // Returns a copy of the captured text, so the same build step can be run repeatedly.
    return [text = std::move(text)] { return std::optional<CommandText>(text); };
}

CommandRunner::CommandRunner(ReaderSession& session)
    : session_(session), prompter_(std::make_unique<DialogNotingPrompter>(session.prompter())) {}

// Defined here because the unique_ptr needs the complete DialogNotingPrompter to delete it.
CommandRunner::~CommandRunner() = default;

Prompter& CommandRunner::prompter() {
    return *prompter_;
}

HistoryRecorder& CommandRunner::history() {
    return session_.history();
}

void CommandRunner::run(const Command& command) {
    RunAtBoundary(session_.prompter(), [&] { sequence(command); });
}

void CommandRunner::openAfterGuard(const std::function<void()>& open) {
    RunAtBoundary(session_.prompter(), [&] {
        if (portReady()) open();
    });
}

bool CommandRunner::portReady() {
    if (session_.link().portOpen()) return true;
    session_.prompter().warning(text::kWarningTitle, text::kPortNotOpen);
    return false;
}

void CommandRunner::sequence(const Command& command) {
    // A refused command leaves the log untouched, neither cleared nor ended with CR LF.
    if (command.options.portGuard && !portReady()) return;
    if (command.options.clearLog && !session_.keepLog()) session_.log().clear();

    // Turns false only for a withdrawn command without endLogWhenWithdrawn. After a DataError it
    // is still true, so the line is ended once the warning has closed.
    bool endLine = true;
    try {
        const std::optional<CommandText> text = build(command.build);
        if (text)
            exchange(*text, command.onPositive, command.onNegative);
        else
            endLine = command.options.endLogWhenWithdrawn;
    } catch (const DataError&) {
        session_.prompter().warning(text::kWarningTitle, text::kDataError);
    } catch (...) {
        // The defect is reported at the boundary; the log line still ends.
        session_.log().append(text::kCrLf);
        throw;
    }
    if (endLine) session_.log().append(text::kCrLf);
}

std::optional<CommandText> CommandRunner::build(const BuildText& build) {
    if (!build) return std::nullopt;
    const int dialogsBefore = prompter_->dialogsRun();
    // The exchange blocks the window; what a closed dialog uncovered is painted first.
    const auto repaint = qScopeGuard([&] {
        // Runs on every way out of build, a withdrawal or an exception included. Two dialogs in
        // one build step still give one repaint.
        if (prompter_->dialogsRun() != dialogsBefore && repaint_) repaint_();
    });
    return build();
}

void CommandRunner::exchange(const CommandText& text, const OnReply& onPositive,
                             const OnReply& onNegative) {
    const QByteArray frame = EncodeCommandFrame(session_.address(), text);
    const ExchangeResult result = session_.link().exchange(frame);
    // Recorded before the result is checked, so that failed exchanges reach the history too.
    session_.history().exchanged(frame, result);
    if (!result.succeeded()) return;
    const Reply& reply = result.reply;
    if (reply.isPositive()) {
        if (onPositive) onPositive(reply);
    } else if (reply.isNegative()) {
        if (onNegative)
            onNegative(reply);
        else
            ShowNegativeReply(session_.prompter(), reply.errorHigh(), reply.errorLow());
    }
}

void RunAtBoundary(Prompter& prompter, const std::function<void()>& body) {
    try {
        body();
    } catch (const DataError&) {
        // sequence catches the DataError of its build step and reply handlers itself; this branch
        // serves other bodies, such as a window opened by openAfterGuard.
        prompter.warning(text::kWarningTitle, text::kDataError);
    } catch (const std::exception& e) {
        ReportDefect(prompter, e.what());
    } catch (...) {
        ReportDefect(prompter, "an exception of unknown type");
    }
}

}  // namespace qrd
