#include <QComboBox>
#include <QLineEdit>
#include <QStackedWidget>
#include <functional>
#include <memory>

#include "comportset.h"
#include "cpucard.h"
#include "eemain.h"
#include "mainwindowfixture.h"
#include "simcard.h"
#include "typing.h"

using namespace qrd;
using namespace qrd::test;

namespace {

// Turns every page and tab the widget lies on to the front, as the user would to reach it.
void BringToFront(QWidget* widget) {
    for (QWidget* w = widget; w && w->parentWidget(); w = w->parentWidget())
        if (auto* stack = qobject_cast<QStackedWidget*>(w->parentWidget()))
            stack->setCurrentWidget(w);
}

// Every editable list of every window, found by walking the windows, so that a list added
// later is held to the same rule: what the user types stays exactly what was typed, even when
// it begins like an entry of the list, in any case.
TEST_F(MainWindowTest, NoEditableListChangesWhatIsTyped) {
    const std::function<std::unique_ptr<QWidget>()> windows[] = {
        [this] { return std::make_unique<CPUCARD>(window->context()); },
        [this] { return std::make_unique<SimCard>(window->context()); },
        [this] { return std::make_unique<EEMAIN>(window->context()); },
        [this] {
            return std::make_unique<comportset>(window->session().link(), [] { return false; });
        },
        [] { return std::unique_ptr<QWidget>(); },  // the main window itself
    };
    int lists = 0;
    for (const auto& make : windows) {
        std::unique_ptr<QWidget> opened = make();
        QWidget* top = opened ? opened.get() : window.get();
        top->show();
        for (QComboBox* list : top->findChildren<QComboBox*>()) {
            if (!list->isEditable() || !list->isEnabled()) continue;
            BringToFront(list);
            ++lists;
            for (int i = 0; i < list->count(); ++i) {
                const QString entry = list->itemText(i);
                if (entry.size() < 2) continue;
                // The first half of an entry, in the other case where it has letters.
                QString typed = entry.left(entry.size() / 2 + 1);
                typed = typed == typed.toUpper() ? typed.toLower() : typed.toUpper();
                SCOPED_TRACE(list->objectName().toStdString() + " <- " + typed.toStdString());
                TypeInto(list, typed);
                EXPECT_EQ(list->currentText(), typed);
                EXPECT_EQ(list->lineEdit()->selectedText(), "");
            }
        }
    }
    // CmdText of both chip windows, SimNo1, Combo1 and Combo2 of the EEPROM editor,
    // PortCombo and BaudCombo of the port dialog, the APDU lists of Type A and B.
    EXPECT_GE(lists, 9);
}

}  // namespace
