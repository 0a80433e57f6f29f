#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <iterator>
#include <vector>

#include "historystore.h"

namespace qrd::history {

// An event kind as the window names it. The store, the CSV and the queries keep the codes
// ("connection-opened"); a code this program does not know is shown as it is.
QString HistoryKindTitle(HistoryKind kind);
QString HistoryKindTitle(const QString& code);
// A time as the window shows it: local, to the second.
QString HistoryTimeText(std::int64_t ms);

// A table filled a page at a time: the view asks for more (canFetchMore, fetchMore) as the user
// scrolls to its end, the model hands that to `fetch`, and the page arrives later by append.
// At most one page is asked at a time.
template <typename Row>
class PagedTableModel final : public QAbstractTableModel {
  public:
    using Cell = std::function<QString(const Row&, int column)>;
    PagedTableModel(QStringList headers, Cell cell, QObject* parent = nullptr)
        : QAbstractTableModel(parent), headers_(std::move(headers)), cell_(std::move(cell)) {}

    // Asked for when the view wants the page after the rows it has.
    void setFetch(std::function<void()> fetch) { fetch_ = std::move(fetch); }

    // Empties the table; `loading`: its first page has been asked for.
    void restart(bool loading) {
        beginResetModel();
        rows_.clear();
        more_ = false;
        loading_ = loading;
        endResetModel();
    }
    void append(std::vector<Row> rows, bool more) {
        loading_ = false;
        more_ = more;
        if (rows.empty()) return;
        beginInsertRows({}, int(rows_.size()), int(rows_.size() + rows.size()) - 1);
        rows_.insert(rows_.end(), std::make_move_iterator(rows.begin()),
                     std::make_move_iterator(rows.end()));
        endInsertRows();
    }
    // The page asked for did not come: the rows stay, and no more is asked until the table
    // is filled anew.
    void failed() {
        loading_ = false;
        more_ = false;
    }

    const std::vector<Row>& rows() const { return rows_; }
    bool loading() const { return loading_; }
    bool more() const { return more_; }

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(rows_.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(headers_.size());
    }
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override {
        if (!index.isValid() || index.row() >= int(rows_.size())) return {};
        if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
        return cell_(rows_[std::size_t(index.row())], index.column());
    }
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
            section < headers_.size())
            return headers_[section];
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    bool canFetchMore(const QModelIndex& parent) const override {
        return !parent.isValid() && more_ && !loading_ && fetch_;
    }
    void fetchMore(const QModelIndex& parent) override {
        if (!canFetchMore(parent)) return;
        loading_ = true;
        fetch_();
    }

  private:
    QStringList headers_;
    Cell cell_;
    std::function<void()> fetch_;
    std::vector<Row> rows_;
    bool more_ = false;
    bool loading_ = false;
};

using ReadersModel = PagedTableModel<ReaderSummary>;
using TimelineModel = PagedTableModel<TimelineRow>;
// The list of readers and a reader's timeline, with the window's columns.
ReadersModel* NewReadersModel(QObject* parent);
TimelineModel* NewTimelineModel(QObject* parent);

}  // namespace qrd::history
