#pragma once

#include <QWidget>
#include <memory>

#include "recorder.h"
#include "replayer.h"
#include "runhistory.h"
#include "sequencefile.h"
#include "sequencerun.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace qrd {
class ReaderMain;
}

namespace qrd::seq {

// "测试序列": records what the user does in the main window, keeps it in a file, replays it
// against the reader on the open port and marks each step.
class SequenceWindow final : public QWidget {
    Q_OBJECT
  public:
    // `prompter` is the main window's; the window's own boxes and file dialogs go to the
    // program's prompter behind it, so they are never taken for a step.
    // `windows` builds the modal windows presses open, so that a file's dialog blocks are
    // checked before a run sends anything.
    SequenceWindow(ReaderMain& main, SequencePrompter& prompter, WindowTour windows = {},
                   QWidget* parent = nullptr);
    ~SequenceWindow() override;

    const Sequence& sequence() const { return sequence_; }
    const QString& fileName() const { return fileName_; }
    // The last run, until the next one starts; nullptr before the first.
    const SequenceRun* lastRun() const { return run_.get(); }

  signals:
    void runFinished();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void toggleRecording();
    void startRun();
    void stopAll();
    void openFile();
    void saveFile();
    void saveReport();
    // Every step `times` passes of the sequence take, in order.
    void showSteps(int times = 1);
    void showResult(int row);
    void runEnded();
    void updateButtons();

    ReaderMain& main_;
    SequencePrompter& prompter_;
    Recorder recorder_;
    Replayer replayer_;
    std::unique_ptr<SequenceRun> run_;
    Sequence sequence_;
    QString fileName_;
    // The file the steps were opened from or saved to, for the reader's history.
    RunSource source_;

    QPushButton* record_ = nullptr;
    QPushButton* runButton_ = nullptr;
    QPushButton* stop_ = nullptr;
    QPushButton* open_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* saveReport_ = nullptr;
    QSpinBox* times_ = nullptr;
    QCheckBox* keepGoing_ = nullptr;
    QTableWidget* steps_ = nullptr;
    QLabel* summary_ = nullptr;
};

// The button "测试序列" in the frame "命令行/测试窗口"; the window is made on first use.
void AttachSequenceWindow(ReaderMain& main, SequencePrompter& prompter, WindowTour windows = {});

}  // namespace qrd::seq
