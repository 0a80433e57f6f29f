#pragma once

#include <QString>
#include <QWidget>
#include <vector>

#include "historyplots.h"
#include "historystore.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTableWidget;
class QTabWidget;

namespace qrd {
class PlotView;
class Prompter;
class ReaderMain;
}  // namespace qrd

namespace qrd::history {

class HistoryWriter;

// Which store, first given first: `--db`, then QRDTOOL_DB, then the history window's setting;
// empty for the SQLite file in the user's data folder.
QString ChooseTarget(const QString& commandLine, const QString& environment,
                     const QString& setting);

// "卡机历史": the readers seen, a search by serial, and the chosen reader's page: its timeline
// (by kind, exported as CSV as shown), its counters over time, its endurance runs (each run's
// cycle times with its errors, the median run after run) and its error codes. It reads
// through a connection of its own.
class HistoryWindow final : public QWidget {
    Q_OBJECT
  public:
    HistoryWindow(const QString& target, Prompter& prompter, QWidget* parent = nullptr);
    ~HistoryWindow() override;

    // Fills the list of readers from the search field; the first one is chosen.
    void search();
    // The page of the reader in that row of the list.
    void chooseReader(int row);
    // The run in that row of the list of runs, in its plot.
    void chooseRun(int row);
    void exportCsv();

    const std::vector<ReaderSummary>& readers() const { return readers_; }
    // The events shown: the chosen reader's, of the chosen kind.
    const std::vector<HistoryEvent>& timeline() const { return timeline_; }
    const CounterHistory& counters() const { return counters_; }
    const std::vector<EnduranceRun>& runs() const { return runs_; }
    int chosenRun() const { return chosenRun_; }
    const RunPlotData& runPlot() const { return runPlot_; }
    const MediansData& medians() const { return medians_; }
    const ErrorBars& errorBars() const { return errorBars_; }

  private:
    bool ensureOpen();
    void showTimeline();
    void showCounters();
    void showRuns();
    void showErrors(const std::vector<std::pair<QString, int>>& codes);

    Prompter& prompter_;
    QString target_;
    QString connection_;
    bool open_ = false;
    QLineEdit* searchEdit_ = nullptr;
    QTableWidget* readersTable_ = nullptr;
    QComboBox* kindCombo_ = nullptr;
    QTableWidget* timelineTable_ = nullptr;
    QTableWidget* errorsTable_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    PlotView* countersPlot_ = nullptr;
    QLabel* countersNote_ = nullptr;
    QTableWidget* runsTable_ = nullptr;
    PlotView* runPlotView_ = nullptr;
    PlotView* mediansPlot_ = nullptr;
    PlotView* errorsPlot_ = nullptr;
    QLabel* storeLabel_ = nullptr;
    QLineEdit* dbEdit_ = nullptr;
    std::vector<ReaderSummary> readers_;
    // Every event of the chosen reader; the timeline shows those of the chosen kind.
    std::vector<HistoryEvent> events_;
    std::vector<HistoryEvent> timeline_;
    CounterHistory counters_;
    std::vector<EnduranceRun> runs_;
    int chosenRun_ = -1;
    RunPlotData runPlot_;
    MediansData medians_;
    ErrorBars errorBars_;
    QString serial_;
};

// The history's controls in the frame "命令行/测试窗口": "卡机历史" (needs no port), the option
// "打开串口后读取序列号" and where history goes. `writer` null: history is off.
void AttachHistory(ReaderMain& main, HistoryWriter* writer, const QString& target);

}  // namespace qrd::history
