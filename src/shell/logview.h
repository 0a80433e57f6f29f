#pragma once

#include <QPlainTextEdit>

#include "commlog.h"

namespace qrd {

class Prompter;

// The communication log pane. Appends go to the end of the document, so one costs the same
// however long the log is. The pane stays editable: a technician may annotate the log, and
// text() is what the pane holds, notes included, with CR LF line ends.
class LogView final : public QPlainTextEdit, public CommLog {
    Q_OBJECT
  public:
    explicit LogView(QWidget* parent = nullptr);

    void append(const QString& text) override;
    void clear() override;
    QString text() const override;
    void showEnd() override;
    // Replaces the whole text (the EEPROM window's copy of the main log).
    void setLogText(const QString& text);
};

// "保存到文件": asks for a file and writes the text without its leading and trailing spaces in
// the system's code page, reporting every failure in a box.
void SaveLogToFile(Prompter& prompter, const QString& text);

}  // namespace qrd
