#pragma once

#include <QDialog>
#include <array>

#include "eepromparams.h"

class QComboBox;
class QKeyEvent;

namespace qrd {

class ByteGrid;
class LogView;
struct CommandContext;

// "岚舟读卡器EEPROM操作程序": reads, edits and writes the reader's parameter block, in bytes
// and in words, and offers to initialise the reader after a write so the new values apply.
// It sends through the main window's runner and copies the main log after each exchange.
class EEMAIN final : public QDialog {
    Q_OBJECT
  public:
    explicit EEMAIN(const CommandContext& context);

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QWidget* buildParameterPage();
    QWidget* buildMonitorPage();

    void readEeprom();
    void writeEeprom();
    void setParameters();
    void SETUPCOMBFROMREADEEROM(const QByteArray& block);
    void copyMainLog();

    const CommandContext& context_;
    ByteGrid* grid_ = nullptr;
    LogView* log_ = nullptr;
    std::array<QComboBox*, eeprom::kListCount> lists_{};
};

// "EEPROM操作": the editor opens only on a port that is set.
void OpenEepromEditor(const CommandContext& context);

}  // namespace qrd
