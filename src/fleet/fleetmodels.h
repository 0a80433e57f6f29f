#pragma once

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <optional>
#include <vector>

#include "fleetoverview.h"

namespace qrd::fleet {

// The overview's readers as a table: the columns of OverviewHeaders, text from outside shown
// escaped; SortRole gives each column's value to sort by (times and numbers as numbers, the
// status by its gravity).
class FleetOverviewModel final : public QAbstractTableModel {
    Q_OBJECT
  public:
    static constexpr int SortRole = Qt::UserRole + 1;
    // The serial number as the store holds it (to open the reader's page).
    static constexpr int SerialRole = Qt::UserRole + 2;
    enum Column { StatusColumn, RuleColumn, SerialColumn, HostColumn };

    using QAbstractTableModel::QAbstractTableModel;
    void setRows(std::vector<FleetRow> rows);
    const std::vector<FleetRow>& rows() const { return rows_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

  private:
    std::vector<FleetRow> rows_;
};

// The readers the user filters for: a status, a workstation (part of its name), a serial
// prefix (both ignoring case), sorted by the model's SortRole.
class FleetFilterModel final : public QSortFilterProxyModel {
    Q_OBJECT
  public:
    explicit FleetFilterModel(QObject* parent = nullptr);
    void setFilter(std::optional<Status> status, const QString& host, const QString& serialPrefix);

  protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override;

  private:
    std::optional<Status> status_;
    QString host_;
    QString prefix_;
};

}  // namespace qrd::fleet
