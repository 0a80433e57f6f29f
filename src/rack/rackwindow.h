#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "cycleplot.h"
#include "rack.h"

class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTableWidget;
class QTemporaryDir;
class QThread;

namespace qrd {
class Prompter;
class ReaderMain;
class PlotView;
namespace history {
class HistoryWindow;
}
}  // namespace qrd

namespace qrd::rack {

// What the window needs from the program around it.
struct RackWindowSetup {
    Prompter& prompter;
    // qrdtool itself, started once per reader.
    QString program;
    // The history store a double click opens a reader's page in.
    QString historyTarget;
    // Options every child gets (the history's --db or --no-history).
    QStringList childOptions;
    // Opens a log file for the user; the reason when it cannot.
    std::function<std::optional<QString>(const QString& path)> viewer;
    // What --run checks before anything is sent (the file, the step limit, every control),
    // done once before any child starts; the message when the file cannot run.
    std::function<std::optional<QString>(const QString& file)> check;
    // Finds the readers on the system's ports; by default the port dialog's probe on COM1 to
    // COM16 at each of its speeds. Runs off the window's thread.
    std::function<std::vector<RackPort>()> scan;
};

// One reader's tile: what its child tells, shown when the window redraws.
class RackTile final : public QWidget {
    Q_OBJECT
  public:
    RackTile(int index, QWidget* parent = nullptr);
    void show(const RackReader& reader, const QString& portText);
    const CyclePlotModel& plotModel() const { return plotModel_; }
    int index() const { return index_; }

  signals:
    void startClicked(int index);
    void stopClicked(int index);
    void logClicked(int index);
    void doubleClicked(int index);

  protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    int index_;
    QLabel* serial_;
    QLabel* port_;
    QLabel* state_;
    QLabel* progress_;
    QLabel* errors_;
    QLabel* elapsed_;
    QLabel* failure_;
    QPushButton* start_;
    QPushButton* stop_;
    QPushButton* log_;
    PlotView* plotView_;
    std::unique_ptr<CyclePlot> plot_;
    CyclePlotModel plotModel_;
    QString colour_;  // the background the style sheet gives it now
};

// "多机测试": the rack's ports (scanned or listed by hand, kept in the settings), the job (a
// sequence file, or the continuous test made into one), one tile per reader. The window never
// opens a port: each reader is a child process.
class RackWindow final : public QWidget {
    Q_OBJECT
  public:
    // How often the tiles are drawn at most, whatever the children write.
    static constexpr int kRedrawMs = 250;

    explicit RackWindow(RackWindowSetup setup, QWidget* parent = nullptr);
    ~RackWindow() override;

    std::vector<RackPort> ports() const;
    void setPorts(const std::vector<RackPort>& ports);
    Rack* rack() { return rack_.get(); }
    const std::vector<RackTile*>& tiles() const { return tiles_; }
    // Tiles redrawn so far (a bounded rate, not one per line a child writes).
    int redraws() const { return redraws_; }

    void startAll();
    void stopAll();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void addPortRow(const RackPort& port);
    void scan();
    void saveSettings() const;
    std::optional<QString> jobFile();
    void buildTiles();
    void redraw();
    void openLog(int index);
    void openHistory(int index);
    void updateButtons();

    RackWindowSetup setup_;
    QTableWidget* portTable_;
    QPushButton* scan_;
    QPushButton* addPort_;
    QPushButton* removePort_;
    QRadioButton* sequenceJob_;
    QRadioButton* continuousJob_;
    QLineEdit* sequenceFile_;
    QPushButton* browse_;
    QCheckBox* gateNotHeld_;
    QCheckBox* viaIc_;
    QSpinBox* count_;
    QLineEdit* reportDir_;
    QPushButton* startAll_;
    QPushButton* stopAll_;
    QCheckBox* failedFirst_;
    QLabel* summary_;
    QGridLayout* tileGrid_;
    std::vector<RackTile*> tiles_;
    std::unique_ptr<Rack> rack_;
    std::unique_ptr<QTemporaryDir> jobDir_;
    std::vector<bool> dirty_;
    QTimer redrawTimer_;
    int redraws_ = 0;
    bool closing_ = false;
    QThread* scanThread_ = nullptr;
    QPointer<history::HistoryWindow> history_;
};

// The button "多机测试" in the frame "命令行/测试窗口"; it needs no open port. The window is
// made on first use.
void AttachRackWindow(ReaderMain& main, RackWindowSetup setup);

}  // namespace qrd::rack
