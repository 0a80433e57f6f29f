#include "recorder.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>

#include "controls.h"
#include "exchangetrace.h"

namespace qrd::seq {

namespace {

constexpr qint64 kMinWaitSeconds = 10;

std::map<QWidget*, QString> Shown(QWidget& root) {
    std::map<QWidget*, QString> shown;
    for (const Control& control : NamedControls(root))
        if (control.kind == ControlKind::Field || control.kind == ControlKind::Display)
            shown[control.widget] = ShownText(control.widget);
    return shown;
}

}  // namespace

int RecordedWaitSeconds(qint64 elapsedMs) {
    const qint64 seconds =
        std::max<qint64>(kMinWaitSeconds, 3 * std::max<qint64>(elapsedMs, 0) / 1000);
    return int(std::min<qint64>(seconds, kMaxWaitSeconds));
}

Recorder::Recorder(QWidget& window, ExchangeTrace& trace, SequencePrompter& prompter)
    : window_(window), trace_(trace), prompter_(prompter) {}

Recorder::~Recorder() {
    stop();
}

bool Recorder::start() {
    if (recording()) return true;
    if (!prompter_.setTap(this)) return false;
    sequence_ = {};
    auto level = std::make_unique<Level>();
    level->root = &window_;
    level->steps = &sequence_.steps;
    watch(*level);
    levels_.push_back(std::move(level));
    return true;
}

void Recorder::stop() {
    if (!recording()) return;
    // A modal window still open keeps its own level until it closes; only the window's own
    // level is ended here.
    for (auto& level : levels_) {
        for (const auto& connection : level->connections) disconnect(connection);
        level->connections.clear();
    }
    dropPress(*levels_.front());
    noteLaterChanges(*levels_.front());
    flushEntry(*levels_.front());
    levels_.clear();
    prompter_.setTap(nullptr);
    emit stepRecorded();
}

void Recorder::watch(Level& level) {
    Level* at = &level;
    for (const Control& control : NamedControls(*level.root)) {
        QWidget* widget = control.widget;
        switch (control.kind) {
            case ControlKind::Button: {
                auto* button = static_cast<QAbstractButton*>(widget);
                level.connections.push_back(
                    connect(button, &QAbstractButton::pressed, this,
                            [this, at, button] { pressStarted(at, button); }));
                level.connections.push_back(
                    connect(button, &QAbstractButton::released, this,
                            [this, at, button] { pressReleased(at, button); }));
                level.connections.push_back(
                    connect(button, &QAbstractButton::clicked, this,
                            [this, at, button] { pressEnded(at, button); }));
                break;
            }
            case ControlKind::Option:
                level.connections.push_back(
                    connect(static_cast<QAbstractButton*>(widget), &QAbstractButton::clicked, this,
                            [this, at, widget] { entryChanged(at, widget); }));
                break;
            case ControlKind::Field:
                level.connections.push_back(
                    connect(static_cast<QLineEdit*>(widget), &QLineEdit::textEdited, this,
                            [this, at, widget] { entryChanged(at, widget); }));
                break;
            case ControlKind::Choice: {
                auto* combo = static_cast<QComboBox*>(widget);
                level.connections.push_back(
                    connect(combo, &QComboBox::activated, this,
                            [this, at, widget] { entryChanged(at, widget); }));
                if (QLineEdit* edit = combo->lineEdit())
                    level.connections.push_back(
                        connect(edit, &QLineEdit::textEdited, this,
                                [this, at, widget] { entryChanged(at, widget); }));
                break;
            }
            case ControlKind::Display:
                break;
        }
    }
}

void Recorder::entryChanged(Level* level, QWidget* widget) {
    // A press let go outside its button never clicks; one released may still be clicking, and
    // its handler changes entries of its own accord.
    if (level->press && !level->released && level->pressed && !level->pressed->isDown())
        dropPress(*level);
    if (level->press) return;
    if (level->pendingEntry != widget) {
        noteLaterChanges(*level);
        flushEntry(*level);
    }
    level->pendingEntry = widget;
}

void Recorder::flushEntry(Level& level) {
    QWidget* widget = level.pendingEntry;
    level.pendingEntry = nullptr;
    if (!widget) return;
    const std::optional<Control> control = Describe(widget);
    if (!control) return;
    level.steps->push_back(Step{0, SetStep{control->name, ControlValue(widget), control->caption}});
    emit stepRecorded();
}

void Recorder::pressStarted(Level* level, QAbstractButton* button) {
    // A press before this one that is still open never completed (a button pressed again
    // after the mouse left it is the same press begun anew).
    dropPress(*level);
    noteLaterChanges(*level);
    flushEntry(*level);
    const std::optional<Control> control = Describe(button);
    level->press = PressStep{.control = button->objectName(),
                             .caption = control ? control->caption : QString()};
    level->pressed = button;
    level->released = false;
    level->pressNumber = ++presses_;
    level->traceStart = trace_.endSeq();
    level->innerPresses.clear();
    level->shownBefore = Shown(*level->root);
}

void Recorder::pressEnded(Level* level, QAbstractButton* button) {
    if (!level->press || level->pressed != button) return;
    PressStep press = std::move(*level->press);
    level->press.reset();
    level->pressed = nullptr;
    level->released = false;
    for (const FrameSeen& frame : FramesSince(trace_, level->traceStart, level->innerPresses))
        press.frames.push_back(Expecting(frame));
    // A press inside a modal window is a step of that window, not of the press that opened it.
    for (auto& outer : levels_)
        if (outer.get() != level && outer->press)
            outer->innerPresses.push_back({level->traceStart, trace_.endSeq()});
    level->steps->push_back(Step{0, std::move(press)});
    // What the press put into the window's fields and displays, to be checked on replay.
    const std::map<QWidget*, QString> after = Shown(*level->root);
    for (const auto& [widget, text] : after) {
        const auto before = level->shownBefore.find(widget);
        if (before != level->shownBefore.end() && before->second == text) continue;
        level->steps->push_back(Step{0, CheckStep{widget->objectName(), Pattern::literal(text)}});
    }
    level->shownBefore.clear();
    level->shownAfter = after;
    level->sincePress.start();
    emit stepRecorded();
}

void Recorder::pressReleased(Level* level, QAbstractButton* button) {
    if (!level->press || level->pressed != button) return;
    level->released = true;
    // A click follows at once; when none has by the next turn of the loop (Space, then Tab
    // away), the press is forgotten. A box the click shows runs a loop of its own while the
    // click is still going on.
    const std::uint64_t number = level->pressNumber;
    QTimer::singleShot(0, this, [this, level, number] {
        const bool open = std::any_of(levels_.begin(), levels_.end(),
                                      [level](const auto& l) { return l.get() == level; });
        if (open && level->press && level->pressNumber == number && prompting_ == 0)
            dropPress(*level);
    });
}

void Recorder::dropPress(Level& level) {
    level.press.reset();
    level.pressed = nullptr;
    level.released = false;
    level.shownBefore.clear();
}

void Recorder::noteLaterChanges(Level& level) {
    if (level.shownAfter.empty()) return;
    const int seconds = RecordedWaitSeconds(level.sincePress.elapsed());
    // Only displays: a field changes under the user's own typing.
    for (const Control& control : NamedControls(*level.root)) {
        if (control.kind != ControlKind::Display) continue;
        QWidget* widget = control.widget;
        const QString text = ShownText(widget);
        const auto after = level.shownAfter.find(widget);
        if (after == level.shownAfter.end() || after->second == text) continue;
        level.steps->push_back(
            Step{0, WaitStep{widget->objectName(), Pattern::literal(text), seconds}});
    }
    level.shownAfter.clear();
}

Recorder::Level* Recorder::pressing() {
    for (auto it = levels_.rbegin(); it != levels_.rend(); ++it)
        if ((*it)->press) return it->get();
    return nullptr;
}

PromptAnswer Recorder::message(Prompter& inner, const Box& box) {
    ++prompting_;
    const PromptAnswer answer = inner.message(box.icon, box.title, box.text, box.buttons);
    --prompting_;
    if (Level* level = pressing()) {
        level->press->boxes.push_back(Expecting(box));
        if (box.buttons != PromptButtons::Ok) level->press->answers.push_back(answer);
    }
    return answer;
}

std::optional<QString> Recorder::saveFileName(Prompter& inner, const FileDialogOptions& options) {
    return inner.saveFileName(options);
}

std::optional<QString> Recorder::openFileName(Prompter& inner, const FileDialogOptions& options) {
    return inner.openFileName(options);
}

int Recorder::execDialog(Prompter& inner, QDialog& dialog) {
    Level* owner = pressing();
    if (!owner) return inner.execDialog(dialog);
    auto level = std::make_unique<Level>();
    level->root = &dialog;
    level->dialog = Step{0, DialogStep{dialog.objectName(), {}}};
    level->steps = &std::get<DialogStep>(level->dialog.what).body;
    // What the window shows when it opens is the reply it was opened for; what it keeps hidden
    // is nothing the user saw.
    for (const Control& control : NamedControls(dialog))
        if (control.kind == ControlKind::Display && !control.widget->isHidden() &&
            !ShownText(control.widget).isEmpty())
            level->steps->push_back(
                Step{0, CheckStep{control.name, Pattern::literal(ShownText(control.widget)),
                                  control.caption}});
    watch(*level);
    Level* opened = level.get();
    levels_.push_back(std::move(level));
    ++prompting_;
    const int result = inner.execDialog(dialog);
    --prompting_;
    // Stopped while the window was open: the levels are gone already.
    if (levels_.empty() || levels_.back().get() != opened) return result;
    for (const auto& connection : opened->connections) disconnect(connection);
    flushEntry(*opened);
    if (owner->press) owner->press->dialogs.push_back(std::move(opened->dialog));
    levels_.pop_back();
    return result;
}

}  // namespace qrd::seq
