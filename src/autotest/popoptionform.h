#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <optional>

#include "continuousrun.h"
#include "cycleplot.h"

class QGroupBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace qrd {

class AutotestLog;
class StepTimers;
struct CommandContext;

// Starts a viewer on a file without waiting; the reason when it cannot.
using FileViewer = std::function<std::optional<QString>(const QString& path)>;

// What the window drives besides the context: the reader line, its step timers, the autotest
// log and the viewer that "打开记录文件" starts.
struct ContinuousTestSeams {
    TestLine line;
    StepTimers& timers;
    AutotestLog& log;
    FileViewer viewer;
};

// "连续测试": sets up and watches an endurance run of the card transport.
class PopOptionForm final : public QDialog {
    Q_OBJECT
  public:
    PopOptionForm(const CommandContext& context, ContinuousTestSeams seams);
    ~PopOptionForm() override;

    bool running() const { return run_.running(); }
    // What the plot of cycle times shows, and the plot.
    const CyclePlotModel& plotModel() const { return plotModel_; }
    PlotView& plotView() { return *plotView_; }

  public slots:
    // Whichever way the window goes, a running test ends with it.
    void done(int result) override;

  signals:
    // After each cycle, for whoever follows the run from outside the window (a headless run
    // telling its progress).
    void cycleDone(int cycles, int target, qint64 cycleMs);

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void startTest();
    void openLogFile();
    void showRunning(bool running);

    const CommandContext& context_;
    AutotestLog& log_;
    FileViewer viewer_;
    ContinuousRun run_;
    CyclePlotModel plotModel_;

    QPushButton* start_ = nullptr;
    QPushButton* stop_ = nullptr;
    QPushButton* openLog_ = nullptr;
    QGroupBox* deliverTo_ = nullptr;
    QGroupBox* stopOnWay_ = nullptr;
    QRadioButton* gateNotHeld_ = nullptr;
    QRadioButton* viaIc_ = nullptr;
    QLineEdit* count_ = nullptr;
    QLabel* readNum_ = nullptr;
    QLabel* errors_ = nullptr;
    QLabel* rate_ = nullptr;
    QLabel* summary_ = nullptr;
    PlotView* plotView_ = nullptr;
    std::unique_ptr<CyclePlot> plot_;
};

// "连续测试" on the main window: the port guard, then the window on the real timers and the
// autotest log in the program's folder (or the user's application-data folder).
void OpenContinuousTest(const CommandContext& context, const TestLine& line);

}  // namespace qrd
