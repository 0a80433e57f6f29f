/*
 * Checks the layout of the main window in service mode at two sizes: its own preferred size, where
 * no scroll bar may show, and a small laptop screen, where scrolling must bring the buttons into
 * view. The tests walk the live widget tree, so a new page or button is covered without being
 * listed here. Hidden widgets are skipped, which is why the tests turn the tab pages one after
 * another, and layouts have to settle after a resize before anything is measured.
 */
#include <QAbstractButton>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <string>

#include "mainwindowfixture.h"

using namespace qrd;
using namespace qrd::test;

namespace {

// The main window on a service laptop: 1366x768 leaves about 700 pixels below the title bar
// and the desktop's panel. Run at the normal scale and again at 125 % (QT_SCALE_FACTOR).
class WindowSizeTest : public MainWindowTest {
  protected:
    // The base class has already made the window when this body runs.
    WindowSizeTest() { window->setServiceMode(true); }

    QTabWidget* pages() { return find<QTabWidget>("SSTab1"); }

    // Lets the layouts finish: a scroll bar that shows asks for room in a layout pass of its own.
    static void settle() {
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    }

    // Visible widgets that share a parent and cover one another's pixels.
    std::vector<std::string> overlaps() {
        std::vector<std::string> found;
        for (QWidget* parent : window->findChildren<QWidget*>()) {
            if (!parent->isVisible()) continue;
            QList<QWidget*> children;
            // Only siblings are compared, since a child lies on its parent by design. Separate
            // windows are left out because their geometry is in screen coordinates, not in the
            // parent's.
            for (QObject* o : parent->children())
                if (auto* w = qobject_cast<QWidget*>(o); w && w->isVisible() && !w->isWindow())
                    children << w;
            // Starting j at i + 1 takes a pair once and never a widget with itself. Widgets that
            // merely touch don't count: one covering x 0 to 9 and its neighbour starting at 10
            // share no pixel.
            for (int i = 0; i < children.size(); ++i)
                for (int j = i + 1; j < children.size(); ++j)
                    if (children[i]->geometry().intersects(children[j]->geometry()))
                        found.push_back(Name(children[i]) + " over " + Name(children[j]));
        }
        return found;
    }

    // For messages only: the object name, or the class name when there is none, and for a button
    // its text in quotes, so that nameless buttons can be told apart.
    static std::string Name(const QWidget* w) {
        QString name = w->objectName();
        if (name.isEmpty()) name = QString::fromLatin1(w->metaObject()->className());
        if (auto* b = qobject_cast<const QAbstractButton*>(w))
            name += QStringLiteral(" \"%1\"").arg(b->text());
        return name.toStdString();
    }

    // Every button of every page and of the left column can be scrolled into view and then
    // lies inside the window.
    void expectEveryButtonReachable() {
        for (int page = 0; page < pages()->count(); ++page) {
            pages()->setCurrentIndex(page);
            for (QScrollArea* area : window->findChildren<QScrollArea*>()) {
                // An area on a page that is not in front is not visible, so it gets its turn when
                // the outer loop reaches that page.
                if (!area->isVisible()) continue;
                for (QAbstractButton* button : area->widget()->findChildren<QAbstractButton*>()) {
                    if (!button->isVisible()) continue;
                    SCOPED_TRACE(Name(button));
                    // Has to come before the positions are taken, since scrolling moves the
                    // button. With margins of 0 it scrolls no further than needed.
                    area->ensureWidgetVisible(button, 0, 0);
                    // Two rectangles are needed: a button can lie inside the window and still be
                    // cut off by the edge of its scroll area. One larger than the viewport fails
                    // the second check however far it is scrolled.
                    const QRect inWindow(button->mapTo(window.get(), QPoint(0, 0)), button->size());
                    const QRect inView(button->mapTo(area->viewport(), QPoint(0, 0)),
                                       button->size());
                    EXPECT_TRUE(window->rect().contains(inWindow))
                        << inWindow.x() << "," << inWindow.y() << " " << inWindow.width() << "x"
                        << inWindow.height();
                    EXPECT_TRUE(area->viewport()->rect().contains(inView))
                        << inView.x() << "," << inView.y() << " " << inView.width() << "x"
                        << inView.height() << " in " << area->viewport()->width() << "x"
                        << area->viewport()->height();
                }
            }
        }
    }
};

TEST_F(WindowSizeTest, AtItsOwnSizeEverythingShowsWithoutScrolling) {
    settle();
    // The size hint comes from the layouts, so they are settled before it is asked for and again
    // after the resize.
    window->resize(window->sizeHint());
    settle();
    for (int page = 0; page < pages()->count(); ++page) {
        pages()->setCurrentIndex(page);
        settle();
        for (QScrollArea* area : window->findChildren<QScrollArea*>()) {
            if (!area->isVisible()) continue;
            SCOPED_TRACE(area->objectName().toStdString());
            EXPECT_FALSE(area->verticalScrollBar()->isVisible());
            EXPECT_FALSE(area->horizontalScrollBar()->isVisible());
        }
    }
    EXPECT_EQ(overlaps(), std::vector<std::string>());
}

TEST_F(WindowSizeTest, ALaptopScreenOf1366By700HoldsTheWindowAndReachesEveryButton) {
    // Checked first because a window is not made smaller than its layout's minimum; the resize
    // below would then not give the size asked for.
    EXPECT_LE(window->minimumSizeHint().height(), 700);
    EXPECT_LE(window->minimumSizeHint().width(), 1366);
    window->resize(1366, 700);
    settle();
    // Still the same size after settling, so no layout has pushed the window larger.
    EXPECT_EQ(window->size(), QSize(1366, 700));
    expectEveryButtonReachable();
    for (int page = 0; page < pages()->count(); ++page) {
        pages()->setCurrentIndex(page);
        settle();
        EXPECT_EQ(overlaps(), std::vector<std::string>()) << "page " << page;
    }
}

}  // namespace
