#include "sequencerun.h"

#include <QEventLoop>
#include <algorithm>
#include <exception>

namespace qrd::seq {

SequenceRun::SequenceRun(Replayer& replayer, const Sequence& sequence, RunOptions options,
                         QObject* parent)
    : QObject(parent),
      replayer_(replayer),
      sequence_(sequence),
      options_(options),
      refusal_(CheckRunSize(sequence_, options_.times)),
      cursor_(sequence_.steps, options_.times) {
    // Refused, the run lists nothing: a count past the limit is what the refusal is about.
    if (!refusal_) results_.resize(std::size_t(RunSteps(sequence_, options_.times)));
    timer_.setSingleShot(true);
    // A pause is never shorter than the file says (a coarse timer may end a little early).
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // A pause ends when its timer does; any other step is run from here.
        if (running_ && pausing_) {
            pausing_ = false;
            results_[index_].verdict = Verdict::Passed;
            results_[index_].ms = std::get<PauseStep>(current_->what).ms;
            emit stepFinished(int(index_));
            ++index_;
        }
        next();
    });
}

bool SequenceRun::start() {
    if (running_ || refusal_ || !replayer_.begin()) return false;
    started_ = QDateTime::currentDateTime();
    running_ = true;
    timer_.start(0);
    return true;
}

void SequenceRun::stop() {
    if (!running_) return;
    stopping_ = true;
    replayer_.cancelWait();
    // A pause under way ends at once.
    if (pausing_) {
        pausing_ = false;
        results_[index_].difference = InterruptedText();
        timer_.stop();
        finish();
    }
}

bool SequenceRun::runToEnd() {
    if (!start()) return false;
    QEventLoop loop;
    connect(this, &SequenceRun::finished, &loop, &QEventLoop::quit);
    if (running_) loop.exec();
    return true;
}

bool SequenceRun::passed() const {
    return !stopped_ && !refusal_ &&
           std::all_of(results_.begin(), results_.end(),
                       [](const StepResult& r) { return r.verdict == Verdict::Passed; });
}

void SequenceRun::next() {
    if (!running_) return;
    if (stopping_ || index_ >= results_.size() || (failed_ && !options_.keepGoing)) {
        finish();
        return;
    }
    current_ = cursor_.next();
    if (!current_) {
        finish();
        return;
    }
    const Step& step = *current_;
    emit stepStarted(int(index_));
    if (const auto* pause = std::get_if<PauseStep>(&step.what)) {
        pausing_ = true;
        timer_.start(pause->ms);
        return;
    }
    StepResult& result = results_[index_];
    // Whatever goes wrong in the program itself fails the step; it never passes one.
    try {
        result = replayer_.run(step);
    } catch (const std::exception& e) {
        result = FailedByDefect(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        result = FailedByDefect(QStringLiteral("?"));
    }
    if (result.verdict == Verdict::Failed) failed_ = true;
    emit stepFinished(int(index_));
    ++index_;
    timer_.start(0);
}

void SequenceRun::finish() {
    if (!running_) return;
    running_ = false;
    stopped_ = stopping_ && index_ < results_.size();
    replayer_.end();
    emit finished();
}

}  // namespace qrd::seq
