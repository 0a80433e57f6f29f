#pragma once

#include <QDate>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "historymodels.h"
#include "historyplots.h"
#include "historystore.h"
#include "historyworker.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QLineEdit;
class QTableView;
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

// The plot of one endurance run's cycle times and its errors, as the reader's page shows it
// (the service report draws the same), and what it shows.
PlotView* NewRunPlot(const QString& objectName, QWidget* parent = nullptr);
void ShowRunPlot(PlotView& plot, const RunPlotData& data);

// "卡机历史": the readers seen, a search by serial, and the chosen reader's page: its timeline
// (by kind, exported as CSV as chosen), its counters over time, its endurance runs (each run's
// cycle times with its errors, the median run after run) and its error codes. Every query runs
// on a HistoryWorker; the lists come a page at a time as the user scrolls, and a plot's data
// when its tab is first shown for the reader. An answer to a question since replaced (another
// reader, another kind, a new search) is dropped.
class HistoryWindow final : public QWidget {
    Q_OBJECT
  public:
    // Rows asked for at a time.
    static constexpr int kReadersPage = 200;
    static constexpr int kTimelinePage = 500;

    HistoryWindow(const QString& target, Prompter& prompter, QWidget* parent = nullptr);
    ~HistoryWindow() override;

    // Lists the readers the search field matches, a page at a time; the first one is chosen
    // when the first page comes.
    void search();
    // The page of the reader in that row of the list.
    void chooseReader(int row);
    // The run in that row of the list of runs, in its plot.
    void chooseRun(int row);
    // A page of another folder's (the fleet's overview) among the window's pages, before the
    // readers' when at index 0.
    void insertPage(int index, QWidget* page, const QString& title);
    // The readers' page, searched for that serial number: its page shown when it comes.
    void showReader(const QString& serial);
    // Every event of the chosen reader and kind, into the CSV file the user names.
    void exportCsv();
    // The events a store refused, kept aside in the local store: listed, exported, and offered
    // again through `retry` (the writer's; none when history is off).
    void showRefused();
    void exportRefused();
    void setRetryRefused(std::function<void()> retry);
    const std::vector<RefusedEvent>& refused() const { return refused_; }

    // "服务报告" of the chosen reader, made elsewhere: `make` is handed the reader's serial, the
    // start of the range (none: its whole history) and whether to print it rather than save a
    // PDF. Without it the buttons stay disabled.
    struct ServiceReportAsk {
        QString serial;
        std::optional<QDate> since;
        bool print = false;
    };
    void setServiceReport(std::function<void(const ServiceReportAsk&)> make);
    void serviceReport(bool print);
    // While a report is being made its buttons wait.
    void setServiceReportBusy(bool busy);
    // The line under the window: what is under way or done, or an error (in red).
    void showStatus(const QString& text);
    void showError(const QString& text);

    // What has come so far.
    const std::vector<ReaderSummary>& readers() const;
    // The events shown: the chosen reader's, of the chosen kind.
    const std::vector<TimelineRow>& timeline() const;
    const CounterHistory& counters() const { return counters_; }
    const std::vector<EnduranceRun>& runs() const { return runs_; }
    int chosenRun() const { return chosenRun_; }
    const RunPlotData& runPlot() const { return runPlot_; }
    const MediansData& medians() const { return medians_; }
    const ErrorBars& errorBars() const { return errorBars_; }
    HistoryWorker& worker() { return *worker_; }
    // An answer is awaited.
    bool busy() const;

  private:
    std::optional<HistoryKind> chosenKind() const;
    void askReaders(bool next);
    void askTimeline(bool next);
    // The data of the plot tab shown, once per reader.
    void askPlot();
    void answered(const HistoryAnswerPtr& answer);
    void showCounters();
    void showRuns();
    void showErrors(const std::vector<std::pair<QString, int>>& codes);

    Prompter& prompter_;
    HistoryWorker* worker_ = nullptr;
    QTabWidget* pages_ = nullptr;
    QWidget* readersPage_ = nullptr;
    QLineEdit* searchEdit_ = nullptr;
    QTableView* readersTable_ = nullptr;
    ReadersModel* readersModel_ = nullptr;
    QComboBox* kindCombo_ = nullptr;
    QTableView* timelineTable_ = nullptr;
    TimelineModel* timelineModel_ = nullptr;
    QTableWidget* errorsTable_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QWidget* countersTab_ = nullptr;
    QWidget* runsTab_ = nullptr;
    QWidget* refusedTab_ = nullptr;
    QTableWidget* refusedTable_ = nullptr;
    QLabel* refusedNote_ = nullptr;
    QPushButton* refusedRetry_ = nullptr;
    std::function<void()> retryRefused_;
    std::function<void(const ServiceReportAsk&)> serviceReport_;
    QDateEdit* reportSinceEdit_ = nullptr;
    QPushButton* reportButton_ = nullptr;
    QPushButton* reportPrintButton_ = nullptr;
    std::vector<RefusedEvent> refused_;
    PlotView* countersPlot_ = nullptr;
    QLabel* countersNote_ = nullptr;
    QTableWidget* runsTable_ = nullptr;
    PlotView* runPlotView_ = nullptr;
    PlotView* mediansPlot_ = nullptr;
    PlotView* errorsPlot_ = nullptr;
    QLabel* storeLabel_ = nullptr;
    QLineEdit* dbEdit_ = nullptr;
    // The generation of the answer each kind of question waits for; 0: none.
    std::array<std::uint64_t, kAskCount> waiting_{};
    QString pattern_;
    QString serial_;
    std::optional<HistoryKind> timelineKind_;
    bool countersAsked_ = false;
    bool runsAsked_ = false;
    // What the label said before an error replaced it.
    QString status_;
    CounterHistory counters_;
    std::vector<EnduranceRun> runs_;
    int chosenRun_ = -1;
    RunPlotData runPlot_;
    MediansData medians_;
    ErrorBars errorBars_;
};

// The history's controls in the frame "命令行/测试窗口": "卡机历史" (needs no port), the option
// "打开串口后读取序列号" and where history goes. `writer` null: history is off.
// `extend`, when given, is called with the window once it is made (the fleet adds its page).
void AttachHistory(ReaderMain& main, HistoryWriter* writer, const QString& target,
                   std::function<void(HistoryWindow&)> extend = {});

}  // namespace qrd::history
