/*
 * Shows a trace of exchanges in its own window: a table under two filters, statistics for each
 * command and two plots of reply times. A new record adds its command to the filter at once, but
 * statistics and plots are worked out only while the window is visible, and showEvent catches up
 * on what was left. The command filter narrows both the table and the plots, the verdict filter
 * the table alone, and the statistics take no filter.
 */
#include "tracewindow.h"

#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "dumpfiles.h"
#include "exchangetrace.h"
#include "linktexts.h"
#include "namedwidgets.h"
#include "plotview.h"
#include "prompter.h"
#include "tracemodel.h"

namespace qrd {

namespace {

const QString kExportTitle = QStringLiteral("导出CSV");

// The mask travels as the combo box item's data, and applyFilter reads it back with toUInt.
struct VerdictChoice {
    const char* caption;
    std::uint32_t verdicts;
};

// A combo box selects the first item it is given, so the first entry here is the choice the window
// opens with.
const VerdictChoice kVerdictChoices[] = {
    {"全部结果", kAllVerdicts},
    {"全部失败", kFailedVerdicts},
    {"肯定应答", VerdictBit(TraceVerdict::Positive)},
    {"否定应答", VerdictBit(TraceVerdict::Negative)},
    {"其他应答", VerdictBit(TraceVerdict::OtherReply)},
    {"数据错误", VerdictBit(TraceVerdict::DataError)},
    {"通讯错误", VerdictBit(TraceVerdict::CommunicationError)},
    {"超时", VerdictBit(TraceVerdict::Timeout)},
    {"记录失败", VerdictBit(TraceVerdict::LogFailed)},
};

const char* const kStatisticsHeaders[] = {"命令", "次数", "失败", "中位应答(ms)", "95%应答(ms)"};

// The item is made without an owner; the table takes it over in setItem.
QTableWidgetItem* Item(const QString& text, bool number) {
    auto* item = new QTableWidgetItem(text);
    if (number) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

// A missing value gives an empty cell, which a measured 0 ms cannot be mistaken for.
QString OptionalMs(const std::optional<std::int32_t>& ms) {
    return ms ? QString::number(*ms) : QString();
}

}  // namespace

// Trace and prompter are kept by reference and must outlive the window. Qt::Window makes it a
// top-level window even when it has a parent.
TraceWindow::TraceWindow(ExchangeTrace& trace, Prompter& prompter, QWidget* parent)
    : QWidget(parent, Qt::Window), trace_(trace), prompter_(prompter) {
    setObjectName(QStringLiteral("TraceWindow"));
    setWindowTitle(QStringLiteral("通讯跟踪"));
    resize(900, 600);

    model_ = new TraceModel(trace_, this);

    // The widgets made from here on have no parent yet; they get one when their layout, splitter
    // or tab widget is installed in this window.
    commandFilter_ = new QComboBox;
    commandFilter_->setObjectName(QStringLiteral("TraceCommandFilter"));
    // This item carries no data on purpose: chosenCommand takes the invalid QVariant to mean no
    // command filter.
    commandFilter_->addItem(QStringLiteral("全部命令"));
    verdictFilter_ = new QComboBox;
    verdictFilter_->setObjectName(QStringLiteral("TraceVerdictFilter"));
    for (const auto& choice : kVerdictChoices)
        verdictFilter_->addItem(QString::fromUtf8(choice.caption), choice.verdicts);
    auto* exportCsv = NewButton("TraceExportCsv", kExportTitle);

    auto* filters = new QHBoxLayout;
    filters->addWidget(new QLabel(QStringLiteral("命令:")));
    filters->addWidget(commandFilter_);
    filters->addWidget(new QLabel(QStringLiteral("结果:")));
    filters->addWidget(verdictFilter_);
    filters->addStretch(1);
    savePlot_ = NewButton("TraceSavePlot", QStringLiteral("保存图像"));
    filters->addWidget(savePlot_);
    filters->addWidget(exportCsv);

    table_ = new QTableView;
    table_->setObjectName(QStringLiteral("TraceTable"));
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
    table_->horizontalHeader()->setStretchLastSection(true);

    statistics_ = new QTableWidget(0, static_cast<int>(std::size(kStatisticsHeaders)));
    statistics_->setObjectName(QStringLiteral("TraceStatistics"));
    QStringList headers;
    for (const char* h : kStatisticsHeaders) headers << QString::fromUtf8(h);
    statistics_->setHorizontalHeaderLabels(headers);
    statistics_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    statistics_->verticalHeader()->hide();
    statistics_->horizontalHeader()->setStretchLastSection(true);

    histogram_ = new PlotView(QStringLiteral("TraceHistogram"));
    histogram_->setAxisLabels(QStringLiteral("应答时间 (ms)"), QStringLiteral("次数"));
    histogram_->addSeries(QStringLiteral("次数"), PlotView::Style::Bars, QColor(0x1f, 0x77, 0xb4));
    timeline_ = new PlotView(QStringLiteral("TraceTimeline"));
    timeline_->setAxisLabels(QStringLiteral("时间 (s)"), QStringLiteral("应答时间 (ms)"));
    // The timeline's series are added in the order of TimelineSeries (RoundTrips 0, Negatives 1,
    // LineFaults 2), the names refreshPlots uses for them, so the two orders must change together.
    timeline_->addSeries(QStringLiteral("应答时间"), PlotView::Style::Dots,
                         QColor(0x1f, 0x77, 0xb4));
    timeline_->addSeries(QStringLiteral("否定应答"), PlotView::Style::Markers,
                         QColor(0xff, 0x7f, 0x0e));
    timeline_->addSeries(QStringLiteral("通讯故障"), PlotView::Style::Markers,
                         QColor(0xd6, 0x27, 0x28));

    tabs_ = new QTabWidget;
    tabs_->setObjectName(QStringLiteral("TracePlotTabs"));
    // The statistics must stay the first tab: the handler that enables the save button tells them
    // from the plots by index 0.
    tabs_->addTab(statistics_, QStringLiteral("统计"));
    tabs_->addTab(histogram_, QStringLiteral("应答时间分布"));
    tabs_->addTab(timeline_, QStringLiteral("应答时间线"));
    // Must exist before the first refreshPlots, which assigns through the pointer.
    plotData_ = std::make_unique<RoundTripPlotData>();
    plotTimer_ = new QTimer(this);
    plotTimer_->setSingleShot(true);
    plotTimer_->setInterval(PlotView::kFrameMs);
    connect(plotTimer_, &QTimer::timeout, this, &TraceWindow::refreshPlots);

    auto* splitter = new QSplitter(Qt::Vertical);
    splitter->addWidget(table_);
    splitter->addWidget(tabs_);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(splitter, 1);

    // New rows are brought into view only when the end was in view as they came: a user who
    // scrolled up to read keeps their place, and following resumes once they scroll back down.
    connect(model_, &QAbstractItemModel::rowsAboutToBeInserted, this,
            [this] { followOnInsert_ = following(); });
    // A hidden window lays nothing out: showEvent scrolls to the end, and laying out the table
    // on every exchange costs each command the measuring of a thousand rows.
    connect(model_, &QAbstractItemModel::rowsInserted, this, [this] {
        fitColumns();
        if (followOnInsert_ && isVisible()) table_->scrollToBottom();
    });

    // Connected only after both boxes have been filled, so that filling them does not run
    // applyFilter.
    connect(commandFilter_, &QComboBox::currentIndexChanged, this, &TraceWindow::applyFilter);
    connect(verdictFilter_, &QComboBox::currentIndexChanged, this, &TraceWindow::applyFilter);
    connect(exportCsv, &QPushButton::clicked, this, &TraceWindow::exportCsv);
    connect(savePlot_, &QPushButton::clicked, this, &TraceWindow::savePlot);
    // The button saves the plot on view; the statistics are no picture.
    savePlot_->setEnabled(false);
    // Adding the first tab made it current before this connection existed, so the button's first
    // state has to be set by hand.
    connect(tabs_, &QTabWidget::currentChanged, this,
            [this](int tab) { savePlot_->setEnabled(tab != 0); });
    connect(&trace_, &ExchangeTrace::recorded, this, &TraceWindow::onRecorded);

    // Commands recorded before the window was made enter the filter here, later ones through
    // onRecorded.
    for (std::size_t i = 0; i < trace_.size(); ++i) addCommand(TraceCommandKey(trace_.at(i)));
    refreshStatistics();
    refreshPlots();
    fitColumns();
}

void TraceWindow::fitColumns() {
    // Fitting happens once, so widths the user sets afterwards last. An empty model leaves the
    // flag unset, and the first inserted rows try again.
    if (columnsFitted_ || model_->rowCount() == 0) return;
    columnsFitted_ = true;
    // Measured on the first rows (Qt looks at a thousand at most); the user may widen any.
    table_->resizeColumnsToContents();
}

// Defined here because the header only forward-declares RoundTripPlotData, and unique_ptr needs
// the complete type to delete it.
TraceWindow::~TraceWindow() = default;

void TraceWindow::addCommand(std::uint16_t key) {
    // The set both rejects a command already listed and gives the sorted position for a new one.
    if (!commands_.insert(key).second) return;
    // The list stays in the order of the command codes, after "全部命令".
    const int position =
        1 + static_cast<int>(std::distance(commands_.begin(), commands_.find(key)));
    // With 0x10 and 0x30 listed, a new 0x20 has distance 1 in the set and goes in at index 2:
    // index 0 is the entry for all commands, index 1 is 0x10.
    commandFilter_->insertItem(position, TraceCommandLabel(key), key);
}

// Validity is tested, not the value, so a command whose key is 0 can still be chosen.
std::optional<std::uint16_t> TraceWindow::chosenCommand() const {
    const QVariant key = commandFilter_->currentData();
    return key.isValid() ? std::optional<std::uint16_t>(key.value<std::uint16_t>()) : std::nullopt;
}

void TraceWindow::applyFilter() {
    const QVariant verdicts = verdictFilter_->currentData();
    // Either box changing applies both filters afresh. A box without a current item gives invalid
    // data, which counts as all verdicts.
    model_->setFilter(chosenCommand(), verdicts.isValid() ? verdicts.toUInt() : kAllVerdicts);
    table_->scrollToBottom();
    refreshPlots();
    // Another command is seen whole, whatever the user zoomed into before.
    histogram_->setFollowing(true);
    timeline_->setFollowing(true);
}

void TraceWindow::refreshPlots() {
    // A choice or a showing may come while the timer runs; stopping it spares a second pass over
    // the same records.
    plotTimer_->stop();
    *plotData_ = ComputeRoundTripPlot(trace_, chosenCommand());
    // The data stays in the member, so plotData() returns what the plots were last given.
    const RoundTripPlotData& d = *plotData_;
    histogram_->setBars(Bins, d.binCentres, d.binCounts, d.binWidthMs);
    timeline_->setPoints(RoundTrips, d.seconds, d.roundTripMs);
    timeline_->setMarkers(Negatives, d.negatives);
    timeline_->setMarkers(LineFaults, d.lineFaults);
    histogram_->refresh();
    timeline_->refresh();
}

// On the statistics tab neither branch matches and nothing is saved.
void TraceWindow::savePlot() {
    if (tabs_->currentWidget() == histogram_)
        histogram_->savePng(prompter_, QStringLiteral("应答时间分布.png"));
    else if (tabs_->currentWidget() == timeline_)
        timeline_->savePng(prompter_, QStringLiteral("应答时间线.png"));
}

// When every row fits, value and maximum are equal and this is true. It has to be asked before
// rows go in: at 40 of 40 the view follows, but once the maximum has grown to 41 the same position
// would no longer count as the end.
bool TraceWindow::following() const {
    const QScrollBar* scroll = table_->verticalScrollBar();
    return scroll->value() >= scroll->maximum();
}

void TraceWindow::onRecorded() {
    // Done even while hidden, since showEvent does not rebuild the command list. The check for an
    // empty trace keeps size() - 1 from wrapping round.
    if (!trace_.empty()) addCommand(TraceCommandKey(trace_.at(trace_.size() - 1)));
    // A hidden window leaves the work to showEvent; the plots take in a burst of records at
    // once.
    if (!isVisible()) return;
    refreshStatistics();
    // A running timer is left alone: restarting it on each record would put the plots off for as
    // long as records came faster than its interval.
    if (!plotTimer_->isActive()) plotTimer_->start();
}

void TraceWindow::refreshStatistics() {
    const std::vector<CommandStatistics> all = ComputeTraceStatistics(trace_);
    // Shrinking drops surplus rows; in the rows that stay, setItem deletes the item it replaces.
    statistics_->setRowCount(static_cast<int>(all.size()));
    for (int row = 0; row < static_cast<int>(all.size()); ++row) {
        const CommandStatistics& s = all[static_cast<std::size_t>(row)];
        statistics_->setItem(row, 0, Item(TraceCommandName(s.command), false));
        statistics_->setItem(row, 1, Item(QString::number(s.count), true));
        statistics_->setItem(row, 2, Item(QString::number(s.failures), true));
        statistics_->setItem(row, 3, Item(OptionalMs(s.medianMs), true));
        statistics_->setItem(row, 4, Item(OptionalMs(s.p95Ms), true));
    }
}

void TraceWindow::exportCsv() {
    FileDialogOptions options;
    options.title = kExportTitle;
    options.filterName = QStringLiteral("CSV 文件");
    options.filterPattern = QStringLiteral("*.csv");
    options.defaultSuffix = QStringLiteral("csv");
    options.initialFolder = QDir::homePath();
    options.initialName = QStringLiteral("通讯跟踪.csv");
    options.confirmOverwrite = true;
    const auto chosen = prompter_.saveFileName(options);
    // A cancelled dialog and an empty name both end the export without a message.
    if (!chosen || chosen->isEmpty()) return;

    const QByteArray csv = model_->toCsv();
    // SaveWholeFile returns a value only on failure, so entering this branch means the file was
    // not written.
    if (const auto failure = SaveWholeFile(*chosen, csv)) {
        prompter_.warning(text::kWarningTitle,
                          QStringLiteral("无法写入文件 %1\r\n%2").arg(*chosen, failure->reason));
        return;
    }
    // The count is of the rows under the current filters, not of the whole trace. The path is
    // filled in last, so a percent sign in it is not taken for a placeholder.
    prompter_.information(kExportTitle, QStringLiteral("已导出 %1 条记录\r\n%2")
                                            .arg(model_->rowCount())
                                            .arg(QDir::toNativeSeparators(*chosen)));
}

void TraceWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refreshStatistics();
    refreshPlots();
    // Rows that came in while the window was hidden were not scrolled to, so the end is brought
    // into view here.
    table_->scrollToBottom();
}

}  // namespace qrd
