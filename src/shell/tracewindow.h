#pragma once

#include <QWidget>
#include <cstdint>
#include <set>

class QComboBox;
class QTableView;
class QTableWidget;

namespace qrd {

class ExchangeTrace;
class Prompter;
class TraceModel;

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

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void addCommand(std::uint16_t key);
    void applyFilter();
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
    std::set<std::uint16_t> commands_;
    bool followOnInsert_ = true;
    bool columnsFitted_ = false;
};

}  // namespace qrd
