/*
 * Lets the user list ports, choose a job and watch one tile per reader while the children run.
 * startAll() checks the ports, the sequence and the report folder in turn, then builds a Rack and
 * starts it. The rack's change signals only mark entries in dirty_; a timer calls redraw(), which
 * refreshes marked and running tiles and stops the timer once no child is active. Tile i belongs
 * to reader i throughout, and buildTiles() changes only its place in the grid. Port scans run on a
 * thread of their own, and edits to the ports or the job are written to the settings as they are
 * made.
 */
#include "rackwindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>

#include "clock.h"
#include "commandbuttons.h"
#include "dumpfiles.h"
#include "historywindow.h"
#include "plotview.h"
#include "portnames.h"
#include "probe.h"
#include "prompter.h"
#include "rackjob.h"
#include "readermain.h"
#include "sequencefile.h"
#include "systemserialport.h"

namespace qrd::rack {

namespace {

// Also the title of the prompts and the caption of the button that opens the window.
const QString kTitle = QStringLiteral("多机测试");
// Keys of the stored settings: renaming one makes the window forget what was saved under the old
// name.
const QString kSettingPorts = QStringLiteral("rack/ports");
const QString kSettingJob = QStringLiteral("rack/job");
const QString kSettingSequence = QStringLiteral("rack/sequence");
const QString kSettingCount = QStringLiteral("rack/count");
const QString kSettingGateNotHeld = QStringLiteral("rack/gateNotHeld");
const QString kSettingViaIc = QStringLiteral("rack/viaIc");
const QString kSettingReportDir = QStringLiteral("rack/reportDir");

// Keeps the wait in ContinuousSequence() within an int: 60 + 999999 * 60 is 60000000.
constexpr int kMaxCount = 999999;

// Names a widget and hands it back, so it can wrap a `new`. Names matter beyond debugging: the
// tile's style sheet selects by one, and openHistory() finds a field by one.
template <typename T>
T* Named(T* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QPushButton* Button(const char* name, const QString& caption) {
    auto* button = Named(new QPushButton(caption), name);
    button->setAutoDefault(false);
    return button;
}

// A silent child counts as failed only once it has ended, since until then it may speak again.
// Stopped is not a failure. The failed-first order rests on this.
bool IsFailure(const RackReader& reader) {
    const ReaderState s = reader.status().state;
    return s == ReaderState::Failed || s == ReaderState::Crashed ||
           (s == ReaderState::Unresponsive && !reader.active());
}

// Unresponsive is coloured even while the child lives, unlike in IsFailure(). An empty string, for
// waiting and running, means no style at all.
QString StateColour(ReaderState state) {
    switch (state) {
        case ReaderState::Passed:
            return QStringLiteral("#d8f0d8");
        case ReaderState::Failed:
        case ReaderState::Crashed:
        case ReaderState::Unresponsive:
            return QStringLiteral("#f4c7c3");
        case ReaderState::Stopped:
            return QStringLiteral("#e8e8e8");
        default:
            return QString();
    }
}

// The port dialog's probe on every port it scans, at each of its speeds; a port that answers
// at one speed is not tried at the others.
std::vector<RackPort> ScanSystemPorts() {
    SteadyClock clock;
    std::vector<RackPort> found;
    for (int n = kScanFirstPort; n <= kScanLastPort; ++n) {
        const QString device = PortDeviceName(n);
        if (device.isEmpty()) continue;
        for (const std::int32_t baud : kScanBauds) {
            SystemSerialPort port(clock);
            // A port that does not open at one speed is given up at once; a port that opens but
            // does not answer is tried at the next speed.
            if (!OpenComm(port, device, baud)) break;
            const bool answered = CommTest(port, clock, 0);
            // Closed before the next speed opens the same device again.
            port.close();
            if (answered) {
                // Listed under its COM number, so n = 3 gives "COM3", with the speed that answered
                // and the address 0 that was probed.
                found.push_back({QStringLiteral("COM") + QString::number(n), baud, 0});
                break;
            }
        }
    }
    return found;
}

}  // namespace

// `index` is the reader's place in the rack, not in the grid. The tile's signals carry it, so they
// stay right after a reorder.
RackTile::RackTile(int index, QWidget* parent) : QWidget(parent), index_(index) {
    setObjectName(QStringLiteral("RackTile%1").arg(index));
    setAutoFillBackground(true);
    // A plain QWidget subclass paints no style sheet background of its own: without this the
    // state's colour would never show.
    setAttribute(Qt::WA_StyledBackground, true);
    serial_ = Named(new QLabel, "RackTileSerialLabel");
    QFont bold = serial_->font();
    bold.setBold(true);
    serial_->setFont(bold);
    port_ = Named(new QLabel, "RackTilePortLabel");
    state_ = Named(new QLabel, "RackTileStateLabel");
    progress_ = Named(new QLabel, "RackTileProgressLabel");
    errors_ = Named(new QLabel, "RackTileErrorsLabel");
    elapsed_ = Named(new QLabel, "RackTileElapsedLabel");
    failure_ = Named(new QLabel, "RackTileFailureLabel");
    failure_->setWordWrap(true);
    start_ = Button("RackTileStartBtn", QStringLiteral("开始"));
    stop_ = Button("RackTileStopBtn", QStringLiteral("停止"));
    log_ = Button("RackTileLogBtn", QStringLiteral("打开日志"));
    plotView_ = new PlotView(QStringLiteral("RackTilePlot"), this);
    plotView_->setMinimumSize(200, 90);
    // Shown once there are cycles to plot: sixteen empty plots laid out and drawn at once, as
    // the tiles first appear, held the window for a tenth of a second (measured). Its place is
    // kept meanwhile, so that the tiles do not change size.
    QSizePolicy policy = plotView_->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    plotView_->setSizePolicy(policy);
    plotView_->hide();
    plot_ = std::make_unique<CyclePlot>(*plotView_);

    auto* top = new QHBoxLayout;
    top->addWidget(serial_, 1);
    top->addWidget(state_);
    auto* numbers = new QHBoxLayout;
    numbers->addWidget(port_);
    numbers->addWidget(progress_);
    numbers->addWidget(errors_);
    numbers->addWidget(elapsed_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(start_);
    buttons->addWidget(stop_);
    buttons->addWidget(log_);
    // The labels and buttons were made without a parent. Joining this layout makes them children
    // of the tile, which then deletes them.
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(numbers);
    layout->addWidget(failure_);
    layout->addWidget(plotView_, 1);
    layout->addLayout(buttons);

    connect(start_, &QPushButton::clicked, this, [this] { emit startClicked(index_); });
    connect(stop_, &QPushButton::clicked, this, [this] { emit stopClicked(index_); });
    connect(log_, &QPushButton::clicked, this, [this] { emit logClicked(index_); });
}

// Fills the tile from the reader's status. It hides QWidget::show() for callers holding a
// RackTile, and it does not make the tile visible.
void RackTile::show(const RackReader& reader, const QString& portText) {
    const ReaderStatus& s = reader.status();
    serial_->setText(s.serial.isEmpty() ? QStringLiteral("(序列号未知)") : s.serial);
    port_->setText(portText);
    state_->setText(StateText(s.state));
    QString progress = QStringLiteral("步骤 %1/%2").arg(s.stepsDone).arg(s.steps);
    // A run without cycles has target 0 and shows its steps alone; otherwise the text reads like
    // "步骤 3/8  循环 12/50".
    if (s.cycleTarget > 0)
        progress += QStringLiteral("  循环 %1/%2").arg(s.cycles).arg(s.cycleTarget);
    progress_->setText(progress);
    errors_->setText(QStringLiteral("错误 %1").arg(s.errors));
    // One decimal: 12345 ms shows as "12.3 s".
    elapsed_->setText(QStringLiteral("%1 s").arg(double(reader.elapsedMs()) / 1000.0, 0, 'f', 1));
    QString failure = s.lastFailure;
    // The child's last error lines are added for a crash only; in other states lastFailure stands
    // alone.
    if (s.state == ReaderState::Crashed && !s.stderrTail.isEmpty()) failure += u'\n' + s.stderrTail;
    failure_->setText(failure);
    // Allowed again once the child has ended, so one reader can be rerun by itself.
    start_->setEnabled(!reader.active());
    stop_->setEnabled(reader.active());
    // A style sheet polishes the tile and all its children again, and a plot is drawn anew:
    // both only when they change, as a running reader's tile is shown four times a second.
    const QString colour = StateColour(s.state);
    if (colour != colour_) {
        colour_ = colour;
        // Selecting by object name keeps the background on the tile itself and off its labels and
        // buttons.
        setStyleSheet(colour.isEmpty()
                          ? QString()
                          : QStringLiteral("#%1 { background: %2; }").arg(objectName(), colour));
    }
    // Cycle times only grow during a run; a new run starts the plot again.
    const bool restarted = s.cycleMs.size() < plotModel_.size();
    if (restarted) {
        plotModel_.clear();
        plot_->clear();
    }
    const bool grew = plotModel_.size() < s.cycleMs.size();
    // Adds only what is new: with 40 in the model and 42 in the status, entries 40 and 41 go in.
    for (std::size_t i = plotModel_.size(); i < s.cycleMs.size(); ++i)
        plotModel_.addCycle(s.cycleMs[i]);
    const bool hasCycles = plotModel_.size() > 0;
    // Equal means out of step: cycles but hidden, or none but shown. isHidden() is asked because
    // isVisible() is also false while the window itself is not on screen.
    if (hasCycles == plotView_->isHidden()) plotView_->setVisible(hasCycles);
    if ((restarted || grew) && hasCycles) plot_->update(plotModel_);
}

void RackTile::mouseDoubleClickEvent(QMouseEvent* event) {
    QWidget::mouseDoubleClickEvent(event);
    emit doubleClicked(index_);
}

RackWindow::RackWindow(RackWindowSetup setup, QWidget* parent)
    : QWidget(parent, Qt::Window), setup_(std::move(setup)) {
    setObjectName(QStringLiteral("RackWindow"));
    setWindowTitle(kTitle);
    // The caller may bring its own scan; without one the system's ports are probed.
    if (!setup_.scan) setup_.scan = ScanSystemPorts;

    portTable_ = Named(new QTableWidget(0, 3), "RackPortTable");
    portTable_->setHorizontalHeaderLabels(
        {QStringLiteral("串口"), QStringLiteral("波特率"), QStringLiteral("地址")});
    portTable_->horizontalHeader()->setStretchLastSection(true);
    portTable_->verticalHeader()->hide();
    scan_ = Button("RackScanBtn", QStringLiteral("扫描"));
    addPort_ = Button("RackAddPortBtn", QStringLiteral("添加"));
    removePort_ = Button("RackRemovePortBtn", QStringLiteral("删除"));
    auto* portButtons = new QHBoxLayout;
    portButtons->addWidget(scan_);
    portButtons->addWidget(addPort_);
    portButtons->addWidget(removePort_);
    auto* portsBox = Named(new QGroupBox(QStringLiteral("读卡器")), "RackPortsFrame");
    auto* portsLayout = new QVBoxLayout(portsBox);
    portsLayout->addWidget(portTable_);
    portsLayout->addLayout(portButtons);

    QSettings settings;
    // Both radio buttons end up in the job box, and sharing that parent is what makes them exclude
    // each other.
    sequenceJob_ = Named(new QRadioButton(QStringLiteral("序列文件")), "RackSequenceJobOption");
    continuousJob_ = Named(new QRadioButton(QStringLiteral("连续测试")), "RackContinuousJobOption");
    // Anything but "continuous", a missing setting included, selects the sequence file.
    const bool continuous = settings.value(kSettingJob).toString() == u"continuous";
    (continuous ? continuousJob_ : sequenceJob_)->setChecked(true);
    sequenceFile_ =
        Named(new QLineEdit(settings.value(kSettingSequence).toString()), "RackSequenceEdit");
    browse_ = Button("RackBrowseBtn", QStringLiteral("浏览..."));
    gateNotHeld_ = Named(new QCheckBox(QStringLiteral("前端不持卡位")), "RackGateNotHeldCheck");
    gateNotHeld_->setChecked(settings.value(kSettingGateNotHeld, false).toBool());
    viaIc_ = Named(new QCheckBox(QStringLiteral("经停IC位")), "RackViaIcCheck");
    viaIc_->setChecked(settings.value(kSettingViaIc, false).toBool());
    count_ = Named(new QSpinBox, "RackCountSpin");
    // The range must come before the value: a spin box starts with 0 to 99 and would cut a saved
    // 500 to 99.
    count_->setRange(1, kMaxCount);
    count_->setValue(settings.value(kSettingCount, 50).toInt());
    reportDir_ = Named(
        new QLineEdit(
            settings
                .value(kSettingReportDir,
                       QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                           .filePath(QStringLiteral("qrdtool 多机测试")))
                .toString()),
        "RackReportDirEdit");
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(sequenceFile_, 1);
    fileRow->addWidget(browse_);
    auto* jobBox = Named(new QGroupBox(QStringLiteral("任务")), "RackJobFrame");
    auto* jobLayout = new QFormLayout(jobBox);
    jobLayout->addRow(sequenceJob_, fileRow);
    auto* continuousRow = new QHBoxLayout;
    continuousRow->addWidget(gateNotHeld_);
    continuousRow->addWidget(viaIc_);
    continuousRow->addWidget(new QLabel(QStringLiteral("次数")));
    continuousRow->addWidget(count_);
    jobLayout->addRow(continuousJob_, continuousRow);
    jobLayout->addRow(QStringLiteral("报告文件夹"), reportDir_);

    startAll_ = Button("RackStartAllBtn", QStringLiteral("开始全部"));
    stopAll_ = Button("RackStopAllBtn", QStringLiteral("停止全部"));
    failedFirst_ = Named(new QCheckBox(QStringLiteral("失败的排在前面")), "RackFailedFirstCheck");
    summary_ = Named(new QLabel, "RackSummaryLabel");
    auto* runRow = new QHBoxLayout;
    runRow->addWidget(startAll_);
    runRow->addWidget(stopAll_);
    runRow->addWidget(failedFirst_);
    runRow->addStretch(1);
    runRow->addWidget(summary_);

    auto* tiles = Named(new QWidget, "RackTiles");
    tileGrid_ = new QGridLayout(tiles);
    auto* scroll = Named(new QScrollArea, "RackTileArea");
    scroll->setWidgetResizable(true);
    scroll->setWidget(tiles);

    auto* left = new QVBoxLayout;
    left->addWidget(portsBox, 1);
    left->addWidget(jobBox);
    auto* top = new QHBoxLayout;
    top->addLayout(left);
    auto* right = new QVBoxLayout;
    right->addLayout(runRow);
    right->addWidget(scroll, 1);
    top->addLayout(right, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    resize(1100, 700);

    // Must follow the creation of the job widgets, since setPorts() ends in saveSettings(), which
    // reads them. The signals are connected after it, so filling the window does not trigger
    // saves.
    setPorts(PortsFromSettings(settings.value(kSettingPorts).toStringList()));

    connect(scan_, &QPushButton::clicked, this, &RackWindow::scan);
    connect(addPort_, &QPushButton::clicked, this, [this] {
        // Speed and address take their defaults, 9600 and 0. With three rows the new one is
        // "COM4", a mere suggestion opened for editing; a name already listed is caught by
        // CheckRackPorts() at the start.
        addPortRow({QStringLiteral("COM%1").arg(portTable_->rowCount() + 1)});
        portTable_->setCurrentCell(portTable_->rowCount() - 1, 0);
        portTable_->editItem(portTable_->item(portTable_->rowCount() - 1, 0));
    });
    connect(removePort_, &QPushButton::clicked, this, [this] {
        const int row = portTable_->currentRow();
        if (row >= 0) portTable_->removeRow(row);
        // Removing a row sends no itemChanged, so the save is made here.
        saveSettings();
    });
    connect(portTable_, &QTableWidget::itemChanged, this, [this] { saveSettings(); });
    connect(browse_, &QPushButton::clicked, this, [this] {
        const std::optional<QString> file = setup_.prompter.openFileName(
            {.title = QStringLiteral("打开测试序列"),
             .filterName = QStringLiteral("测试序列"),
             .filterPattern = QStringLiteral("*.seq"),
             .defaultSuffix = QStringLiteral("seq"),
             .initialFolder = QFileInfo(sequenceFile_->text()).absolutePath(),
             .initialName = {}});
        // No file chosen: the path and the job stay as they were.
        if (!file) return;
        sequenceFile_->setText(*file);
        sequenceJob_->setChecked(true);
        // setText() does not send editingFinished, and the radio button sends nothing if it was
        // already checked, so the new path is saved explicitly.
        saveSettings();
    });
    for (QAbstractButton* option :
         {static_cast<QAbstractButton*>(sequenceJob_),
          static_cast<QAbstractButton*>(continuousJob_),
          static_cast<QAbstractButton*>(gateNotHeld_), static_cast<QAbstractButton*>(viaIc_)})
        connect(option, &QAbstractButton::toggled, this, [this] { saveSettings(); });
    connect(count_, &QSpinBox::valueChanged, this, [this] { saveSettings(); });
    // Sent on Enter or when the field loses focus, so a half-typed path is not saved at each key.
    connect(sequenceFile_, &QLineEdit::editingFinished, this, [this] { saveSettings(); });
    connect(reportDir_, &QLineEdit::editingFinished, this, [this] { saveSettings(); });
    connect(startAll_, &QPushButton::clicked, this, &RackWindow::startAll);
    connect(stopAll_, &QPushButton::clicked, this, &RackWindow::stopAll);
    connect(failedFirst_, &QCheckBox::toggled, this, [this] {
        // Places the tiles anew in either direction; with the box unchecked they return to the
        // order of the ports.
        buildTiles();
        redraw();
    });
    redrawTimer_.setInterval(kRedrawMs);
    connect(&redrawTimer_, &QTimer::timeout, this, &RackWindow::redraw);
    updateButtons();
}

RackWindow::~RackWindow() {
    redrawTimer_.stop();
    // Closing the window from QWidget's destructor commits an open cell editor and ends a
    // line edit's editing; by then this is no longer a RackWindow, so nothing may reach it.
    for (QObject* child : findChildren<QObject*>()) child->disconnect(this);
    if (scanThread_) {
        // A scan still probing is left to end by itself; its answer is no one's now.
        scanThread_->disconnect(this);
        // A QThread must not be destroyed while it runs, and as a child of the window it would be.
        // Freed of its parent, it deletes itself when it finishes.
        scanThread_->setParent(nullptr);
        connect(scanThread_, &QThread::finished, scanThread_, &QObject::deleteLater);
    }
    // The children end with the rack (killed: the window is going, nobody waits for them).
    rack_.reset();
}

// Reads the table as typed, without judging it. What does not parse becomes a value
// CheckRackPorts() refuses, speed 0 or address -1, so a typing error is reported and not replaced
// by a default.
std::vector<RackPort> RackWindow::ports() const {
    std::vector<RackPort> ports;
    for (int row = 0; row < portTable_->rowCount(); ++row) {
        const auto text = [&](int column) {
            const QTableWidgetItem* item = portTable_->item(row, column);
            return item ? item->text().trimmed() : QString();
        };
        RackPort port{text(0), text(1).toInt(), 0};
        bool ok = false;
        // The table shows addresses in hexadecimal: "F" is 15, and "10" is 16, which is out of
        // range. The settings keep them in decimal.
        port.address = text(2).toInt(&ok, 16);
        if (!ok) port.address = -1;
        ports.push_back(port);
    }
    return ports;
}

void RackWindow::setPorts(const std::vector<RackPort>& ports) {
    // Without this each cell set would save a half-filled table; one save follows at the end.
    const QSignalBlocker blocker(portTable_);
    portTable_->setRowCount(0);
    for (const RackPort& port : ports) addPortRow(port);
    saveSettings();
}

void RackWindow::addPortRow(const RackPort& port) {
    // Needed here as well, because the add button calls this directly. When nested in setPorts(),
    // it leaves the signals blocked on return. A row added this way is stored by the next save.
    const QSignalBlocker blocker(portTable_);
    const int row = portTable_->rowCount();
    portTable_->insertRow(row);
    portTable_->setItem(row, 0, new QTableWidgetItem(port.port));
    portTable_->setItem(row, 1, new QTableWidgetItem(QString::number(port.speed)));
    portTable_->setItem(
        row, 2,
        new QTableWidgetItem(QString::number(std::clamp(port.address, 0, 15), 16).toUpper()));
}

// Writes every setting, whichever one changed, so it needs all the widgets it reads to exist.
void RackWindow::saveSettings() const {
    QSettings settings;
    settings.setValue(kSettingPorts, PortsToSettings(ports()));
    settings.setValue(kSettingJob, continuousJob_->isChecked() ? QStringLiteral("continuous")
                                                               : QStringLiteral("sequence"));
    settings.setValue(kSettingSequence, sequenceFile_->text());
    settings.setValue(kSettingCount, count_->value());
    settings.setValue(kSettingGateNotHeld, gateNotHeld_->isChecked());
    settings.setValue(kSettingViaIc, viaIc_->isChecked());
    settings.setValue(kSettingReportDir, reportDir_->text());
}

void RackWindow::scan() {
    // One scan at a time, and none while children hold the ports.
    if (scanThread_ || (rack_ && rack_->active())) return;
    scan_->setEnabled(false);
    scan_->setText(QStringLiteral("扫描中..."));
    // Shared by the thread and the handler below, so the result outlives whichever goes first. The
    // thread gets a copy of the scan function and does not touch the window.
    auto found = std::make_shared<std::vector<RackPort>>();
    scanThread_ = QThread::create([scan = setup_.scan, found] { *found = scan(); });
    scanThread_->setParent(this);
    // With the window as context the handler runs on the window's thread, after the scan has
    // written its result.
    connect(scanThread_, &QThread::finished, this, [this, found] {
        scanThread_->deleteLater();
        // Cleared before updateButtons(), which keeps the scan button disabled while this is set.
        scanThread_ = nullptr;
        scan_->setText(QStringLiteral("扫描"));
        updateButtons();
        // Finding nothing leaves the ports already in the table; finding something replaces the
        // whole list.
        if (found->empty()) {
            setup_.prompter.information(kTitle, QStringLiteral("没有找到读卡器"));
            return;
        }
        setPorts(*found);
    });
    scanThread_->start();
}

// The sequence file to run. On failure it has already told the user why, so the caller just
// returns.
std::optional<QString> RackWindow::jobFile() {
    if (sequenceJob_->isChecked()) {
        const QString file = sequenceFile_->text().trimmed();
        if (file.isEmpty()) {
            setup_.prompter.warning(kTitle, QStringLiteral("请选择序列文件"));
            return std::nullopt;
        }
        return file;
    }
    // The folder is removed when this object goes, so it is kept as a member: the children read
    // the file from it, and a reader restarted from its tile reads it again.
    jobDir_ = std::make_unique<QTemporaryDir>();
    const QString path = jobDir_->filePath(QStringLiteral("连续测试.seq"));
    // SaveWholeFile() returns something that tests true when the write failed.
    if (!jobDir_->isValid() ||
        SaveWholeFile(path, ContinuousSequence(count_->value(), gateNotHeld_->isChecked(),
                                               viaIc_->isChecked())
                                .toUtf8())) {
        setup_.prompter.warning(kTitle, QStringLiteral("无法写临时序列文件 ") + path);
        return std::nullopt;
    }
    return path;
}

// Every check comes before the rack is replaced, so after a refusal the last run's tiles and logs
// are still there.
void RackWindow::startAll() {
    if (rack_ && rack_->active()) return;
    const std::vector<RackPort> list = ports();
    if (std::optional<QString> error = CheckRackPorts(list)) {
        setup_.prompter.warning(kTitle, *error);
        return;
    }
    const std::optional<QString> file = jobFile();
    if (!file) return;
    // Tried once here, so that a broken sequence gives one message and not one failure per reader.
    if (setup_.check)
        if (std::optional<QString> error = setup_.check(*file)) {
            setup_.prompter.warning(kTitle, *error);
            return;
        }
    const QString reports = reportDir_->text().trimmed();
    // mkpath() makes missing parent folders too and succeeds if the folder exists.
    if (reports.isEmpty() || !QDir().mkpath(reports)) {
        setup_.prompter.warning(kTitle, QStringLiteral("无法建立报告文件夹 ") + reports);
        return;
    }
    saveSettings();
    // Both paths are made absolute, so the children do not depend on the working directory.
    RackJob job{setup_.program,
                QStringList{QStringLiteral("--run"), QFileInfo(*file).absoluteFilePath(),
                            QStringLiteral("--report-dir"), QFileInfo(reports).absoluteFilePath()} +
                    setup_.childOptions,
                list,
                {},
                false};
    rack_ = std::make_unique<Rack>(job);
    // One flag per reader, set to true so that the first redraw() fills every tile. It must have
    // its size before the signals below can index it.
    dirty_.assign(list.size(), true);
    // Only marks the tile: a burst of lines from a child costs one refresh at the next tick.
    connect(rack_.get(), &Rack::readerChanged, this,
            [this](int index) { dirty_[std::size_t(index)] = true; });
    connect(rack_.get(), &Rack::readerFinished, this, [this](int index) {
        dirty_[std::size_t(index)] = true;
        updateButtons();
    });
    // The last states are drawn first. If closeEvent() was waiting for the children, close() now
    // passes, as none is active.
    connect(rack_.get(), &Rack::allFinished, this, [this] {
        redraw();
        if (closing_) close();
    });
    buildTiles();
    rack_->startAll();
    redrawTimer_.start();
    // Fills the tiles without waiting for the first tick. If no child got going, it also stops the
    // timer just started.
    redraw();
    updateButtons();
}

void RackWindow::stopAll() {
    if (rack_) rack_->stopAll();
}

void RackWindow::buildTiles() {
    if (!rack_) return;
    // A new rack of the same size keeps the tiles. Their handlers look up rack_ when clicked, so
    // they act on the current rack and not on the one they were made for.
    if (tiles_.size() != rack_->size()) {
        for (RackTile* tile : tiles_) delete tile;
        tiles_.clear();
        for (std::size_t i = 0; i < rack_->size(); ++i) {
            auto* tile = new RackTile(int(i));
            connect(tile, &RackTile::startClicked, this, [this](int index) {
                if (!rack_) return;
                rack_->reader(std::size_t(index)).start();
                // redraw() stops the timer once no reader is active, so rerunning a single reader
                // has to start it again.
                redrawTimer_.start();
                updateButtons();
            });
            connect(tile, &RackTile::stopClicked, this,
                    [this](int index) { rack_->reader(std::size_t(index)).stop(); });
            connect(tile, &RackTile::logClicked, this, &RackWindow::openLog);
            connect(tile, &RackTile::doubleClicked, this, &RackWindow::openHistory);
            tiles_.push_back(tile);
        }
    }
    std::vector<std::size_t> order(tiles_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // The sort is stable, so readers of the same kind stay in port order: if only reader 2 of 0 to
    // 3 failed, the order is 2, 0, 1, 3.
    if (failedFirst_->isChecked())
        std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
            return IsFailure(rack_->reader(a)) && !IsFailure(rack_->reader(b));
        });
    // Up to 4 tiles stand in two columns, 5 to 9 in three, more in four.
    const int columns = tiles_.size() > 9 ? 4 : tiles_.size() > 4 ? 3 : 2;
    // Adding a tile the grid already holds moves it. With three columns, the tile at i = 5 goes to
    // row 1, column 2.
    for (std::size_t i = 0; i < order.size(); ++i)
        tileGrid_->addWidget(tiles_[order[i]], int(i) / columns, int(i) % columns);
}

void RackWindow::redraw() {
    if (!rack_) return;
    bool reorder = false;
    for (std::size_t i = 0; i < tiles_.size(); ++i) {
        const RackReader& reader = rack_->reader(i);
        // A running reader's time goes on without a line from it.
        if (!dirty_[i] && !reader.active()) continue;
        // The property remembers whether the tile counted as failed when last shown, and reads
        // false before the first time. Only a change in it calls for a new order.
        const bool failedBefore = tiles_[i]->property("failed").toBool();
        tiles_[i]->show(reader, seq::Clipped(reader.port().port));
        tiles_[i]->setProperty("failed", IsFailure(reader));
        reorder = reorder || failedBefore != IsFailure(reader);
        // Cleared once the tile is up to date; the reader's next change sets it again.
        dirty_[i] = false;
        ++redraws_;
    }
    // Done after the loop, when each tile shown has its new mark, so one pass rebuilds the grid
    // once at most.
    if (reorder && failedFirst_->isChecked()) buildTiles();
    summary_->setText(SummaryText(rack_->counts()));
    // Comes after the tiles are drawn, so the final states are on screen before the ticks end.
    if (!rack_->active()) redrawTimer_.stop();
}

void RackWindow::updateButtons() {
    // No rack yet counts as idle. The port table is locked during a run, so its rows keep matching
    // the tiles.
    const bool active = rack_ && rack_->active();
    startAll_->setEnabled(!active);
    stopAll_->setEnabled(active);
    scan_->setEnabled(!active && !scanThread_);
    for (QWidget* w : {static_cast<QWidget*>(addPort_), static_cast<QWidget*>(removePort_),
                       static_cast<QWidget*>(portTable_)})
        w->setEnabled(!active);
}

void RackWindow::openLog(int index) {
    if (!rack_) return;
    const RackReader& reader = rack_->reader(std::size_t(index));
    QString name = reader.port().port;
    // Keeps ASCII letters, digits and '-' so that a device path makes a valid file name:
    // "/dev/ttyUSB0" gives "rack-_dev_ttyUSB0.log".
    for (QChar& c : name)
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != u'-') c = u'_';
    const QString path = QDir(reportDir_->text().trimmed())
                             .filePath(QStringLiteral("rack-") + name + QStringLiteral(".log"));
    // Writes what the child has said so far, so it works during a run too; a later click
    // overwrites the file. The file is written even when there is no viewer to open it.
    if (SaveWholeFile(path, reader.log())) {
        setup_.prompter.warning(kTitle, QStringLiteral("无法写日志 ") + path);
        return;
    }
    if (!setup_.viewer) return;
    if (std::optional<QString> error = setup_.viewer(path)) setup_.prompter.warning(kTitle, *error);
}

void RackWindow::openHistory(int index) {
    if (!rack_) return;
    const QString serial = rack_->reader(std::size_t(index)).status().serial;
    // The serial comes from the child's own events, so it is unknown until the run has reported
    // it.
    if (serial.isEmpty()) {
        setup_.prompter.information(kTitle, QStringLiteral("这台读卡器的序列号未知"));
        return;
    }
    // Made on first use, then reused for every tile; as a child of this window it goes with it.
    if (!history_)
        history_ = new history::HistoryWindow(setup_.historyTarget, setup_.prompter, this);
    // The serial must be in the field before search() is called below.
    if (auto* search = history_->findChild<QLineEdit*>(QStringLiteral("HistorySearchEdit")))
        search->setText(serial);
    history_->show();
    history_->raise();
    history_->search();
}

// With children running, the close is refused for now and, if the user agrees, happens later
// through allFinished.
void RackWindow::closeEvent(QCloseEvent* event) {
    if (!rack_ || !rack_->active()) {
        event->accept();
        return;
    }
    event->ignore();
    // Already agreed and waiting for the children: do not ask a second time.
    if (closing_) return;
    const RackCounts counts = rack_->counts();
    const PromptAnswer answer = setup_.prompter.question(
        kTitle, QStringLiteral("还有 %1 台读卡器在运行。停止全部并关闭窗口?").arg(counts.running),
        PromptButtons::YesNo);
    if (answer != PromptAnswer::Yes) return;
    // The children end their steps and write their reports; the window closes when the last
    // has ended (each is killed after the grace time at most).
    closing_ = true;
    rack_->stopAll();
}

void AttachRackWindow(ReaderMain& main, RackWindowSetup setup) {
    // Shared with the button's handler, which outlives this function. The QPointer turns null when
    // the window is destroyed, so the next click makes a new one; until then a click brings back
    // the same window with its tiles.
    auto window = std::make_shared<QPointer<RackWindow>>();
    const CommandContext& context = main.context();
    // Kept whole for the handler, which copies it into each window it makes.
    auto shared = std::make_shared<RackWindowSetup>(std::move(setup));
    AddButton(main.frameLayout(ReaderMain::Frame::TestWindow), "OpenRackBtn", kTitle, context,
              [&main, window, shared] {
                  if (!*window) *window = new RackWindow(*shared, &main);
                  (*window)->show();
                  (*window)->raise();
                  (*window)->activateWindow();
              });
}

}  // namespace qrd::rack
