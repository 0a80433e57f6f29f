#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "commandcontext.h"
#include "commandrunner.h"
#include "readersession.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QTabWidget;
class QVBoxLayout;

namespace qrd {

class Clock;
class LogView;
class Prompter;
class SerialPort;
class TraceWindow;

// The main window. It owns the session every other window sends through, lays out the left
// column's frames and the pages of SSTab1, and leaves the frames' buttons to the feature
// folders' wiring, which adds them through frameLayout() and addPageBuilder() and hands its
// handlers the narrow context().
//
// A page's contents are built the first time the page is shown, brought to the front or asked
// for: the window paints sooner, and a technician who never opens the IC card page never pays
// for its 256 fields. Whatever looks controls up by name (sequences, their recorder, the list
// of controls) calls buildAllPages() first, which also builds the tabs a page left for later
// (AddLazyTab).
class ReaderMain final : public QWidget {
    Q_OBJECT
  public:
    enum class Frame { ResetStatus, CardType, FrontEntry, CardMove, TestWindow };
    enum class Page { RfCard, IcCard, Extended, Monitor };

    ReaderMain(SerialPort& port, Clock& clock, Prompter& prompter, QWidget* parent = nullptr);
    ~ReaderMain() override;

    ReaderSession& session() { return *session_; }
    const CommandContext& context() const { return *context_; }
    LogView& logView() { return *log_; }

    QVBoxLayout* frameLayout(Frame frame) const;
    // Adds to what fills a page when it is built; builders run in the order they were added.
    // A page already built takes no more.
    void addPageBuilder(Page page, std::function<void(QVBoxLayout& layout)> build);
    void buildPage(Page page);
    void buildAllPages();
    bool pageBuilt(Page page) const;
    // The page's widget, built or not.
    QWidget* page(Page page) const;
    // Brings a page of SSTab1 to the front (a detected card shows its page).
    void showPage(Page page);

    // The maintenance buttons (context().serviceControls) start hidden; service mode
    // (Ctrl+Shift+M) shows them.
    bool serviceMode() const { return serviceControls_.shown(); }
    void setServiceMode(bool on);

    std::uint8_t readerAddress() const;

    void setVisible(bool visible) override;

    // "通讯跟踪" (also Ctrl+T): made on first use, then shown and raised; nullptr until then.
    void openTraceWindow();
    TraceWindow* traceWindow() const { return traceWindow_; }

  signals:
    void serviceModeChanged(bool on);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    QWidget* buildLeftColumn();
    void buildMonitorPage(QVBoxLayout& layout);
    void openPortSettings();
    void closePort();
    void exitProgram();

    LogView* log_ = nullptr;
    std::unique_ptr<ReaderSession> session_;
    std::unique_ptr<CommandRunner> runner_;
    ServiceControls serviceControls_;
    std::unique_ptr<CommandContext> context_;
    QComboBox* address_ = nullptr;
    QCheckBox* keepLog_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QLabel* serviceLabel_ = nullptr;
    TraceWindow* traceWindow_ = nullptr;
    std::vector<QVBoxLayout*> frameLayouts_;
    std::vector<QWidget*> pages_;
    std::vector<QVBoxLayout*> pageLayouts_;
    std::vector<std::vector<std::function<void(QVBoxLayout&)>>> pageBuilders_;
    std::vector<bool> pageBuilt_;
    bool centred_ = false;
};

}  // namespace qrd
