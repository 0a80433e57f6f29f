#pragma once

#include <QByteArray>
#include <QList>
#include <QPlainTextEdit>

#include "commlog.h"

namespace qrd {

class Prompter;

// How much of the log the pane's document holds. A text document costs some 17 bytes a
// character, so a day's log kept whole would grow the program by hundreds of megabytes; the
// older lines are held compressed instead (hex log text packs many times over) and come back
// into the document when the user scrolls up to them. Nothing goes to disk: the log can hold
// card keys and PINs. The document's share is small because copying the log into the EEPROM
// window costs about 90 ns for each character of it (32 K characters, some 400 exchanges:
// about 3 ms).
struct LogLimits {
    // Once the document holds more than tailChars + chunkChars, its oldest lines move out.
    qsizetype tailChars = 32 * 1024;
    // The text of one compressed part (whole lines, so at least one line), and what one
    // scroll to the top brings back.
    qsizetype chunkChars = 16 * 1024;
};

// The communication log pane. Appends go to the end of the document, so one costs the same
// however long the log is. The pane stays editable: a technician may annotate the log, and
// text() is what the pane holds, notes included, with CR LF line ends. The older part of a long
// log is held compressed; scrolling to the top of the pane (the scroll bar, the wheel, Ctrl+Home,
// Page Up, Up) brings back the previous part, the line at the top staying in place.
class LogView final : public QPlainTextEdit, public CommLog {
    Q_OBJECT
  public:
    explicit LogView(QWidget* parent = nullptr, LogLimits limits = {});

    void append(const QString& text) override;
    void clear() override;
    QString text() const override;
    void showEnd() override;
    // Replaces the whole text.
    void setLogText(const QString& text);
    // Replaces the whole text with another log's (the EEPROM window's copy of the main log).
    // From another pane the compressed part is shared, not unpacked, so a copy costs the same
    // however long the log is.
    void copyLog(const CommLog& source);
    // The compressed parts before the document's first line.
    qsizetype olderParts() const { return older_.size(); }

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    struct Part {
        QByteArray packed;
        qsizetype chars = 0;
    };

    void compact();
    void bringBackSoon();
    void bringBackOlder();
    void packLines(const QString& plain, qsizetype end);

    LogLimits limits_;
    // Oldest first; implicitly shared, so copies of the log share them.
    QList<Part> older_;
    bool bringBackQueued_ = false;
    // Set while the pane edits its own document, whose scrolling is then no user's.
    bool ownEdit_ = false;
};

// "保存到文件": asks for a file and writes the text without its leading and trailing spaces in
// the system's code page, reporting every failure in a box.
void SaveLogToFile(Prompter& prompter, const QString& text);

}  // namespace qrd
