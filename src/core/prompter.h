#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QDialog;
class QWidget;

namespace qrd {

enum class PromptIcon { None, Information, Warning, Question };
enum class PromptButtons { Ok, OkCancel, YesNo };
enum class PromptAnswer { Ok, Cancel, Yes, No };

struct FileDialogOptions {
    QString title;
    QString filterName;     // e.g. "Text Files"
    QString filterPattern;  // e.g. "*.TXT"
    QString defaultSuffix;  // without the dot
    QString initialFolder;
    QString initialName;
    bool confirmOverwrite = true;
    // The pattern also lists names that differ only in case ("a.txt" for "*.TXT"), as it
    // does on Windows.
    bool patternIgnoresCase = false;
};

// Every message box, question, file dialog and modal window goes through here, so that tests
// can answer them instead of a person.
class Prompter {
  public:
    virtual ~Prompter() = default;

    virtual PromptAnswer message(PromptIcon icon, const QString& title, const QString& text,
                                 PromptButtons buttons) = 0;
    virtual std::optional<QString> saveFileName(const FileDialogOptions& options) = 0;
    virtual std::optional<QString> openFileName(const FileDialogOptions& options) = 0;
    // Runs a modal window and returns its QDialog result code.
    virtual int execDialog(QDialog& dialog) = 0;

    void information(const QString& title, const QString& text) {
        message(PromptIcon::Information, title, text, PromptButtons::Ok);
    }
    void warning(const QString& title, const QString& text) {
        message(PromptIcon::Warning, title, text, PromptButtons::Ok);
    }
    PromptAnswer question(const QString& title, const QString& text, PromptButtons buttons) {
        return message(PromptIcon::Question, title, text, buttons);
    }
};

}  // namespace qrd
