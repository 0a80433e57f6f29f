#include "logview.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStringEncoder>
#include <QTextBlock>
#include <QTextCursor>
#include <algorithm>

#include "dumpfiles.h"
#include "prompter.h"

namespace qrd {

namespace {

QString ForDisplay(QString text) {
    text.remove(QLatin1Char('\r'));
    return text;
}

// What the document's plain text makes of the characters it treats specially, so that a line
// reads the same in a packed part as it did in the document.
void AsPlainText(QString& text) {
    for (QChar& c : text) {
        switch (c.unicode()) {
            case 0xfdd0:  // the start and end of a frame
            case 0xfdd1:
            case QChar::ParagraphSeparator:
            case QChar::LineSeparator:
                c = QLatin1Char('\n');
                break;
            case QChar::Nbsp:
                c = QLatin1Char(' ');
                break;
            default:
                break;
        }
    }
}

// UTF-16 as it is: any string comes back exactly, unpaired surrogates included.
QByteArray Pack(const QString& text) {
    QByteArray packed = qCompress(reinterpret_cast<const uchar*>(text.constData()),
                                  static_cast<qsizetype>(text.size() * sizeof(QChar)));
    // qCompress leaves room for the worst case: as much as the text itself.
    packed.squeeze();
    return packed;
}

QString Unpack(const QByteArray& packed) {
    const QByteArray bytes = qUncompress(packed);
    return QString(reinterpret_cast<const QChar*>(bytes.constData()),
                   bytes.size() / qsizetype(sizeof(QChar)));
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

LogView::LogView(QWidget* parent, LogLimits limits) : QPlainTextEdit(parent), limits_(limits) {
    setObjectName(QStringLiteral("SDTDText"));
    setFont(LogFont());
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Also lets the document drop the text it no longer holds.
    setUndoRedoEnabled(false);
    limits_.chunkChars = std::max<qsizetype>(limits_.chunkChars, 1);
    limits_.tailChars = std::max<qsizetype>(limits_.tailChars, 0);

    QScrollBar* bar = verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        if (value == bar->minimum()) bringBackSoon();
    });
    // A step up, a page up or the wheel when the bar is at its top already.
    connect(bar, &QScrollBar::actionTriggered, this, [this, bar](int) {
        if (bar->sliderPosition() == bar->minimum()) bringBackSoon();
    });
}

void LogView::append(const QString& text) {
    if (text.isEmpty()) return;
    const QScopedValueRollback own(ownEdit_, true);
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(ForDisplay(text));
    compact();
}

void LogView::clear() {
    const QScopedValueRollback own(ownEdit_, true);
    older_.clear();
    QPlainTextEdit::clear();
}

QString LogView::text() const {
    qsizetype size = document()->characterCount();
    for (const Part& part : older_) size += part.chars;
    QString text;
    text.reserve(size);
    for (const Part& part : older_) text += Unpack(part.packed);
    text += toPlainText();
    // Every line end the log writes is CR LF; the document keeps them as plain line feeds.
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return text;
}

void LogView::showEnd() {
    moveCursor(QTextCursor::End);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void LogView::setLogText(const QString& text) {
    const QScopedValueRollback own(ownEdit_, true);
    older_.clear();
    QString shown = ForDisplay(text);
    // What the document would not keep goes straight into the packed parts.
    const qsizetype keep = limits_.tailChars + limits_.chunkChars;
    qsizetype cut = 0;
    if (shown.size() > keep) {
        AsPlainText(shown);
        cut = shown.lastIndexOf(QLatin1Char('\n'), shown.size() - limits_.tailChars - 1) + 1;
        packLines(shown, cut);
    }
    setPlainText(cut > 0 ? shown.sliced(cut) : shown);
    showEnd();
}

void LogView::copyLog(const CommLog& source) {
    const auto* pane = dynamic_cast<const LogView*>(&source);
    if (!pane) return setLogText(source.text());
    const QScopedValueRollback own(ownEdit_, true);
    older_ = pane->older_;
    setPlainText(pane->toPlainText());
    // The other pane may hold more in its document after a scroll to its top.
    compact();
    showEnd();
}

void LogView::keyPressEvent(QKeyEvent* event) {
    QPlainTextEdit::keyPressEvent(event);
    // Keys that go up when the view cannot: the wish is to see what came before.
    static constexpr QKeySequence::StandardKey kUp[] = {
        QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument,
        QKeySequence::MoveToPreviousPage,    QKeySequence::SelectPreviousPage,
        QKeySequence::MoveToPreviousLine,    QKeySequence::SelectPreviousLine};
    if (verticalScrollBar()->value() == verticalScrollBar()->minimum() &&
        std::ranges::any_of(kUp, [event](auto key) { return event->matches(key); }))
        bringBackSoon();
}

// Moves the oldest whole lines out of the document until it is back within its limits. The
// last line stays: the next append continues it.
void LogView::compact() {
    QTextDocument* doc = document();
    while (doc->characterCount() > limits_.tailChars + limits_.chunkChars) {
        QString plain;
        QTextBlock block = doc->firstBlock();
        const QTextBlock last = doc->lastBlock();
        while (block != last && plain.size() < limits_.chunkChars) {
            plain += block.text();
            plain += QLatin1Char('\n');
            block = block.next();
        }
        if (plain.isEmpty()) return;
        QTextCursor cut(doc);
        cut.setPosition(block.position(), QTextCursor::KeepAnchor);
        cut.removeSelectedText();
        AsPlainText(plain);
        older_.push_back({Pack(plain), plain.size()});
    }
}

// Packs plain[0, end) (whole lines) into parts of about chunkChars each.
void LogView::packLines(const QString& plain, qsizetype end) {
    qsizetype from = 0;
    while (from < end) {
        qsizetype to = plain.indexOf(QLatin1Char('\n'), from + limits_.chunkChars - 1);
        to = to < 0 || to >= end ? end : to + 1;
        const QString part = plain.sliced(from, to - from);
        older_.push_back({Pack(part), part.size()});
        from = to;
    }
}

void LogView::bringBackSoon() {
    // Only a user scrolls, and only a pane on the screen.
    if (ownEdit_ || older_.isEmpty() || bringBackQueued_ || !isVisible()) return;
    // After the scroll bar has finished its own move.
    bringBackQueued_ = true;
    QMetaObject::invokeMethod(this, &LogView::bringBackOlder, Qt::QueuedConnection);
}

// Puts the newest packed part back before the document's first line, keeping the line at the
// top of the view where it is.
void LogView::bringBackOlder() {
    bringBackQueued_ = false;
    QScrollBar* bar = verticalScrollBar();
    if (older_.isEmpty() || bar->value() != bar->minimum()) return;
    const QScopedValueRollback own(ownEdit_, true);
    // At the top of the bar the view starts with the first line, which the part pushes down.
    const int blocksBefore = document()->blockCount();
    QTextCursor(document()).insertText(Unpack(older_.takeLast().packed));
    const int added = document()->blockCount() - blocksBefore;
    bar->setValue(document()->findBlockByNumber(added).firstLineNumber());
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
