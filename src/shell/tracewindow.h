#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>

class QComboBox;
class QPushButton;
class QTabWidget;
class QTimer;
class QTableView;
class QTableWidget;

namespace qrd {

class ExchangeTrace;
class PlotView;
class Prompter;
class TraceModel;
struct RoundTripPlotData;

// "通讯跟踪": the exchange trace as a table that follows new rows unless the user has scrolled
// away from the end, its filters, per-command statistics and the CSV export.
class TraceWindow final : public QWidget {
    Q_OBJECT
  public:
    TraceWindow(ExchangeTrace& trace, Prompter& prompter, QWidget* parent = nullptr);
    ~TraceWindow() override;

    TraceModel& model() { return *model_; }
    // Whether new rows are brought into view: the end of the table is in view.
    bool following() const;
    // Works the statistics out again over the whole trace (done on every record while shown).
    void refreshStatistics();
    // Asks for a file name and writes the rows shown as CSV.
    void exportCsv();

    // The round trips of the chosen command as the plots show them, worked out again (done
    // on a choice, on showing and, while shown, a moment after new records).
    void refreshPlots();
    const RoundTripPlotData& plotData() const { return *plotData_; }
    PlotView& histogram() { return *histogram_; }
    PlotView& timeline() { return *timeline_; }
    // "保存图像": the plot on view as PNG.
    void savePlot();

    enum HistogramSeries { Bins };
    enum TimelineSeries { RoundTrips, Negatives, LineFaults };

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void addCommand(std::uint16_t key);
    void applyFilter();
    std::optional<std::uint16_t> chosenCommand() const;
    void onRecorded();
    // Sizes the columns to their contents once there is a row to measure.
    void fitColumns();

    ExchangeTrace& trace_;
    Prompter& prompter_;
    TraceModel* model_ = nullptr;
    QComboBox* commandFilter_ = nullptr;
    QComboBox* verdictFilter_ = nullptr;
    QTableView* table_ = nullptr;
    QTableWidget* statistics_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    PlotView* histogram_ = nullptr;
    PlotView* timeline_ = nullptr;
    QPushButton* savePlot_ = nullptr;
    QTimer* plotTimer_ = nullptr;
    std::unique_ptr<RoundTripPlotData> plotData_;
    std::set<std::uint16_t> commands_;
    bool followOnInsert_ = true;
    bool columnsFitted_ = false;
};

}  // namespace qrd
