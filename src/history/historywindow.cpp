/*
 * Builds the history window, with readers above and the chosen reader's events and plots below,
 * and attaches it to the main window. Questions go to the worker as requests, and the number ask()
 * returns is kept in waiting_ under the request's Ask; answered() takes the answers and drops one
 * whose number is no longer the kept one. A search clears the chosen reader, its first page
 * selects row 0, and that selection asks for the timeline and error codes, while counters and runs
 * wait until their tab is shown. Paging and filters live in pattern_, serial_ and timelineKind_,
 * so a further page continues the same question.
 */
#include "historywindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "commandbuttons.h"
#include "historywriter.h"
#include "plotview.h"
#include "prompter.h"
#include "readermain.h"

namespace qrd::history {

namespace {

const QString kTitle = QStringLiteral("卡机历史");
// The keys under which QSettings keeps the user's choices. With a key renamed, the value saved
// under the old one is no longer read.
const QString kSettingDb = QStringLiteral("history/db");
const QString kSettingReadSerial = QStringLiteral("history/readSerialOnOpen");
// The date edit's first date, shown as "全部历史": no start to the report's range.
const QDate kWholeHistory(2000, 1, 1);

// For lists filled in one go: the table starts with no rows, and its columns are fixed by the
// headers. Callers set the row count first and then fill the rows with SetRow.
QTableWidget* NewTable(const char* name, const QStringList& headers) {
    auto* table = new QTableWidget(0, int(headers.size()));
    table->setObjectName(QString::fromLatin1(name));
    table->setHorizontalHeaderLabels(headers);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    return table;
}

// A list as long as the store makes it: rows of one height, laid out without measuring them.
QTableView* NewView(const char* name, QAbstractItemModel* model) {
    auto* view = new QTableView;
    view->setObjectName(QString::fromLatin1(name));
    // The view does not take ownership of the model, so the model has to be kept alive elsewhere
    // for as long as the view uses it.
    view->setModel(model);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setWordWrap(false);
    view->verticalHeader()->hide();
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->horizontalHeader()->setStretchLastSection(true);
    return view;
}

// The place of a question in waiting_, which holds one number per Ask value.
std::size_t Index(Ask ask) {
    return static_cast<std::size_t>(ask);
}

// The row must exist already, as setItem adds none. The table owns the items it is given and
// deletes the ones they replace, so filling a row again leaks nothing.
void SetRow(QTableWidget* table, int row, const QStringList& cells) {
    for (int c = 0; c < cells.size(); ++c) table->setItem(row, c, new QTableWidgetItem(cells[c]));
}

// The series of the plots, in the order they are added.
enum RunSeries { RunTimes, RunErrors };
enum MedianSeries { MedianLine, MedianPoints };

// Reused in turn when there are more counters than colours: the sixth series, at index 5, takes
// colour 5 % 5 = 0, the first again.
const QColor kCounterColors[] = {QColor(0x1f, 0x77, 0xb4), QColor(0x2c, 0xa0, 0x2c),
                                 QColor(0x94, 0x67, 0xbd), QColor(0xd6, 0x27, 0x28),
                                 QColor(0x7f, 0x7f, 0x7f)};

// Stacks the widgets top to bottom. A label gets stretch 0 and keeps to its own height, while a
// plot or splitter gets 1 and shares the rest. The layout makes them children of the page, which
// then deletes them.
QWidget* Column(std::initializer_list<QWidget*> widgets) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    for (QWidget* w : widgets) layout->addWidget(w, w->inherits("QLabel") ? 0 : 1);
    return page;
}

}  // namespace

// The two addSeries calls must stay in the order of RunSeries, because ShowRunPlot addresses the
// series by those numbers: 0 for the cycle times, 1 for the errors.
PlotView* NewRunPlot(const QString& objectName, QWidget* parent) {
    auto* plot = new PlotView(objectName, parent);
    plot->setAxisLabels(QStringLiteral("循环"), QStringLiteral("循环时间 (ms)"));
    plot->addSeries(QStringLiteral("循环时间"), PlotView::Style::Line, QColor(0x1f, 0x77, 0xb4));
    plot->addSeries(QStringLiteral("错误"), PlotView::Style::Markers, QColor(0xd6, 0x27, 0x28));
    return plot;
}

// Expects a plot made by NewRunPlot. The old points are cleared first, so a default RunPlotData
// blanks the plot, which is how chooseRun shows that no run is chosen.
void ShowRunPlot(PlotView& plot, const RunPlotData& data) {
    plot.clearData();
    plot.setPoints(RunTimes, data.cycles, data.durations);
    plot.setMarkers(RunErrors, data.errors);
    plot.setFollowing(true);
}

// The first text that is not blank wins, trimmed, in the order command line, environment, setting.
// With "  ", " lab " and "x.db" the result is "lab". When the three are blank the result is empty,
// which ParseTarget takes as the SQLite file in the user's data folder.
QString ChooseTarget(const QString& commandLine, const QString& environment,
                     const QString& setting) {
    for (const QString& t : {commandLine, environment, setting})
        if (!t.trimmed().isEmpty()) return t.trimmed();
    return {};
}

// Qt::Window makes this a window of its own although it has a parent, which still deletes it.
// Widgets created without a parent below get one when their layout, splitter or tab widget takes
// them in.
HistoryWindow::HistoryWindow(const QString& target, Prompter& prompter, QWidget* parent)
    : QWidget(parent, Qt::Window), prompter_(prompter), worker_(new HistoryWorker(target, this)) {
    setObjectName(QStringLiteral("HistoryWindow"));
    setWindowTitle(kTitle);

    // The readers' page, and any page another folder adds (its tabs hidden until one does).
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    pages_ = new QTabWidget;
    pages_->setObjectName(QStringLiteral("HistoryPages"));
    pages_->setTabBarAutoHide(true);
    readersPage_ = new QWidget;
    pages_->addTab(readersPage_, QStringLiteral("卡机"));
    outer->addWidget(pages_);
    auto* layout = new QVBoxLayout(readersPage_);
    auto* searchRow = new QHBoxLayout;
    searchRow->addWidget(new QLabel(QStringLiteral("序列号:")));
    searchEdit_ = new QLineEdit;
    searchEdit_->setObjectName(QStringLiteral("HistorySearchEdit"));
    searchEdit_->setPlaceholderText(QStringLiteral("前缀, * 代表任意字符"));
    searchRow->addWidget(searchEdit_, 1);
    auto* find = new QPushButton(QStringLiteral("查找"));
    find->setObjectName(QStringLiteral("HistorySearchBtn"));
    find->setDefault(true);
    searchRow->addWidget(find);
    layout->addLayout(searchRow);

    readersModel_ = NewReadersModel(this);
    // Called by the model for a further page: true continues after the last row held, while
    // search() passes false to start a new list.
    readersModel_->setFetch([this] { askReaders(true); });
    readersTable_ = NewView("HistoryReadersTable", readersModel_);
    layout->addWidget(readersTable_, 1);

    // The chosen reader's service report, from the date given (its first: the whole history).
    auto* reportRow = new QHBoxLayout;
    reportRow->addStretch(1);
    reportRow->addWidget(new QLabel(QStringLiteral("服务报告范围: 自")));
    reportSinceEdit_ = new QDateEdit;
    reportSinceEdit_->setObjectName(QStringLiteral("ServiceReportSinceEdit"));
    reportSinceEdit_->setCalendarPopup(true);
    reportSinceEdit_->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    // QDateEdit shows the special text when its date equals its minimum. The minimum, the starting
    // date and the comparison in serviceReport() must therefore use the same constant.
    reportSinceEdit_->setMinimumDate(kWholeHistory);
    reportSinceEdit_->setSpecialValueText(QStringLiteral("全部历史"));
    reportSinceEdit_->setDate(kWholeHistory);
    reportRow->addWidget(reportSinceEdit_);
    reportButton_ = new QPushButton(QStringLiteral("服务报告"));
    reportButton_->setObjectName(QStringLiteral("ServiceReportBtn"));
    // Stays disabled until setServiceReport() supplies the function that makes the report.
    reportButton_->setEnabled(false);
    reportRow->addWidget(reportButton_);
    reportPrintButton_ = new QPushButton(QStringLiteral("打印服务报告"));
    reportPrintButton_->setObjectName(QStringLiteral("ServiceReportPrintBtn"));
    reportPrintButton_->setEnabled(false);
    reportRow->addWidget(reportPrintButton_);
    layout->addLayout(reportRow);
    connect(reportButton_, &QPushButton::clicked, this, [this] { serviceReport(false); });
    connect(reportPrintButton_, &QPushButton::clicked, this, [this] { serviceReport(true); });

    tabs_ = new QTabWidget;
    tabs_->setObjectName(QStringLiteral("HistoryTabs"));
    layout->addWidget(tabs_, 3);

    auto* eventsPage = new QWidget;
    auto* eventsLayout = new QVBoxLayout(eventsPage);
    auto* kindRow = new QHBoxLayout;
    kindRow->addWidget(new QLabel(QStringLiteral("事件:")));
    kindCombo_ = new QComboBox;
    kindCombo_->setObjectName(QStringLiteral("HistoryKindCombo"));
    kindCombo_->addItem(QStringLiteral("全部"), QString());
    // Needs the kinds to be numbered from 0 to kHistoryKindCount - 1 without gaps. The stored name
    // goes in as the item's data, and chosenKind() reads the choice from there, so the shown
    // titles may change freely.
    for (int k = 0; k < kHistoryKindCount; ++k) {
        const auto kind = static_cast<HistoryKind>(k);
        kindCombo_->addItem(HistoryKindTitle(kind), HistoryKindName(kind));
    }
    kindRow->addWidget(kindCombo_);
    kindRow->addStretch(1);
    auto* exportButton = new QPushButton(QStringLiteral("导出 CSV"));
    exportButton->setObjectName(QStringLiteral("HistoryExportBtn"));
    kindRow->addWidget(exportButton);
    eventsLayout->addLayout(kindRow);
    auto* split = new QSplitter;
    timelineModel_ = NewTimelineModel(this);
    timelineModel_->setFetch([this] { askTimeline(true); });
    timelineTable_ = NewView("HistoryTimelineTable", timelineModel_);
    errorsTable_ = NewTable("HistoryErrorTable", {QStringLiteral("代码"), QStringLiteral("次数")});
    split->addWidget(timelineTable_);
    split->addWidget(errorsTable_);
    split->setStretchFactor(0, 3);
    eventsLayout->addWidget(split, 1);
    tabs_->addTab(eventsPage, QStringLiteral("事件"));

    countersPlot_ = new PlotView(QStringLiteral("HistoryCountersPlot"));
    countersPlot_->setAxisLabels(QStringLiteral("时间"), QStringLiteral("次数"));
    // This ticker reads axis positions as seconds since the epoch, which is why showCounters()
    // plots atSeconds while events carry milliseconds.
    auto dates = QSharedPointer<QCPAxisTickerDateTime>::create();
    dates->setDateTimeFormat(QStringLiteral("yyyy-MM-dd\nHH:mm"));
    countersPlot_->xAxis->setTicker(dates);
    countersPlot_->legend->setVisible(true);
    // Counters climb: the newest reading is at the top right, the legend out of its way.
    countersPlot_->axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignLeft);
    // The series are added in the order of CounterNames(), so a name's position in that list is
    // also its series number. showCounters() relies on this to find the graph for a counter.
    const std::vector<QString> counterNames = CounterNames();
    for (std::size_t i = 0; i < counterNames.size(); ++i)
        countersPlot_->addSeries(counterNames[i], PlotView::Style::Line,
                                 kCounterColors[i % std::size(kCounterColors)]);
    for (int i = 0; i < countersPlot_->graphCount(); ++i) {
        // The disc makes a counter with a single reading visible, since one point alone draws no
        // line.
        countersPlot_->graph(i)->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, 5));
        // The legend starts empty; showCounters() puts back the counters that the chosen reader
        // has readings for.
        countersPlot_->graph(i)->removeFromLegend();
    }
    countersNote_ = new QLabel;
    countersNote_->setObjectName(QStringLiteral("HistoryCountersNote"));
    countersTab_ = Column({countersPlot_, countersNote_});
    tabs_->addTab(countersTab_, QStringLiteral("计数器"));

    runsTable_ =
        NewTable("HistoryRunsTable", {QStringLiteral("开始"), QStringLiteral("结束"),
                                      QStringLiteral("循环次数"), QStringLiteral("中位数 (ms)"),
                                      QStringLiteral("错误"), QStringLiteral("停止原因")});
    runPlotView_ = NewRunPlot(QStringLiteral("HistoryRunPlot"));
    mediansPlot_ = new PlotView(QStringLiteral("HistoryRunMediansPlot"));
    mediansPlot_->setAxisLabels(QStringLiteral("运行"), QStringLiteral("循环时间中位数 (ms)"));
    // The medians are added twice, as a line joining the runs and as markers that carry the
    // labels. The order must match MedianSeries.
    mediansPlot_->addSeries(QStringLiteral("中位数"), PlotView::Style::Line,
                            QColor(0x2c, 0xa0, 0x2c));
    mediansPlot_->addSeries(QStringLiteral("运行"), PlotView::Style::Markers,
                            QColor(0x2c, 0xa0, 0x2c));
    // Runs are counted in whole numbers. With a step of 1 and ssMultiples, zooming out widens the
    // step to a multiple of 1, so the ticks do not fall on a fraction such as 2.5.
    auto integers = QSharedPointer<QCPAxisTickerFixed>::create();
    integers->setTickStep(1);
    integers->setScaleStrategy(QCPAxisTickerFixed::ssMultiples);
    mediansPlot_->xAxis->setTicker(integers);
    auto* runPlots = new QSplitter;
    runPlots->addWidget(runPlotView_);
    runPlots->addWidget(mediansPlot_);
    runPlots->setStretchFactor(0, 2);
    auto* runsSplit = new QSplitter(Qt::Vertical);
    runsSplit->addWidget(runsTable_);
    runsSplit->addWidget(runPlots);
    runsSplit->setStretchFactor(1, 2);
    runsTab_ = Column({runsSplit});
    tabs_->addTab(runsTab_, QStringLiteral("耐久测试"));

    errorsPlot_ = new PlotView(QStringLiteral("HistoryErrorsPlot"));
    errorsPlot_->setAxisLabels(QStringLiteral("错误代码"), QStringLiteral("次数"));
    errorsPlot_->addSeries(QStringLiteral("次数"), PlotView::Style::Bars, QColor(0xd6, 0x27, 0x28));
    // Keeps the ticks at whole numbers here too, as an error count has no fractions.
    auto counts = QSharedPointer<QCPAxisTickerFixed>::create();
    counts->setTickStep(1);
    counts->setScaleStrategy(QCPAxisTickerFixed::ssMultiples);
    errorsPlot_->yAxis->setTicker(counts);
    tabs_->addTab(Column({errorsPlot_}), QStringLiteral("错误代码"));

    // Not one reader's: every event a store refused, whoever it was of.
    refusedTable_ =
        NewTable("HistoryRefusedTable",
                 {QStringLiteral("时间"), QStringLiteral("事件"), QStringLiteral("序列号"),
                  QStringLiteral("拒收时间"), QStringLiteral("原因")});
    refusedNote_ = new QLabel;
    refusedNote_->setObjectName(QStringLiteral("HistoryRefusedNote"));
    refusedNote_->setWordWrap(true);
    refusedRetry_ = new QPushButton(QStringLiteral("重新发送"));
    refusedRetry_->setObjectName(QStringLiteral("HistoryRefusedRetryBtn"));
    // Stays disabled until setRetryRefused() supplies something to call.
    refusedRetry_->setEnabled(false);
    auto* refusedExport = new QPushButton(QStringLiteral("导出 CSV"));
    refusedExport->setObjectName(QStringLiteral("HistoryRefusedExportBtn"));
    auto* refusedRow = new QHBoxLayout;
    refusedRow->addWidget(refusedNote_, 1);
    refusedRow->addWidget(refusedRetry_);
    refusedRow->addWidget(refusedExport);
    refusedTab_ = new QWidget;
    refusedTab_->setObjectName(QStringLiteral("HistoryRefusedTab"));
    auto* refusedLayout = new QVBoxLayout(refusedTab_);
    refusedLayout->addLayout(refusedRow);
    refusedLayout->addWidget(refusedTable_, 1);
    tabs_->addTab(refusedTab_, QStringLiteral("被拒事件"));
    connect(refusedExport, &QPushButton::clicked, this, [this] { exportRefused(); });
    connect(refusedRetry_, &QPushButton::clicked, this, [this] {
        // The button is disabled without a function; this check also covers a click that arrives
        // regardless, since calling an empty std::function throws.
        if (!retryRefused_) return;
        retryRefused_();
        // The list is not asked for again here, so the rows stay as they were. Showing the tab
        // again loads the current ones.
        refusedNote_->setText(QStringLiteral("已重新发送; 再次被拒的仍列在此处"));
    });

    auto* dbRow = new QHBoxLayout;
    dbRow->addWidget(new QLabel(QStringLiteral("历史库:")));
    // Shows the saved setting, which need not be the store being read: the worker was built with
    // `target`, and that may have come from elsewhere.
    dbEdit_ = new QLineEdit(QSettings().value(kSettingDb).toString());
    dbEdit_->setObjectName(QStringLiteral("HistoryDbEdit"));
    dbEdit_->setPlaceholderText(QStringLiteral("空: 本机; PostgreSQL: 连接串或服务名 (不含密码)"));
    dbRow->addWidget(dbEdit_, 1);
    auto* saveDb = new QPushButton(QStringLiteral("保存设置"));
    saveDb->setObjectName(QStringLiteral("HistoryDbSaveBtn"));
    dbRow->addWidget(saveDb);
    layout->addLayout(dbRow);
    storeLabel_ = new QLabel;
    storeLabel_->setObjectName(QStringLiteral("HistoryStoreLabel"));
    storeLabel_->setWordWrap(true);
    layout->addWidget(storeLabel_);

    // Connected after the widgets are built and filled. Adding the first item to the combo box and
    // the first tab to the tab widget already emits their change signals, and handlers such as
    // askPlot() use widgets that would not exist yet.
    connect(find, &QPushButton::clicked, this, [this] { search(); });
    connect(searchEdit_, &QLineEdit::returnPressed, this, [this] { search(); });
    // When the current row goes away, the index passed is invalid and its row() is -1, which
    // chooseReader() takes as no reader.
    connect(readersTable_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { chooseReader(current.row()); });
    connect(kindCombo_, &QComboBox::currentIndexChanged, this, [this] { askTimeline(false); });
    // Counters and runs are loaded when their tab is first shown for a reader, so stepping through
    // the readers does not cost those queries.
    connect(tabs_, &QTabWidget::currentChanged, this, [this] { askPlot(); });
    connect(worker_, &HistoryWorker::answered, this,
            [this](const HistoryAnswerPtr& answer) { answered(answer); });
    // Also emitted when code moves the current cell, which is why showRuns() blocks it while it
    // fills the table.
    connect(runsTable_, &QTableWidget::currentCellChanged, this,
            [this](int row) { chooseRun(row); });
    connect(exportButton, &QPushButton::clicked, this, [this] { exportCsv(); });
    connect(saveDb, &QPushButton::clicked, this, [this] {
        // A password is never stored: the setting is a plain text in the user's settings.
        if (const std::optional<QString> refused = RefusedAsSetting(dbEdit_->text().trimmed())) {
            prompter_.warning(kTitle, *refused);
            return;
        }
        // Stores the text and nothing more: the running worker keeps the target it was constructed
        // with.
        QSettings().setValue(kSettingDb, dbEdit_->text().trimmed());
        storeLabel_->setText(QStringLiteral("已保存; 下次启动时生效"));
    });
    resize(1000, 720);
}

// The worker is also a child, and QWidget's destructor would delete it, but only after waiting_,
// runs_ and the other members that answered() uses are gone. Deleting it here takes it off the
// list of children, so it is not deleted twice.
HistoryWindow::~HistoryWindow() {
    // Before the models and tables go: no answer reaches them any more.
    delete worker_;
}

// The readers loaded so far, which may be fewer than those that match. Row numbers of the table
// index this list directly.
const std::vector<ReaderSummary>& HistoryWindow::readers() const {
    return readersModel_->rows();
}

const std::vector<TimelineRow>& HistoryWindow::timeline() const {
    return timelineModel_->rows();
}

// A slot holds 0 when no answer is awaited. Exports and the refused list count as waiting too, not
// just the chosen reader's queries.
bool HistoryWindow::busy() const {
    return std::any_of(waiting_.begin(), waiting_.end(), [](std::uint64_t g) { return g != 0; });
}

std::optional<HistoryKind> HistoryWindow::chosenKind() const {
    return HistoryKindFromName(kindCombo_->currentData().toString());
}

// Adds the page and switches to it at once. The tab bar hides itself while there is one page, so
// it appears with the second.
void HistoryWindow::insertPage(int index, QWidget* page, const QString& title) {
    pages_->insertTab(index, page, title);
    pages_->setCurrentIndex(index);
}

// Goes through the ordinary search, so the serial acts as a prefix: "R1" also lists "R12". The
// order by serial puts the exact match first, and the first row is the one chosen when the page
// arrives.
void HistoryWindow::showReader(const QString& serial) {
    pages_->setCurrentWidget(readersPage_);
    searchEdit_->setText(serial);
    search();
}

void HistoryWindow::search() {
    // Copied once per search. Pages fetched later by scrolling use pattern_, so they stay with
    // this search even if the text in the box has changed since.
    pattern_ = searchEdit_->text().trimmed();
    // Empties the panes and withdraws the old reader's questions before the list that reader was
    // chosen from is cleared.
    chooseReader(-1);
    askReaders(false);
    showStatus(QStringLiteral("正在查找..."));
}

// Asks for a page of readers. `next` continues the list; without it, or with no rows yet to
// continue from, the list starts over.
void HistoryWindow::askReaders(bool next) {
    HistoryRequest request{.ask = Ask::Readers, .pattern = pattern_, .limit = kReadersPage};
    if (next && !readers().empty()) {
        // The page is found by key, not by offset: after "A1" and "A2" the request carries "A2".
        // Readers that enter the store before that serial meanwhile do not shift the page, so none
        // is repeated or skipped.
        request.afterSerial = readers().back().serial;
    } else {
        readersModel_->restart(true);
        readersTable_->scrollToTop();
    }
    // Overwriting the number also retires an earlier readers request still under way: its answer
    // no longer matches and is dropped.
    waiting_[Index(Ask::Readers)] = worker_->ask(request);
}

// Makes the reader in `row` the chosen one; a row outside the list, such as -1, chooses none. What
// was held for the reader before is emptied first, so its data is not shown under the new serial
// while the answers are awaited.
void HistoryWindow::chooseReader(int row) {
    serial_ =
        row >= 0 && row < int(readers().size()) ? readers()[std::size_t(row)].serial : QString();
    countersAsked_ = false;
    runsAsked_ = false;
    counters_ = {};
    runs_ = {};
    medians_ = {};
    showErrors({});
    showCounters();
    showRuns();
    askTimeline(false);
    // Answers already under way for the old reader now match nothing and are dropped. The slots
    // asked again below receive new numbers; Counters or Runs stays 0 until its tab is shown.
    for (const Ask ask : {Ask::ErrorCodes, Ask::Counters, Ask::Runs}) waiting_[Index(ask)] = 0;
    if (serial_.isEmpty()) {
        // Nothing queued for the reader before is worth running now.
        for (const Ask ask : {Ask::ErrorCodes, Ask::Counters, Ask::Runs}) worker_->forget(ask);
        return;
    }
    waiting_[Index(Ask::ErrorCodes)] = worker_->ask({.ask = Ask::ErrorCodes, .serial = serial_});
    // Has to come before askPlot(), which may queue one of these two for the new reader, and
    // forget() would withdraw that as well. ErrorCodes is left out because it has just been asked
    // for this reader.
    for (const Ask ask : {Ask::Counters, Ask::Runs}) worker_->forget(ask);
    askPlot();
}

// Asks for a page of the chosen reader's events, continuing the list when `next` is set and there
// are rows. With no reader the list is emptied and the pending question withdrawn.
void HistoryWindow::askTimeline(bool next) {
    if (serial_.isEmpty()) {
        timelineModel_->restart(false);
        timelineTable_->scrollToTop();
        worker_->forget(Ask::Timeline);
        waiting_[Index(Ask::Timeline)] = 0;
        return;
    }
    HistoryRequest request{.ask = Ask::Timeline, .serial = serial_, .limit = kTimelinePage};
    if (next && !timeline().empty()) {
        // Time alone would not mark the place, as events can share a millisecond. If a page ends
        // at (1000, "a") and another event is (1000, "b"), the id lets the next page start exactly
        // at "b".
        request.afterEvent = TimelineKey{timeline().back().atMs, timeline().back().id};
    } else {
        // The filter is read from the combo box when a list starts and kept for its later pages,
        // so one list does not mix two filters.
        timelineKind_ = chosenKind();
        timelineModel_->restart(true);
        // A new list starts at its top; the scroll bar left at the end of the last one would
        // ask for a second page as soon as the first came.
        timelineTable_->scrollToTop();
    }
    request.kind = timelineKind_;
    waiting_[Index(Ask::Timeline)] = worker_->ask(request);
}

// Loads what the visible tab needs. Counters and runs are asked for once per reader, which their
// flags remember, while the refused events are asked for at each showing.
void HistoryWindow::askPlot() {
    // Comes before the check for a reader, because refused events belong to no single reader and
    // are listed even when none is chosen.
    if (tabs_->currentWidget() == refusedTab_) {
        showRefused();
        return;
    }
    if (serial_.isEmpty()) return;
    if (tabs_->currentWidget() == countersTab_ && !countersAsked_) {
        countersAsked_ = true;
        waiting_[Index(Ask::Counters)] = worker_->ask({.ask = Ask::Counters, .serial = serial_});
    } else if (tabs_->currentWidget() == runsTab_ && !runsAsked_) {
        runsAsked_ = true;
        waiting_[Index(Ask::Runs)] = worker_->ask({.ask = Ask::Runs, .serial = serial_});
    }
}

void HistoryWindow::answered(const HistoryAnswerPtr& answer) {
    const HistoryRequest& request = answer->request;
    // A reference, so that setting it to 0 below clears the slot itself. If a question was asked
    // as 7 and again as 9, answer 7 differs from 9 and is dropped; answer 9 passes and leaves the
    // slot at 0.
    std::uint64_t& waiting = waiting_[Index(request.ask)];
    // Asked for a reader, a kind or a search since replaced.
    if (request.generation != waiting) return;
    // Cleared before the answer is used: filling a list can lead to a question for the next page,
    // and clearing afterwards would wipe out that question's number.
    waiting = 0;
    if (!answer->error.isEmpty()) {
        switch (request.ask) {
            case Ask::Readers:
                readersModel_->failed();
                break;
            case Ask::Timeline:
                timelineModel_->failed();
                break;
            case Ask::Counters:
                // Lets the tab ask again when it is next shown; with the flag left set, one failed
                // query would leave the plot empty until another reader is chosen.
                countersAsked_ = false;
                break;
            case Ask::Runs:
                runsAsked_ = false;
                break;
            // Asking for these set no flag and restarted no list, so there is nothing to undo
            // besides showing the message.
            case Ask::ErrorCodes:
            case Ask::Export:
            case Ask::Refused:
            case Ask::ExportRefused:
                break;
        }
        showError(answer->error);
        return;
    }
    switch (request.ask) {
        case Ask::Readers: {
            // A request without afterSerial started a new list; the others added to one.
            const bool first = !request.afterSerial;
            readersModel_->append(answer->readers.readers, answer->readers.more);
            const int found = int(readers().size());
            showStatus(readersModel_->more()
                           ? QStringLiteral("已列出 %1 台卡机, 向下滚动列出更多").arg(found)
                           : QStringLiteral("找到 %1 台卡机").arg(found));
            // Selecting the row fires currentRowChanged, which runs chooseReader(0) and so loads
            // the reader's panes. This is limited to the first page, because on a later one it
            // would take the user's selection back to the top.
            if (first && found > 0) readersTable_->selectRow(0);
            break;
        }
        case Ask::Timeline:
            timelineModel_->append(answer->timeline.rows, answer->timeline.more);
            break;
        case Ask::ErrorCodes:
            showErrors(answer->codes);
            break;
        case Ask::Counters:
            counters_ = answer->counters;
            showCounters();
            break;
        case Ask::Runs:
            runs_ = answer->runs;
            medians_ = answer->medians;
            showRuns();
            break;
        // Replaces the whole list, since it is not paged. refusedCount is the total and may exceed
        // the rows received: with 5 refused and 3 received, the note says 5 and adds that the
        // oldest 3 are listed.
        case Ask::Refused: {
            refused_ = answer->refused;
            refusedTable_->setRowCount(int(refused_.size()));
            for (int row = 0; row < int(refused_.size()); ++row) {
                const RefusedEvent& r = refused_[std::size_t(row)];
                SetRow(refusedTable_, row,
                       {HistoryTimeText(r.event.atMs), HistoryKindTitle(r.event.kind),
                        r.event.serial, HistoryTimeText(r.refusedMs), r.reason});
            }
            refusedNote_->setText(
                answer->refusedCount == 0
                    ? QStringLiteral("没有被拒收的事件")
                    : QStringLiteral("%1 条事件被历史库拒收, 保存在本机; 修正后可重新发送%2")
                          .arg(answer->refusedCount)
                          .arg(answer->refusedCount > std::int64_t(refused_.size())
                                   ? QStringLiteral(" (列出最早的 %1 条)").arg(refused_.size())
                                   : QString()));
            break;
        }
        case Ask::Export:
        case Ask::ExportRefused:
            // saveError means the store was read but the file could not be written, so it gets a
            // dialog naming the path. A failure of the store itself arrives in `error` and was
            // handled above.
            if (!answer->saveError.isEmpty()) {
                showStatus(QStringLiteral("未导出"));
                prompter_.warning(
                    QStringLiteral("警告"),
                    QStringLiteral("无法写入文件 %1: %2")
                        .arg(QDir::toNativeSeparators(request.path), answer->saveError));
                break;
            }
            showStatus(QStringLiteral("已导出 %1 条到 %2")
                           .arg(answer->exported)
                           .arg(QDir::toNativeSeparators(request.path)));
            break;
    }
    // A store that answers again: the label no longer shows the error.
    if (!storeLabel_->styleSheet().isEmpty()) showStatus(status_);
}

// Remembers the text in status_, so that it can be put back after an error, and clears the error's
// style.
void HistoryWindow::showStatus(const QString& text) {
    status_ = text;
    storeLabel_->setStyleSheet(QString());
    storeLabel_->setText(text);
}

// Leaves status_ alone, as answered() restores it once the store answers again. The style sheet
// doubles as the sign that an error is showing, so an error needs a style that is not empty and
// ordinary text needs none.
void HistoryWindow::showError(const QString& text) {
    storeLabel_->setStyleSheet(QStringLiteral("color: #b00000;"));
    storeLabel_->setText(text);
}

// Redraws from counters_. With the empty value set by chooseReader() this leaves a blank plot, no
// legend entries and no note.
void HistoryWindow::showCounters() {
    countersPlot_->clearData();
    const std::vector<QString> names = CounterNames();
    for (int i = 0; i < countersPlot_->graphCount(); ++i)
        countersPlot_->graph(i)->removeFromLegend();
    for (const CounterSeries& s : counters_.series) {
        const auto at = std::find(names.begin(), names.end(), s.name);
        // A counter that CounterNames() does not list has no graph to draw on, so it is skipped.
        if (at == names.end()) continue;
        const int series = int(at - names.begin());
        countersPlot_->setPoints(series, s.atSeconds, s.values);
        countersPlot_->graph(series)->addToLegend();
    }
    countersNote_->setText(
        counters_.unreadable
            ? QStringLiteral("%1 次读数不是十进制数, 未画出").arg(counters_.unreadable)
            : QString());
    countersPlot_->refresh();
}

void HistoryWindow::showRuns() {
    {
        // Changing the rows can move the current cell, and each move would run chooseRun() on a
        // half-filled table. The blocker silences the table widget's own signals; those of its
        // model still pass, so the view keeps up.
        const QSignalBlocker quiet(runsTable_);
        runsTable_->setRowCount(int(runs_.size()));
        for (int row = 0; row < int(runs_.size()); ++row) {
            const EnduranceRun& r = runs_[std::size_t(row)];
            SetRow(runsTable_, row,
                   {HistoryTimeText(r.startMs), HistoryTimeText(r.endMs), QString::number(r.cycles),
                    r.medianMs ? QString::number(*r.medianMs) : QString(),
                    QString::number(r.errors.size()), r.stopText});
        }
    }
    mediansPlot_->clearData();
    mediansPlot_->setPoints(MedianLine, medians_.runs, medians_.mediansMs);
    mediansPlot_->setMarkers(MedianPoints, medians_.labels);
    mediansPlot_->refresh();
    // The latest run first: the one a technician has just made.
    const int latest = int(runs_.size()) - 1;
    // With four runs this is row 3; with none it is -1, and chooseRun() then clears the plot left
    // by the reader before.
    chooseRun(latest);
    if (latest >= 0) {
        // The run has just been chosen above, so the signal from selecting its row would only draw
        // the same plot again.
        const QSignalBlocker quiet(runsTable_);
        runsTable_->selectRow(latest);
    }
}

// Accepts any row and treats one outside the list as none, recorded as -1. It draws from runs_, so
// runs_ must be set before the table's rows are used to choose one.
void HistoryWindow::chooseRun(int row) {
    chosenRun_ = row >= 0 && row < int(runs_.size()) ? row : -1;
    runPlot_ = chosenRun_ >= 0 ? RunPlot(runs_[std::size_t(chosenRun_)]) : RunPlotData{};
    ShowRunPlot(*runPlotView_, runPlot_);
}

// Fills the table and the bar plot from the same codes, so the two agree. An empty list blanks
// both.
void HistoryWindow::showErrors(const std::vector<std::pair<QString, int>>& codes) {
    errorsTable_->setRowCount(int(codes.size()));
    for (int i = 0; i < int(codes.size()); ++i)
        SetRow(errorsTable_, i,
               {codes[std::size_t(i)].first, QString::number(codes[std::size_t(i)].second)});
    errorBars_ = ErrorCodeBars(codes);
    // A new ticker each time, because ticks added to the old one would keep the previous reader's
    // codes on the axis. Each code is placed at the x of its bar, so x and codes must run in
    // parallel.
    auto ticker = QSharedPointer<QCPAxisTickerText>::create();
    for (std::size_t i = 0; i < errorBars_.x.size(); ++i)
        ticker->addTick(errorBars_.x[i], errorBars_.codes[i]);
    errorsPlot_->xAxis->setTicker(ticker);
    errorsPlot_->clearData();
    errorsPlot_->setBars(0, errorBars_.x, errorBars_.counts, 0.6);
    errorsPlot_->refresh();
}

void HistoryWindow::exportCsv() {
    if (serial_.isEmpty()) {
        prompter_.warning(kTitle, QStringLiteral("请先选择一台卡机"));
        return;
    }
    // A copy to make a file name from; serial_ itself must stay unchanged for the query.
    // Characters other than letters, digits, - and _ become _, so "A/12 3" suggests "A_12_3.csv".
    QString name = serial_;
    for (QChar& ch : name)
        if (!ch.isLetterOrNumber() && ch != u'-' && ch != u'_') ch = u'_';
    FileDialogOptions options;
    options.title = QStringLiteral("导出 CSV");
    options.filterName = QStringLiteral("CSV");
    options.filterPattern = QStringLiteral("*.csv");
    options.defaultSuffix = QStringLiteral("csv");
    options.initialName = name + QStringLiteral(".csv");
    const auto path = prompter_.saveFileName(options);
    // The dialog was cancelled: nothing is asked and the status text stays.
    if (!path) return;
    // Every event of the kind, not only the pages loaded: read and written on the worker.
    waiting_[Index(Ask::Export)] =
        worker_->ask({.ask = Ask::Export, .serial = serial_, .kind = chosenKind(), .path = *path});
    showStatus(QStringLiteral("正在导出..."));
}

// Only sends the question; the table and its note are filled when answered() receives the reply.
void HistoryWindow::showRefused() {
    waiting_[Index(Ask::Refused)] = worker_->ask({.ask = Ask::Refused});
}

void HistoryWindow::exportRefused() {
    FileDialogOptions options;
    options.title = QStringLiteral("导出 CSV");
    options.filterName = QStringLiteral("CSV");
    options.filterPattern = QStringLiteral("*.csv");
    options.defaultSuffix = QStringLiteral("csv");
    options.initialName = QStringLiteral("refused.csv");
    const auto path = prompter_.saveFileName(options);
    if (!path) return;
    waiting_[Index(Ask::ExportRefused)] = worker_->ask({.ask = Ask::ExportRefused, .path = *path});
    showStatus(QStringLiteral("正在导出..."));
}

// An empty function is accepted and disables the button again.
void HistoryWindow::setRetryRefused(std::function<void()> retry) {
    retryRefused_ = std::move(retry);
    refusedRetry_->setEnabled(bool(retryRefused_));
}

// Also ends a busy state left from before, so the buttons follow from whether a function was
// given.
void HistoryWindow::setServiceReport(std::function<void(const ServiceReportAsk&)> make) {
    serviceReport_ = std::move(make);
    setServiceReportBusy(false);
}

// The buttons work when a function is set and no report is being made. After a call with true,
// they stay disabled until a call with false or a new setServiceReport().
void HistoryWindow::setServiceReportBusy(bool busy) {
    reportButton_->setEnabled(serviceReport_ && !busy);
    reportPrintButton_->setEnabled(serviceReport_ && !busy);
}

void HistoryWindow::serviceReport(bool print) {
    if (!serviceReport_) return;
    if (serial_.isEmpty()) {
        prompter_.warning(kTitle, QStringLiteral("请先选择一台卡机"));
        return;
    }
    const QDate since = reportSinceEdit_->date();
    // The first date stands for no start: 2000-01-01 gives nullopt, while 2000-01-02 is passed on
    // as it is.
    serviceReport_({.serial = serial_,
                    .since = since > kWholeHistory ? std::optional(since) : std::nullopt,
                    .print = print});
}

// Adds the history button, the serial number option and the status line to the main window's test
// frame. The callbacks keep `main`, its context and `writer` by reference or pointer, so these
// must outlive the widgets made here.
void AttachHistory(ReaderMain& main, HistoryWriter* writer, const QString& target,
                   std::function<void(HistoryWindow&)> extend) {
    QVBoxLayout* frame = main.frameLayout(ReaderMain::Frame::TestWindow);
    // Shared by the copies of the button's callback, so that they see the same window. The
    // QPointer turns null when the window is deleted, and the next click then builds a new one.
    auto window = std::make_shared<QPointer<HistoryWindow>>();
    const CommandContext& context = main.context();
    AddButton(frame, "OpenHistoryBtn", kTitle, context,
              [&main, window, target, &context, writer, extend] {
                  // The window and its worker are built at the first click, not at start-up. Later
                  // clicks bring the same window forward and repeat its search, so it shows what
                  // has been recorded since.
                  if (!*window) {
                      *window = new HistoryWindow(target, context.prompter, &main);
                      // Set up once per window, before it is shown. Without a writer there is
                      // nothing to send the events again, and the retry button stays disabled.
                      if (writer) (*window)->setRetryRefused([writer] { writer->retryRefused(); });
                      if (extend) extend(**window);
                  }
                  (*window)->show();
                  (*window)->raise();
                  (*window)->activateWindow();
                  (*window)->search();
              });

    auto* readSerial = new QCheckBox(QStringLiteral("打开串口后读取序列号"));
    readSerial->setObjectName(QStringLiteral("ReadSerialOnOpenCheck"));
    // Loaded before the signal is connected, so reading the saved value does not write it straight
    // back.
    readSerial->setChecked(QSettings().value(kSettingReadSerial, false).toBool());
    frame->addWidget(readSerial);
    QObject::connect(readSerial, &QCheckBox::toggled, readSerial,
                     [](bool on) { QSettings().setValue(kSettingReadSerial, on); });
    // Passes a function instead of the present value, so a change of the box counts from the next
    // time it is called.
    main.session().setReadSerialOnOpen([readSerial] { return readSerial->isChecked(); });

    auto* status = new QLabel;
    status->setObjectName(QStringLiteral("HistoryStatusLabel"));
    status->setWordWrap(true);
    frame->addWidget(status);
    // With no writer nothing is recorded, but the button added above can still open the window to
    // read the store.
    if (!writer) {
        status->setText(QStringLiteral("历史: 关闭"));
        return;
    }
    main.session().history().setSink(writer);
    // Reads the writer's state afresh at each call instead of taking it from the signal, so a late
    // call still shows the current text. A warning goes on a line of its own and turns the label
    // red.
    const auto show = [status, writer] {
        const QString warning = writer->warning();
        status->setText(writer->statusText() +
                        (warning.isEmpty() ? QString() : QStringLiteral("\n") + warning));
        status->setStyleSheet(warning.isEmpty() ? QString() : QStringLiteral("color: #b00000;"));
    };
    // Called once by hand, as statusChanged reports only changes that come later.
    show();
    // Queued, so the label is updated from its own thread's event loop even if the signal is
    // emitted on another thread. Naming the label as context ends the connection when the label is
    // deleted.
    QObject::connect(writer, &HistoryWriter::statusChanged, status, show, Qt::QueuedConnection);
}

}  // namespace qrd::history
