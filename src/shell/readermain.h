#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>
#include <vector>

#include "commandrunner.h"
#include "readersession.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QVBoxLayout;

namespace qrd {

class Clock;
class LogView;
class Prompter;
class SerialPort;

// The main window. It owns the session every other window sends through, lays out the left
// column's frames and the pages of SSTab1, and leaves the frames' buttons to the feature
// folders, which add them through frame() and page().
class ReaderMain final : public QWidget {
    Q_OBJECT
  public:
    enum class Frame { ResetStatus, CardType, FrontEntry, CardMove, TestWindow };
    enum class Page { RfCard, IcCard, Extended, Monitor };

    ReaderMain(SerialPort& port, Clock& clock, Prompter& prompter, QWidget* parent = nullptr);
    ~ReaderMain() override;

    ReaderSession& session() { return *session_; }
    CommandRunner& runner() { return *runner_; }
    LogView& logView() { return *log_; }

    QGroupBox* frame(Frame frame) const;
    QWidget* page(Page page) const;
    // A push button with its objectName and caption, appended to the frame.
    QPushButton* addButton(Frame frame, const char* objectName, const QString& caption);

    // The maintenance buttons start hidden; service mode (Ctrl+Shift+M) shows them.
    void addServiceControl(QWidget* control);
    bool serviceMode() const { return serviceMode_; }
    void setServiceMode(bool on);

    std::uint8_t readerAddress() const;

  signals:
    void serviceModeChanged(bool on);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    QWidget* buildLeftColumn();
    QWidget* buildMonitorPage();
    void openPortSettings();
    void closePort();
    void exitProgram();

    LogView* log_ = nullptr;
    std::unique_ptr<ReaderSession> session_;
    std::unique_ptr<CommandRunner> runner_;
    QComboBox* address_ = nullptr;
    QCheckBox* keepLog_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QLabel* serviceLabel_ = nullptr;
    std::vector<QGroupBox*> frames_;
    std::vector<QWidget*> pages_;
    std::vector<QWidget*> serviceControls_;
    bool serviceMode_ = false;
    bool centred_ = false;
};

}  // namespace qrd
