/*
 * Plays a sequence's steps against the live window and judges what comes of them. Between begin
 * and end it is the prompter's tap, so boxes, file dialogs and modal windows raised by a click
 * come to message, saveFileName and execDialog while that click is still running. They note what
 * happened in the top entry of pressing_, which press compares with the file once the click
 * returns. A modal window's block runs inside execDialog, so presses nest, each with its own
 * entry. check looks through a sequence beforehand without pressing or entering anything itself.
 */
#include "replayer.h"

#include <QAbstractButton>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <exception>
#include <set>

#include "clock.h"
#include "exchangetrace.h"

namespace qrd::seq {

namespace {

// Whether the box has a button for the answer: Yes fits YesNo but not OkCancel. message refuses
// the box when it does not fit.
bool Fits(PromptAnswer answer, PromptButtons buttons) {
    switch (buttons) {
        case PromptButtons::Ok:
            return answer == PromptAnswer::Ok;
        case PromptButtons::OkCancel:
            return answer == PromptAnswer::Ok || answer == PromptAnswer::Cancel;
        case PromptButtons::YesNo:
            return answer == PromptAnswer::Yes || answer == PromptAnswer::No;
    }
    return false;
}

// The answer that declines, for a question the file does not answer. A box outside any press gets
// it too, so there even an Ok box is answered with Cancel.
PromptAnswer Refusal(PromptButtons buttons) {
    return buttons == PromptButtons::YesNo ? PromptAnswer::No : PromptAnswer::Cancel;
}

// The window that shows the serial number the reader answered with.
const QString kSerialWindow = QStringLiteral("ReadSn");

// How often waitFor looks at the text; a change is noticed up to about this much late.
constexpr int kLookIntervalMs = 100;

// The box the program shows when one of its own handlers failed (an exception caught where
// the click came in): the command was abandoned, whatever the file expects of it.
const QString kDefectTitle = QStringLiteral("错误");
const QString kDefectText = QStringLiteral("程序内部错误，命令已中止。");

StepResult Passed() {
    StepResult result;
    result.verdict = Verdict::Passed;
    return result;
}

// Each step of `steps` against `root`, the dialog blocks of its presses gathered in `blocks`
// to be checked against their own windows.
void CheckSteps(QWidget& root, const std::vector<Step>& steps, std::vector<const Step*>& blocks,
                const std::function<void(ParseError)>& note) {
    // Repeat bodies are looked at once, however many times they will run. Errors go to `note` and
    // the walk continues, so one bad step does not hide the next.
    for (const Step& step : steps) {
        // The control the step names, when it is there.
        const auto find = [&](const QString& name) -> QWidget* {
            const Found found = FindControl(root, name);
            if (!found.widget) note(ParseError{step.line, found.error});
            return found.widget;
        };
        std::visit(
            Overloaded{
                [&](const RepeatStep& repeat) { CheckSteps(root, repeat.body, blocks, note); },
                [&](const PressStep& press) {
                    // Gathered before the button is looked up, so a press whose button is missing
                    // still has its dialog blocks checked.
                    for (const Step& dialog : press.dialogs) blocks.push_back(&dialog);
                    QWidget* widget = find(press.control);
                    if (!widget) return;
                    const std::optional<Control> control = Describe(widget);
                    if (control && control->kind != ControlKind::Button)
                        note(ParseError{step.line,
                                        press.control + QStringLiteral(" 不是可按的按钮")});
                },
                [&](const SetStep& set) {
                    if (QWidget* widget = find(set.control))
                        if (std::optional<QString> refusal = RefusalOf(widget, set.value))
                            note(ParseError{step.line, *refusal});
                },
                [&](const CheckStep& check) { find(check.control); },
                [&](const WaitStep& wait) { find(wait.control); },
                [](const PauseStep&) {},
                // Checked against its own window.
                [](const DialogStep&) {},
            },
            step.what);
    }
}

// Pairs expected and seen outcomes in order; the first that differ, or nothing.
template <typename Expected, typename Seen>
QString FirstDifference(const char* what, const std::vector<Expected>& expected,
                        const std::vector<Seen>& seen) {
    // Up to the longer list, so that both a missing and an extra outcome are found: 2 expected and
    // 3 seen, all matching so far, reports the third as not expected.
    const std::size_t n = std::max(expected.size(), seen.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Must come before seen[i] is read, as `seen` may be the shorter list.
        if (i >= seen.size())
            return QStringLiteral("第 %2 个 %1 没有出现: 预期 %3")
                .arg(QLatin1String(what))
                .arg(i + 1)
                .arg(Describe(expected[i]));
        const QString got = Describe(Expecting(seen[i]));
        if (i >= expected.size())
            return QStringLiteral("第 %2 个 %1 不在预期中: 实际 %3")
                .arg(QLatin1String(what))
                .arg(i + 1)
                .arg(got);
        // Both texts are given to one arg call: in a chain, a percent mark and digit inside the
        // expected text would be taken for the next placeholder.
        if (!Matches(expected[i], seen[i]))
            return QStringLiteral("第 %2 个 %1: 预期 %3, 实际 %4")
                .arg(QLatin1String(what))
                .arg(i + 1)
                .arg(Describe(expected[i]), got);
    }
    return {};
}

}  // namespace

QString VerdictText(Verdict verdict) {
    switch (verdict) {
        case Verdict::NotRun:
            return QStringLiteral("未运行");
        case Verdict::Passed:
            return QStringLiteral("通过");
        case Verdict::Failed:
            return QStringLiteral("失败");
    }
    return {};
}

// Clipped shortens the text for the report. execDialog uses only the difference, to add it to the
// press's problems.
StepResult FailedByDefect(const QString& what) {
    StepResult result;
    result.verdict = Verdict::Failed;
    result.difference = QStringLiteral("程序内部错误: ") + Clipped(what);
    return result;
}

QString InterruptedText() {
    return QStringLiteral("运行被中断");
}

Replayer::Replayer(QWidget& window, ExchangeTrace& trace, SequencePrompter& prompter, Clock& clock,
                   WindowTour windows)
    : window_(window),
      trace_(trace),
      prompter_(prompter),
      clock_(clock),
      windows_(std::move(windows)) {}

// Ends a pause or wait that is going on. The flag stays set until the next begin, so later pauses
// and waits return at once too; it is also how they tell a cancel from a timeout.
void Replayer::cancelWait() {
    cancelled_ = true;
    if (waiting_) waiting_->quit();
}

Replayer::~Replayer() {
    end();
}

// False when the prompter does not accept this tap; nothing is changed then. A cancel from an
// earlier run is forgotten here.
bool Replayer::begin() {
    if (!prompter_.setTap(this)) return false;
    cancelled_ = false;
    return true;
}

// Takes away only its own tap, so calling it twice, or while a recorder holds the prompter, does
// no harm.
void Replayer::end() {
    if (prompter_.tap() == this) prompter_.setTap(nullptr);
}

std::optional<ParseError> Replayer::check(const Sequence& sequence) const {
    std::optional<ParseError> first;
    const auto note = [&first](ParseError error) {
        if (!first || error.line < first->line) first = std::move(error);
    };
    std::vector<const Step*> blocks;
    CheckSteps(window_, sequence.steps, blocks, note);
    // Without a tour there is no window to hold the blocks against, and only the main window's
    // steps are judged.
    if (blocks.empty() || !windows_) return first;
    // A block's presses may open windows of their own; a window the tour showed before its
    // block was found is looked at again on the next tour.
    std::set<const Step*> checked;
    // Checking a block can add the blocks of its own presses. If the tour shows an inner window
    // before the outer one, the inner block is not known yet and has to wait for the next tour;
    // nesting depth bounds how often that can happen.
    for (int tour = 0; tour <= kMaxDepth && checked.size() < blocks.size(); ++tour) {
        const std::size_t before = checked.size();
        windows_([&](QDialog& window) {
            // By index, and with the size read anew each time: CheckSteps appends to `blocks`
            // inside this loop, which would invalidate iterators. The added blocks are tried
            // against the same window as well.
            for (std::size_t i = 0; i < blocks.size(); ++i) {
                const Step* block = blocks[i];
                const DialogStep& dialog = std::get<DialogStep>(block->what);
                // The name is compared first, so that only a block whose window is here is marked
                // as checked. The mark also keeps it from being checked again on a later tour.
                if (dialog.window != window.objectName() || !checked.insert(block).second) continue;
                CheckSteps(window, dialog.body, blocks, note);
            }
        });
        // No block was checked, so none was added either, and another tour would have the same
        // ones to look for.
        if (checked.size() == before) break;
    }
    // What is left names a window that did not turn up on any tour.
    for (const Step* block : blocks)
        if (!checked.count(block))
            note(ParseError{block->line, QStringLiteral("没有名为 ") +
                                             Clipped(std::get<DialogStep>(block->what).window) +
                                             QStringLiteral(" 的窗口")});
    return first;
}

StepResult Replayer::run(const Step& step) {
    return runIn(window_, step);
}

// Runs one step against `root`, the main window or the dialog execDialog was handed. Through press
// and execDialog it can be entered again before it returns.
StepResult Replayer::runIn(QWidget& root, const Step& step) {
    return std::visit(Overloaded{
                          [&](const PauseStep& pause) { return pauseFor(pause.ms); },
                          [&](const PressStep& press) { return this->press(root, press); },
                          [&](const SetStep& set) { return enter(root, set); },
                          [&](const CheckStep& check) {
                              return shows(root, check.control, check.shown, std::nullopt);
                          },
                          [&](const WaitStep& wait) {
                              return shows(root, wait.control, wait.shown, wait.seconds);
                          },
                          // Blocks are walked by whoever runs their steps.
                          [](const RepeatStep&) { return Passed(); },
                          [](const DialogStep&) { return Passed(); },
                      },
                      step.what);
}

// The waiting is done by sleep's timer, while the time reported comes from clock_.
StepResult Replayer::pauseFor(int ms) {
    StepResult result;
    const std::int64_t start = clock_.nowMs();
    if (sleep(ms))
        result.verdict = Verdict::Passed;
    else
        result.difference = InterruptedText();
    // A clock set back during the pause would give a negative time; it is reported as 0.
    result.ms = std::max<std::int64_t>(clock_.nowMs() - start, 0);
    return result;
}

StepResult Replayer::enter(QWidget& root, const SetStep& set) {
    StepResult result;
    const std::int64_t start = clock_.nowMs();
    const Found found = FindControl(root, set.control);
    if (!found.widget) {
        result.verdict = Verdict::Failed;
        result.difference = found.error;
        return result;
    }
    // Boxes raised while typing fail the step: nothing in the file answers them.
    Pressing typing;
    // With an entry of its own, typing does not mix its boxes into those of a press around it. Its
    // `press` stays unset, which makes execDialog turn down any window opened meanwhile. The entry
    // lives on the stack, so it has to be popped before this method returns.
    pressing_.push_back(&typing);
    const std::optional<QString> refusal = EnterValue(found.widget, set.value);
    pressing_.pop_back();
    result.verdict = refusal || !typing.problems.isEmpty() || !typing.boxes.empty()
                         ? Verdict::Failed
                         : Verdict::Passed;
    // One reason is given, the refused value before the rest. The boxes need their own test,
    // because a plain Ok box is answered without being noted as a problem.
    if (refusal)
        result.difference = *refusal;
    else if (!typing.problems.isEmpty())
        result.difference = typing.problems.front();
    else if (!typing.boxes.empty())
        result.difference =
            QStringLiteral("出现了消息框: %1").arg(Describe(Expecting(typing.boxes.front())));
    result.ms = clock_.nowMs() - start;
    return result;
}

// Serves check and wait steps alike: without waitSeconds the text is read once, with it the text
// gets that long to appear.
StepResult Replayer::shows(QWidget& root, const QString& control, const Pattern& shown,
                           std::optional<int> waitSeconds) {
    StepResult result;
    const std::int64_t start = clock_.nowMs();
    QElapsedTimer waited;
    waited.start();
    const Found found = FindControl(root, control);
    if (!found.widget) {
        result.verdict = Verdict::Failed;
        result.difference = found.error;
        return result;
    }
    if (waitSeconds) waitFor(found.widget, shown, *waitSeconds);
    // Read afresh after the wait, which does not say why it ended. The verdict rests on what is
    // shown now, so a text that came just as the wait was cancelled still passes.
    const QString now = ShownText(found.widget);
    result.expected << PrintPattern(shown, false);
    result.got << PrintPattern(Pattern::literal(now), false);
    result.verdict = shown.matches(now) ? Verdict::Passed : Verdict::Failed;
    if (result.verdict == Verdict::Failed && waitSeconds && cancelled_)
        // Stopped while waiting: nothing is known of whether the text would have come.
        result = {.verdict = Verdict::NotRun,
                  .ms = 0,
                  .expected = result.expected,
                  .got = result.got,
                  .difference = InterruptedText()};
    else if (result.verdict == Verdict::Failed && waitSeconds)
        result.difference = QStringLiteral("%1 在 %3 秒内没有显示 %2; 它显示 %4")
                                .arg(control, Clipped(result.expected.front()),
                                     QString::number(*waitSeconds), Clipped(result.got.front()));
    else if (result.verdict == Verdict::Failed)
        result.difference =
            QStringLiteral("%1 显示 %2, 预期 %3")
                .arg(control, Clipped(result.got.front()), Clipped(result.expected.front()));
    // A wait is measured by the elapsed timer, which does not follow changes of the system time; a
    // plain check goes by clock_.
    result.ms = waitSeconds ? waited.elapsed() : clock_.nowMs() - start;
    return result;
}

// Waits in an event loop of its own, so the window goes on painting and its timers run. False when
// cancelled, before or during the pause.
bool Replayer::sleep(int ms) {
    if (cancelled_) return false;
    // Returns without running the event loop at all, so nothing pending is handled.
    if (ms <= 0) return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    // Never shorter than the file says (a coarse timer may end a little early).
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(ms);
    // Lets cancelWait reach this loop; cleared again below, before the local loop is gone.
    waiting_ = &loop;
    loop.exec();
    waiting_ = nullptr;
    // The loop ends the same way by timer and by cancel; only the flag tells them apart.
    return !cancelled_;
}

// Returns when the text matches, time is up, the wait is cancelled or the widget is gone. It does
// not say which; shows judges the outcome itself.
void Replayer::waitFor(QWidget* widget, const Pattern& shown, int seconds) {
    if (cancelled_) return;
    // The window's own code may delete the widget while the loop runs; the pointer then turns null
    // and the next look ends the wait.
    const QPointer<QWidget> watched(widget);
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    // A label has no signal of its own when its text changes; it is looked at a few times a
    // second, from the event loop that lets the window's own timers run.
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (!watched || cancelled_ || shown.matches(ShownText(watched))) loop.quit();
    });
    deadline.start(seconds * 1000);
    look.start(kLookIntervalMs);
    waiting_ = &loop;
    // A text already there costs no waiting. Otherwise one that comes after 250 ms is seen at the
    // third look, at about 300 ms.
    if (watched && !shown.matches(ShownText(watched))) loop.exec();
    waiting_ = nullptr;
}

// Clicks the button, lets the handler run to its end, then compares what it caused with the file.
// The verdict starts as Failed, so each early return fails the step, and only an empty list of
// problems turns it into Passed.
StepResult Replayer::press(QWidget& root, const PressStep& step) {
    StepResult result;
    result.verdict = Verdict::Failed;
    const Found found = FindControl(root, step.control);
    auto* button = qobject_cast<QAbstractButton*>(found.widget);
    if (!found.widget) {
        result.difference = found.error;
        return result;
    }
    // A checkable button holds a state and is entered by a set step, not pressed.
    if (!button || button->isCheckable()) {
        result.difference = step.control + QStringLiteral(" 不是可按的按钮");
        return result;
    }
    // Has to be tested here: click() does nothing on a disabled button, and a step that expects no
    // outcome would seem to pass.
    if (!button->isEnabled()) {
        result.difference = step.control + QStringLiteral(" 不可用");
        return result;
    }

    Pressing pressing;
    pressing.press = &step;
    pressing.answers.assign(step.answers.begin(), step.answers.end());
    // Taken before the click, so that the frames sent by the handler are the ones from this number
    // on.
    pressing.traceStart = trace_.endSeq();
    pressing_.push_back(&pressing);
    const std::int64_t start = clock_.nowMs();
    // Returns only when the handler is done. Boxes and windows it raises arrive in message and
    // execDialog in the meantime and find this press on top of pressing_.
    button->click();
    result.ms = clock_.nowMs() - start;
    pressing_.pop_back();
    // This press is popped already, so what remains are the presses around it. If an outer press
    // began at 10 and this one sent 12 and 13, the outer gets {12, 14} to skip and keeps 10, 11
    // and whatever follows from 14.
    for (Pressing* outer : pressing_)
        outer->innerPresses.push_back({pressing.traceStart, trace_.endSeq()});

    const std::vector<FrameSeen> frames =
        FramesSince(trace_, pressing.traceStart, pressing.innerPresses);
    // Both lists are filled whether or not the step passes, boxes before frames, so a report can
    // show them side by side.
    for (const BoxExpectation& box : step.boxes) result.expected << Describe(box);
    for (const FrameExpectation& frame : step.frames) result.expected << Describe(frame);
    for (const Box& box : pressing.boxes) result.got << Describe(Expecting(box));
    for (const FrameSeen& frame : frames) result.got << Describe(Expecting(frame));

    QStringList& problems = pressing.problems;
    // message removes each answer it uses, so those still here were never asked for.
    for (const PromptAnswer answer : pressing.answers)
        problems << QStringLiteral("没有出现要回答 %1 的问题").arg(AnswerName(answer));
    // nextDialog counts the blocks whose turn came; the ones from there on saw no window open.
    for (std::size_t i = pressing.nextDialog; i < step.dialogs.size(); ++i)
        problems << QStringLiteral("窗口 %1 没有打开")
                        .arg(std::get<DialogStep>(step.dialogs[i].what).window);
    // Without checkOutcome, boxes and frames are not compared, but unused answers, unopened
    // windows and problems noted during the click still fail the press.
    if (step.checkOutcome) {
        if (QString d = FirstDifference("box", step.boxes, pressing.boxes); !d.isEmpty())
            problems << d;
        if (QString d = FirstDifference("frame", step.frames, frames); !d.isEmpty()) problems << d;
    }
    if (problems.isEmpty()) {
        result.verdict = Verdict::Passed;
    } else {
        result.difference = problems.join(QStringLiteral("; "));
    }
    return result;
}

// Answers a box in place of the user. The box is stored with the answer given, for press to
// compare after the click.
PromptAnswer Replayer::message(Prompter&, const Box& shown) {
    Box box = shown;
    if (pressing_.empty()) return Refusal(box.buttons);
    Pressing& pressing = *pressing_.back();
    // Noted as a problem of its own, so the press fails even when the file lists this very box as
    // expected.
    if (box.title == kDefectTitle && box.text == kDefectText)
        pressing.problems << QStringLiteral("程序内部错误: 命令已中止");
    if (box.buttons != PromptButtons::Ok) {
        // An answer that does not fit stays in the queue for a later box. With Yes queued, an
        // OkCancel box gets Cancel and a problem; if no YesNo box follows, press also reports the
        // Yes as unused.
        if (pressing.answers.empty() || !Fits(pressing.answers.front(), box.buttons)) {
            box.answer = Refusal(box.buttons);
            pressing.problems << QStringLiteral("文件中没有对问题 %1 %2 的回答")
                                     .arg(PrintPattern(Pattern::literal(box.title), false),
                                          PrintPattern(Pattern::literal(box.text), false));
        } else {
            box.answer = pressing.answers.front();
            pressing.answers.pop_front();
        }
    }
    pressing.boxes.push_back(box);
    return box.answer;
}

// Returns no file name and fails the press, if there is one. openFileName behaves the same.
std::optional<QString> Replayer::saveFileName(Prompter&, const FileDialogOptions& options) {
    if (!pressing_.empty())
        pressing_.back()->problems
            << QStringLiteral("出现了文件对话框 %1; 测试序列不选择文件")
                   .arg(PrintPattern(Pattern::literal(options.title), false));
    return std::nullopt;
}

std::optional<QString> Replayer::openFileName(Prompter& inner, const FileDialogOptions& options) {
    return saveFileName(inner, options);
}

// Plays the file's block against the dialog instead of running the dialog's own modal loop. Blocks
// are used in file order, one for each window the press opens.
int Replayer::execDialog(Prompter&, QDialog& dialog) {
    if (pressing_.empty()) return QDialog::Rejected;
    Pressing& pressing = *pressing_.back();
    const QString name = dialog.objectName();
    // `press` is null while a value is being typed, where no block can exist.
    if (!pressing.press || pressing.nextDialog >= pressing.press->dialogs.size()) {
        pressing.problems << QStringLiteral("窗口 %1 打开了; 文件中没有它的步骤").arg(name);
        return QDialog::Rejected;
    }
    // The block counts as used even if the name turns out wrong, so the mismatch is not reported a
    // second time as a window that did not open.
    const DialogStep& block =
        std::get<DialogStep>(pressing.press->dialogs[pressing.nextDialog++].what);
    if (block.window != name) {
        pressing.problems << QStringLiteral("窗口 %1 打开了, 预期 %2").arg(name, block.window);
        return QDialog::Rejected;
    }
    // Called before the block's first step, so a listener hears everything those steps set off.
    if (onDialog) onDialog(dialog);
    // Read as the window opens, before a step of the block can change the field.
    if (name == kSerialWindow)
        if (const auto* field = dialog.findChild<QLineEdit*>()) serial_ = field->text();
    StepCursor cursor(block.body);
    // The block runs inside the press's handler: what goes wrong here is told to the press,
    // not left to the handler's own catch, which would only show a box.
    try {
        while (const Step* step = cursor.next()) {
            // A press in here pushes its own entry on pressing_; `pressing` stays valid, as it
            // refers to the entry itself and not to its slot in the vector.
            const StepResult result = runIn(dialog, *step);
            if (result.verdict != Verdict::Passed) {
                // The step's line is given because the press reports this under its own step. The
                // rest of the block is not run.
                pressing.problems << QStringLiteral("在 ") + name + QStringLiteral(" 中, 第 ") +
                                         QString::number(step->line) + QStringLiteral(" 行: ") +
                                         result.difference;
                break;
            }
        }
    } catch (const std::exception& e) {
        pressing.problems << FailedByDefect(QString::fromLocal8Bit(e.what())).difference;
    } catch (...) {
        pressing.problems << FailedByDefect(QStringLiteral("?")).difference;
    }
    // Whatever the block's presses left through accept, reject or done; a QDialog that nothing has
    // closed starts out as Rejected.
    return dialog.result();
}

}  // namespace qrd::seq
