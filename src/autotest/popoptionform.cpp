/*
 * Builds the continuous test's window and ties it to one ContinuousRun. The buttons start and stop
 * the run, and its callbacks carry progress back into the labels, the plot and the summary. The
 * controls are switched from onStarted and onStopped rather than from the clicks, so they follow
 * the run even when it ends by itself. Closing the window by any route ends the run first. Timers
 * and log are made by OpenContinuousTest() and must outlive the window.
 */
#include "popoptionform.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "autotestlog.h"
#include "commandbuttons.h"
#include "commandcontext.h"
#include "commandrunner.h"
#include "linktexts.h"
#include "namedwidgets.h"
#include "plotview.h"
#include "prompter.h"
#include "steptimers.h"

namespace qrd {

namespace {

// Makes 99999 the largest count that can be typed, well inside what ParseTargetCount() accepts; a
// sign or a point uses up one of the five places.
constexpr int kCountLength = 5;

QPushButton* MakeButton(const char* objectName, const QString& caption) {
    QPushButton* button = NewButton(objectName, caption);
    // Enter in the count field must not start or close anything.
    button->setAutoDefault(false);
    return button;
}

QRadioButton* MakeOption(const char* objectName, const QString& caption, bool checked) {
    auto* option = new QRadioButton(caption);
    option->setObjectName(QString::fromLatin1(objectName));
    option->setChecked(checked);
    return option;
}

QLabel* MakeLabel(const char* objectName, const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName(QString::fromLatin1(objectName));
    return label;
}

// Radio buttons exclude each other among children of one parent, so putting each pair in its own
// box keeps the two choices independent.
QGroupBox* MakeFrame(const char* objectName, const QString& caption, QRadioButton* first,
                     QRadioButton* second) {
    auto* frame = new QGroupBox(caption);
    frame->setObjectName(QString::fromLatin1(objectName));
    auto* layout = new QVBoxLayout(frame);
    layout->addWidget(first);
    layout->addWidget(second);
    return frame;
}

const QString kZero = QStringLiteral("0");

}  // namespace

// The window flags ask for a title bar without a close box, which keyPressEvent() relies on. The
// run keeps references to the log, the timers and the prompter.
PopOptionForm::PopOptionForm(const CommandContext& context, ContinuousTestSeams seams)
    : QDialog(context.owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      context_(context),
      log_(seams.log),
      viewer_(std::move(seams.viewer)),
      run_(std::move(seams.line), seams.log, seams.timers, context.prompter) {
    setObjectName(QStringLiteral("PopOptionForm"));
    setWindowTitle(QStringLiteral("连续测试"));

    // Just the first button of each pair is kept as a member: its state tells the pair's choice.
    // The defaults are holding the card at the gate and stopping at RF.
    gateNotHeld_ = MakeOption("Option1", QStringLiteral("前端不持卡位"), false);
    deliverTo_ = MakeFrame("Frame1", QStringLiteral("发卡到"), gateNotHeld_,
                           MakeOption("Option2", QStringLiteral("前端持卡位"), true));
    viaIc_ = MakeOption("Option3", QStringLiteral("经停IC位"), false);
    stopOnWay_ = MakeFrame("Frame2", QStringLiteral("移动过程中要求"), viaIc_,
                           MakeOption("Option4", QStringLiteral("经停RF位"), true));

    count_ = new QLineEdit(QStringLiteral("50"));
    count_->setObjectName(QStringLiteral("LianXuText"));
    count_->setMaxLength(kCountLength);
    readNum_ = MakeLabel("ReadNumLabel", kZero);
    errors_ = MakeLabel("ErrNumLabel", kZero);
    rate_ = MakeLabel("Rate", kZero);
    auto* errorsCaption = MakeLabel("Label3", QStringLiteral("错误次数"));
    auto* rateCaption = MakeLabel("Label4", QStringLiteral("错误率"));
    auto* percent = MakeLabel("Label5", QStringLiteral("%"));
    // The error count and rate are part of the design but never filled in.
    for (QWidget* w : {static_cast<QWidget*>(errors_), static_cast<QWidget*>(rate_),
                       static_cast<QWidget*>(errorsCaption), static_cast<QWidget*>(rateCaption),
                       static_cast<QWidget*>(percent)})
        w->hide();

    auto* counts = new QGridLayout;
    auto* countCaption = MakeLabel("Label1", QStringLiteral("设置连续测试次数"));
    countCaption->setBuddy(count_);
    counts->addWidget(countCaption, 0, 0);
    counts->addWidget(count_, 0, 1);
    counts->addWidget(MakeLabel("Label2", QStringLiteral("己测试次数")), 1, 0);
    counts->addWidget(readNum_, 1, 1);
    counts->addWidget(errorsCaption, 2, 0);
    counts->addWidget(errors_, 2, 1);
    counts->addWidget(rateCaption, 3, 0);
    auto* rateRow = new QHBoxLayout;
    rateRow->addWidget(rate_);
    rateRow->addWidget(percent);
    counts->addLayout(rateRow, 3, 1);

    summary_ = MakeLabel("RunSummaryLabel", QString());
    summary_->setWordWrap(true);
    // Lets the result line be selected and copied into a report.
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    start_ = MakeButton("RCommand", QStringLiteral("开始"));
    stop_ = MakeButton("RsCommand", QStringLiteral("停止"));
    stop_->setEnabled(false);
    openLog_ = MakeButton("OpenAutoFileBtn", QStringLiteral("打开记录文件"));
    auto* close = MakeButton("Command1", QStringLiteral("关闭"));
    auto* savePlot = MakeButton("SavePlotBtn", QStringLiteral("保存图像"));

    plotView_ = new PlotView(QStringLiteral("CyclePlot"));
    plotView_->setMinimumSize(420, 220);
    // Holds a plain reference to the view, which belongs to the dialog once the layouts are
    // attached.
    plot_ = std::make_unique<CyclePlot>(*plotView_);

    auto* options = new QVBoxLayout;
    options->addWidget(deliverTo_);
    options->addWidget(stopOnWay_);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(start_);
    buttons->addWidget(stop_);
    buttons->addWidget(openLog_);
    buttons->addWidget(savePlot);
    buttons->addStretch(1);
    buttons->addWidget(close);
    auto* middle = new QVBoxLayout;
    middle->addLayout(counts);
    middle->addWidget(plotView_, 1);
    auto* top = new QHBoxLayout;
    top->addLayout(options);
    top->addLayout(middle, 1);
    top->addLayout(buttons);
    auto* layout = new QVBoxLayout(this);
    // Widgets get the dialog as their parent when their layouts are attached to it; from here on
    // Qt deletes them with the window.
    layout->addLayout(top);
    layout->addWidget(summary_);

    // Runs inside start(), before the first command. Model and plot are cleared together, because
    // update() could miss a model that was emptied and had grown again.
    run_.onStarted = [this] {
        summary_->clear();
        plotModel_.clear();
        plot_->clear();
        plotView_->setFollowing(true);
        showRunning(true);
    };
    run_.onCycles = [this](int cycles, std::int64_t cycleMs) {
        readNum_->setText(QString::number(cycles));
        // The model must have the new cycle before update(), which draws what the model holds
        // beyond the points already shown.
        plotModel_.addCycle(cycleMs);
        plot_->update(plotModel_);
        emit cycleDone(cycles, run_.target(), cycleMs);
    };
    run_.onStopped = [this](const RunSummary& summary) {
        showRunning(false);
        // Adds the failure marker, if there is one, before the redraw. A run ended by closing
        // leaves the summary text alone.
        plotModel_.finish(summary);
        plot_->update(plotModel_);
        if (summary.reason != StopReason::WindowClosed) summary_->setText(RunSummaryText(summary));
    };

    OnClick(start_, context_, [this] { startTest(); });
    OnClick(stop_, context_, [this] { run_.stop(StopReason::ByUser); });
    OnClick(openLog_, context_, [this] { openLogFile(); });
    // accept() goes through done(), which stops the run.
    OnClick(close, context_, [this] { accept(); });
    OnClick(savePlot, context_,
            [this] { plotView_->savePng(context_.prompter, QStringLiteral("连续测试.png")); });
}

PopOptionForm::~PopOptionForm() {
    // The run may still be live if the window is destroyed without done(). Dropping the callback
    // first lets the run write its history and release the log without touching widgets of a
    // window being torn down.
    run_.onStopped = nullptr;
    run_.stop(StopReason::WindowClosed);
}

void PopOptionForm::done(int result) {
    // Both accept() and reject() end up here, so the run is stopped while the window is still
    // whole. Without a live run this does nothing.
    run_.stop(StopReason::WindowClosed);
    QDialog::done(result);
}

void PopOptionForm::keyPressEvent(QKeyEvent* event) {
    // Without a close box, "关闭" is the only way out.
    if (event->key() == Qt::Key_Escape) {
        // Accepting the event keeps it from QDialog, which would reject the dialog on Escape.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void PopOptionForm::startTest() {
    // Keeps the counters of a live run from being reset to 0.
    if (run_.running()) return;
    readNum_->setText(kZero);
    errors_->setText(kZero);
    rate_->setText(kZero);
    // Checked before the day's log is created anew, so a refused start loses no record.
    const std::optional<int> target = ParseTargetCount(count_->text());
    if (!target) {
        context_.prompter.warning(text::kWarningTitle, QStringLiteral("设置连续读卡数应大于0"));
        return;
    }
    // The options are copied into the run here and their boxes are disabled while it lasts. The
    // result is not needed: the run tells the user of a failure itself, and if the log cannot be
    // created onStarted is not called, so the controls stay ready for another try.
    run_.start(*target, {.gateNotHeld = gateNotHeld_->isChecked(), .viaIc = viaIc_->isChecked()});
}

// Stop is the exact opposite of the rest: it is enabled during a run, while start, count, options
// and the log button are enabled between runs.
void PopOptionForm::showRunning(bool running) {
    openLog_->setEnabled(!running);
    deliverTo_->setEnabled(!running);
    stopOnWay_->setEnabled(!running);
    start_->setEnabled(!running);
    count_->setEnabled(!running);
    stop_->setEnabled(running);
}

void PopOptionForm::openLogFile() {
    // The pattern is in capitals while the log files end in ".txt", so the match has to ignore
    // case for them to be listed.
    FileDialogOptions options{
        .title = QStringLiteral("打开文件"),
        .filterName = QStringLiteral("所有文件"),
        .filterPattern = QStringLiteral("*.TXT"),
        .defaultSuffix = {},
        .initialFolder = log_.folder(),
        .initialName = QStringLiteral("QRDTOOLAutotest*.TXT"),
        .confirmOverwrite = false,
        .patternIgnoresCase = true,
    };
    const std::optional<QString> path = context_.prompter.openFileName(options);
    // No path or an empty one means nothing was chosen, and the viewer is not started.
    if (!path || path->isEmpty()) return;
    // The viewer returns a text only when it could not be started.
    if (const std::optional<QString> error = viewer_(*path))
        context_.prompter.message(PromptIcon::Warning, text::kWarningTitle,
                                  QStringLiteral("打开文件时错误: ") + *error, PromptButtons::Ok);
}

void OpenContinuousTest(const CommandContext& context, const TestLine& line) {
    // The lambda refers to this function's arguments, so it must run before the function returns.
    context.runner.openAfterGuard([&] {
        // The order matters: locals are destroyed in reverse, so the form goes first and its
        // destructor can still stop the timers and release the log.
        QtStepTimers timers;
        AutotestLog log(DefaultAutotestFolder(), SystemShortDate);
        PopOptionForm form(context, {line, timers, log, OpenInTextViewer});
        context.prompter.execDialog(form);
    });
}

}  // namespace qrd
