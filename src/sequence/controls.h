#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <vector>

class QDialog;
class QWidget;

namespace qrd::seq {

// What a sequence can do with a control: press a button, type into a field, choose in a list,
// tick an option, or read what a label or field shows.
enum class ControlKind { Button, Field, Choice, Option, Display };

struct Control {
    QWidget* widget = nullptr;
    QString name;
    QString caption;
    ControlKind kind = ControlKind::Button;
    QString page;  // the tab or frame that holds it
};

QString KindName(ControlKind kind);

// The modal windows a press can open are made by the press itself. A tour builds each of them
// in turn, without sending anything, hands it to the visit and closes it again, so that their
// controls can be listed and a file's dialog blocks checked before a run.
using WindowVisit = std::function<void(QDialog& window)>;
using WindowTour = std::function<void(const WindowVisit& visit)>;

// Every named control of `window` itself (not of the other windows it owns), in the order of
// the widget tree. The port buttons and the program's exit are left out: the port is chosen
// when a sequence runs, not by it.
std::vector<Control> NamedControls(QWidget& window);

std::optional<Control> Describe(QWidget* widget);

// The control named `name` in `window`, or a message saying why there is none.
struct Found {
    QWidget* widget = nullptr;
    QString error;
};
Found FindControl(QWidget& window, const QString& name);

// The value a `set` step writes for the control; "on"/"off" for options.
QString ControlValue(const QWidget* widget);
// What the control shows, for a `check` step.
QString ShownText(const QWidget* widget);

// Whether the control would take `value` once enabled, judged without changing it: an item a list
// holds, on/off for an option, a text within the field's length and validator. nullopt when it
// would; the reason otherwise.
std::optional<QString> RefusalOf(const QWidget* widget, const QString& value);

// Enters `value` as the user does: a field is emptied and typed into key by key (so its key
// filters and validator act), a list's item is chosen, an option clicked. Returns the reason
// when the control ends up not holding `value`.
std::optional<QString> EnterValue(QWidget* widget, const QString& value);

}  // namespace qrd::seq
