#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QDialog;

#include "clock.h"
#include "helpwindow.h"
#include "historywriter.h"
#include "qtprompter.h"
#include "readermain.h"
#include "sequenceprompter.h"
#include "systemserialport.h"

namespace qrd {

// Every feature folder's buttons, pages and windows on the main window, in the order the
// frames list them.
void AttachEveryFeature(ReaderMain& window);

// Builds, one at a time, each modal window a press on `window` can open, as that press would
// (empty where the press fills in a reply), and hands it to `visit`; nothing is sent. The port
// dialog is left out: a sequence never presses the port's buttons.
void VisitFeatureWindows(ReaderMain& window, const std::function<void(QDialog&)>& visit);

// The program as the user starts it: the real clock, serial port and message boxes behind a
// main window with every feature attached. Not yet shown. `history` names the store the
// reader history goes to (empty: the default file); nullopt records nothing.
class ToolWindow {
  public:
    explicit ToolWindow(std::optional<QString> history = std::nullopt);
    ~ToolWindow();
    ToolWindow(const ToolWindow&) = delete;
    ToolWindow& operator=(const ToolWindow&) = delete;

    ReaderMain& window() { return window_; }
    HelpKey& help() { return help_; }

  private:
    SteadyClock clock_;
    SystemSerialPort port_;
    QtPrompter prompter_;
    // Between the boxes and the window, so that "测试序列" can record and replay.
    seq::SequencePrompter sequencePrompter_{prompter_};
    ReaderMain window_;
    std::unique_ptr<history::HistoryWriter> history_;
    // F1 in any of the program's windows.
    HelpKey help_;
};

// The store a program started with `--db` (or without) records into: QRDTOOL_DB, then the
// history window's setting.
QString HistoryTarget(const QString& commandLine);

}  // namespace qrd
