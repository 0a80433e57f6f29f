#include "sequencerun.h"

#include <QEventLoop>
#include <algorithm>

namespace qrd::seq {

SequenceRun::SequenceRun(Replayer& replayer, const Sequence& sequence, RunOptions options,
                         QObject* parent)
    : QObject(parent), replayer_(replayer), sequence_(sequence), options_(options) {
    const std::vector<const Step*> once = Flatten(sequence_);
    for (int i = 0; i < std::max(options_.times, 1); ++i)
        steps_.insert(steps_.end(), once.begin(), once.end());
    results_.resize(steps_.size());
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // A pause ends when its timer does; any other step is run from here.
        if (running_ && pausing_) {
            pausing_ = false;
            results_[index_].verdict = Verdict::Passed;
            results_[index_].ms = steps_[index_]->pauseMs;
            emit stepFinished(int(index_));
            ++index_;
        }
        next();
    });
}

bool SequenceRun::start() {
    if (running_ || !replayer_.begin()) return false;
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
    return !stopped_ && std::all_of(results_.begin(), results_.end(), [](const StepResult& r) {
        return r.verdict == Verdict::Passed;
    });
}

void SequenceRun::next() {
    if (!running_) return;
    if (stopping_ || index_ >= steps_.size() || (failed_ && !options_.keepGoing)) {
        finish();
        return;
    }
    const Step& step = *steps_[index_];
    emit stepStarted(int(index_));
    if (step.kind == Step::Kind::Pause) {
        pausing_ = true;
        timer_.start(step.pauseMs);
        return;
    }
    results_[index_] = replayer_.run(step);
    if (results_[index_].verdict == Verdict::Failed) failed_ = true;
    emit stepFinished(int(index_));
    ++index_;
    timer_.start(0);
}

void SequenceRun::finish() {
    if (!running_) return;
    running_ = false;
    stopped_ = stopping_ && index_ < steps_.size();
    replayer_.end();
    emit finished();
}

}  // namespace qrd::seq
