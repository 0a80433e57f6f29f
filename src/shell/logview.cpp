#include "logview.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QScrollBar>
#include <QStringEncoder>
#include <QTextCursor>

#include "dumpfiles.h"
#include "prompter.h"

namespace qrd {

namespace {

QString ForDisplay(QString text) {
    text.remove(QLatin1Char('\r'));
    return text;
}

QFont LogFont() {
    // Arial where the system has it; its metric twin or the general sans face otherwise.
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(10.5);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

// Only blanks: the log's closing CR LF pairs belong in the file.
QString TrimSpaces(const QString& text) {
    qsizetype first = 0;
    qsizetype end = text.size();
    while (first < end && text.at(first) == QLatin1Char(' ')) ++first;
    while (end > first && text.at(end - 1) == QLatin1Char(' ')) --end;
    return text.mid(first, end - first);
}

}  // namespace

LogView::LogView(QWidget* parent) : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("SDTDText"));
    setFont(LogFont());
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setUndoRedoEnabled(false);
}

void LogView::append(const QString& text) {
    if (text.isEmpty()) return;
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(ForDisplay(text));
}

void LogView::clear() {
    QPlainTextEdit::clear();
}

QString LogView::text() const {
    // Every line end the log writes is CR LF; the document keeps them as plain line feeds.
    QString text = toPlainText();
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return text;
}

void LogView::showEnd() {
    moveCursor(QTextCursor::End);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void LogView::setLogText(const QString& text) {
    setPlainText(ForDisplay(text));
    showEnd();
}

void SaveLogToFile(Prompter& prompter, const QString& text) {
    FileDialogOptions options;
    options.title = QStringLiteral("Save As...");
    options.filterName = QStringLiteral("Text Files");
    options.filterPattern = QStringLiteral("*.TXT");
    options.defaultSuffix = QStringLiteral("TXT");
    const QString winDir = qEnvironmentVariable("winDir");
    options.initialFolder =
        !winDir.isEmpty() && QFileInfo(winDir).isDir() ? winDir : QDir::homePath();
    options.confirmOverwrite = true;

    const auto chosen = prompter.saveFileName(options);
    if (!chosen || chosen->isEmpty()) return;
    const QFileInfo info(*chosen);
    prompter.message(PromptIcon::None, options.title,
                     QStringLiteral("File Name is ") + info.fileName() +
                         QStringLiteral("\r\nFull path and file is ") + info.absoluteFilePath(),
                     PromptButtons::Ok);

    auto fail = [&](int number, const QString& description) {
        prompter.message(PromptIcon::None, QStringLiteral("mnuFileSaveAsDialog_Click"),
                         QStringLiteral("Error: %1 %2").arg(number).arg(description),
                         PromptButtons::Ok);
    };
    QStringEncoder encoder(QStringConverter::System);
    const QByteArray bytes = encoder.encode(TrimSpaces(text));
    if (encoder.hasError())
        return fail(0, QStringLiteral("the text has characters the system code page cannot hold"));
    if (const auto failure = SaveWholeFile(info.absoluteFilePath(), bytes))
        fail(failure->code, failure->reason);
}

}  // namespace qrd
