/*
 * Puts the program's questions to the user through Qt's modal boxes and file dialogs, and turns
 * their outcome into the program's own answer types. Both file choosers run through one helper,
 * which builds the dialog, has it configured for opening or saving, and gives back a path or
 * nothing. Message boxes and file choosers take their parent window afresh at each call, so they
 * follow whatever dialog is in front then. Calls block until the user has answered.
 */
#include "qtprompter.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>

namespace qrd {

namespace {

QMessageBox::Icon ToQt(PromptIcon icon) {
    switch (icon) {
        case PromptIcon::Information:
            return QMessageBox::Information;
        case PromptIcon::Warning:
            return QMessageBox::Warning;
        case PromptIcon::Question:
            return QMessageBox::Question;
        case PromptIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

QString Filter(const FileDialogOptions& o) {
    // Both texts are filled in by one arg() call, so a percent sign in the filter's name is not
    // taken for a place marker.
    return QStringLiteral("%1 (%2)").arg(o.filterName, o.filterPattern);
}

std::optional<QString> RunFileDialog(QWidget* parent, const FileDialogOptions& o,
                                     QFileDialog::AcceptMode mode) {
    QFileDialog dialog(parent, o.title, o.initialFolder, Filter(o));
    ConfigureFileDialog(dialog, o, mode);
    // Cancelling gives no value, so callers need not tell an empty path from a real one.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

}  // namespace

void ConfigureFileDialog(QFileDialog& dialog, const FileDialogOptions& o,
                         QFileDialog::AcceptMode mode) {
    dialog.setAcceptMode(mode);
    // Saving has to accept a name that does not exist yet; opening insists on a file that does.
    dialog.setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile
                                                       : QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !o.confirmOverwrite);
    dialog.setOption(QFileDialog::ReadOnly, false);
    // Qt adds the suffix to a name typed without one: with "txt", "report" becomes "report.txt".
    if (!o.defaultSuffix.isEmpty()) dialog.setDefaultSuffix(o.defaultSuffix);
    if (!o.initialName.isEmpty()) dialog.selectFile(o.initialName);
#ifndef Q_OS_WIN
    if (o.patternIgnoresCase) {
        // Native dialogs on Linux match patterns case-sensitively and offer no way round it;
        // Qt's own dialog matches without regard to case unless told otherwise. The Windows
        // dialog ignores case itself and stays the one users know.
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
    }
#endif
}

// A modal dialog in front comes first: a box owned by the window behind it could open underneath.
// The owner is held by a QPointer, which turns null when that window is destroyed, so the active
// window then takes its place.
QWidget* QtPrompter::parent() const {
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    if (owner_) return owner_;
    return QApplication::activeWindow();
}

PromptAnswer QtPrompter::message(PromptIcon icon, const QString& title, const QString& text,
                                 PromptButtons buttons) {
    QMessageBox box(ToQt(icon), title, text, QMessageBox::NoButton, parent());
    switch (buttons) {
        case PromptButtons::Ok:
            box.setStandardButtons(QMessageBox::Ok);
            break;
        case PromptButtons::OkCancel:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            break;
        case PromptButtons::YesNo:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            break;
    }
    switch (box.exec()) {
        case QMessageBox::Cancel:
            return PromptAnswer::Cancel;
        case QMessageBox::Yes:
            return PromptAnswer::Yes;
        case QMessageBox::No:
            return PromptAnswer::No;
        default:
            // Escape on a Yes/No box means no.
            return buttons == PromptButtons::YesNo ? PromptAnswer::No : PromptAnswer::Ok;
    }
}

std::optional<QString> QtPrompter::saveFileName(const FileDialogOptions& options) {
    return RunFileDialog(parent(), options, QFileDialog::AcceptSave);
}

std::optional<QString> QtPrompter::openFileName(const FileDialogOptions& options) {
    return RunFileDialog(parent(), options, QFileDialog::AcceptOpen);
}

int QtPrompter::execDialog(QDialog& dialog) {
    return dialog.exec();
}

}  // namespace qrd
