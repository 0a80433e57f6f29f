#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "fleetmodels.h"
#include "fleetoverview.h"
#include "fleetworker.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QTableView;
class QTableWidget;
class QTabWidget;

namespace qrd {
class Prompter;
namespace history {
class HistoryWindow;
}
}  // namespace qrd

namespace qrd::fleet {

// "机群总览": every reader of the store with its status and the rule that fired, filtered and
// sorted by the user; the error codes across the fleet (a click lists the readers that had
// one); the rules' thresholds, read and set. Every query runs on a FleetWorker; a double click
// on a reader asks for its page (openReader).
class FleetPage final : public QWidget {
    Q_OBJECT
  public:
    FleetPage(const QString& target, Prompter& prompter, QWidget* parent = nullptr);
    ~FleetPage() override;

    // Asks the overview and the Pareto again, for the range chosen.
    void refresh();
    // What "now" is, for the ranges and "not seen for" (tests set a fixed one).
    void setClock(std::function<std::int64_t()> now) { now_ = std::move(now); }
    // The thresholds in the rules' fields, checked and kept; the overview's statuses follow.
    bool saveRules();
    void exportCsv();

    const Overview& overview() const { return overview_; }
    const std::vector<history::ParetoEntry>& pareto() const { return pareto_; }
    const std::vector<std::pair<QString, std::int64_t>>& paretoReaders() const {
        return paretoReaders_;
    }
    const Thresholds& thresholds() const { return thresholds_; }
    FleetFilterModel* filterModel() const { return filter_; }
    FleetWorker& worker() { return *worker_; }
    bool busy() const;

  signals:
    void openReader(const QString& serial);

  private:
    std::int64_t sinceMs() const;
    void answered(const FleetAnswerPtr& answer);
    void applyFilter();
    void showOverview();
    void chooseCode(int row);
    void showRules();

    Prompter& prompter_;
    FleetWorker* worker_ = nullptr;
    std::function<std::int64_t()> now_;
    Thresholds thresholds_;
    history::FleetTotals totals_;
    int askedTrendRuns_ = 0;
    Overview overview_;
    std::vector<history::ParetoEntry> pareto_;
    std::vector<std::pair<QString, std::int64_t>> paretoReaders_;
    std::uint64_t waiting_[kFleetAskCount] = {};
    QString error_;

    QComboBox* rangeCombo_ = nullptr;
    QComboBox* statusCombo_ = nullptr;
    QLineEdit* hostEdit_ = nullptr;
    QLineEdit* serialEdit_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    FleetOverviewModel* model_ = nullptr;
    FleetFilterModel* filter_ = nullptr;
    QTableView* table_ = nullptr;
    QLabel* note_ = nullptr;
    QTableWidget* paretoTable_ = nullptr;
    QTableWidget* paretoReadersTable_ = nullptr;
    QLabel* paretoNote_ = nullptr;
    QLineEdit* attentionRateEdit_ = nullptr;
    QLineEdit* faultRateEdit_ = nullptr;
    QLineEdit* riseEdit_ = nullptr;
    QLineEdit* intervalEdit_ = nullptr;
    QLineEdit* notSeenEdit_ = nullptr;
    QLineEdit* trendRunsEdit_ = nullptr;
    QLabel* rulesText_ = nullptr;
    QLabel* rulesNote_ = nullptr;
};

// The page as the first tab of the history window, a double click opening the reader's page
// there.
void AttachFleet(history::HistoryWindow& window, const QString& target, Prompter& prompter);

}  // namespace qrd::fleet
