/*
 * Builds and drives the fleet page: the overview table, the error-code Pareto with the readers
 * behind a code, and the form for the rules. Questions go to the FleetWorker, and waiting_ keeps
 * the number of the latest one of each kind; answered drops an answer with another number. The
 * overview's totals stay in totals_, so changed thresholds can be applied without a new query, and
 * the filters work on rows already loaded. The constructor asks nothing: the page stays empty
 * until refresh is called.
 */
#include "fleetpage.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "dumpfiles.h"
#include "historywindow.h"
#include "prompter.h"

namespace qrd::fleet {

namespace {

const QString kTitle = QStringLiteral("机群总览");

// The enum's value is the slot in waiting_, so a new kind of question needs that array to reach
// its value.
std::size_t Index(FleetAsk ask) {
    return static_cast<std::size_t>(ask);
}

// Starts with no rows and no parent; the splitter it is added to takes it over. The object name
// lets findChild and style sheets reach the widget.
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

QLineEdit* NewEdit(const char* name) {
    auto* edit = new QLineEdit;
    edit->setObjectName(QString::fromLatin1(name));
    return edit;
}

QPushButton* NewButton(const char* name, const QString& text) {
    auto* button = new QPushButton(text);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

// The row has to exist already, so callers set the row count first. The table owns the items and
// deletes the one a new item replaces.
void SetRow(QTableWidget* table, int row, const QStringList& cells) {
    for (int c = 0; c < cells.size(); ++c) table->setItem(row, c, new QTableWidgetItem(cells[c]));
}

// Reads a decimal point in every locale: 2.5 is taken, while 2,5 and an empty field give nullopt.
// It also accepts nan and inf, which CheckThresholds then refuses.
std::optional<double> Decimal(const QLineEdit* edit) {
    bool ok = false;
    const double value = edit->text().trimmed().toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

// Takes whole numbers only: 10.5, 1e3 and anything past 64 bits give nullopt.
std::optional<std::int64_t> Whole(const QLineEdit* edit) {
    bool ok = false;
    const qint64 value = edit->text().trimmed().toLongLong(&ok);
    return ok ? std::optional<std::int64_t>(value) : std::nullopt;
}

}  // namespace

// The signals are connected last, so filling the combo boxes and choosing their first entries
// starts no query and no filtering.
FleetPage::FleetPage(const QString& target, Prompter& prompter, QWidget* parent)
    : QWidget(parent),
      prompter_(prompter),
      worker_(new FleetWorker(target, this)),
      now_([] { return QDateTime::currentMSecsSinceEpoch(); }) {
    setObjectName(QStringLiteral("FleetPage"));
    QSettings settings;
    thresholds_ = LoadThresholds(settings);

    auto* layout = new QVBoxLayout(this);
    auto* filters = new QHBoxLayout;
    filters->addWidget(new QLabel(QStringLiteral("时段:")));
    rangeCombo_ = new QComboBox;
    rangeCombo_->setObjectName(QStringLiteral("FleetRangeCombo"));
    // The days travel as item data, which sinceMs reads back; the title is only for show.
    for (const Range& range : Ranges()) rangeCombo_->addItem(range.title, range.days);
    // Position 1 in Ranges is 30 days.
    rangeCombo_->setCurrentIndex(1);
    filters->addWidget(rangeCombo_);
    filters->addWidget(new QLabel(QStringLiteral("状态:")));
    statusCombo_ = new QComboBox;
    statusCombo_->setObjectName(QStringLiteral("FleetStatusCombo"));
    // -1 lies outside the Status values, which start at 0; applyFilter takes it as no status
    // filter.
    statusCombo_->addItem(QStringLiteral("全部"), -1);
    for (const Status s : {Status::Normal, Status::Attention, Status::Fault})
        statusCombo_->addItem(StatusText(s), int(s));
    filters->addWidget(statusCombo_);
    filters->addWidget(new QLabel(QStringLiteral("工作站:")));
    hostEdit_ = NewEdit("FleetHostEdit");
    filters->addWidget(hostEdit_, 1);
    filters->addWidget(new QLabel(QStringLiteral("序列号:")));
    serialEdit_ = NewEdit("FleetSerialEdit");
    serialEdit_->setPlaceholderText(QStringLiteral("前缀"));
    filters->addWidget(serialEdit_, 1);
    auto* refreshButton = NewButton("FleetRefreshBtn", QStringLiteral("刷新"));
    filters->addWidget(refreshButton);
    auto* exportButton = NewButton("FleetExportBtn", QStringLiteral("导出 CSV"));
    filters->addWidget(exportButton);
    layout->addLayout(filters);

    tabs_ = new QTabWidget;
    tabs_->setObjectName(QStringLiteral("FleetTabs"));
    layout->addWidget(tabs_, 1);

    model_ = new FleetOverviewModel(this);
    filter_ = new FleetFilterModel(this);
    filter_->setSourceModel(model_);
    table_ = new QTableView;
    table_->setObjectName(QStringLiteral("FleetTable"));
    // The view shows the filter model, so its row numbers are not positions in overview_.rows once
    // rows are sorted or hidden. Read data through the view's index, as the double-click handler
    // does.
    table_->setModel(filter_);
    table_->setSortingEnabled(true);
    // The model sorts the status by gravity, so descending order puts the faults on top.
    table_->sortByColumn(FleetOverviewModel::StatusColumn, Qt::DescendingOrder);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    note_ = new QLabel;
    note_->setObjectName(QStringLiteral("FleetNote"));
    note_->setWordWrap(true);
    auto* overviewPage = new QWidget;
    auto* overviewLayout = new QVBoxLayout(overviewPage);
    overviewLayout->addWidget(table_, 1);
    overviewLayout->addWidget(note_);
    tabs_->addTab(overviewPage, QStringLiteral("总览"));

    paretoTable_ = NewTable("FleetParetoTable",
                            {QStringLiteral("类型"), QStringLiteral("命令"), QStringLiteral("代码"),
                             QStringLiteral("次数"), QStringLiteral("卡机数")});
    paretoReadersTable_ =
        NewTable("FleetParetoReadersTable", {QStringLiteral("序列号"), QStringLiteral("次数")});
    paretoNote_ = new QLabel;
    paretoNote_->setObjectName(QStringLiteral("FleetParetoNote"));
    paretoNote_->setWordWrap(true);
    auto* paretoSplit = new QSplitter;
    paretoSplit->addWidget(paretoTable_);
    paretoSplit->addWidget(paretoReadersTable_);
    paretoSplit->setStretchFactor(0, 3);
    auto* paretoPage = new QWidget;
    auto* paretoLayout = new QVBoxLayout(paretoPage);
    paretoLayout->addWidget(paretoSplit, 1);
    paretoLayout->addWidget(paretoNote_);
    tabs_->addTab(paretoPage, QStringLiteral("错误代码"));

    auto* rulesPage = new QWidget;
    auto* rulesLayout = new QVBoxLayout(rulesPage);
    auto* form = new QFormLayout;
    attentionRateEdit_ = NewEdit("FleetAttentionRateEdit");
    faultRateEdit_ = NewEdit("FleetFaultRateEdit");
    riseEdit_ = NewEdit("FleetRiseEdit");
    intervalEdit_ = NewEdit("FleetServiceIntervalEdit");
    notSeenEdit_ = NewEdit("FleetNotSeenEdit");
    trendRunsEdit_ = NewEdit("FleetTrendRunsEdit");
    form->addRow(QStringLiteral("注意: 错误率 (‰) ≥"), attentionRateEdit_);
    form->addRow(QStringLiteral("故障: 错误率 (‰) ≥"), faultRateEdit_);
    form->addRow(QStringLiteral("注意: 循环时间每次上升 (%) ≥"), riseEdit_);
    form->addRow(QStringLiteral("注意: 使用次数 ≥ 保养间隔"), intervalEdit_);
    form->addRow(QStringLiteral("注意: 未出现天数 ≥"), notSeenEdit_);
    form->addRow(QStringLiteral("趋势所用的运行次数"), trendRunsEdit_);
    rulesLayout->addLayout(form);
    auto* saveRulesButton = NewButton("FleetRulesSaveBtn", QStringLiteral("保存规则"));
    rulesLayout->addWidget(saveRulesButton, 0, Qt::AlignLeft);
    rulesNote_ = new QLabel;
    rulesNote_->setObjectName(QStringLiteral("FleetRulesNote"));
    rulesNote_->setWordWrap(true);
    rulesLayout->addWidget(rulesNote_);
    rulesText_ = new QLabel;
    rulesText_->setObjectName(QStringLiteral("FleetRulesText"));
    rulesText_->setWordWrap(true);
    rulesLayout->addWidget(rulesText_);
    rulesLayout->addStretch(1);
    tabs_->addTab(rulesPage, QStringLiteral("规则"));
    // Needs thresholds_ loaded and all the rule widgets created.
    showRules();

    // With the page as context object, the slot runs in the page's thread whichever thread emits
    // the signal, and the connection ends with the page.
    connect(worker_, &FleetWorker::answered, this,
            [this](const FleetAnswerPtr& answer) { answered(answer); });
    connect(refreshButton, &QPushButton::clicked, this, [this] { refresh(); });
    connect(exportButton, &QPushButton::clicked, this, [this] { exportCsv(); });
    connect(rangeCombo_, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
    connect(statusCombo_, &QComboBox::currentIndexChanged, this, [this] { applyFilter(); });
    connect(hostEdit_, &QLineEdit::textChanged, this, [this] { applyFilter(); });
    connect(serialEdit_, &QLineEdit::textChanged, this, [this] { applyFilter(); });
    // SerialRole gives the serial number as stored; the displayed text may be escaped and would
    // then match no reader.
    connect(table_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) emit openReader(index.data(FleetOverviewModel::SerialRole).toString());
    });
    // Follows the current cell, so moving by keyboard lists the readers as well as a click. The
    // row is -1 when no cell is current, which chooseCode handles.
    connect(paretoTable_, &QTableWidget::currentCellChanged, this,
            [this](int row) { chooseCode(row); });
    // This table is not sortable, so its row is the position in paretoReaders_; the two are
    // cleared and filled together to keep that true.
    connect(paretoReadersTable_, &QTableWidget::cellDoubleClicked, this, [this](int row) {
        if (row >= 0 && row < int(paretoReaders_.size()))
            emit openReader(paretoReaders_[std::size_t(row)].first);
    });
    connect(saveRulesButton, &QPushButton::clicked, this, [this] { saveRules(); });
}

// As a child the worker would be deleted only by the base class, after this class's own members
// are gone. Deleting it here takes it off the parent's list, so it is not deleted twice.
FleetPage::~FleetPage() {
    // Before the models go: no answer reaches them any more.
    delete worker_;
}

// 0 in a slot means nothing is awaited. A question whose answer will be dropped no longer counts,
// even if the worker is still at it.
bool FleetPage::busy() const {
    return std::any_of(std::begin(waiting_), std::end(waiting_),
                       [](std::uint64_t g) { return g != 0; });
}

// Computed at each question, so the range moves along with the clock; 0 for 全部.
std::int64_t FleetPage::sinceMs() const {
    return RangeStartMs(rangeCombo_->currentData().toInt(), now_());
}

// Asks for the overview and the Pareto anew. Overwriting the numbers in waiting_ outdates earlier
// questions: if the user goes from 30 days to 7 before the first answer is in, that answer no
// longer matches and is dropped. The old rows stay visible until the new ones arrive.
void FleetPage::refresh() {
    // Remembers how many runs the medians were asked for, which tells saveRules whether the loaded
    // ones suffice.
    askedTrendRuns_ = thresholds_.trendRuns;
    waiting_[Index(FleetAsk::Overview)] = worker_->ask(
        {.ask = FleetAsk::Overview, .sinceMs = sinceMs(), .trendRuns = askedTrendRuns_});
    waiting_[Index(FleetAsk::Pareto)] =
        worker_->ask({.ask = FleetAsk::Pareto, .sinceMs = sinceMs()});
    // The list of readers belongs to a code in the old range, so it is emptied and an answer still
    // on its way for it is no longer awaited.
    waiting_[Index(FleetAsk::ParetoReaders)] = 0;
    paretoReadersTable_->setRowCount(0);
    paretoReaders_.clear();
    // Takes away the red an earlier error may have left.
    note_->setStyleSheet(QString());
    note_->setText(QStringLiteral("正在查询..."));
}

// Takes one answer from the worker, for any of the three questions; only the latest question of
// each kind gets through.
void FleetPage::answered(const FleetAnswerPtr& answer) {
    const std::size_t index = Index(answer->request.ask);
    if (answer->request.generation != waiting_[index]) return;
    // Has to come before showOverview: applyFilter leaves the note alone while the overview is
    // awaited, so 正在查询... would stay.
    waiting_[index] = 0;
    // Both Pareto questions share one note.
    QLabel* where = answer->request.ask == FleetAsk::Overview ? note_ : paretoNote_;
    // After an error the data already loaded stays in place; only the note changes.
    if (!answer->error.isEmpty()) {
        where->setStyleSheet(QStringLiteral("color: #b00000;"));
        where->setText(Shown(answer->error));
        return;
    }
    where->setStyleSheet(QString());
    switch (answer->request.ask) {
        case FleetAsk::Overview:
            totals_ = answer->totals;
            showOverview();
            break;
        case FleetAsk::Pareto: {
            // Replaced before the row count: shrinking the table can move the current cell and so
            // call chooseCode, which already has to find the new entries here.
            pareto_ = answer->pareto;
            paretoTable_->setRowCount(int(pareto_.size()));
            for (std::size_t i = 0; i < pareto_.size(); ++i) {
                const history::ParetoEntry& e = pareto_[i];
                SetRow(paretoTable_, int(i),
                       {ErrorKindTitle(e.kind), Shown(e.command), Shown(e.code),
                        QString::number(e.count), QString::number(e.readers)});
            }
            paretoNote_->setText(pareto_.empty() ? QStringLiteral("所选时段内没有错误")
                                                 : QStringLiteral("点击一行列出有该错误的卡机"));
            break;
        }
        case FleetAsk::ParetoReaders:
            // Keeps the serial numbers as stored for openReader, while the table shows them
            // escaped.
            paretoReaders_ = answer->readers;
            paretoReadersTable_->setRowCount(int(paretoReaders_.size()));
            for (std::size_t i = 0; i < paretoReaders_.size(); ++i)
                SetRow(paretoReadersTable_, int(i),
                       {Shown(paretoReaders_[i].first), QString::number(paretoReaders_[i].second)});
            break;
    }
}

// Rates the loaded totals again with the present thresholds and time, without asking the worker.
// The model gets a copy of the rows, because overview_ also serves the note and the export.
void FleetPage::showOverview() {
    overview_ = MakeOverview(totals_, thresholds_, now_());
    model_->setRows(overview_.rows);
    applyFilter();
}

// Filters the loaded rows and rewrites the note with the counts: all readers rated, then those the
// filter lets through. No query is needed.
void FleetPage::applyFilter() {
    const int status = statusCombo_->currentData().toInt();
    // A status of -1 becomes nullopt; the other item data are Status values cast to int by the
    // constructor.
    filter_->setFilter(status < 0 ? std::nullopt : std::optional<Status>(Status(status)),
                       hostEdit_->text(), serialEdit_->text());
    // The filter is already set by now; only the note waits, so that it goes on showing the query
    // under way.
    if (waiting_[Index(FleetAsk::Overview)] != 0) return;
    QString text = QStringLiteral("%1 台卡机, 显示 %2; 未识别的连接: %3")
                       .arg(overview_.rows.size())
                       .arg(filter_->rowCount())
                       .arg(overview_.unidentifiedConnections);
    if (!overview_.viewsMissing.isEmpty()) text += u'\n' + Shown(overview_.viewsMissing);
    note_->setText(text);
}

// Asks which readers had the code in the given Pareto row. The old list goes first, so the readers
// of one code never stand beside another.
void FleetPage::chooseCode(int row) {
    paretoReadersTable_->setRowCount(0);
    paretoReaders_.clear();
    // No valid row, as when the table is emptied: an answer still pending for an earlier row must
    // not fill the list, so its number is forgotten.
    if (row < 0 || row >= int(pareto_.size())) {
        waiting_[Index(FleetAsk::ParetoReaders)] = 0;
        return;
    }
    waiting_[Index(FleetAsk::ParetoReaders)] = worker_->ask(
        {.ask = FleetAsk::ParetoReaders, .sinceMs = sinceMs(), .code = pareto_[std::size_t(row)]});
}

// Fills the form and the sentences from thresholds_, the values in force, overwriting what was
// typed. The numbers are written with a point in every locale, as Decimal reads them.
void FleetPage::showRules() {
    attentionRateEdit_->setText(QString::number(thresholds_.attentionRate));
    faultRateEdit_->setText(QString::number(thresholds_.faultRate));
    riseEdit_->setText(QString::number(thresholds_.risePercent));
    intervalEdit_->setText(QString::number(thresholds_.serviceInterval));
    notSeenEdit_->setText(QString::number(thresholds_.notSeenDays));
    trendRunsEdit_->setText(QString::number(thresholds_.trendRuns));
    rulesText_->setText(RuleTexts(thresholds_).join(u'\n'));
}

// All or nothing: settings and thresholds_ stay untouched until all six fields parse and pass
// CheckThresholds together. On a refusal the typed text stays for the user to correct, the reason
// goes to the note, and the result is false.
bool FleetPage::saveRules() {
    const auto refuse = [this](const QString& why) {
        rulesNote_->setStyleSheet(QStringLiteral("color: #b00000;"));
        rulesNote_->setText(QStringLiteral("规则未保存: ") + why);
        return false;
    };
    const auto attention = Decimal(attentionRateEdit_), fault = Decimal(faultRateEdit_),
               rise = Decimal(riseEdit_);
    const auto interval = Whole(intervalEdit_), notSeen = Whole(notSeenEdit_),
               runs = Whole(trendRunsEdit_);
    if (!attention || !fault || !rise || !interval || !notSeen || !runs)
        return refuse(QStringLiteral("每个阈值须是数字 (保养间隔, 天数和运行次数为整数)"));
    Thresholds t;
    t.attentionRate = *attention;
    t.faultRate = *fault;
    t.risePercent = *rise;
    t.serviceInterval = *interval;
    // Clamped before narrowing to int: 4,294,967,297 would otherwise wrap to 1 and pass as valid.
    // Anything negative becomes -1, which CheckThresholds refuses for both fields.
    t.notSeenDays = int(std::clamp<std::int64_t>(*notSeen, -1, 1'000'000));
    t.trendRuns = int(std::clamp<std::int64_t>(*runs, -1, 1'000'000));
    if (const std::optional<QString> why = CheckThresholds(t)) return refuse(*why);
    // Opens the application's own settings, the same the constructor loads from, so the saved
    // rules apply at the next start.
    QSettings settings;
    SaveThresholds(settings, t);
    thresholds_ = t;
    rulesNote_->setStyleSheet(QString());
    rulesNote_->setText(QStringLiteral("规则已保存"));
    // Shows what was really stored: 2,000,000 days typed in come back as 1,000,000.
    showRules();
    // More runs than were asked for: the medians come again; else the statuses change here.
    if (t.trendRuns > askedTrendRuns_)
        refresh();
    else
        showOverview();
    return true;
}

// Exports overview_, every reader last rated, whatever the filters hide and in the overview's
// order rather than the table's. While a query runs, that is still the previous result. Cancelling
// the dialog writes nothing.
void FleetPage::exportCsv() {
    FileDialogOptions options;
    options.title = QStringLiteral("导出 CSV");
    options.filterName = QStringLiteral("CSV");
    options.filterPattern = QStringLiteral("*.csv");
    options.defaultSuffix = QStringLiteral("csv");
    options.initialName = QStringLiteral("fleet.csv");
    const auto path = prompter_.saveFileName(options);
    if (!path) return;
    // A value here means the write failed; success gives no message. Both texts go into one arg
    // call, because with chained calls a path containing %2 would have the reason put into it.
    if (const auto failure = SaveWholeFile(*path, OverviewCsv(overview_)))
        prompter_.warning(kTitle,
                          QStringLiteral("无法写入文件 %1: %2")
                              .arg(Shown(QDir::toNativeSeparators(*path)), failure->reason));
}

// Connects the page's openReader to the window, so that a double-click in either table of readers
// leads to that reader, and starts the first query, which the constructor leaves to its caller.
void AttachFleet(history::HistoryWindow& window, const QString& target, Prompter& prompter) {
    auto* page = new FleetPage(target, prompter);
    window.insertPage(0, page, kTitle);
    QObject::connect(page, &FleetPage::openReader, &window, &history::HistoryWindow::showReader);
    page->refresh();
}

}  // namespace qrd::fleet
