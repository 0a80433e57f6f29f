#pragma once

#include <QString>
#include <vector>

class QWidget;

namespace qrd {

class CommLog;
class CommandRunner;
class Prompter;

// The maintenance controls that start hidden; service mode shows them.
class ServiceControls {
  public:
    void add(QWidget* control);
    void show(bool on);
    bool shown() const { return shown_; }

  private:
    std::vector<QWidget*> controls_;
    bool shown_ = false;
};

// What a handler or a window needs of the main window, and nothing more.
struct CommandContext {
    CommandRunner& runner;
    // The runner's prompter: modal windows opened through it are followed by a repaint.
    Prompter& prompter;
    // The main log, for windows that show a copy of it.
    const CommLog& log;
    // Parent of the modal windows a handler opens.
    QWidget* owner;
    ServiceControls& serviceControls;
};

}  // namespace qrd
