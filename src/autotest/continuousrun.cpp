/*
 * Runs an endurance test as a chain of timer steps on the event loop. start() opens the log and
 * sends the initialise command. From then on each step sends one move through exchange() and, on a
 * positive reply, arms the timer of the next step. A failed exchange has already ended the run
 * through finish(), so its caller just returns. finish() stops the timers, gives up the log,
 * builds the summary, writes the history event and calls onStopped. The free functions turn
 * counts, times and stop reasons into text for the window and the history.
 */
#include "continuousrun.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <limits>

#include "autotestlog.h"
#include "clock.h"
#include "commandrunner.h"
#include "commands.h"
#include "commlog.h"
#include "historyrecorder.h"
#include "linktexts.h"
#include "prompter.h"
#include "replytexts.h"
#include "steptimers.h"
#include "waitcursor.h"

namespace qrd {

namespace {

// Each wait starts when the exchange before it has ended, so exchange times come on top. With
// capture, the waits of a cycle add up to 1000 + 1000 + 1500 = 3500 ms, without it to 2000 ms. The
// first cycle waits 100 ms in place of the leading 1000.
constexpr int kFirstStepDelayMs = 100;
constexpr int kToGateDelayMs = 1000;
constexpr int kToBinDelayMs = 1500;
constexpr int kNextCycleDelayMs = 1000;

const QString kLogCreateFailed = QStringLiteral("无法创建自动测试记录文件:\r\n%1\r\n%2");
const QString kLogWriteFailed = QStringLiteral("无法写入自动测试记录文件，测试已停止:\r\n%1\r\n%2");

// Printable ASCII, the space included, stays as it is and other bytes become two hex digits in
// angle brackets: {0x41, 0x05} gives "A<05>".
QString CodeText(const std::array<std::uint8_t, 2>& code) {
    QString out;
    for (std::uint8_t c : code)
        out += c >= 0x20 && c < 0x7F ? QString(QLatin1Char(char(c)))
                                     : QStringLiteral("<%1>").arg(c, 2, 16, QLatin1Char('0'));
    return out;
}

QString Seconds(std::int64_t ms) {
    return QString::number(double(ms) / 1000.0, 'f', 2);
}

// The value at rank ceil(percent * n / 100) of the sorted values (1-based).
std::optional<std::int64_t> NearestRank(std::vector<std::int64_t> values, int percent) {
    // Without this the upper bound of the clamp below would be 0, less than its lower bound, and
    // there would be no element to return.
    if (values.empty()) return std::nullopt;
    const std::size_t n = values.size();
    // Adding 99 before the integer division rounds up: for 10 values, 50% gives 599 / 100 = rank 5
    // and 95% gives 1049 / 100 = rank 10.
    const std::size_t rank = std::clamp<std::size_t>((std::size_t(percent) * n + 99) / 100, 1, n);
    const auto nth = values.begin() + static_cast<std::ptrdiff_t>(rank - 1);
    // Reorders the by-value copy; the caller's cycle times stay in the order they were run, which
    // the history relies on.
    std::nth_element(values.begin(), nth, values.end());
    return *nth;
}

}  // namespace

QString StopReasonText(const RunSummary& s) {
    switch (s.reason) {
        case StopReason::TargetReached:
            return QStringLiteral("达到设定次数");
        case StopReason::ByUser:
            return QStringLiteral("用户停止");
        case StopReason::CommunicationError:
            return QStringLiteral("通讯错误");
        case StopReason::NegativeReply: {
            const QString code = CodeText(s.code);
            QString text = QStringLiteral("读卡器否定应答 ") + code;
            // A space counts as printable in CodeText(), so a code padded with one is trimmed for
            // the lookup but shown untrimmed.
            if (const auto description = NegativeReplyDescription(code.trimmed()))
                text += QStringLiteral(" (%1)").arg(*description);
            return text;
        }
        case StopReason::UnrecognisedReply:
            return QStringLiteral("读卡器应答无法识别");
        case StopReason::LogFailed:
            return QStringLiteral("记录文件写入失败");
        case StopReason::WindowClosed:
            break;
    }
    return QStringLiteral("窗口关闭");
}

namespace {

// Hours, minutes, seconds and tenths; what is below a tenth is cut off, not rounded. 3725678 ms is
// 37256 tenths and gives "1:02:05.6". Hours do not wrap at 24.
QString Duration(std::int64_t ms) {
    const std::int64_t tenths = ms / 100;
    return QStringLiteral("%1:%2:%3.%4")
        .arg(tenths / 36000)
        .arg(tenths / 600 % 60, 2, 10, QLatin1Char('0'))
        .arg(tenths / 10 % 60, 2, 10, QLatin1Char('0'))
        .arg(tenths % 10);
}

}  // namespace

// Free of the reader's code and of display wording, so stored events can be compared by it;
// recordHistory() stores the readable text beside it.
QString StopReasonName(StopReason reason) {
    switch (reason) {
        case StopReason::TargetReached:
            return QStringLiteral("target-reached");
        case StopReason::ByUser:
            return QStringLiteral("by-user");
        case StopReason::CommunicationError:
            return QStringLiteral("communication");
        case StopReason::NegativeReply:
            return QStringLiteral("negative-reply");
        case StopReason::UnrecognisedReply:
            return QStringLiteral("unrecognised-reply");
        case StopReason::LogFailed:
            return QStringLiteral("log-failed");
        case StopReason::WindowClosed:
            break;
    }
    return QStringLiteral("window-closed");
}

// Decides both whether finish() fills failedCycleMs and whether the plot gets a failure marker. A
// new stop reason has to be placed in one of the two groups.
bool StoppedOnFailure(StopReason reason) {
    switch (reason) {
        case StopReason::CommunicationError:
        case StopReason::NegativeReply:
        case StopReason::UnrecognisedReply:
        case StopReason::LogFailed:
            return true;
        case StopReason::TargetReached:
        case StopReason::ByUser:
        case StopReason::WindowClosed:
            break;
    }
    return false;
}

std::optional<int> ParseTargetCount(const QString& text) {
    static const QRegularExpression kDecimal(QStringLiteral("^[+-]?(\\d+(\\.\\d*)?|\\.\\d+)$"));
    const QString t = text.trimmed();
    if (!kDecimal.match(t).hasMatch()) return std::nullopt;
    bool ok = false;
    const double value = std::floor(t.toDouble(&ok));
    // Checked after rounding down, so "0.9" becomes 0 and is refused. The upper bound is the
    // largest int; converting a larger double to int would be undefined.
    if (!ok || value < 1 || value > 2147483647.0) return std::nullopt;
    return static_cast<int>(value);
}

QString RunSummaryText(const RunSummary& s) {
    // The mean spreads the whole elapsed time over the cycles done, including the initial step and
    // any unfinished cycle: 12000 ms and 3 cycles give "4.00". With no cycle done there is nothing
    // to divide by.
    const QString mean = s.cycles > 0
                             ? QString::number(double(s.elapsedMs) / 1000.0 / s.cycles, 'f', 2)
                             : QStringLiteral("-");
    const QString spread = s.medianMs && s.p95Ms ? QStringLiteral(", 中位每次 %1 秒, 95%每次 %2 秒")
                                                       .arg(Seconds(*s.medianMs), Seconds(*s.p95Ms))
                                                 : QString();
    // The last arg() call gets its four strings together and fills %3 to %6 in one pass. Chained
    // calls could take a reader code such as "%6" inside the stop reason for a place marker.
    QString text =
        QStringLiteral("本次测试: 完成 %1/%2 次, 用时 %3, 平均每次 %4 秒%6, 停止原因: %5")
            .arg(s.cycles)
            .arg(s.target)
            .arg(Duration(s.elapsedMs), mean, StopReasonText(s), spread);
    if (!s.logFile.isEmpty()) text += QStringLiteral(", 记录文件: %1").arg(s.logFile);
    return text;
}

ContinuousRun::ContinuousRun(TestLine line, AutotestLog& log, StepTimers& timers,
                             Prompter& prompter)
    : line_(std::move(line)), log_(log), prompter_(prompter) {
    // A timer's step runs from the event loop, which no exception may reach.
    const auto step = [this](Step s) {
        // The timers keep `this`, which stays valid because the class cannot be copied or moved
        // and owns the timers itself.
        return [this, s] { RunAtBoundary(prompter_, [this, s] { runStep(s); }); };
    };
    timer1_ = timers.make(QStringLiteral("Timer1"), step(Step::A));
    timer2_ = timers.make(QStringLiteral("Timer2"), step(Step::B));
    timer3_ = timers.make(QStringLiteral("Timer3"), step(Step::C));
}

// Defined here because the header only declares StepTimer, and unique_ptr needs the full type to
// delete it. It does not end a live run: an owner that wants the history event calls stop() first.
ContinuousRun::~ContinuousRun() = default;

// True means the run was begun, not that it is still going: if the initialise command fails,
// finish() and onStopped have already run when this returns. A call during a run returns false
// without a message.
bool ContinuousRun::start(int target, RunOptions options) {
    if (running_) return false;
    if (const auto failure = log_.create()) {
        // create() may have taken the file's lock before it failed; it is given back so other runs
        // can use the name. The results of the run before are still untouched here.
        log_.release();
        prompter_.warning(text::kWarningTitle,
                          kLogCreateFailed.arg(failure->path, failure->reason));
        return false;
    }
    // Noted now because finish() releases the log before it builds the summary, and from then on
    // currentPath() falls back to the day's usual name.
    logFile_ = log_.besideAnotherRun() ? QFileInfo(log_.currentPath()).fileName() : QString();
    target_ = target;
    options_ = options;
    cycles_ = 0;
    cycleMs_.clear();
    failures_.clear();
    // Set before the first exchange, whose failure ends in finish() and clears it again; set
    // later, it would mark a finished run as running.
    running_ = true;
    startedAt_ = line_.clock.nowMs();
    // Durations come from the line's clock and the start time in the history from the recorder's
    // own; the end time stored is this start plus the elapsed time.
    startedWallMs_ = line_.history ? line_.history->nowMs() : 0;
    cycleStartedAt_ = startedAt_;
    // Comes before the exchange so that a window resets itself first and a stop inside start() is
    // shown after that.
    if (onStarted) onStarted();

    if (!(line_.keepLog && line_.keepLog())) line_.mainLog.clear();
    // The initialise command is not a cycle of its own, but the first cycle's time includes it, as
    // cycleStartedAt_ was taken before it.
    if (exchange(cmd::kInitialise, cmd::init::kCapture)) timer1_->start(kFirstStepDelayMs);
    return true;
}

// Does nothing when no run is going, so it can be called repeatedly on the way out. No step is
// ending here, hence no line end in the main log.
void ContinuousRun::stop(StopReason reason) {
    if (running_) finish(reason, false);
}

void ContinuousRun::runStep(Step step) {
    if (!running_) return;
    // The target is checked at the start of a step, not when a cycle is counted. The run therefore
    // ends one kNextCycleDelayMs after its last cycle, and the elapsed time includes that wait
    // while the cycle times do not.
    if (cycles_ >= target_) {
        finish(StopReason::TargetReached, true);
        return;
    }
    // Sends first and schedules in the second switch. Each failed exchange must return at once:
    // finish() has already stopped the timers, and one armed after it could fire into a later run.
    switch (step) {
        case Step::A:
            if (!exchange(cmd::kMoveCard,
                          options_.viaIc ? cmd::move::kIcContact : cmd::move::kRfAntenna))
                return;
            break;
        case Step::B:
            if (!exchange(cmd::kMoveCard,
                          options_.gateNotHeld ? cmd::move::kGateReleased : cmd::move::kGateHeld))
                return;
            break;
        case Step::C:
            if (!exchange(cmd::kMoveCard, cmd::move::kCaptureBin)) return;
            break;
    }
    line_.mainLog.append(text::kCrLf);
    line_.mainLog.showEnd();
    switch (step) {
        case Step::A:
            timer2_->start(kToGateDelayMs);
            break;
        case Step::B:
            // A card released at the gate has left the reader's path, so the cycle is complete
            // here and step C is skipped.
            if (options_.gateNotHeld) {
                countCycle();
                timer1_->start(kNextCycleDelayMs);
            } else {
                timer3_->start(kToBinDelayMs);
            }
            break;
        case Step::C:
            countCycle();
            timer1_->start(kNextCycleDelayMs);
            break;
    }
}

// Sends one command and turns every known verdict into either true or a finished run. Address 0 is
// used when the line has no address function.
bool ContinuousRun::exchange(std::uint8_t cm, std::uint8_t pm) {
    const QByteArray frame =
        EncodeCommandFrame(line_.address ? line_.address() : std::uint8_t{0}, cm, pm);
    StepOutcome outcome;
    {
        // The inner block destroys the wait cursor before the switch, so it is gone when a warning
        // is shown.
        const WaitCursor busy;
        if (line_.trace) {
            const StepTrace trace{*line_.trace, line_.clock};
            outcome = ExchangeStep(line_.port, frame, log_, {}, &trace);
        } else {
            outcome = ExchangeStep(line_.port, frame, log_);
        }
    }
    switch (outcome.verdict) {
        case StepVerdict::Positive:
            return true;
        case StepVerdict::Negative: {
            const std::array<std::uint8_t, 2> code{outcome.reply.errorHigh(),
                                                   outcome.reply.errorLow()};
            // Kept before finish(), which writes the collected failures to the history. The code
            // goes in as its two raw characters, not in the escaped form of CodeText().
            failed(frame, QString(QChar(code[0])) + QChar(code[1]));
            ShowNegativeReply(prompter_, code[0], code[1]);
            finish(StopReason::NegativeReply, true, code);
            return false;
        }
        case StepVerdict::Unrecognised:
            // This word and "communication" below are compared again in failed() to choose the
            // history event, so they must match there.
            failed(frame, QStringLiteral("unrecognised"));
            finish(StopReason::UnrecognisedReply, true);
            return false;
        case StepVerdict::CommunicationError:
            failed(frame, QStringLiteral("communication"));
            prompter_.warning(text::kWarningTitle, text::kCommunicationError);
            finish(StopReason::CommunicationError, true);
            return false;
        case StepVerdict::LogFailed:
            // No failed() call here: neither reader nor line was at fault, so the history shows
            // the stop reason without an error entry. logFailure must be set whenever this verdict
            // is returned.
            prompter_.warning(text::kWarningTitle, kLogWriteFailed.arg(outcome.logFailure->path,
                                                                       outcome.logFailure->reason));
            finish(StopReason::LogFailed, true);
            return false;
    }
    return false;
}

void ContinuousRun::countCycle() {
    ++cycles_;
    // One reading ends this cycle and starts the next, so no time falls between them: from a start
    // at 0, ends at 4000 and 9000 give 4000 and 5000 ms.
    const std::int64_t now = line_.clock.nowMs();
    cycleMs_.push_back(now - cycleStartedAt_);
    cycleStartedAt_ = now;
    if (onCycles) onCycles(cycles_, cycleMs_.back());
}

void ContinuousRun::finish(StopReason reason, bool endsStep, std::array<std::uint8_t, 2> code) {
    // The timers stop and running_ falls before anything is reported, so no further step of this
    // run is sent.
    timer1_->stop();
    timer2_->stop();
    timer3_->stop();
    running_ = false;
    log_.release();
    if (endsStep) {
        // Stands in for the line end that runStep() adds after a good step and that a step ending
        // the run does not reach.
        line_.mainLog.append(text::kCrLf);
        line_.mainLog.showEnd();
    }
    const std::int64_t now = line_.clock.nowMs();
    RunSummary summary;
    summary.cycles = cycles_;
    summary.target = target_;
    summary.elapsedMs = now - startedAt_;
    summary.reason = reason;
    summary.code = code;
    summary.logFile = logFile_;
    summary.medianMs = NearestRank(cycleMs_, 50);
    summary.p95Ms = NearestRank(cycleMs_, 95);
    // Time since the last counted cycle, or since the start if there was none: last cycle ended at
    // 9000, failure at 10500, gives 1500 ms.
    summary.failedCycleMs = StoppedOnFailure(reason) ? now - cycleStartedAt_ : 0;
    recordHistory(summary);
    // Comes last because a handler may call start(), which resets the members read above; the
    // summary is a local and survives that.
    if (onStopped) onStopped(summary);
}

void ContinuousRun::failed(const QByteArray& frame, const QString& code) {
    // The cycle in progress, counted from 1; a failed initialise command belongs to cycle 1.
    failures_.push_back({cycles_ + 1, FrameCommand(frame), code});
    // The run talks to the port itself, past the runner that records every other failure: the
    // reader's error count and its codes include the run's too.
    if (!line_.history) return;
    // Any code other than the two words is the reader's own and is recorded as a negative reply.
    // An unrecognised reply gets no event of its own and shows up just in the run's error list.
    if (code == QLatin1StringView("communication"))
        line_.history->record(HistoryKind::LineFault, {}, {}, FrameCommand(frame), code);
    else if (code != QLatin1StringView("unrecognised"))
        line_.history->record(HistoryKind::NegativeReply, {}, {}, FrameCommand(frame), code);
}

// Writes one event for the whole run, using the members finish() has left in place: options,
// failures, start time and cycle times.
void ContinuousRun::recordHistory(const RunSummary& summary) {
    if (!line_.history) return;
    QJsonArray errors;
    for (const Failure& f : failures_)
        errors.append(QJsonObject{{QStringLiteral("cycle"), f.cycle},
                                  {QStringLiteral("command"), f.command},
                                  {QStringLiteral("code"), f.code}});
    const QString reason = StopReasonName(summary.reason);
    const QJsonObject detail{
        {QStringLiteral("target"), summary.target},
        {QStringLiteral("gate_not_held"), options_.gateNotHeld},
        {QStringLiteral("via_ic"), options_.viaIc},
        {QStringLiteral("start_ms"), qint64(startedWallMs_)},
        {QStringLiteral("end_ms"), qint64(startedWallMs_ + summary.elapsedMs)},
        {QStringLiteral("cycles"), summary.cycles},
        {QStringLiteral("stop_reason"), reason},
        {QStringLiteral("stop_text"), StopReasonText(summary)},
        {QStringLiteral("errors"), errors},
    };
    std::vector<std::uint32_t> ms;
    ms.reserve(cycleMs_.size());
    // The packed form takes 32-bit values. A negative time, from a clock set back, becomes 0, and
    // one above 4294967295 ms (about 49 days) is held at that limit.
    for (const std::int64_t t : cycleMs_)
        ms.push_back(std::uint32_t(
            std::clamp<std::int64_t>(t, 0, std::numeric_limits<std::uint32_t>::max())));
    line_.history->record(HistoryKind::ContinuousRun, detail, PackCycleDurations(ms), {}, reason,
                          summary.cycles);
}

}  // namespace qrd
