#pragma once

#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <optional>
#include <vector>

#include "replayer.h"
#include "sequencefile.h"

namespace qrd::seq {

struct RunOptions {
    int times = 1;
    // Carry on after a failed step instead of stopping there.
    bool keepGoing = false;
};

// A sequence played from the event loop, one step per turn, so that a window stays painted
// and its Stop button is heard between steps; a pause waits on a timer, not in a loop. The
// steps come from walking the sequence as the run goes; only their results are kept, and
// CheckRunSize bounds how many there are.
class SequenceRun final : public QObject {
    Q_OBJECT
  public:
    SequenceRun(Replayer& replayer, const Sequence& sequence, RunOptions options,
                QObject* parent = nullptr);

    const Sequence& sequence() const { return sequence_; }
    int times() const { return options_.times; }
    // Why the run cannot start: more steps than a run may take.
    const std::optional<ParseError>& refusal() const { return refusal_; }
    // One per step of the whole run, in order; NotRun for those not reached.
    const std::vector<StepResult>& results() const { return results_; }
    const QDateTime& started() const { return started_; }
    // The step under way (between stepStarted and stepFinished), and its pass from 1.
    const Step* current() const { return current_; }
    int currentPass() const { return cursor_.pass(); }

    // False when the replayer cannot take the prompter (a recording holds it) or the run is
    // refused.
    bool start();
    // The step under way ends, then the run does.
    void stop();
    // Starts and returns once finished, serving the event loop meanwhile.
    bool runToEnd();

    bool running() const { return running_; }
    bool stopped() const { return stopped_; }
    // Every step passed.
    bool passed() const;

  signals:
    void stepStarted(int index);
    void stepFinished(int index);
    void finished();

  private:
    void next();
    void finish();

    Replayer& replayer_;
    Sequence sequence_;  // the cursor walks this copy
    RunOptions options_;
    std::optional<ParseError> refusal_;
    StepCursor cursor_;
    const Step* current_ = nullptr;
    std::vector<StepResult> results_;
    QTimer timer_;
    QDateTime started_;
    std::size_t index_ = 0;
    bool running_ = false;
    bool pausing_ = false;  // the timer ends a pause, not a turn of the loop
    bool stopping_ = false;
    bool stopped_ = false;
    bool failed_ = false;
};

}  // namespace qrd::seq
