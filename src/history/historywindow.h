#pragma once

#include <QString>
#include <QWidget>
#include <vector>

#include "historystore.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTableWidget;

namespace qrd {
class Prompter;
class ReaderMain;
}  // namespace qrd

namespace qrd::history {

class HistoryWriter;

// Which store, first given first: `--db`, then QRDTOOL_DB, then the history window's setting;
// empty for the SQLite file in the user's data folder.
QString ChooseTarget(const QString& commandLine, const QString& environment,
                     const QString& setting);

// "卡机历史": the readers seen, a search by serial, and the chosen reader's timeline (by kind)
// and error codes, exported as CSV. It reads through a connection of its own.
class HistoryWindow final : public QWidget {
    Q_OBJECT
  public:
    HistoryWindow(const QString& target, Prompter& prompter, QWidget* parent = nullptr);
    ~HistoryWindow() override;

    // Fills the list of readers from the search field; the first one is chosen.
    void search();
    // The timeline and error codes of the reader in that row of the list.
    void chooseReader(int row);
    void exportCsv();

    const std::vector<ReaderSummary>& readers() const { return readers_; }
    const std::vector<HistoryEvent>& timeline() const { return timeline_; }

  private:
    bool ensureOpen();
    void showTimeline();

    Prompter& prompter_;
    QString target_;
    QString connection_;
    bool open_ = false;
    QLineEdit* searchEdit_ = nullptr;
    QTableWidget* readersTable_ = nullptr;
    QComboBox* kindCombo_ = nullptr;
    QTableWidget* timelineTable_ = nullptr;
    QTableWidget* errorsTable_ = nullptr;
    QLabel* storeLabel_ = nullptr;
    QLineEdit* dbEdit_ = nullptr;
    std::vector<ReaderSummary> readers_;
    std::vector<HistoryEvent> timeline_;
    QString serial_;
};

// The history's controls in the frame "命令行/测试窗口": "卡机历史" (needs no port), the option
// "打开串口后读取序列号" and where history goes. `writer` null: history is off.
void AttachHistory(ReaderMain& main, HistoryWriter* writer, const QString& target);

}  // namespace qrd::history
