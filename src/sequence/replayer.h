#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "controls.h"
#include "outcome.h"
#include "sequencefile.h"
#include "sequenceprompter.h"

class QEventLoop;
class QWidget;

namespace qrd {
class Clock;
class ExchangeTrace;
}  // namespace qrd

namespace qrd::seq {

enum class Verdict { NotRun, Passed, Failed };
// The window's words: 通过, 失败, 未运行.
QString VerdictText(Verdict verdict);

struct StepResult {
    Verdict verdict = Verdict::NotRun;
    std::int64_t ms = 0;
    // The press's outcome in the file's words, as expected and as it came.
    QStringList expected;
    QStringList got;
    // Why the step failed: the first difference, or what could not be done.
    QString difference;
};

// A step the program's own defect ended (an exception, memory run out): failed, saying so.
StepResult FailedByDefect(const QString& what);
// Why a step stopped half-way when the run was stopped.
QString InterruptedText();

// Plays steps on a window as the user would: entries typed or chosen, buttons clicked through
// the handlers a mouse click reaches, questions answered from the file, the modal windows a
// press opens driven by the steps the file gives for them. A question the file does not
// answer is cancelled and fails its step: a sequence never confirms anything by itself.
class Replayer final : public PromptTap {
  public:
    // `windows` builds the modal windows presses open, so that `check` can look into dialog
    // blocks; without it they are checked only as they run.
    Replayer(QWidget& window, ExchangeTrace& trace, SequencePrompter& prompter, Clock& clock,
             WindowTour windows = {});
    ~Replayer() override;
    Replayer(const Replayer&) = delete;
    Replayer& operator=(const Replayer&) = delete;

    // Every control the sequence names in the window, and in the windows its dialog blocks
    // name, is there and would take the value given; nothing is changed and nothing sent. The
    // first problem by line, with its line.
    std::optional<ParseError> check(const Sequence& sequence) const;

    // Takes the prompter for the run; false while a recording holds it.
    bool begin();
    void end();

    // A set, press, check or wait step (a pause passes here; whoever drives the run waits, but
    // a pause inside a dialog block waits here). A wait serves the event loop until the control
    // shows its text or the time is up.
    StepResult run(const Step& step);
    // Ends a wait or pause under way at once: the step is reported as interrupted, and the
    // steps left in a dialog block are not run.
    void cancelWait();

    // The reader's serial number, once a step has read it.
    const QString& serialNumber() const { return serial_; }

    PromptAnswer message(Prompter& inner, const Box& box) override;
    std::optional<QString> saveFileName(Prompter& inner, const FileDialogOptions& options) override;
    std::optional<QString> openFileName(Prompter& inner, const FileDialogOptions& options) override;
    int execDialog(Prompter& inner, QDialog& dialog) override;

    // Each window a press opens, as its dialog block is about to run in it.
    std::function<void(QDialog&)> onDialog;

  private:
    struct Pressing {
        const PressStep* press = nullptr;  // none while a value is typed
        std::deque<PromptAnswer> answers;
        std::size_t nextDialog = 0;
        std::vector<Box> boxes;
        QStringList problems;
        std::uint64_t traceStart = 0;
        std::vector<SeqRange> innerPresses;
    };

    StepResult runIn(QWidget& root, const Step& step);
    StepResult press(QWidget& root, const PressStep& step);
    StepResult enter(QWidget& root, const SetStep& set);
    // A check (no time to wait) or a wait.
    StepResult shows(QWidget& root, const QString& control, const Pattern& shown,
                     std::optional<int> waitSeconds);
    StepResult pauseFor(int ms);
    void waitFor(QWidget* widget, const Pattern& shown, int seconds);
    // False when cancelled first.
    bool sleep(int ms);

    QWidget& window_;
    ExchangeTrace& trace_;
    SequencePrompter& prompter_;
    Clock& clock_;
    WindowTour windows_;
    std::vector<Pressing*> pressing_;
    QString serial_;
    QEventLoop* waiting_ = nullptr;
    bool cancelled_ = false;
};

}  // namespace qrd::seq
