#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

class QAbstractButton;
class QBoxLayout;
class QPushButton;

namespace qrd {

struct CommandContext;

// A button that sends one fixed TEXT and, on a positive reply, says so in an information box.
struct CommandButton {
    const char* objectName;
    const char* caption;
    std::uint8_t cm;
    std::uint8_t pm;
    std::string_view data;  // the bytes after PM; most commands have none
    const char* title;
    const char* successText;
    bool serviceOnly = false;  // hidden unless in service mode
};

// Appends one push button per row to `layout`, each running its command through the runner.
void AddCommandButtons(QBoxLayout* layout, std::span<const CommandButton> table,
                       const CommandContext& context);

// Runs `action` on every click, with nothing escaping into the event loop.
void OnClick(QAbstractButton* button, const CommandContext& context, std::function<void()> action);

// A named push button appended to `layout`, running `action` on every click.
QPushButton* AddButton(QBoxLayout* layout, const char* objectName, const QString& caption,
                       const CommandContext& context, std::function<void()> action);

}  // namespace qrd
