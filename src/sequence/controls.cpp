/*
 * Finds the controls a sequence may name in a window, reads what they show and enters values as a
 * user would. KindOf decides which widgets count at all; NamedControls lists them with caption and
 * page, and FindControl looks one up by name and refuses a name that fits several. Both build the
 * main window's pages first. EnterValue asks RefusalOf, which changes nothing, then types, clicks
 * or picks so that the program's own handlers run, and reads the value back. Refusals are returned
 * as messages, and the widgets stay owned by their window.
 */
#include "controls.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QValidator>
#include <functional>

#include "bytegrid.h"
#include "readermain.h"
#include "sequencefile.h"

namespace qrd::seq {

namespace {

const QString kOn = QStringLiteral("on");
const QString kOff = QStringLiteral("off");

// Opening and closing the port belong to whoever runs the sequence; leaving the program and
// opening the sequence window are not part of any routine.
bool Excluded(const QString& name) {
    static const QStringList names = {QStringLiteral("IROpencom"), QStringLiteral("IRCLOSECOM"),
                                      QStringLiteral("EXITGRM"), QStringLiteral("OpenSequenceBtn")};
    return names.contains(name);
}

std::optional<ControlKind> KindOf(const QWidget* widget) {
    // Qt's own parts of a tab bar (its scroll arrows) are named, but no control of the program.
    if (qobject_cast<const QTabBar*>(widget->parentWidget())) return std::nullopt;
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->isCheckable() ? ControlKind::Option : ControlKind::Button;
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) {
        // The line edit inside an editable list is reached through the list.
        if (qobject_cast<const QComboBox*>(edit->parentWidget())) return std::nullopt;
        return edit->isReadOnly() ? ControlKind::Display : ControlKind::Field;
    }
    if (qobject_cast<const QComboBox*>(widget)) return ControlKind::Choice;
    if (qobject_cast<const QLabel*>(widget)) return ControlKind::Display;
    return std::nullopt;
}

// The label beside a field in its layout, when the field has no caption of its own.
QString NeighbourLabel(const QWidget* widget) {
    const QWidget* parent = widget->parentWidget();
    if (!parent || !parent->layout()) return {};
    // A label set as the widget's buddy wins over one that merely stands before it.
    for (const QLabel* label : parent->findChildren<const QLabel*>(Qt::FindDirectChildrenOnly))
        if (label->buddy() == widget) return label->text();
    // Search the layouts for the item just before the widget.
    std::function<QString(QLayout*)> before = [&](QLayout* layout) -> QString {
        // Nested layouts are searched, but not the layouts of child widgets. A label followed by
        // the field gives its text; a field that comes first, or after something other than a
        // label, gives nothing.
        for (int i = 0; i < layout->count(); ++i) {
            QLayoutItem* item = layout->itemAt(i);
            if (item->widget() == widget) {
                if (i > 0)
                    if (const auto* label =
                            qobject_cast<const QLabel*>(layout->itemAt(i - 1)->widget()))
                        return label->text();
                return {};
            }
            if (item->layout())
                if (QString found = before(item->layout()); !found.isEmpty()) return found;
        }
        return {};
    };
    return before(parent->layout());
}

QString PageOf(const QWidget* widget) {
    // child trails one step behind parent, so that on reaching the tab widget's inner stack it is
    // the page itself, which indexOf needs. The nearest answer wins: a field in a titled box on a
    // tab gets the box title, not the tab's.
    const QWidget* child = widget;
    for (const QWidget* parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
        if (const auto* stack = qobject_cast<const QStackedWidget*>(parent))
            if (const auto* tabs = qobject_cast<const QTabWidget*>(stack->parentWidget())) {
                const int index = tabs->indexOf(const_cast<QWidget*>(child));
                if (index >= 0) return tabs->tabText(index);
            }
        if (const auto* box = qobject_cast<const QGroupBox*>(parent))
            if (!box->title().isEmpty()) return box->title();
        if (parent->isWindow()) return parent->windowTitle();
        child = parent;
    }
    return {};
}

void SendKey(QWidget* widget, int key, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    // sendEvent delivers before it returns and does not take the event over, so the events can
    // live on the stack and the next key meets a field already updated.
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &release);
}

// Types into a line edit the way a keyboard does: the text is emptied, then each character is
// a key press the field's filters and validator see.
void Type(QLineEdit* edit, const QString& value) {
    edit->setFocus(Qt::OtherFocusReason);
    edit->selectAll();
    SendKey(edit, Qt::Key_Delete);
    // A filter on the field may swallow the Delete key, so what is left is removed directly.
    if (!edit->text().isEmpty()) edit->clear();
    for (const QChar c : value) {
        // Qt's key codes for ASCII letters are those of the capitals, so a gives 65, which is
        // Key_A, while the text carries the letter as written. Characters beyond ASCII go with key
        // 0 and their text alone.
        const int key = c.unicode() < 128 ? c.toUpper().unicode() : 0;
        SendKey(edit, key, QString(c));
    }
}

QString Quoted(const QString& text) {
    return u'"' + Clipped(text) + u'"';
}

}  // namespace

QString KindName(ControlKind kind) {
    switch (kind) {
        case ControlKind::Button:
            return QStringLiteral("button");
        case ControlKind::Field:
            return QStringLiteral("field");
        case ControlKind::Choice:
            return QStringLiteral("list");
        case ControlKind::Option:
            return QStringLiteral("option");
        case ControlKind::Display:
            return QStringLiteral("display");
    }
    return {};
}

std::optional<Control> Describe(QWidget* widget) {
    const QString name = widget->objectName();
    if (name.isEmpty() || name.startsWith(QLatin1String("qt_")) || Excluded(name))
        return std::nullopt;
    const std::optional<ControlKind> kind = KindOf(widget);
    if (!kind) return std::nullopt;
    // A button is captioned by its own text. Displays and the cells of a ByteGrid stay without a
    // caption.
    QString caption;
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        caption = button->text();
    else if (*kind != ControlKind::Display &&
             !qobject_cast<const ByteGrid*>(widget->parentWidget()))
        caption = NeighbourLabel(widget);
    // Captions can span lines, but a listing has one row for each control: Read, a line break and
    // All become Read All.
    caption.replace(u'\n', u' ').replace(u'\r', u' ');
    return Control{widget, name, caption.trimmed(), *kind, PageOf(widget)};
}

namespace {

// The main window builds a page when it is first shown; a control named before then is still
// the window's.
void BuildWhatIsNamed(QWidget& window) {
    if (auto* main = qobject_cast<ReaderMain*>(&window)) main->buildAllPages();
}

}  // namespace

std::vector<Control> NamedControls(QWidget& window) {
    BuildWhatIsNamed(window);
    std::vector<Control> controls;
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        // findChildren also goes into dialogs owned by this window; their controls belong to the
        // dialog's own listing.
        if (widget->window() != &window) continue;
        if (std::optional<Control> control = Describe(widget)) controls.push_back(*control);
    }
    return controls;
}

Found FindControl(QWidget& window, const QString& name) {
    BuildWhatIsNamed(window);
    std::vector<QWidget*> matches;
    // KindOf keeps containers and other parts that happen to share the name from counting as
    // matches.
    for (QWidget* widget : window.findChildren<QWidget*>(name))
        if (widget->window() == &window && KindOf(widget) && !Excluded(name))
            matches.push_back(widget);
    if (matches.empty())
        return {nullptr,
                QStringLiteral("%2 中没有名为 %1 的控件")
                    .arg(Clipped(name), window.objectName().isEmpty() ? window.windowTitle()
                                                                      : window.objectName())};
    if (matches.size() > 1)
        return {
            nullptr,
            QStringLiteral("%1 指 %2 个控件").arg(Clipped(name), QString::number(matches.size()))};
    return {matches.front(), {}};
}

// A plain button that cannot be checked reads as off, and a label as empty; ShownText is the one
// that reads labels.
QString ControlValue(const QWidget* widget) {
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->isChecked() ? kOn : kOff;
    if (const auto* combo = qobject_cast<const QComboBox*>(widget)) return combo->currentText();
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) return edit->text();
    return {};
}

QString ShownText(const QWidget* widget) {
    if (const auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
    return ControlValue(widget);
}

// Says why a value cannot be entered, or nothing when it may be tried. Whether the control is
// enabled is left to EnterValue.
std::optional<QString> RefusalOf(const QWidget* widget, const QString& value) {
    const QString name = widget->objectName();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        if (!button->isCheckable()) return QStringLiteral("%1 是按钮: 请用 press").arg(name);
        if (value != kOn && value != kOff)
            return QStringLiteral("%1 是选项: 只能是 on 或 off, 不是 %2").arg(name, Quoted(value));
        // Qt does not let a click clear the checked button of an exclusive group, so off can only
        // come about by turning another on.
        if (value == kOff && button->autoExclusive())
            return QStringLiteral("%1 是一组选项之一: 请把另一个设为 on").arg(name);
        return std::nullopt;
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
        if (combo->isEditable()) return RefusalOf(combo->lineEdit(), value);
        if (combo->findText(value, Qt::MatchExactly) < 0)
            return QStringLiteral("%1 没有项 %2").arg(name, Quoted(value));
        return std::nullopt;
    }
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) {
        if (edit->isReadOnly()) return QStringLiteral("%1 只显示文字").arg(name);
        if (value.size() > edit->maxLength())
            return QStringLiteral("%1 最多 %2 个字符, 不是 %3")
                .arg(name)
                .arg(edit->maxLength())
                .arg(Quoted(value));
        if (const QValidator* validator = edit->validator()) {
            QString copy = value;
            int pos = 0;
            // Only Invalid is refused; a value the validator calls Intermediate passes, since it
            // can be typed. validate may alter its arguments, hence the copy.
            if (validator->validate(copy, pos) == QValidator::Invalid)
                return QStringLiteral("%1 不接受 %2").arg(name, Quoted(value));
        }
        return std::nullopt;
    }
    return QStringLiteral("%1 不接受值").arg(name);
}

std::optional<QString> EnterValue(QWidget* widget, const QString& value) {
    if (!widget->isEnabled()) return QStringLiteral("%1 不可用").arg(widget->objectName());
    if (std::optional<QString> refusal = RefusalOf(widget, value)) return refusal;
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        // click toggles and runs the handlers, so it is sent only when the state differs; an
        // option already on stays on.
        if (button->isChecked() != (value == kOn)) button->click();
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        if (combo->isEditable()) {
            Type(combo->lineEdit(), value);
        } else {
            const int index = combo->findText(value, Qt::MatchExactly);
            // setCurrentIndex signals only a change, so picking the entry already shown reaches
            // handlers through the two signals below alone.
            combo->setCurrentIndex(index);
            // What choosing in the popup reports, for handlers that follow the user's choice.
            emit combo->activated(index);
            emit combo->textActivated(value);
        }
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        Type(edit, value);
    }
    // A field's filter can drop characters and a handler can put another value in place. Entering
    // 12G4 in a field that swallows G leaves 124, which is reported instead of passing for
    // success.
    const QString now = ControlValue(widget);
    if (now != value)
        return QStringLiteral("%1 不接受 %2 (它现为 %3)")
            .arg(widget->objectName(), Quoted(value), Quoted(now));
    return std::nullopt;
}

}  // namespace qrd::seq
