#pragma once

#include <QPlainTextEdit>

#include "commlog.h"

namespace qrd {

class Prompter;

// The communication log pane. It keeps the log's exact text (CR LF line ends) beside what it
// shows, and appends to both at the end, so an append costs the same however long the log is.
class LogView final : public QPlainTextEdit, public CommLog {
    Q_OBJECT
  public:
    explicit LogView(QWidget* parent = nullptr);

    void append(const QString& text) override;
    void clear() override;
    QString text() const override { return text_; }
    void showEnd() override;
    // Replaces the whole text (the EEPROM window's copy of the main log).
    void setLogText(const QString& text);

  private:
    QString text_;
};

// "保存到文件": asks for a file and writes the trimmed text in the system's code page,
// reporting every failure in a box.
void SaveLogToFile(Prompter& prompter, const QString& text);

}  // namespace qrd
