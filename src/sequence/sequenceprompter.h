#pragma once

#include <QString>
#include <optional>

#include "prompter.h"

namespace qrd::seq {

// A box as a press showed it, with the answer it got.
struct Box {
    PromptIcon icon = PromptIcon::Information;
    QString title;
    QString text;
    PromptButtons buttons = PromptButtons::Ok;
    PromptAnswer answer = PromptAnswer::Ok;
};

// Takes over what the prompter is asked while a sequence records or replays; the inner
// prompter is handed in so that recording can still show the real boxes.
class PromptTap {
  public:
    virtual ~PromptTap() = default;
    virtual PromptAnswer message(Prompter& inner, const Box& box) = 0;
    virtual std::optional<QString> saveFileName(Prompter& inner,
                                                const FileDialogOptions& options) = 0;
    virtual std::optional<QString> openFileName(Prompter& inner,
                                                const FileDialogOptions& options) = 0;
    virtual int execDialog(Prompter& inner, QDialog& dialog) = 0;
};

// The main window's prompter: the program's own, unless a recorder or a replay has tapped it.
class SequencePrompter final : public Prompter {
  public:
    explicit SequencePrompter(Prompter& inner) : inner_(inner) {}

    PromptAnswer message(PromptIcon icon, const QString& title, const QString& text,
                         PromptButtons buttons) override {
        if (!tap_) return inner_.message(icon, title, text, buttons);
        return tap_->message(inner_, Box{icon, title, text, buttons, PromptAnswer::Ok});
    }
    std::optional<QString> saveFileName(const FileDialogOptions& options) override {
        return tap_ ? tap_->saveFileName(inner_, options) : inner_.saveFileName(options);
    }
    std::optional<QString> openFileName(const FileDialogOptions& options) override {
        return tap_ ? tap_->openFileName(inner_, options) : inner_.openFileName(options);
    }
    int execDialog(QDialog& dialog) override {
        return tap_ ? tap_->execDialog(inner_, dialog) : inner_.execDialog(dialog);
    }

    Prompter& inner() { return inner_; }
    PromptTap* tap() const { return tap_; }
    // One tap at a time: recording and replaying exclude each other.
    bool setTap(PromptTap* tap) {
        if (tap && tap_ && tap != tap_) return false;
        tap_ = tap;
        return true;
    }

  private:
    Prompter& inner_;
    PromptTap* tap_ = nullptr;
};

}  // namespace qrd::seq
