/*
 * Presents fleet rows to Qt views as a flat, read-only table and narrows them by status, host and
 * serial prefix. FleetOverviewModel owns the rows and formats cells on request, while a separate
 * sort role hands out raw values. FleetFilterModel sits on top, sorts by that role and reads the
 * source model's rows directly when filtering, so it accepts rows from a FleetOverviewModel only.
 */
#include "fleetmodels.h"

#include <QBrush>
#include <QColor>

namespace qrd::fleet {

void FleetOverviewModel::setRows(std::vector<FleetRow> rows) {
    // The swap has to stay between the two reset calls: views and proxies drop their indexes and
    // cached row counts there.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

int FleetOverviewModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells have no children in a table.
    return parent.isValid() ? 0 : int(rows_.size());
}

namespace {
// Asked for on every cell the views lay out: made once.
const QStringList& Headers() {
    static const QStringList headers = OverviewHeaders();
    return headers;
}
}  // namespace

int FleetOverviewModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(Headers().size());
}

QVariant FleetOverviewModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size())) return {};
    const FleetRow& row = rows_[std::size_t(index.row())];
    switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole: {
            // Made when shown: a fleet of thousands has a screenful on view.
            const QStringList cells = OverviewCells(row);
            return index.column() < cells.size() ? cells[index.column()] : QString();
        }
        case SerialRole:
            return row.totals.serial;
        case Qt::ForegroundRole:
            if (index.column() != StatusColumn) return {};
            // An empty QVariant leaves the colour of the remaining statuses to the view.
            return row.status == Status::Fault       ? QBrush(QColor(0xb0, 0, 0))
                   : row.status == Status::Attention ? QBrush(QColor(0xa0, 0x60, 0))
                                                     : QVariant();
        // Raw values keep numeric order: 9 sorts before 10, while as text "10" would come first.
        case SortRole:
            switch (index.column()) {
                case StatusColumn:
                    return int(row.status);
                case 4:
                    return qint64(row.totals.firstMs);
                case 5:
                    return qint64(row.totals.lastMs);
                case 6:
                    return row.totals.connections;
                case 7:
                    // A missing value becomes -1, so it sorts below zero and everything above it.
                    return row.usage.value_or(-1);
                case 8:
                    return qint64(row.totals.range.cycles);
                case 10:
                    return row.ratePerMille.value_or(-1);
                case 11:
                    // A trend can be negative, so -1 would land among real values; -1e300 stays
                    // below them.
                    return row.trendPercent.value_or(-1e300);
                case RuleColumn:
                    return row.rule;
                case SerialColumn:
                    return row.totals.serial;
                case HostColumn:
                    return row.totals.lastHost;
                // A column without a case above sorts by its last verdict.
                default:
                    return row.totals.lastVerdict;
            }
        default:
            return {};
    }
}

QVariant FleetOverviewModel::headerData(int section, Qt::Orientation orientation, int role) const {
    const QStringList& headers = Headers();
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < headers.size())
        return headers[section];
    // The base class answers the rest, such as the row numbers of the vertical header.
    return QAbstractTableModel::headerData(section, orientation, role);
}

FleetFilterModel::FleetFilterModel(QObject* parent) : QSortFilterProxyModel(parent) {
    // Without this the proxy would compare the display texts.
    setSortRole(FleetOverviewModel::SortRole);
}

void FleetFilterModel::setFilter(std::optional<Status> status, const QString& host,
                                 const QString& serialPrefix) {
    status_ = status;
    host_ = host.trimmed();
    prefix_ = serialPrefix.trimmed();
    // Rows already filtered are judged again only after this call, so it must follow the three
    // assignments.
    invalidateRowsFilter();
}

// The row number is the source model's, not the proxy's. A criterion left unset or empty lets rows
// through, and those set must all match: the host may match anywhere in the name, the serial only
// from its start, both ignoring case.
bool FleetFilterModel::filterAcceptsRow(int row, const QModelIndex&) const {
    const auto* model = qobject_cast<const FleetOverviewModel*>(sourceModel());
    if (!model || row < 0 || row >= int(model->rows().size())) return false;
    const FleetRow& r = model->rows()[std::size_t(row)];
    if (status_ && r.status != *status_) return false;
    if (!host_.isEmpty() && !r.totals.lastHost.contains(host_, Qt::CaseInsensitive)) return false;
    if (!prefix_.isEmpty() && !r.totals.serial.startsWith(prefix_, Qt::CaseInsensitive))
        return false;
    return true;
}

}  // namespace qrd::fleet
