#include "historywindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QSqlDatabase>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>

#include "commandbuttons.h"
#include "dumpfiles.h"
#include "historywriter.h"
#include "plotview.h"
#include "prompter.h"
#include "readermain.h"

namespace qrd::history {

namespace {

const QString kTitle = QStringLiteral("卡机历史");
const QString kSettingDb = QStringLiteral("history/db");
const QString kSettingReadSerial = QStringLiteral("history/readSerialOnOpen");

QString TimeText(std::int64_t ms) {
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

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

void SetRow(QTableWidget* table, int row, const QStringList& cells) {
    for (int c = 0; c < cells.size(); ++c) table->setItem(row, c, new QTableWidgetItem(cells[c]));
}

// The series of the plots, in the order they are added.
enum RunSeries { RunTimes, RunErrors };
enum MedianSeries { MedianLine, MedianPoints };

const QColor kCounterColors[] = {QColor(0x1f, 0x77, 0xb4), QColor(0x2c, 0xa0, 0x2c),
                                 QColor(0x94, 0x67, 0xbd), QColor(0xd6, 0x27, 0x28),
                                 QColor(0x7f, 0x7f, 0x7f)};

QWidget* Column(std::initializer_list<QWidget*> widgets) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    for (QWidget* w : widgets) layout->addWidget(w, w->inherits("QLabel") ? 0 : 1);
    return page;
}

}  // namespace

QString ChooseTarget(const QString& commandLine, const QString& environment,
                     const QString& setting) {
    for (const QString& t : {commandLine, environment, setting})
        if (!t.trimmed().isEmpty()) return t.trimmed();
    return {};
}

HistoryWindow::HistoryWindow(const QString& target, Prompter& prompter, QWidget* parent)
    : QWidget(parent, Qt::Window), prompter_(prompter), target_(target) {
    static std::atomic<int> windows{0};
    connection_ = QStringLiteral("history-window-") + QString::number(windows++);
    setObjectName(QStringLiteral("HistoryWindow"));
    setWindowTitle(kTitle);

    auto* layout = new QVBoxLayout(this);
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

    readersTable_ =
        NewTable("HistoryReadersTable", {QStringLiteral("序列号"), QStringLiteral("首次"),
                                         QStringLiteral("最近"), QStringLiteral("最近工作站"),
                                         QStringLiteral("连接次数"), QStringLiteral("耐久循环"),
                                         QStringLiteral("最近序列结果"), QStringLiteral("错误")});
    layout->addWidget(readersTable_, 1);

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
    for (int k = 0; k < kHistoryKindCount; ++k) {
        const QString name = HistoryKindName(static_cast<HistoryKind>(k));
        kindCombo_->addItem(name, name);
    }
    kindRow->addWidget(kindCombo_);
    kindRow->addStretch(1);
    auto* exportButton = new QPushButton(QStringLiteral("导出 CSV"));
    exportButton->setObjectName(QStringLiteral("HistoryExportBtn"));
    kindRow->addWidget(exportButton);
    eventsLayout->addLayout(kindRow);
    auto* split = new QSplitter;
    timelineTable_ =
        NewTable("HistoryTimelineTable",
                 {QStringLiteral("时间"), QStringLiteral("事件"), QStringLiteral("工作站"),
                  QStringLiteral("用户"), QStringLiteral("串口"), QStringLiteral("命令"),
                  QStringLiteral("代码"), QStringLiteral("内容")});
    errorsTable_ = NewTable("HistoryErrorTable", {QStringLiteral("代码"), QStringLiteral("次数")});
    split->addWidget(timelineTable_);
    split->addWidget(errorsTable_);
    split->setStretchFactor(0, 3);
    eventsLayout->addWidget(split, 1);
    tabs_->addTab(eventsPage, QStringLiteral("事件"));

    countersPlot_ = new PlotView(QStringLiteral("HistoryCountersPlot"));
    countersPlot_->setAxisLabels(QStringLiteral("时间"), QStringLiteral("次数"));
    auto dates = QSharedPointer<QCPAxisTickerDateTime>::create();
    dates->setDateTimeFormat(QStringLiteral("yyyy-MM-dd\nHH:mm"));
    countersPlot_->xAxis->setTicker(dates);
    countersPlot_->legend->setVisible(true);
    // Counters climb: the newest reading is at the top right, the legend out of its way.
    countersPlot_->axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignLeft);
    const std::vector<QString> counterNames = CounterNames();
    for (std::size_t i = 0; i < counterNames.size(); ++i)
        countersPlot_->addSeries(counterNames[i], PlotView::Style::Line,
                                 kCounterColors[i % std::size(kCounterColors)]);
    for (int i = 0; i < countersPlot_->graphCount(); ++i) {
        countersPlot_->graph(i)->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, 5));
        countersPlot_->graph(i)->removeFromLegend();
    }
    countersNote_ = new QLabel;
    countersNote_->setObjectName(QStringLiteral("HistoryCountersNote"));
    tabs_->addTab(Column({countersPlot_, countersNote_}), QStringLiteral("计数器"));

    runsTable_ =
        NewTable("HistoryRunsTable", {QStringLiteral("开始"), QStringLiteral("结束"),
                                      QStringLiteral("循环次数"), QStringLiteral("中位数 (ms)"),
                                      QStringLiteral("错误"), QStringLiteral("停止原因")});
    runPlotView_ = new PlotView(QStringLiteral("HistoryRunPlot"));
    runPlotView_->setAxisLabels(QStringLiteral("循环"), QStringLiteral("循环时间 (ms)"));
    runPlotView_->addSeries(QStringLiteral("循环时间"), PlotView::Style::Line,
                            QColor(0x1f, 0x77, 0xb4));
    runPlotView_->addSeries(QStringLiteral("错误"), PlotView::Style::Markers,
                            QColor(0xd6, 0x27, 0x28));
    mediansPlot_ = new PlotView(QStringLiteral("HistoryRunMediansPlot"));
    mediansPlot_->setAxisLabels(QStringLiteral("运行"), QStringLiteral("循环时间中位数 (ms)"));
    mediansPlot_->addSeries(QStringLiteral("中位数"), PlotView::Style::Line,
                            QColor(0x2c, 0xa0, 0x2c));
    mediansPlot_->addSeries(QStringLiteral("运行"), PlotView::Style::Markers,
                            QColor(0x2c, 0xa0, 0x2c));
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
    tabs_->addTab(Column({runsSplit}), QStringLiteral("耐久测试"));

    errorsPlot_ = new PlotView(QStringLiteral("HistoryErrorsPlot"));
    errorsPlot_->setAxisLabels(QStringLiteral("错误代码"), QStringLiteral("次数"));
    errorsPlot_->addSeries(QStringLiteral("次数"), PlotView::Style::Bars, QColor(0xd6, 0x27, 0x28));
    auto counts = QSharedPointer<QCPAxisTickerFixed>::create();
    counts->setTickStep(1);
    counts->setScaleStrategy(QCPAxisTickerFixed::ssMultiples);
    errorsPlot_->yAxis->setTicker(counts);
    tabs_->addTab(Column({errorsPlot_}), QStringLiteral("错误代码"));

    auto* dbRow = new QHBoxLayout;
    dbRow->addWidget(new QLabel(QStringLiteral("历史库:")));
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
    layout->addWidget(storeLabel_);

    connect(find, &QPushButton::clicked, this, [this] { search(); });
    connect(searchEdit_, &QLineEdit::returnPressed, this, [this] { search(); });
    connect(readersTable_, &QTableWidget::currentCellChanged, this,
            [this](int row) { chooseReader(row); });
    connect(kindCombo_, &QComboBox::currentIndexChanged, this, [this] { showTimeline(); });
    connect(runsTable_, &QTableWidget::currentCellChanged, this,
            [this](int row) { chooseRun(row); });
    connect(exportButton, &QPushButton::clicked, this, [this] { exportCsv(); });
    connect(saveDb, &QPushButton::clicked, this, [this] {
        // A password is never stored: the setting is a plain text in the user's settings.
        if (const std::optional<QString> refused = RefusedAsSetting(dbEdit_->text().trimmed())) {
            prompter_.warning(kTitle, *refused);
            return;
        }
        QSettings().setValue(kSettingDb, dbEdit_->text().trimmed());
        storeLabel_->setText(QStringLiteral("已保存; 下次启动时生效"));
    });
    resize(1000, 720);
}

HistoryWindow::~HistoryWindow() {
    if (open_) CloseStore(connection_);
}

bool HistoryWindow::ensureOpen() {
    if (open_) return true;
    const Opened opened = OpenStore(ParseTarget(target_, DefaultSqlitePath()), connection_);
    if (!opened.ok) {
        CloseStore(connection_);
        storeLabel_->setText(opened.message);
        return false;
    }
    open_ = true;
    return true;
}

void HistoryWindow::search() {
    readers_.clear();
    if (ensureOpen()) {
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        readers_ = Readers(db, searchEdit_->text().trimmed());
    }
    const QSignalBlocker quiet(readersTable_);
    readersTable_->setRowCount(int(readers_.size()));
    for (int row = 0; row < int(readers_.size()); ++row) {
        const ReaderSummary& r = readers_[std::size_t(row)];
        SetRow(readersTable_, row,
               {r.serial, TimeText(r.firstMs), TimeText(r.lastMs), r.lastHost,
                QString::number(r.connections), QString::number(r.cycles), r.lastSequenceVerdict,
                QString::number(r.errors)});
    }
    if (open_) storeLabel_->setText(QStringLiteral("找到 %1 台卡机").arg(readers_.size()));
    chooseReader(readers_.empty() ? -1 : 0);
    if (!readers_.empty()) readersTable_->selectRow(0);
}

void HistoryWindow::chooseReader(int row) {
    serial_ =
        row >= 0 && row < int(readers_.size()) ? readers_[std::size_t(row)].serial : QString();
    events_.clear();
    std::vector<std::pair<QString, int>> codes;
    if (!serial_.isEmpty() && ensureOpen()) {
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        events_ = Timeline(db, serial_);
        codes = ErrorCodes(db, serial_);
    }
    errorsTable_->setRowCount(int(codes.size()));
    for (int i = 0; i < int(codes.size()); ++i)
        SetRow(errorsTable_, i,
               {codes[std::size_t(i)].first, QString::number(codes[std::size_t(i)].second)});
    showTimeline();
    showCounters();
    showRuns();
    showErrors(codes);
}

void HistoryWindow::showTimeline() {
    timeline_.clear();
    const std::optional<HistoryKind> kind =
        HistoryKindFromName(kindCombo_->currentData().toString());
    for (const HistoryEvent& e : events_)
        if (!kind || e.kind == *kind) timeline_.push_back(e);
    timelineTable_->setRowCount(int(timeline_.size()));
    for (int row = 0; row < int(timeline_.size()); ++row) {
        const HistoryEvent& e = timeline_[std::size_t(row)];
        SetRow(timelineTable_, row,
               {TimeText(e.atMs), HistoryKindName(e.kind), e.host, e.osUser, e.port, e.command,
                e.code, e.detail});
    }
}

void HistoryWindow::showCounters() {
    counters_ = CountersOverTime(events_);
    countersPlot_->clearData();
    const std::vector<QString> names = CounterNames();
    for (int i = 0; i < countersPlot_->graphCount(); ++i)
        countersPlot_->graph(i)->removeFromLegend();
    for (const CounterSeries& s : counters_.series) {
        const auto at = std::find(names.begin(), names.end(), s.name);
        if (at == names.end()) continue;
        const int series = int(at - names.begin());
        countersPlot_->setPoints(series, s.atSeconds, s.values);
        countersPlot_->graph(series)->addToLegend();
    }
    countersNote_->setText(
        counters_.unreadable
            ? QStringLiteral("%1 次读数不是十进制数, 未画出").arg(counters_.unreadable)
            : QString());
    countersPlot_->drawNow();
}

void HistoryWindow::showRuns() {
    runs_ = EnduranceRuns(events_);
    medians_ = RunMedians(runs_);
    {
        const QSignalBlocker quiet(runsTable_);
        runsTable_->setRowCount(int(runs_.size()));
        for (int row = 0; row < int(runs_.size()); ++row) {
            const EnduranceRun& r = runs_[std::size_t(row)];
            SetRow(runsTable_, row,
                   {TimeText(r.startMs), TimeText(r.endMs), QString::number(r.cycles),
                    r.medianMs ? QString::number(*r.medianMs) : QString(),
                    QString::number(r.errors.size()), r.stopText});
        }
    }
    mediansPlot_->clearData();
    mediansPlot_->setPoints(MedianLine, medians_.runs, medians_.mediansMs);
    mediansPlot_->setMarkers(MedianPoints, medians_.labels);
    mediansPlot_->drawNow();
    // The latest run first: the one a technician has just made.
    const int latest = int(runs_.size()) - 1;
    chooseRun(latest);
    if (latest >= 0) {
        const QSignalBlocker quiet(runsTable_);
        runsTable_->selectRow(latest);
    }
}

void HistoryWindow::chooseRun(int row) {
    chosenRun_ = row >= 0 && row < int(runs_.size()) ? row : -1;
    runPlot_ = chosenRun_ >= 0 ? RunPlot(runs_[std::size_t(chosenRun_)]) : RunPlotData{};
    runPlotView_->clearData();
    runPlotView_->setPoints(RunTimes, runPlot_.cycles, runPlot_.durations);
    runPlotView_->setMarkers(RunErrors, runPlot_.errors);
    runPlotView_->setFollowing(true);
}

void HistoryWindow::showErrors(const std::vector<std::pair<QString, int>>& codes) {
    errorBars_ = ErrorCodeBars(codes);
    auto ticker = QSharedPointer<QCPAxisTickerText>::create();
    for (std::size_t i = 0; i < errorBars_.x.size(); ++i)
        ticker->addTick(errorBars_.x[i], errorBars_.codes[i]);
    errorsPlot_->xAxis->setTicker(ticker);
    errorsPlot_->clearData();
    errorsPlot_->setBars(0, errorBars_.x, errorBars_.counts, 0.6);
    errorsPlot_->drawNow();
}

void HistoryWindow::exportCsv() {
    if (serial_.isEmpty()) {
        prompter_.warning(kTitle, QStringLiteral("请先选择一台卡机"));
        return;
    }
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
    if (!path) return;
    if (!WriteDumpFile(prompter_, *path, EventsCsv(timeline_))) return;
    storeLabel_->setText(QStringLiteral("已导出 %1 条到 %2")
                             .arg(timeline_.size())
                             .arg(QDir::toNativeSeparators(*path)));
}

void AttachHistory(ReaderMain& main, HistoryWriter* writer, const QString& target) {
    QVBoxLayout* frame = main.frameLayout(ReaderMain::Frame::TestWindow);
    auto window = std::make_shared<QPointer<HistoryWindow>>();
    const CommandContext& context = main.context();
    AddButton(frame, "OpenHistoryBtn", kTitle, context, [&main, window, target, &context] {
        if (!*window) *window = new HistoryWindow(target, context.prompter, &main);
        (*window)->show();
        (*window)->raise();
        (*window)->activateWindow();
        (*window)->search();
    });

    auto* readSerial = new QCheckBox(QStringLiteral("打开串口后读取序列号"));
    readSerial->setObjectName(QStringLiteral("ReadSerialOnOpenCheck"));
    readSerial->setChecked(QSettings().value(kSettingReadSerial, false).toBool());
    frame->addWidget(readSerial);
    QObject::connect(readSerial, &QCheckBox::toggled, readSerial,
                     [](bool on) { QSettings().setValue(kSettingReadSerial, on); });
    main.session().setReadSerialOnOpen([readSerial] { return readSerial->isChecked(); });

    auto* status = new QLabel;
    status->setObjectName(QStringLiteral("HistoryStatusLabel"));
    status->setWordWrap(true);
    frame->addWidget(status);
    if (!writer) {
        status->setText(QStringLiteral("历史: 关闭"));
        return;
    }
    main.session().history().setSink(writer);
    const auto show = [status, writer] {
        const QString warning = writer->warning();
        status->setText(writer->statusText() +
                        (warning.isEmpty() ? QString() : QStringLiteral("\n") + warning));
        status->setStyleSheet(warning.isEmpty() ? QString() : QStringLiteral("color: #b00000;"));
    };
    show();
    QObject::connect(writer, &HistoryWriter::statusChanged, status, show, Qt::QueuedConnection);
}

}  // namespace qrd::history
