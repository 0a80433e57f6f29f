/*
 * Stands in for the user: each call records what it was asked, then takes its reply from the front
 * of a script queue or falls back to a default.
 */
#include "recordingprompter.h"

namespace qrd::test {

PromptAnswer RecordingPrompter::message(PromptIcon icon, const QString& title, const QString& text,
                                        PromptButtons buttons) {
    prompts.push_back({icon, title, text, buttons});
    // Comes before the queue is examined, so the callback can still script the answer to this very
    // message.
    if (onMessage) onMessage(prompts.back());
    if (!answers.empty()) {
        const PromptAnswer a = answers.front();
        answers.pop_front();
        return a;
    }
    return buttons == PromptButtons::YesNo ? PromptAnswer::Yes : PromptAnswer::Ok;
}

std::optional<QString> RecordingPrompter::saveFileName(const FileDialogOptions& options) {
    fileDialogs.push_back(options);
    if (fileNames.empty()) return std::nullopt;
    const QString name = fileNames.front();
    fileNames.pop_front();
    if (name.isEmpty()) return std::nullopt;
    return std::optional<QString>(name);
}

std::optional<QString> RecordingPrompter::openFileName(const FileDialogOptions& options) {
    // Open and save dialogs share one queue of names and one record, so names are scripted in the
    // order the dialogs appear, whichever kind they are.
    return saveFileName(options);
}

int RecordingPrompter::execDialog(QDialog& dialog) {
    dialogsShown.push_back(dialog.objectName());
    // Run the window's own start-up (showEvent and friends) as a real exec would.
    dialog.setResult(QDialog::Rejected);
    dialog.show();
    if (!dialogHandlers.empty()) {
        auto handler = std::move(dialogHandlers.front());
        // Removed before it runs, so a handler that brings up another modal window leaves the next
        // handler in front for it.
        dialogHandlers.pop_front();
        handler(dialog);
    }
    const int result = dialog.result();
    dialog.hide();
    return result;
}

}  // namespace qrd::test
