/*
 * Drives the test sequence window: one sequence, kept in sequence_, is filled by recording or from
 * a file and can then be run, saved or reported on. Recording, running and opening shut each other
 * out; their slots check the recorder and the run before changing anything, and updateButtons
 * shows the same state on the buttons. A run lives in run_ and reports back through signals that
 * carry a step index. That index is used directly as a table row, so the table has to be listed
 * with the run's own number of passes before the run starts.
 */
#include "sequencewindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include "commandbuttons.h"
#include "linktexts.h"
#include "namedwidgets.h"
#include "readermain.h"
#include "report.h"

namespace qrd::seq {

namespace {

// Also stands in for the file name in error texts and in the report while the steps have no file.
const QString kTitle = QStringLiteral("测试序列");
const QString kRecord = QStringLiteral("录制");
const QString kStopRecording = QStringLiteral("停止录制");

// Table columns from left to right. The header labels and the cells built in showSteps follow this
// order, and kColumns has to stay last because it is the count.
enum Column { kLine, kStep, kVerdict, kTime, kDifference, kColumns };

QString VerdictCaption(Verdict verdict) {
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

// Shared by the open, save and report dialogs; saveReport replaces the filter and suffix
// afterwards.
FileDialogOptions SequenceFiles(const QString& title, const QString& name) {
    return FileDialogOptions{.title = title,
                             .filterName = QStringLiteral("测试序列"),
                             .filterPattern = QStringLiteral("*.seq"),
                             .defaultSuffix = QStringLiteral("seq"),
                             .initialFolder = {},
                             .initialName = name,
                             .confirmOverwrite = true,
                             .patternIgnoresCase = false};
}

}  // namespace

SequenceWindow::SequenceWindow(ReaderMain& main, SequencePrompter& prompter, WindowTour windows,
                               QWidget* parent)
    : QWidget(parent, Qt::Window),
      main_(main),
      prompter_(prompter),
      recorder_(main, main.session().trace(), prompter),
      replayer_(main, main.session().trace(), prompter, main.session().clock(),
                std::move(windows)) {
    setObjectName(QStringLiteral("SequenceWindow"));
    setWindowTitle(kTitle);

    record_ = NewButton("SeqRecordBtn", kRecord);
    runButton_ = NewButton("SeqRunBtn", QStringLiteral("运行"));
    stop_ = NewButton("SeqStopBtn", QStringLiteral("停止"));
    open_ = NewButton("SeqOpenBtn", QStringLiteral("打开"));
    save_ = NewButton("SeqSaveBtn", QStringLiteral("保存"));
    saveReport_ = NewButton("SeqReportBtn", QStringLiteral("保存报告"));
    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : {record_, runButton_, stop_, open_, save_})
        buttons->addWidget(button);
    buttons->addSpacing(12);
    buttons->addWidget(saveReport_);
    buttons->addStretch(1);

    times_ = new QSpinBox;
    times_->setObjectName(QStringLiteral("SeqTimesSpin"));
    // This bounds the passes only. Steps times passes can still be too many, which is why startRun
    // asks CheckRunSize as well.
    times_->setRange(1, kMaxRepeat);
    keepGoing_ = new QCheckBox(QStringLiteral("失败后继续"));
    keepGoing_->setObjectName(QStringLiteral("SeqKeepGoingChk"));
    auto* options = new QHBoxLayout;
    options->addWidget(new QLabel(QStringLiteral("运行次数:")));
    options->addWidget(times_);
    options->addWidget(keepGoing_);
    options->addStretch(1);

    steps_ = new QTableWidget(0, kColumns);
    steps_->setObjectName(QStringLiteral("SeqStepTable"));
    steps_->setHorizontalHeaderLabels({QStringLiteral("行"), QStringLiteral("步骤"),
                                       QStringLiteral("结果"), QStringLiteral("时间(ms)"),
                                       QStringLiteral("预期/实际")});
    steps_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    steps_->setSelectionBehavior(QAbstractItemView::SelectRows);
    steps_->verticalHeader()->hide();
    steps_->horizontalHeader()->setStretchLastSection(true);

    summary_ = new QLabel;
    summary_->setObjectName(QStringLiteral("SeqSummaryLabel"));

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addLayout(options);
    layout->addWidget(steps_, 1);
    layout->addWidget(summary_);
    resize(760, 480);

    // The window's own slots report through the program's prompter, never the tapped one.
    const auto guarded = [this](QPushButton* button, void (SequenceWindow::*slot)()) {
        // The slot is captured by value: it is a parameter of this helper, which has long returned
        // when a click arrives.
        connect(button, &QPushButton::clicked, this,
                [this, slot] { RunAtBoundary(prompter_.inner(), [&] { (this->*slot)(); }); });
    };
    guarded(record_, &SequenceWindow::toggleRecording);
    guarded(runButton_, &SequenceWindow::startRun);
    guarded(stop_, &SequenceWindow::stopAll);
    guarded(open_, &SequenceWindow::openFile);
    guarded(save_, &SequenceWindow::saveFile);
    guarded(saveReport_, &SequenceWindow::saveReport);
    // Each recorded step replaces the whole copy and lists the table again, so the window follows
    // the recording live.
    connect(&recorder_, &Recorder::stepRecorded, this, [this] {
        sequence_ = recorder_.sequence();
        showSteps();
    });
    updateButtons();
}

// The signals are cut before stop(), because stopping during a pause emits finished() at once and
// runEnded would then write to the table and the reader's history. The run refers to replayer_,
// which is declared before run_ and so outlives it.
SequenceWindow::~SequenceWindow() {
    // The main window may be going too: a run that ends now reports to no one.
    if (run_) {
        run_->disconnect(this);
        run_->stop();
    }
    recorder_.stop();
}

// Closing only hides the window: the sequence, the table and the last run are still there when it
// is shown again. A step under way ends later and runEnded still gets its signal.
void SequenceWindow::closeEvent(QCloseEvent* event) {
    stopAll();
    event->accept();
}

void SequenceWindow::toggleRecording() {
    if (recorder_.recording()) {
        recorder_.stop();
        // While recording, the table shows the recorder's steps as they come; the line numbers are
        // settled here, once the sequence is complete.
        sequence_ = WithPrintedLines(recorder_.sequence());
    } else {
        if (run_ && run_->running()) return;
        // If the recorder cannot start, the method leaves before the file name and source are
        // dropped, so the opened sequence keeps them.
        if (!recorder_.start()) return;
        // The new steps come from no file. Keeping the old name or source would credit a later run
        // to a file that does not hold these steps.
        fileName_.clear();
        source_ = {};
        summary_->setText(QStringLiteral("录制中: 在主窗口中操作"));
    }
    showSteps();
    updateButtons();
}

// Everything that can refuse a run is asked before run_ is replaced, so a refused start leaves the
// last run and its report available.
void SequenceWindow::startRun() {
    if (recorder_.recording() || (run_ && run_->running())) return;
    Prompter& boxes = prompter_.inner();
    if (sequence_.steps.empty()) {
        boxes.warning(kTitle, QStringLiteral("没有可运行的步骤"));
        return;
    }
    if (!main_.session().link().portOpen()) {
        boxes.warning(text::kWarningTitle, text::kPortNotOpen);
        return;
    }
    const QString name = fileName_.isEmpty() ? kTitle : Clipped(fileName_);
    // SequenceRun makes this same size check in its constructor; asking first lets the refusal be
    // shown in a box. The replayer's check follows only if the size is accepted.
    std::optional<ParseError> error = CheckRunSize(sequence_, times_->value());
    if (!error) error = replayer_.check(sequence_);
    if (error) {
        boxes.warning(kTitle, error->describe(name));
        return;
    }
    // Replaces the previous run and its results. The run takes its own copy of the sequence and
    // the options, so later changes to the window's fields do not reach it.
    run_ = std::make_unique<SequenceRun>(
        replayer_, sequence_,
        RunOptions{.times = times_->value(), .keepGoing = keepGoing_->isChecked()});
    // Lists all passes, not just one: with 3 steps and 2 passes, the second pass starts at index
    // 3, which needs its own row.
    showSteps(times_->value());
    connect(run_.get(), &SequenceRun::stepStarted, this, [this](int row) {
        if (QTableWidgetItem* item = steps_->item(row, kVerdict))
            item->setText(QStringLiteral("运行中"));
        steps_->scrollToItem(steps_->item(row, kLine));
    });
    connect(run_.get(), &SequenceRun::stepFinished, this, &SequenceWindow::showResult);
    connect(run_.get(), &SequenceRun::finished, this, &SequenceWindow::runEnded);
    // start() only arms a zero timer, so the first step runs from the event loop, after the
    // connections are made and the buttons updated.
    run_->start();
    updateButtons();
}

// Ending a recording goes through toggleRecording so that its steps are kept. A run may still be
// running when this returns, as the step under way finishes first; runEnded updates the buttons
// then.
void SequenceWindow::stopAll() {
    if (recorder_.recording()) toggleRecording();
    if (run_ && run_->running()) run_->stop();
}

void SequenceWindow::openFile() {
    if (recorder_.recording() || (run_ && run_->running())) return;
    Prompter& boxes = prompter_.inner();
    const std::optional<QString> path =
        boxes.openFileName(SequenceFiles(QStringLiteral("打开测试序列"), {}));
    // No path means the dialog was cancelled, and the window stays as it was.
    if (!path || path->isEmpty()) return;
    QByteArray bytes;
    const auto loaded = LoadSequence(*path, &bytes);
    // A file that fails to load changes nothing: the old steps, name and run are replaced only
    // below this point.
    if (const auto* error = std::get_if<ParseError>(&loaded)) {
        boxes.warning(kTitle, error->describe(Clipped(*path)));
        return;
    }
    sequence_ = std::get<Sequence>(loaded);
    fileName_ = *path;
    // Made from the bytes the load handed back, not from a second read of a file that may have
    // changed since.
    source_ = SourceOf(*path, bytes);
    // The old results belong to other steps. Without a run, the report button stays off until the
    // next one.
    run_.reset();
    summary_->setText(QFileInfo(*path).fileName());
    showSteps();
    updateButtons();
}

void SequenceWindow::saveFile() {
    Prompter& boxes = prompter_.inner();
    if (sequence_.steps.empty()) {
        boxes.warning(kTitle, QStringLiteral("没有可保存的步骤"));
        return;
    }
    // Proposes the current file's name without its folder, or a fixed name for steps that have no
    // file yet.
    const std::optional<QString> path = boxes.saveFileName(SequenceFiles(
        QStringLiteral("保存测试序列"),
        fileName_.isEmpty() ? QStringLiteral("inspection.seq") : QFileInfo(fileName_).fileName()));
    if (!path || path->isEmpty()) return;
    const QByteArray bytes = PrintSequence(sequence_).toUtf8();
    if (std::optional<QString> error = WriteFile(*path, bytes)) {
        boxes.warning(kTitle, QStringLiteral("保存失败: ") + *error);
        return;
    }
    // The name and source change only after the write succeeded, so a failed save leaves the
    // window tied to the earlier file.
    fileName_ = *path;
    source_ = SourceOf(*path, bytes);
    summary_->setText(QFileInfo(*path).fileName());
}

void SequenceWindow::saveReport() {
    // A report needs a finished run; while one is under way its results are still being filled in.
    if (!run_ || run_->running()) return;
    Prompter& boxes = prompter_.inner();
    FileDialogOptions options =
        SequenceFiles(QStringLiteral("保存报告"), QStringLiteral("report.xml"));
    options.filterName = QStringLiteral("JUnit XML / CSV");
    options.filterPattern = QStringLiteral("*.xml *.csv");
    options.defaultSuffix = QStringLiteral("xml");
    const std::optional<QString> path = boxes.saveFileName(options);
    if (!path || path->isEmpty()) return;
    // The window does not know which device the port dialog opened; the command line does.
    const RunReport report =
        MakeReport(*run_, fileName_.isEmpty() ? kTitle : QFileInfo(fileName_).completeBaseName(),
                   QApplication::applicationVersion(), QString(), replayer_.serialNumber());
    // The path's ending picks the format, in either case: "R.CSV" is written as CSV, and any other
    // ending as JUnit XML.
    const bool csv = path->endsWith(QLatin1String(".csv"), Qt::CaseInsensitive);
    if (std::optional<QString> error = WriteFile(*path, csv ? ReportCsv(report) : JUnitXml(report)))
        boxes.warning(kTitle, QStringLiteral("保存失败: ") + *error);
}

// Walks the sequence with the same kind of cursor as SequenceRun, so row n is the step whose
// result is results()[n].
void SequenceWindow::showSteps(int times) {
    // Bounded: a run over the step limit is refused before it is listed.
    steps_->setRowCount(int(std::min<qint64>(RunSteps(sequence_, times), kMaxRunSteps)));
    StepCursor cursor(sequence_.steps, times);
    for (int row = 0; row < steps_->rowCount(); ++row) {
        const Step* next = cursor.next();
        // If the cursor runs out before the counted rows do, the table is cut to the rows filled,
        // leaving none without items.
        if (!next) {
            steps_->setRowCount(row);
            break;
        }
        const Step& step = *next;
        const QString cells[kColumns] = {QString::number(step.line), ActionText(step), QString(),
                                         QString(), QString()};
        for (int column = 0; column < kColumns; ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            steps_->setItem(row, column, item);
        }
    }
    steps_->resizeColumnToContents(kLine);
    steps_->resizeColumnToContents(kStep);
}

// Called once a step's result is stored. The row has all its items because showSteps listed it
// before the run began.
void SequenceWindow::showResult(int row) {
    const StepResult& result = run_->results()[std::size_t(row)];
    steps_->item(row, kVerdict)->setText(VerdictCaption(result.verdict));
    steps_->item(row, kTime)->setText(QString::number(result.ms));
    QString difference = result.difference;
    // The two-string arg() fills both places in one pass, so a "%1" or "%2" inside the expected
    // text is left alone.
    if (result.verdict == Verdict::Failed && !result.expected.isEmpty())
        difference += QStringLiteral("\n预期: %1\n实际: %2")
                          .arg(result.expected.join(QStringLiteral("; ")),
                               result.got.join(QStringLiteral("; ")));
    steps_->item(row, kDifference)->setText(difference);
    // The text can span several lines, more than a row shows, so the tooltip repeats it in full.
    steps_->item(row, kDifference)->setToolTip(difference);
    const QColor colour =
        result.verdict == Verdict::Failed ? QColor(0xff, 0xd0, 0xd0) : QColor(0xd8, 0xf0, 0xd8);
    for (int column = 0; column < kColumns; ++column)
        steps_->item(row, column)->setBackground(colour);
}

void SequenceWindow::runEnded() {
    // For steps recorded and not yet saved, source_ is still the empty one set by toggleRecording.
    RecordRun(main_.session().history(), *run_, source_, false);
    const std::vector<StepResult>& results = run_->results();
    const auto count = [&](Verdict v) {
        return std::count_if(results.begin(), results.end(),
                             [v](const StepResult& r) { return r.verdict == v; });
    };
    // A pause that is stopped ends without stepFinished, so its row would go on saying it is
    // running. Rows never reached get the same caption.
    for (int row = 0; row < int(results.size()); ++row)
        if (results[std::size_t(row)].verdict == Verdict::NotRun)
            steps_->item(row, kVerdict)->setText(VerdictCaption(Verdict::NotRun));
    // For example, five steps stopped during a pause in third place give 2 passed, 0 failed, 3 not
    // run and the stopped mark.
    summary_->setText(
        QStringLiteral("%1  通过 %2, 失败 %3, 未运行 %4%5")
            .arg(run_->passed() ? QStringLiteral("全部通过") : QStringLiteral("未通过"))
            .arg(count(Verdict::Passed))
            .arg(count(Verdict::Failed))
            .arg(count(Verdict::NotRun))
            .arg(run_->stopped() ? QStringLiteral(" (已停止)") : QString()));
    updateButtons();
    // Emitted last, so a listener finds the table, summary and buttons already settled.
    emit runFinished();
}

// Derives every button from the recorder and the run, so it has to be called after either changes
// state. The record button stays on while recording because it is also what ends it.
void SequenceWindow::updateButtons() {
    const bool recording = recorder_.recording();
    const bool running = run_ && run_->running();
    record_->setText(recording ? kStopRecording : kRecord);
    record_->setEnabled(!running);
    runButton_->setEnabled(!recording && !running);
    stop_->setEnabled(recording || running);
    open_->setEnabled(!recording && !running);
    save_->setEnabled(!recording && !running);
    saveReport_->setEnabled(!recording && !running && run_);
}

void AttachSequenceWindow(ReaderMain& main, SequencePrompter& prompter, WindowTour windows) {
    // The click handler's captures are const, so the pointer sits behind a shared_ptr where the
    // handler can set it. The QPointer turns null if the window is destroyed, and the next click
    // makes a new one.
    auto window = std::make_shared<QPointer<SequenceWindow>>();
    AddButton(main.frameLayout(ReaderMain::Frame::TestWindow), "OpenSequenceBtn", kTitle,
              main.context(), [&main, &prompter, window, windows] {
                  // Not modal: the technician works in the main window while it records.
                  if (!*window) *window = new SequenceWindow(main, prompter, windows, &main);
                  (*window)->show();
                  (*window)->raise();
                  (*window)->activateWindow();
              });
}

}  // namespace qrd::seq
