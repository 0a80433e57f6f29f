#pragma once

#include <QFileDialog>
#include <QPointer>
#include <QWidget>

#include "prompter.h"

namespace qrd {

// How every file chooser is set up beyond its title, folder and filter: the system's own dialog
// wherever it can serve.
void ConfigureFileDialog(QFileDialog& dialog, const FileDialogOptions& options,
                         QFileDialog::AcceptMode mode);

// The real boxes and dialogs, owned by the given window (or the active one).
class QtPrompter final : public Prompter {
  public:
    explicit QtPrompter(QWidget* owner = nullptr) : owner_(owner) {}
    void setOwner(QWidget* owner) { owner_ = owner; }

    PromptAnswer message(PromptIcon icon, const QString& title, const QString& text,
                         PromptButtons buttons) override;
    std::optional<QString> saveFileName(const FileDialogOptions& options) override;
    std::optional<QString> openFileName(const FileDialogOptions& options) override;
    int execDialog(QDialog& dialog) override;

  private:
    QWidget* parent() const;
    QPointer<QWidget> owner_;
};

}  // namespace qrd
