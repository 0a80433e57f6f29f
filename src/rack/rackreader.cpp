/*
 * Runs one child process and turns its output, its silence and its end into a ReaderStatus.
 * start() clears the last run and launches the child; readOutput() feeds the bytes to the progress
 * reader and take() applies each event to the status. ended() drains both pipes before it picks
 * the final state, and failedToStart() closes a run that never began. Two single-shot timers stand
 * beside this: silence_ marks a quiet child, kill_ ends one that outlives its grace time.
 * stopping_ and otherVersion_ are set during a run and change how its end is judged.
 */
#include "rackreader.h"

#include <QStringDecoder>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#include <unistd.h>
#include <csignal>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace qrd::rack {

namespace {

#ifdef Q_OS_WIN
// One job for all of this process's children: when the process ends, however it ends, Windows
// closes the job's last handle and ends every child still in it.
HANDLE ChildrenJob() {
    // Made once, on the first call, and deliberately kept open: closing the handle is what ends
    // the children. It may be null, which the caller checks.
    static const HANDLE job = [] {
        const HANDLE made = ::CreateJobObjectW(nullptr, nullptr);
        if (!made) return made;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        ::SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        return made;
    }();
    return job;
}
#endif

constexpr qsizetype kStderrKeep = 16 * 1024;
constexpr qsizetype kLogKeep = 256 * 1024;

// Appends, then keeps the newest `bound` bytes: 10 bytes too many drop the 10 oldest. The cut can
// fall inside a UTF-8 character.
void Keep(QByteArray& buffer, const QByteArray& more, qsizetype bound) {
    buffer += more;
    if (buffer.size() > bound) buffer = buffer.right(bound);
}

// What a child wrote, made safe to show in a tile or a terminal: lossy UTF-8, control
// characters but the line end shown as '?'.
QString Printable(QByteArrayView bytes) {
    QString text = QString::fromUtf8(bytes);
    for (QChar& c : text)
        if ((c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) &&
            c != u'\n')
            c = u'?';
    return text;
}

QString LastLines(const QString& text, int lines) {
    // Blank lines are dropped first, so they do not use up the lines asked for.
    QStringList all = text.split(u'\n', Qt::SkipEmptyParts);
    if (all.size() > lines) all = all.mid(all.size() - lines);
    return all.join(u'\n');
}

}  // namespace

QString StateText(ReaderState state) {
    switch (state) {
        case ReaderState::Waiting:
            return QStringLiteral("等待");
        case ReaderState::Running:
            return QStringLiteral("运行");
        case ReaderState::Passed:
            return QStringLiteral("通过");
        case ReaderState::Failed:
            return QStringLiteral("失败");
        case ReaderState::Stopped:
            return QStringLiteral("已停止");
        case ReaderState::Unresponsive:
            return QStringLiteral("无响应");
        case ReaderState::Crashed:
            return QStringLiteral("进程崩溃");
    }
    return {};
}

// Unresponsive is not final because silent() sets it on a child that still lives and may speak
// again. ended() can also leave it as the last state, so active() is what tells the two apart.
bool IsFinal(ReaderState state) {
    return state != ReaderState::Waiting && state != ReaderState::Running &&
           state != ReaderState::Unresponsive;
}

RackReader::RackReader(QString program, QStringList arguments, RackPort port, ReaderTimes times,
                       QObject* parent)
    : QObject(parent),
      program_(std::move(program)),
      arguments_(std::move(arguments)),
      port_(std::move(port)),
      times_(times) {
    // Single-shot, so each start() on a running timer begins the wait anew; readOutput() relies on
    // this.
    silence_.setSingleShot(true);
    kill_.setSingleShot(true);
    connect(&silence_, &QTimer::timeout, this, &RackReader::silent);
    connect(&kill_, &QTimer::timeout, this, [this] { process_.kill(); });
    connect(&process_, &QProcess::readyReadStandardOutput, this, &RackReader::readOutput);
    connect(&process_, &QProcess::readyReadStandardError, this, &RackReader::readErrors);
    connect(&process_, &QProcess::finished, this, &RackReader::ended);
    // Only a failed start is handled here, as QProcess sends no finished() for it. A crash does
    // send finished() and is judged in ended().
    connect(&process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) failedToStart();
    });
#ifdef Q_OS_LINUX
    // The child ends with the rack, however the rack ends; a rack already gone by the time
    // the child gets here is caught by comparing the parent.
    const pid_t rack = ::getpid();
    // Runs in the child between fork and exec, so it may call nothing but async-signal-safe
    // functions: no allocation, no Qt.
    process_.setChildProcessModifier([rack] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != rack) ::raise(SIGTERM);
    });
#endif
#ifdef Q_OS_WIN
    // The process id exists only once the child has started, so the child joins the job here.
    connect(&process_, &QProcess::started, this, [this] {
        const HANDLE job = ChildrenJob();
        const HANDLE child = ::OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE,
                                           DWORD(process_.processId()));
        if (job && child) ::AssignProcessToJobObject(job, child);
        if (child) ::CloseHandle(child);
    });
#endif
}

RackReader::~RackReader() {
    // A rack that goes away takes its children with it, at once: the closed pipe and the
    // parent's death would end them too, but not before this object is gone.
    process_.disconnect(this);
    // The signals are cut first, so the kill below cannot call ended() on an object being
    // destroyed.
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(times_.stopGraceMs);
    }
}

std::int64_t RackReader::elapsedMs() const {
    // finalMs_ is -1 during a run and holds the frozen duration afterwards, so the time shown
    // stops with the child.
    if (finalMs_ >= 0) return finalMs_;
    return clock_.isValid() ? clock_.elapsed() : 0;
}

void RackReader::start() {
    // Starting a running child does nothing. Otherwise every trace of the last run goes, including
    // the progress reader, so old input cannot mix with the new.
    if (process_.state() != QProcess::NotRunning) return;
    status_ = {};
    reader_ = {};
    stderr_.clear();
    log_.clear();
    stopping_ = false;
    otherVersion_ = false;
    finalMs_ = -1;
    setState(ReaderState::Running);
    clock_.start();
    // The first wait uses startMs; the first output swaps it for silenceMs in readOutput().
    silence_.start(times_.startMs);
    process_.setProgram(program_);
    process_.setArguments(
        arguments_ + QStringList{QStringLiteral("--port"), port_.port, QStringLiteral("--speed"),
                                 QString::number(port_.speed), QStringLiteral("--address"),
                                 QString::number(port_.address), QStringLiteral("--progress")});
    // Standard input stays an open pipe: its end tells the child the rack is gone.
    process_.start(QIODevice::ReadWrite);
}

void RackReader::stop() {
    // A second stop() is ignored, so repeated clicks do not push back the kill.
    if (process_.state() == QProcess::NotRunning || stopping_) return;
    stopping_ = true;
    process_.terminate();
    kill_.start(times_.stopGraceMs);
}

void RackReader::readOutput() {
    const QByteArray bytes = process_.readAllStandardOutput();
    if (bytes.isEmpty()) return;
    Keep(log_, bytes, kLogKeep);
    // Standard output alone proves life; readErrors() does not restart this timer.
    if (!stopping_) silence_.start(times_.silenceMs);
    // A child that speaks again is running again. Once a stop is under way the state stays
    // Unresponsive, so that ended() still reports the hang.
    if (status_.state == ReaderState::Unresponsive && !stopping_) setState(ReaderState::Running);
    for (const ProgressEvent& event : reader_.feed(bytes)) take(event);
    emit changed();
}

void RackReader::readErrors() {
    const QByteArray bytes = process_.readAllStandardError();
    Keep(stderr_, bytes, kStderrKeep);
    Keep(log_, bytes, kLogKeep);
}

void RackReader::take(const ProgressEvent& event) {
    // One feed() can yield several events; those after the one that set otherVersion_ are dropped
    // here.
    if (otherVersion_) return;
    if (const auto* started = std::get_if<RunStarted>(&event)) {
        status_.serial = started->serial;
        status_.sequence = started->sequence;
        status_.steps = started->steps;
        status_.started = started->time;
    } else if (const auto* step = std::get_if<StepDone>(&event)) {
        status_.stepsDone = step->step;
        status_.steps = step->steps;
        if (!step->passed) {
            ++status_.errors;
            status_.lastFailure = step->action + QStringLiteral(": ") + step->difference;
        }
        // Bounded by the run's own step limit.
        status_.stepResults.push_back(*step);
    } else if (const auto* cycle = std::get_if<CycleDone>(&event)) {
        status_.cycles = cycle->cycles;
        status_.cycleTarget = cycle->target;
        status_.cycleMs.push_back(cycle->ms);
    } else if (const auto* end = std::get_if<RunEnded>(&event)) {
        status_.ended = *end;
        // An empty serial in the end event must not wipe the one the start event gave.
        if (!end->serial.isEmpty()) status_.serial = end->serial;
    } else if (const auto* bad = std::get_if<Unreadable>(&event)) {
        ++status_.errors;
        status_.lastFailure = bad->why;
        if (bad->otherVersion) {
            // Nothing more it says is read; its run is not this rack's to judge.
            otherVersion_ = true;
            stop();
        }
    }
}

// Only marks the child and does not stop it. While a stop is under way silence is expected and
// kill_ sets the limit.
void RackReader::silent() {
    if (process_.state() == QProcess::NotRunning || stopping_) return;
    setState(ReaderState::Unresponsive);
    status_.lastFailure = QStringLiteral("子进程 ") + QString::number(times_.silenceMs / 1000) +
                          QStringLiteral(" 秒无输出");
    emit changed();
}

// Does the closing work of ended() for a child that never ran, including finished(), so a listener
// hears of this end as of any other.
void RackReader::failedToStart() {
    finalMs_ = clock_.isValid() ? clock_.elapsed() : 0;
    silence_.stop();
    kill_.stop();
    status_.crashed = true;
    status_.lastFailure =
        QStringLiteral("无法启动 ") + program_ + QStringLiteral(": ") + process_.errorString();
    setState(ReaderState::Crashed);
    emit changed();
    emit finished();
}

void RackReader::ended(int exitCode, QProcess::ExitStatus exitStatus) {
    // Both pipes are emptied before the verdict: the run's end event may be in the last bytes, and
    // the error tail is needed for the message. finish() comes after the last feed().
    readOutput();
    for (const ProgressEvent& event : reader_.finish()) take(event);
    readErrors();
    finalMs_ = clock_.elapsed();
    silence_.stop();
    kill_.stop();
    status_.exitCode = exitCode;
    status_.crashed = exitStatus == QProcess::CrashExit;
    status_.stderrTail = LastLines(Printable(stderr_), kStderrLines);

    // The first matching case wins. Crashed stays when nothing below applies: exit code 1 without
    // an end event is a crash, while the same code after an end event that neither passed nor was
    // stopped is Failed.
    ReaderState state = ReaderState::Crashed;
    if (otherVersion_) {
        state = ReaderState::Failed;
    } else if (status_.state == ReaderState::Unresponsive) {
        // Stopped because it went silent (or it ended by itself while silent): it hung.
        state = ReaderState::Unresponsive;
    } else if (stopping_) {
        // A stop that came too late to matter does not hide a pass: if the end event says passed,
        // the reader passed, even when it was asked to stop.
        state = status_.ended && status_.ended->passed ? ReaderState::Passed : ReaderState::Stopped;
    } else if (status_.ended && exitStatus == QProcess::NormalExit) {
        state = status_.ended->passed    ? ReaderState::Passed
                : status_.ended->stopped ? ReaderState::Stopped
                                         : ReaderState::Failed;
    } else if (exitStatus == QProcess::NormalExit && exitCode == 2) {
        // A usage, file or port error, told on standard error before anything ran.
        state = ReaderState::Failed;
        if (status_.lastFailure.isEmpty()) status_.lastFailure = LastLines(status_.stderrTail, 1);
    }
    // Replaces any earlier step failure, since how the process ended matters more here.
    if (state == ReaderState::Crashed)
        status_.lastFailure =
            (status_.crashed ? QStringLiteral("子进程被信号 %1 结束")
                             : QStringLiteral("子进程未报告结束就退出, 退出码 %1"))
                .arg(exitCode);
    // The state is set before both signals, so a listener that reads status() sees the verdict.
    setState(state);
    emit changed();
    emit finished();
}

// Emits nothing itself; changed() is left to the callers, once the rest of the status is filled
// in.
void RackReader::setState(ReaderState state) {
    status_.state = state;
}

}  // namespace qrd::rack
