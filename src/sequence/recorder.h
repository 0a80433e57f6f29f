#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "outcome.h"
#include "sequenceprompter.h"

class QAbstractButton;
class QWidget;

namespace qrd {
class ExchangeTrace;
}

namespace qrd::seq {

// How long a recorded wait may take for a display that changed `elapsedMs` after its press:
// room to spare, as a replay may run slower, but never more than a file may say.
int RecordedWaitSeconds(qint64 elapsedMs);

// Writes down what the user does in a window and in the modal windows it opens: each entry
// changed (its final value), each button pressed with what came of it (the boxes, the answers
// given, the frames sent with their verdicts, what the press left in the window's displays).
// Entries are followed through the signals only the user's input raises, so a handler that
// fills a field is no step.
class Recorder final : public QObject, public PromptTap {
    Q_OBJECT
  public:
    Recorder(QWidget& window, ExchangeTrace& trace, SequencePrompter& prompter);
    ~Recorder() override;

    // False when a replay holds the prompter.
    bool start();
    void stop();
    bool recording() const { return !levels_.empty(); }

    // The steps so far; an entry still being typed is in it once stopped.
    const Sequence& sequence() const { return sequence_; }

    PromptAnswer message(Prompter& inner, const Box& box) override;
    std::optional<QString> saveFileName(Prompter& inner, const FileDialogOptions& options) override;
    std::optional<QString> openFileName(Prompter& inner, const FileDialogOptions& options) override;
    int execDialog(Prompter& inner, QDialog& dialog) override;

  signals:
    void stepRecorded();

  private:
    struct Level {
        QWidget* root = nullptr;
        std::vector<Step>* steps = nullptr;
        Step dialog;  // the steps of a modal window
        std::vector<QMetaObject::Connection> connections;
        QPointer<QWidget> pendingEntry;
        std::optional<PressStep> press;
        QPointer<QAbstractButton> pressed;
        // The pressed button let go; its click, if it comes, comes before the next turn of
        // the event loop (or of a box the click shows).
        bool released = false;
        std::uint64_t pressNumber = 0;
        std::uint64_t traceStart = 0;
        std::vector<SeqRange> innerPresses;
        std::map<QWidget*, QString> shownBefore;
        // What the displays showed when the last press returned, and since when: a display
        // that changes later (a run going on in its window) becomes a step that waits for it.
        std::map<QWidget*, QString> shownAfter;
        QElapsedTimer sincePress;
    };

    void watch(Level& level);
    void entryChanged(Level* level, QWidget* widget);
    void flushEntry(Level& level);
    void noteLaterChanges(Level& level);
    void pressStarted(Level* level, QAbstractButton* button);
    void pressEnded(Level* level, QAbstractButton* button);
    void pressReleased(Level* level, QAbstractButton* button);
    // Forgets a press that never completed (the mouse let go outside the button, Space then
    // Tab), so that what follows is recorded.
    void dropPress(Level& level);
    Level* pressing();

    QWidget& window_;
    ExchangeTrace& trace_;
    SequencePrompter& prompter_;
    Sequence sequence_;
    std::vector<std::unique_ptr<Level>> levels_;
    std::uint64_t presses_ = 0;
    int prompting_ = 0;  // a box or window the program shows is open
};

}  // namespace qrd::seq
