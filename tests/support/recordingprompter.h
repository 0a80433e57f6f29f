#pragma once

#include <gtest/gtest.h>

#include <QDialog>
#include <QString>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "prompter.h"

namespace qrd::test {

struct Prompt {
    PromptIcon icon;
    QString title;
    QString text;
    PromptButtons buttons;
};

// Records every prompt and answers from a script; unscripted questions get the first button
// (OK or Yes), unscripted file dialogs are cancelled, unscripted modal windows are rejected.
class RecordingPrompter final : public Prompter {
  public:
    PromptAnswer message(PromptIcon icon, const QString& title, const QString& text,
                         PromptButtons buttons) override;
    std::optional<QString> saveFileName(const FileDialogOptions& options) override;
    std::optional<QString> openFileName(const FileDialogOptions& options) override;
    int execDialog(QDialog& dialog) override;

    // Scripts, consumed in order.
    std::deque<PromptAnswer> answers;
    // An empty name stands for a cancelled dialog.
    std::deque<QString> fileNames;
    // Each handler acts on the dialog (clicks its buttons) and may close it; a dialog left open
    // counts as rejected.
    std::deque<std::function<void(QDialog&)>> dialogHandlers;

    // Called with every message as it is shown, before it is answered: lets a test change the
    // world between two steps of a handler (arm a reader fault when a question comes up).
    std::function<void(const Prompt&)> onMessage;

    std::vector<Prompt> prompts;
    std::vector<FileDialogOptions> fileDialogs;
    std::vector<QString> dialogsShown;  // objectName of every modal window run

    const Prompt* last() const { return prompts.empty() ? nullptr : &prompts.back(); }
    void reset() { *this = RecordingPrompter(); }
};

// One prompt as the user sees it: icon, title and text.
inline void ExpectPrompt(const Prompt* prompt, PromptIcon icon, const QString& title,
                         const QString& text) {
    ASSERT_NE(prompt, nullptr) << "no prompt; expected " << text.toStdString();
    EXPECT_EQ(prompt->icon, icon) << text.toStdString();
    EXPECT_EQ(prompt->title, title);
    EXPECT_EQ(prompt->text, text);
}

// The only prompt shown.
inline void ExpectOnlyPrompt(const RecordingPrompter& prompter, PromptIcon icon,
                             const QString& title, const QString& text) {
    ASSERT_EQ(prompter.prompts.size(), 1u) << "expected only " << text.toStdString();
    ExpectPrompt(&prompter.prompts[0], icon, title, text);
}

}  // namespace qrd::test
