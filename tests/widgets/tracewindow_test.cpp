/*
 * Checks the trace window from the recorded exchange to what the user sees: filtered table,
 * statistics, plots, CSV export and saved images. TraceWindowTest fills an ExchangeTrace by hand,
 * before or after the window opens, because rows already there and rows arriving later must both
 * show up. The MainWindowTest cases produce their records by clicking against the simulated reader
 * instead. For the plots, ExpectPlotOfChoice() recounts the trace independently and compares the
 * result with the window's plot data and with the points drawn.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>
#include <numeric>

#include "exchangetrace.h"
#include "mainwindowfixture.h"
#include "plotview.h"
#include "recordingprompter.h"
#include "tracemodel.h"
#include "tracewindow.h"

using namespace qrd;
using namespace qrd::test;

namespace {

constexpr std::int64_t kWallBase = 1714550400000;  // 2024-05-01 08:00:00 UTC

// Gives each record the same wall time, so a test that needs distinct times sets wallMs
// afterwards. A replyMs of -1 stands for an exchange without a timed reply; the recount for the
// plots treats negative values as untimed.
TraceRecord Made(char cm, char pm, TraceVerdict verdict, std::int32_t replyMs) {
    TraceRecord r;
    r.wallMs = kWallBase;
    r.frame = EncodeCommandFrame(0, std::uint8_t(cm), std::uint8_t(pm));
    r.verdict = verdict;
    r.replyMs = replyMs;
    return r;
}

// The window alone on a trace filled by hand.
class TraceWindowTest : public ::testing::Test {
  protected:
    // Must run before the other helpers, which dereference the window. Tests call it at the point
    // that suits them, since records may come before or after it. The fixed time zone keeps the
    // exported times independent of the machine.
    void open() {
        window = std::make_unique<TraceWindow>(trace, prompter);
        window->model().setTimeZone(QTimeZone::utc());
        window->show();
    }
    template <typename T>
    T* find(const char* name) const {
        T* w = window->findChild<T*>(QString::fromLatin1(name));
        // A non-fatal check, because the fatal kind cannot be used in a function that returns a
        // value. After a failure the caller receives null.
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QStringList items(const char* combo) const {
        QStringList all;
        auto* box = find<QComboBox>(combo);
        for (int i = 0; i < box->count(); ++i) all << box->itemText(i);
        return all;
    }
    // Reads the model's rows as "command/verdict", in table order, so a comparison covers the
    // filtering and the order together.
    QStringList shownCommands() const {
        QStringList all;
        const TraceModel& m = window->model();
        for (int i = 0; i < m.rowCount(); ++i)
            all << m.cellText(i, TraceModel::Command) + "/" + m.cellText(i, TraceModel::Verdict);
        return all;
    }
    QString statistic(int row, int column) const {
        const QTableWidgetItem* item = find<QTableWidget>("TraceStatistics")->item(row, column);
        // The marker tells a cell that does not exist from one that is empty.
        return item ? item->text() : QStringLiteral("<none>");
    }

    ExchangeTrace trace;
    RecordingPrompter prompter;
    // Declared last and so destroyed first, while the trace and the prompter it was built on still
    // exist.
    std::unique_ptr<TraceWindow> window;
};

}  // namespace

TEST_F(TraceWindowTest, TheFiltersNarrowTheTableByCommandAndByVerdict) {
    trace.record(Made('2', '3', TraceVerdict::Positive, 900));
    trace.record(Made('1', '0', TraceVerdict::Positive, 40));
    trace.record(Made('1', '0', TraceVerdict::Timeout, -1));
    open();
    trace.record(Made('1', '1', TraceVerdict::Negative, 30));  // a command new to the list
    trace.record(Made('2', '3', TraceVerdict::DataError, 70));

    EXPECT_EQ(window->windowTitle(), "通讯跟踪");
    EXPECT_EQ(find<QTableView>("TraceTable")->model(), &window->model());
    // The commands are listed by code and not by arrival: C23 was recorded first and stands last,
    // and C11, recorded after the window opened, falls between the two.
    EXPECT_EQ(items("TraceCommandFilter"),
              QStringList({"全部命令", "C10 卡片状态", "C11 传感器状态", "C23 移到回收盒"}));
    EXPECT_EQ(items("TraceVerdictFilter"),
              QStringList({"全部结果", "全部失败", "肯定应答", "否定应答", "其他应答", "数据错误",
                           "通讯错误", "超时", "记录失败"}));

    auto* command = find<QComboBox>("TraceCommandFilter");
    auto* verdict = find<QComboBox>("TraceVerdictFilter");
    // Both filters have to match, so the sensor command, which has only a negative reply, gives no
    // rows with the positive verdict. The choice for all failures takes in the negative reply
    // along with the timeout and the data error.
    const struct {
        const char* command;
        const char* verdict;
        QStringList rows;
    } cases[] = {
        {"全部命令",
         "全部结果",
         {"移到回收盒/肯定应答", "卡片状态/肯定应答", "卡片状态/超时", "传感器状态/否定应答",
          "移到回收盒/数据错误"}},
        {"卡片状态", "全部结果", {"卡片状态/肯定应答", "卡片状态/超时"}},
        {"卡片状态", "全部失败", {"卡片状态/超时"}},
        {"全部命令", "全部失败", {"卡片状态/超时", "传感器状态/否定应答", "移到回收盒/数据错误"}},
        {"移到回收盒", "数据错误", {"移到回收盒/数据错误"}},
        {"传感器状态", "肯定应答", {}},
        {"全部命令", "否定应答", {"传感器状态/否定应答"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.verdict);
        // The list names each command by its code and its name.
        const int item = command->findText(QString::fromUtf8(c.command), Qt::MatchEndsWith);
        // findText() returns -1 when nothing matches, and selecting that index would clear the
        // choice instead of failing the test.
        ASSERT_GE(item, 0);
        command->setCurrentIndex(item);
        verdict->setCurrentText(QString::fromUtf8(c.verdict));
        EXPECT_EQ(shownCommands(), c.rows);
    }

    // A filtered table takes only matching new rows.
    command->setCurrentText("C23 移到回收盒");
    verdict->setCurrentText("全部结果");
    // Must be left out, being another command; the next record becomes the third row.
    trace.record(Made('1', '0', TraceVerdict::Positive, 40));
    trace.record(Made('2', '3', TraceVerdict::Positive, 800));
    EXPECT_EQ(shownCommands(),
              QStringList({"移到回收盒/肯定应答", "移到回收盒/数据错误", "移到回收盒/肯定应答"}));
}

TEST_F(TraceWindowTest, TheStatisticsFollowTheTraceWhileShown) {
    // Recorded out of order, so the figures depend on sorting: 20, 30, 40 gives 30 in the middle
    // and 40 as the 95th percentile.
    for (std::int32_t ms : {40, 20, 30}) trace.record(Made('1', '0', TraceVerdict::Positive, ms));
    open();
    EXPECT_EQ(statistic(0, 0), "卡片状态");
    EXPECT_EQ(statistic(0, 1), "3");
    EXPECT_EQ(statistic(0, 2), "0");
    EXPECT_EQ(statistic(0, 3), "30");
    EXPECT_EQ(statistic(0, 4), "40");

    // The reader slows down: the 95th percentile shows it at once.
    trace.record(Made('1', '0', TraceVerdict::Positive, 520));
    trace.record(Made('1', '0', TraceVerdict::Timeout, -1));
    // The timeout raises the count to 5 and the failures to 1 but adds no time. The times are then
    // 20, 30, 40 and 520: the middle figure is the lower of the two central values, 30, not their
    // average, and the 95th percentile is the largest.
    EXPECT_EQ(statistic(0, 1), "5");
    EXPECT_EQ(statistic(0, 2), "1");
    EXPECT_EQ(statistic(0, 3), "30");
    EXPECT_EQ(statistic(0, 4), "520");
    EXPECT_EQ(find<QTableWidget>("TraceStatistics")->rowCount(), 1);
}

TEST_F(TraceWindowTest, NewRowsAreFollowedUntilTheUserScrollsAway) {
    open();
    window->resize(800, 400);
    // Far more rows than fit in a window 400 pixels high, so that the table has to scroll.
    for (int i = 0; i < 200; ++i) trace.record(Made('1', '0', TraceVerdict::Positive, i));
    QScrollBar* scroll = find<QTableView>("TraceTable")->verticalScrollBar();
    // Without a range to scroll, value and maximum would both be 0 and the next check would prove
    // nothing.
    ASSERT_GT(scroll->maximum(), 0);
    EXPECT_EQ(scroll->value(), scroll->maximum());
    EXPECT_TRUE(window->following());

    scroll->setValue(10);  // the user reads older rows
    EXPECT_FALSE(window->following());
    for (int i = 0; i < 20; ++i) trace.record(Made('1', '0', TraceVerdict::Positive, i));
    // Lets any scrolling that was put off happen now, before the position is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(scroll->value(), 10);

    scroll->setValue(scroll->maximum());  // back at the end: following again
    trace.record(Made('1', '0', TraceVerdict::Positive, 1));
    EXPECT_EQ(scroll->value(), scroll->maximum());
    // 200 + 20 + 1: rows that arrive while the user reads older ones are still added.
    EXPECT_EQ(window->model().rowCount(), 221);
}

TEST_F(TraceWindowTest, ExportWritesTheRowsShownAsCsvThroughTheSaveDialog) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    trace.record(Made('1', '0', TraceVerdict::Positive, 40));
    trace.record(Made('2', '3', TraceVerdict::Timeout, -1));
    open();
    // Hides the positive record, so the file and the count in the prompt must both speak of one
    // row.
    find<QComboBox>("TraceVerdictFilter")->setCurrentText("超时");

    const QString path = dir.filePath("trace.csv");
    // The recording prompter hands this out as the user's choice in the save dialog. With no name
    // queued, as in the second click below, the dialog counts as cancelled.
    prompter.fileNames.push_back(path);
    QTest::mouseClick(find<QPushButton>("TraceExportCsv"), Qt::LeftButton);

    ASSERT_EQ(prompter.fileDialogs.size(), 1u);
    EXPECT_EQ(prompter.fileDialogs[0].title, "导出CSV");
    EXPECT_EQ(prompter.fileDialogs[0].filterPattern, "*.csv");
    EXPECT_EQ(prompter.fileDialogs[0].defaultSuffix, "csv");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file opens with the UTF-8 byte order mark. The command text is written as hex of its
    // characters, 43 32 33 for "C23", and the missing times are left empty and not written as -1.
    EXPECT_EQ(file.readAll(),
              "\xEF\xBB\xBF"
              "时间,来源,命令,命令文本,ACK(ms),应答(ms),结果,状态/代码,说明,发送字节,接收字节\r\n"
              "2024-05-01T08:00:00.000+00:00,命令,移到回收盒,43 32 33,,,超时,,,0,0\r\n");
    ExpectOnlyPrompt(prompter, PromptIcon::Information, "导出CSV",
                     "已导出 1 条记录\r\n" + QDir::toNativeSeparators(path));

    // Cancelled: nothing written, nothing said.
    prompter.reset();
    QTest::mouseClick(find<QPushButton>("TraceExportCsv"), Qt::LeftButton);
    EXPECT_EQ(prompter.fileDialogs.size(), 1u);
    EXPECT_TRUE(prompter.prompts.empty());

    // A folder that does not exist: the user is told, nothing else happens.
    const QString nowhere = dir.filePath("missing/trace.csv");
    prompter.fileNames.push_back(nowhere);
    QTest::mouseClick(find<QPushButton>("TraceExportCsv"), Qt::LeftButton);
    ASSERT_EQ(prompter.prompts.size(), 1u);
    EXPECT_EQ(prompter.prompts[0].icon, PromptIcon::Warning);
    EXPECT_EQ(prompter.prompts[0].title, "警告");
    // Only the beginning is compared; what follows the line break is left open.
    EXPECT_TRUE(prompter.prompts[0].text.startsWith("无法写入文件 " + nowhere + "\r\n"));
    EXPECT_FALSE(QFile::exists(nowhere));
}

// The main window: the button beside "保存到文件" and Ctrl+T open the one trace window, which
// holds every exchange of the session, and the simulator's delay shows in its statistics.
TEST_F(MainWindowTest, TheTraceWindowOpensFromItsButtonAndCtrlTAndShowsEveryExchange) {
    // The window does not exist until it is first asked for.
    EXPECT_EQ(window->traceWindow(), nullptr);
    auto* button = find<QPushButton>("TraceSDTDText");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "通讯跟踪");

    sim("delay 20");
    for (int i = 0; i < 3; ++i) click("CardStatusBtn");
    window->activateWindow();
    // The shortcut is sent as a key press to the main window, so the test waits until that window
    // is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_T, Qt::ControlModifier);
    TraceWindow* trace = window->traceWindow();
    ASSERT_NE(trace, nullptr);
    EXPECT_TRUE(trace->isVisible());
    EXPECT_EQ(trace->windowTitle(), "通讯跟踪");
    // The three exchanges took place before the window existed, so the trace is kept independently
    // of it.
    EXPECT_EQ(trace->model().rowCount(), 3);
    EXPECT_EQ(trace->model().cellText(0, TraceModel::Command), "卡片状态");
    const auto* stats = trace->findChild<QTableWidget*>("TraceStatistics");
    ASSERT_NE(stats, nullptr);
    // Copied as text now, because the same cell shows the slower figure later on.
    const QString quickP95 = stats->item(0, 4)->text();

    trace->close();
    EXPECT_FALSE(trace->isVisible());
    window->showPage(ReaderMain::Page::Monitor);
    click("TraceSDTDText");
    // Closing only hid the window: the same object comes back, which also keeps the stats pointer
    // valid.
    EXPECT_EQ(window->traceWindow(), trace);
    EXPECT_TRUE(trace->isVisible());

    sim("delay 700");
    for (int i = 0; i < 3; ++i) click("CardStatusBtn");
    EXPECT_EQ(trace->model().rowCount(), 6);
    EXPECT_EQ(stats->item(0, 1)->text(), "6");
    // The delay rises by 680 ms, and the limit of 600 leaves room for variation in timing. With
    // three slow replies among six, the 95th percentile falls on a slow one.
    EXPECT_GT(stats->item(0, 4)->text().toInt(), quickP95.toInt() + 600);

    // It goes with the main window rather than keeping the program running.
    window->close();
    EXPECT_FALSE(trace->isVisible());
}

// The time column shows what tells exchanges apart, the time of day to the millisecond, whole
// at the width the window gives it; the date is in the cell's tooltip. Opened before or after
// the first exchange alike.
TEST(TraceWindowColumns, TheTimeOfDayShowsWholeAndTheDateIsInTheTooltip) {
    // Columns may be sized when rows are present or when the window is shown, so both orders are
    // tried, each with a fresh trace and window.
    for (const bool rowsFirst : {true, false}) {
        SCOPED_TRACE(rowsFirst ? "rows before the window" : "rows after the window");
        ExchangeTrace trace;
        RecordingPrompter prompter;
        const TraceRecord first = Made('1', '0', TraceVerdict::Positive, 40);
        TraceRecord late = Made('3', '0', TraceVerdict::Timeout, -1);
        // 16 h 59 min and 7 ms after 08:00 passes midnight. The later row therefore shows an
        // earlier time of day, and only the tooltip tells the dates apart.
        late.wallMs = kWallBase + (16 * 3600 + 59 * 60) * 1000 + 7;  // 2024-05-02 00:59
        if (rowsFirst) trace.record(first);
        TraceWindow window(trace, prompter);
        window.model().setTimeZone(QTimeZone::utc());
        window.show();
        if (!rowsFirst) trace.record(first);
        trace.record(late);

        const TraceModel& m = window.model();
        ASSERT_EQ(m.rowCount(), 2);
        EXPECT_EQ(m.cellText(0, TraceModel::Time), "08:00:00.000");
        EXPECT_EQ(m.cellText(1, TraceModel::Time), "00:59:00.007");
        EXPECT_EQ(m.data(m.index(1, TraceModel::Time), Qt::ToolTipRole).toString(),
                  "2024-05-02 00:59:00.007");
        auto* table = window.findChild<QTableView*>(QStringLiteral("TraceTable"));
        ASSERT_NE(table, nullptr);
        const QFontMetrics metrics = table->fontMetrics();
        // Every column but the last, which takes the rest of the width.
        for (int column = 0; column + 1 < TraceModel::ColumnCount; ++column) {
            for (int row = 0; row < 2; ++row) {
                const QString text = m.cellText(row, static_cast<TraceModel::Column>(column));
                // Measured in the table's own font; a narrower column would cut the text off.
                EXPECT_GE(table->columnWidth(column), metrics.horizontalAdvance(text))
                    << "column " << column << ": " << text.toStdString();
            }
        }
    }
}

namespace {

std::vector<QPointF> Shown(PlotView& view, int series) {
    return view.seriesPoints(series);
}

double Sum(const std::vector<double>& values) {
    // The starting value has to be 0.0: with an integer 0 the sum would be kept as an integer.
    return std::accumulate(values.begin(), values.end(), 0.0);
}

// What the window should plot of one command, counted the slow way from the trace itself.
void ExpectPlotOfChoice(TraceWindow& window, const ExchangeTrace& trace,
                        std::optional<std::uint16_t> key) {
    // Without a key the recount takes in the whole trace, matching the filter entry for all
    // commands.
    const RoundTripPlotData& d = window.plotData();
    int exchanges = 0, untimed = 0, negatives = 0, faults = 0;
    std::vector<std::int32_t> times;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        const TraceRecord r = trace.at(i);
        if (key && TraceCommandKey(r) != *key) continue;
        ++exchanges;
        // Timing and verdict are counted separately: a data error that arrived after 52 ms is both
        // a timed point and a fault.
        if (r.replyMs < 0)
            ++untimed;
        else
            times.push_back(r.replyMs);
        if (r.verdict == TraceVerdict::Negative) ++negatives;
        // A negative reply is not a line fault; it has a series of its own.
        if (r.verdict == TraceVerdict::CommunicationError || r.verdict == TraceVerdict::Timeout ||
            r.verdict == TraceVerdict::DataError)
            ++faults;
    }
    // An empty choice would let the comparisons below pass without testing anything.
    ASSERT_GT(exchanges, 0);
    // No exchange may be lost: one without a time is in no bin, but is counted in untimed.
    EXPECT_EQ(Sum(d.binCounts) + d.untimed, exchanges);
    EXPECT_EQ(d.untimed, untimed);
    ASSERT_EQ(d.binCounts.size(), d.binCentres.size());
    for (std::size_t i = 0; i < d.binCounts.size(); ++i) {
        const double low = d.firstBinMs + double(i) * d.binWidthMs;
        const auto in = std::count_if(times.begin(), times.end(), [&](std::int32_t t) {
            // The lower edge belongs to the bin and the upper edge to the next, so a time on an
            // edge counts once. In bins of 20 ms starting at 40, a reply of 60 ms falls in the
            // second.
            return t >= low && t < low + d.binWidthMs;
        });
        EXPECT_EQ(d.binCounts[i], double(in)) << "bin from " << low << " ms";
        EXPECT_DOUBLE_EQ(d.binCentres[i], low + d.binWidthMs / 2);
    }
    // The plots show the model, bar for bar and point for point.
    double shownBars = 0;
    for (const QPointF& p : Shown(window.histogram(), TraceWindow::Bins)) shownBars += p.y();
    EXPECT_EQ(shownBars, Sum(d.binCounts));
    // The timeline has one point for each timed reply, whatever its verdict.
    EXPECT_EQ(Shown(window.timeline(), TraceWindow::RoundTrips).size(), times.size());
    EXPECT_EQ(d.negatives.size(), std::size_t(negatives));
    EXPECT_EQ(d.lineFaults.size(), std::size_t(faults));
    EXPECT_EQ(Shown(window.timeline(), TraceWindow::Negatives).size(), std::size_t(negatives));
    EXPECT_EQ(Shown(window.timeline(), TraceWindow::LineFaults).size(), std::size_t(faults));
}

}  // namespace

TEST_F(TraceWindowTest, TheHistogramOfEachCommandChosenCountsEveryExchangeOfIt) {
    // C10 has six records: five timed, one negative and two faults, of which the data error is
    // timed and the timeout is not. C23 has three, two of them timed, and C11 has one.
    const struct {
        char cm, pm;
        TraceVerdict verdict;
        std::int32_t ms;
    } records[] = {
        {'1', '0', TraceVerdict::Positive, 41},           {'1', '0', TraceVerdict::Positive, 45},
        {'1', '0', TraceVerdict::Negative, 44},           {'1', '0', TraceVerdict::Timeout, -1},
        {'1', '0', TraceVerdict::Positive, 390},          {'1', '0', TraceVerdict::DataError, 52},
        {'2', '3', TraceVerdict::Positive, 900},          {'2', '3', TraceVerdict::Positive, 1420},
        {'2', '3', TraceVerdict::CommunicationError, -1}, {'1', '1', TraceVerdict::Positive, 7},
    };
    std::int64_t wall = kWallBase;
    for (const auto& r : records) {
        TraceRecord made = Made(r.cm, r.pm, r.verdict, r.ms);
        // Advances the clock and stores it in one step, placing the records 250 ms apart on the
        // timeline.
        made.wallMs = wall += 250;
        trace.record(made);
    }
    open();
    auto* command = find<QComboBox>("TraceCommandFilter");
    // Three commands and the entry for all of them.
    ASSERT_EQ(command->count(), 4);
    for (int item = 0; item < command->count(); ++item) {
        SCOPED_TRACE(command->itemText(item).toStdString());
        command->setCurrentIndex(item);
        // The entry for all commands carries no key, so its data is invalid and becomes nullopt
        // below.
        const QVariant key = command->itemData(item);
        ExpectPlotOfChoice(*window, trace,
                           key.isValid() ? std::optional<std::uint16_t>(key.value<std::uint16_t>())
                                         : std::nullopt);
    }

    // New records reach the plots of a shown window a moment later, together.
    command->setCurrentText("C10 卡片状态");
    for (int ms : {60, 61, 62}) trace.record(Made('1', '0', TraceVerdict::Positive, ms));
    // Five timed C10 replies from before and the three new ones; the timeout has no point. The
    // plots are updated with a delay, hence the wait of up to five seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->plotData().seconds.size() == 8; }, 5000));
    // The key holds the two command characters, the first in the high byte: '1' and '0' give
    // 0x3130.
    ExpectPlotOfChoice(*window, trace, std::uint16_t('1' << 8 | '0'));

    // A marker names the exchange on hover.
    ASSERT_EQ(window->plotData().negatives.size(), 1u);
    EXPECT_EQ(window->plotData().negatives[0].text, "C10 卡片状态 否定应答, 44 ms");
}

TEST_F(TraceWindowTest, SavingAPlotWritesAPngOfTheWidgetsSize) {
    for (std::int32_t ms : {40, 20, 30}) trace.record(Made('1', '0', TraceVerdict::Positive, ms));
    open();
    auto* save = find<QPushButton>("TraceSavePlot");
    auto* tabs = find<QTabWidget>("TracePlotTabs");
    // Saving applies to a plot, so the button stays disabled until a plot's tab is in front.
    EXPECT_FALSE(save->isEnabled());  // the statistics are on view

    QTemporaryDir dir;
    for (PlotView* view : {&window->histogram(), &window->timeline()}) {
        SCOPED_TRACE(view->objectName().toStdString());
        tabs->setCurrentWidget(view);
        ASSERT_TRUE(save->isEnabled());
        const QString path = dir.filePath(view->objectName() + ".png");
        // Replaces the queue, so this save gets exactly this path.
        prompter.fileNames = {path};
        QTest::mouseClick(save, Qt::LeftButton);
        QImage image;
        ASSERT_TRUE(image.load(path, "PNG"));
        EXPECT_EQ(image.size(), view->size());
        // Rules out a plot that was never laid out, for which matching sizes would mean little.
        EXPECT_GT(view->width(), 100);
    }
    ASSERT_EQ(prompter.fileDialogs.size(), 2u);
    EXPECT_EQ(prompter.fileDialogs[0].initialName, "应答时间分布.png");
    EXPECT_EQ(prompter.fileDialogs[1].initialName, "应答时间线.png");
    // Unlike the CSV export, a saved plot brings up no message.
    EXPECT_TRUE(prompter.prompts.empty());
}

// The width is the smallest of the series 1, 2, 5, 10 and so on that covers the span in 24 bins. A
// span of 48 fits with 2, 49 needs 5, and 6000 needs 500 because 24 bins of 200 reach only 4800. A
// span of 0 still gets 1.
TEST(TracePlotBins, TheWidthIsOneTwoOrFiveTimesAPowerOfTenAndAtLeastOneMs) {
    const struct {
        double span;
        double width;
    } cases[] = {{0, 1},   {10, 1},   {24, 1},     {25, 2},     {48, 2},        {49, 5},
                 {120, 5}, {121, 10}, {2400, 100}, {2401, 200}, {6000, 250 * 2}};
    for (const auto& c : cases) EXPECT_EQ(NiceBinWidth(c.span, 24), c.width) << c.span;
}

// Against the simulated reader: the card status asked for seven times, once refused and once
// not acknowledged, slow twice; the histogram of "C10" holds all seven.
TEST_F(MainWindowTest, TheTraceHistogramOfCardStatusHoldsEveryExchangeOfItFromTheReader) {
    sim("delay 20");
    for (int i = 0; i < 3; ++i) click("CardStatusBtn");
    // Each fault spoils a single click: the final counts are one negative reply and one line
    // fault.
    sim("fault jam");
    click("CardStatusBtn");
    sim("fault nak");
    click("CardStatusBtn");
    sim("delay 400");
    for (int i = 0; i < 2; ++i) click("CardStatusBtn");
    click("TraceSDTDText");
    // The local name hides the fixture's main window, which is therefore reached through this->
    // below.
    TraceWindow* window = this->window->traceWindow();
    ASSERT_NE(window, nullptr);
    auto* command = window->findChild<QComboBox*>("TraceCommandFilter");
    ASSERT_NE(command, nullptr);
    command->setCurrentText("C10 卡片状态");
    // Choosing a text that the list lacks may leave the old entry selected, so the choice is
    // confirmed before counting.
    ASSERT_EQ(command->currentText(), "C10 卡片状态");
    ExpectPlotOfChoice(*window, this->window->session().trace(), std::uint16_t('1' << 8 | '0'));
    const RoundTripPlotData& d = window->plotData();
    EXPECT_EQ(Sum(d.binCounts) + d.untimed, 7);
    ASSERT_EQ(d.negatives.size(), 1u);
    EXPECT_TRUE(d.negatives[0].text.contains("否定应答 10")) << d.negatives[0].text.toStdString();
    EXPECT_EQ(d.lineFaults.size(), 1u);
    // The slow pair sits apart from the quick ones.
    EXPECT_GE(*std::max_element(d.roundTripMs.begin(), d.roundTripMs.end()), 400);
    EXPECT_LT(*std::min_element(d.roundTripMs.begin(), d.roundTripMs.end()), 100);
}
