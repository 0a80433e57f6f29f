/*
 * Builds push buttons that send fixed commands, and keeps the service-only ones hidden or shown by
 * a single flag. AddCommandButtons creates its buttons through AddButton, which passes the click
 * action to OnClick, and OnClick wraps it in RunAtBoundary. The click handlers hold pointers to
 * the context's runner and prompter, so both must outlive the buttons.
 */
#include "commandbuttons.h"

#include <QBoxLayout>
#include <QPushButton>

#include "commandcontext.h"
#include "commandrunner.h"
#include "namedwidgets.h"

namespace qrd {

void ServiceControls::add(QWidget* control) {
    controls_.push_back(control);
    // A late control takes the current state, so add and show may come in either order.
    control->setVisible(shown_);
}

void ServiceControls::show(bool on) {
    shown_ = on;
    for (QWidget* control : controls_) control->setVisible(on);
}

void OnClick(QAbstractButton* button, const CommandContext& context, std::function<void()> action) {
    Prompter* prompter = &context.prompter;
    // The button is also the context object, so the connection ends with it. Capturing the
    // prompter's address lets the CommandContext itself go away before a click.
    QObject::connect(button, &QAbstractButton::clicked, button,
                     [prompter, action = std::move(action)] { RunAtBoundary(*prompter, action); });
}

QPushButton* AddButton(QBoxLayout* layout, const char* objectName, const QString& caption,
                       const CommandContext& context, std::function<void()> action) {
    QPushButton* button = NewButton(objectName, caption);
    layout->addWidget(button);
    OnClick(button, context, std::move(action));
    return button;
}

void AddCommandButtons(QBoxLayout* layout, std::span<const CommandButton> table,
                       const CommandContext& context) {
    for (const CommandButton& row : table) {
        CommandRunner* runner = &context.runner;
        Prompter* prompter = &context.prompter;
        // Copied with an explicit length, so a zero byte within the data is kept.
        const CommandText text{
            row.cm, row.pm, QByteArray(row.data.data(), static_cast<qsizetype>(row.data.size()))};
        const QString title = QString::fromUtf8(row.title);
        const QString success = QString::fromUtf8(row.successText);
        QPushButton* button =
            AddButton(layout, row.objectName, QString::fromUtf8(row.caption), context,
                      [runner, prompter, text, title, success] {
                          runner->run({.build = Fixed(text),
                                       .onPositive = [prompter, title, success](const Reply&) {
                                           prompter->information(title, success);
                                       }});
                      });
        if (row.serviceOnly) context.serviceControls.add(button);
    }
}

}  // namespace qrd
