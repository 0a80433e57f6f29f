/*
 * Draws tabs in several rows above a stack of pages, and shows each tab to assistive technology as
 * an object of its own. The strip holds the captions and the one current index; clicks, keys and
 * accessible press actions all end in its setCurrentIndex(), which repaints, announces the choice
 * and emits a signal. The outer widget answers that signal by turning its page stack and passing
 * the signal on. Tabs and pages are matched by index alone, so they must be added together and in
 * the same order.
 */
#include "rowtabs.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QStackedWidget>
#include <QStyleOptionTab>
#include <QStylePainter>
#include <QTabBar>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

namespace qrd {

namespace {

// One tab of a strip, as assistive technology and automation tools see it: a page tab whose
// press action chooses it, exactly as a click does.
class TabAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
  public:
    TabAccessible(TabStrip* strip, int index) : strip_(strip), index_(index) {}

    // Clients may hold on to this interface after the strip is gone. The QPointer is null by then,
    // and the other calls that need the strip test it too.
    bool isValid() const override { return strip_ && index_ < strip_->count(); }
    // A tab is no QObject, only a part of the strip's painting; events about it are therefore sent
    // for the strip with a child index.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return strip_ ? strip_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        return strip_ ? QAccessible::queryAccessibleInterface(strip_.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        return strip_ && t == QAccessible::Name ? strip_->tabText(index_) : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!strip_) return {};
        const QRect r = strip_->tabRect(index_);
        // Accessibility clients expect screen coordinates, while tabRect() gives the strip's own.
        return {strip_->mapToGlobal(r.topLeft()), r.size()};
    }
    QAccessible::Role role() const override { return QAccessible::PageTab; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!strip_) return s;
        const bool current = strip_->currentIndex() == index_;
        s.selectable = true;
        s.focusable = true;
        s.selected = current;
        // Keyboard focus belongs to the strip as a whole, so it is reported on the current tab
        // alone.
        s.focused = current && strip_->hasFocus();
        s.disabled = !strip_->isEnabled();
        s.invisible = !strip_->isVisible();
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        // Qt keeps mouse and key input from a disabled widget, but an action called from outside
        // comes straight here, so the enabled state is tested by hand.
        if (name == pressAction() && strip_ && strip_->isEnabled()) strip_->setCurrentIndex(index_);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

  private:
    QPointer<TabStrip> strip_;
    int index_;
};

// The strip as a list of page tabs. Interfaces for the tabs are made when first asked for and kept
// by index, so that a client asking twice gets the same object.
class TabStripAccessible final : public QAccessibleWidget {
  public:
    explicit TabStripAccessible(TabStrip* strip)
        : QAccessibleWidget(strip, QAccessible::PageTabList) {}
    ~TabStripAccessible() override {
        // Registered interfaces stay in Qt's cache until deleted by their id; without this they
        // would outlive the strip's own.
        for (const auto& [index, id] : tabs_) QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return strip()->count(); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        if (const auto known = tabs_.find(index); known != tabs_.end())
            return QAccessible::accessibleInterface(known->second);
        auto* tab = new TabAccessible(strip(), index);
        // Registering hands the object to Qt's cache; only the id is kept here, for looking it up
        // and deleting it later.
        tabs_[index] = QAccessible::registerAccessibleInterface(tab);
        return tab;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (const auto& [index, id] : tabs_)
            if (QAccessible::accessibleInterface(id) == child) return index;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        // Off every tab tabAt() gives -1, which child() turns into nullptr.
        return child(strip()->tabAt(strip()->mapFromGlobal(QPoint(x, y))));
    }

  private:
    TabStrip* strip() const { return static_cast<TabStrip*>(widget()); }
    // Qt keeps what is registered; the strip's interface owns its tabs'.
    mutable std::map<int, QAccessible::Id> tabs_;
};

QAccessibleInterface* TabStripInterface(const QString& className, QObject* object) {
    // Qt offers a factory each class name in the object's inheritance chain. Null for the others
    // lets Qt go on to its remaining factories.
    if (className != QLatin1String(TabStrip::staticMetaObject.className())) return nullptr;
    auto* strip = qobject_cast<TabStrip*>(object);
    return strip ? new TabStripAccessible(strip) : nullptr;
}

}  // namespace

// At least one tab stands in a row, as the row and column sums divide by this number.
TabStrip::TabStrip(int tabsPerRow, QWidget* parent)
    : QWidget(parent), tabsPerRow_(std::max(1, tabsPerRow)) {
    // The factory serves the whole process, so a static's initialiser installs it once, with the
    // first strip made.
    static const bool accessible = [] {
        QAccessible::installFactory(TabStripInterface);
        return true;
    }();
    (void)accessible;
    // The Tab key gives the strip focus but a click does not, so choosing a tab by mouse leaves
    // the keyboard where it was.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

int TabStrip::addTab(const QString& caption) {
    captions_.push_back(caption);
    // The first tab becomes current without a signal or an announcement; it is -1 only while the
    // strip is empty.
    if (current_ < 0) current_ = 0;
    updateGeometry();
    update();
    return count() - 1;
}

void TabStrip::setCurrentIndex(int index) {
    // Indexes out of range are dropped here, which the key handling relies on. Choosing the
    // current tab again does nothing, so currentChanged always means a real change.
    if (index < 0 || index >= count() || index == current_) return;
    // Set before announcing and emitting, since listeners and accessibility clients may ask for
    // the current tab at once.
    current_ = index;
    update();
    announce(index);
    emit currentChanged(index);
}

QString TabStrip::tabText(int index) const {
    return index >= 0 && index < count() ? captions_[static_cast<std::size_t>(index)] : QString();
}

// The size the style wants for one tab: the caption's width and the font's height plus the style's
// own padding, then adjusted by the style for its frame.
QSize TabStrip::tabSize(int index) const {
    QStyleOptionTab option;
    option.initFrom(this);
    option.shape = QTabBar::RoundedNorth;
    option.text = tabText(index);
    const int hframe = style()->pixelMetric(QStyle::PM_TabBarTabHSpace, &option, this);
    const int vframe = style()->pixelMetric(QStyle::PM_TabBarTabVSpace, &option, this);
    const QSize contents(fontMetrics().horizontalAdvance(option.text) + hframe,
                         fontMetrics().height() + vframe);
    return style()->sizeFromContents(QStyle::CT_TabBarTab, &option, contents, this);
}

// All rows are as high as the tallest tab, which keeps the row arithmetic in tabRect() to a single
// multiplication. An empty strip has height 0.
int TabStrip::rowHeight() const {
    int height = 0;
    for (int i = 0; i < count(); ++i) height = std::max(height, tabSize(i).height());
    return height;
}

// Leaves room for a full row of the widest caption, as tabs in a row share the width evenly. Tabs
// 60, 90 and 75 pixels wide at three to a row ask for 270.
QSize TabStrip::sizeHint() const {
    int width = 0;
    for (int i = 0; i < count(); ++i) width = std::max(width, tabSize(i).width());
    return {width * tabsPerRow_, rowHeight() * rowCount()};
}

QSize TabStrip::minimumSizeHint() const {
    return sizeHint();
}

// The tabs of each row share the strip's width, as the rows of a multi-row tab control do.
QRect TabStrip::tabRect(int index) const {
    if (index < 0 || index >= count()) return {};
    const int row = index / tabsPerRow_;
    const int column = index % tabsPerRow_;
    // Each edge is computed from the full width, so rounding leaves no gap or overlap. With a
    // width of 100 and three tabs the edges are 0, 33, 66 and 100, and the last tab takes the
    // spare pixel.
    const int left = width() * column / tabsPerRow_;
    const int right = width() * (column + 1) / tabsPerRow_;
    const int height = rowHeight();
    return {left, row * height, right - left, height};
}

int TabStrip::tabAt(const QPoint& point) const {
    for (int i = 0; i < count(); ++i)
        if (tabRect(i).contains(point)) return i;
    return -1;
}

void TabStrip::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    auto draw = [&](int index) {
        QStyleOptionTab option;
        option.initFrom(this);
        option.shape = QTabBar::RoundedNorth;
        option.rect = tabRect(index);
        option.text = tabText(index);
        const int column = index % tabsPerRow_;
        // The last row may be short, so the strip's final tab also ends its row. Five tabs at four
        // to a row leave the fifth both first and last, hence OnlyOneTab.
        const bool last = column == tabsPerRow_ - 1 || index == count() - 1;
        option.position = column == 0
                              ? (last ? QStyleOptionTab::OnlyOneTab : QStyleOptionTab::Beginning)
                              : (last ? QStyleOptionTab::End : QStyleOptionTab::Middle);
        option.selectedPosition = QStyleOptionTab::NotAdjacent;
        // Neighbours count only within a row. At four to a row, tabs 3 and 4 follow each other by
        // index but stand at the end of one row and the start of the next.
        if (current_ / tabsPerRow_ == index / tabsPerRow_) {
            if (current_ == index - 1)
                option.selectedPosition = QStyleOptionTab::PreviousIsSelected;
            if (current_ == index + 1) option.selectedPosition = QStyleOptionTab::NextIsSelected;
        }
        // initFrom() takes the state of the whole strip, so its focus would show on every tab;
        // both flags are cleared and set again for the current one.
        option.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
        if (index == current_) {
            option.state |= QStyle::State_Selected;
            if (hasFocus()) option.state |= QStyle::State_HasFocus;
        }
        // A chosen tab reaches down to join its page; the rows below it must not be hidden.
        painter.setClipRect(option.rect);
        painter.drawControl(QStyle::CE_TabBarTab, option);
        if (index == current_ && hasFocus()) {
            QStyleOptionFocusRect focus;
            // Takes over the general part of the tab's option, such as palette and state. The
            // rectangle is set afterwards because this copy overwrites it.
            focus.QStyleOption::operator=(option);
            focus.rect = style()->subElementRect(QStyle::SE_TabBarTabText, &option, this);
            painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
        }
    };
    // The current tab last, so that it stands over its neighbours as a chosen tab does.
    for (int i = 0; i < count(); ++i)
        if (i != current_) draw(i);
    if (current_ >= 0) draw(current_);
}

void TabStrip::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        // Other buttons are left to the parent widget.
        event->ignore();
        return;
    }
    const int index = tabAt(event->position().toPoint());
    // A short last row leaves empty space beside its tabs; a click there chooses nothing.
    if (index >= 0) setCurrentIndex(index);
}

void TabStrip::keyPressEvent(QKeyEvent* event) {
    int target = -1;
    switch (event->key()) {
        case Qt::Key_Left:
            target = current_ - 1;
            break;
        case Qt::Key_Right:
            target = current_ + 1;
            break;
        case Qt::Key_Up:
            // Up and Down keep the column by stepping a whole row. At four to a row, Up from tab 6
            // goes to tab 2, and from tab 2 to -1, which changes nothing.
            target = current_ - tabsPerRow_;
            break;
        case Qt::Key_Down:
            target = current_ + tabsPerRow_;
            break;
        case Qt::Key_Home:
            target = 0;
            break;
        case Qt::Key_End:
            target = count() - 1;
            break;
        default:
            // Keys without a meaning here go to the base class, so the windows around the strip
            // can still use them.
            QWidget::keyPressEvent(event);
            return;
    }
    setCurrentIndex(target);
}

void TabStrip::changeEvent(QEvent* event) {
    // Tab sizes come from the font and the style, so the layout has to ask for the size hint
    // again.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        updateGeometry();
    QWidget::changeEvent(event);
}

void TabStrip::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
    // Focus arriving on the strip lands on its current tab, so that tab is named to the client,
    // not just the strip.
    announce(current_);
}

void TabStrip::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void TabStrip::announce(int index) {
    // Spares the work when no accessibility client is listening; a strip without tabs has nothing
    // to announce.
    if (!QAccessible::isActive() || index < 0) return;
    QAccessibleEvent selection(this, QAccessible::Selection);
    selection.setChild(index);
    QAccessible::updateAccessibility(&selection);
    // A focus event for a strip without the keyboard would draw a screen reader away from where
    // the user is typing.
    if (hasFocus()) {
        QAccessibleEvent focus(this, QAccessible::Focus);
        focus.setChild(index);
        QAccessible::updateAccessibility(&focus);
    }
}

RowTabs::RowTabs(int tabsPerRow, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // No spacing, so that the tabs meet the frame of the page below them.
    layout->setSpacing(0);
    strip_ = new TabStrip(tabsPerRow);
    layout->addWidget(strip_);
    pages_ = new QStackedWidget;
    pages_->setFrameShape(QFrame::StyledPanel);
    layout->addWidget(pages_, 1);
    // Sequences and tests find the strip by a name that follows the tabs' own.
    connect(this, &QObject::objectNameChanged, strip_,
            [this](const QString& name) { strip_->setObjectName(name + QStringLiteral("Tabs")); });
    // The strip leads and the stack follows. The page is turned before the signal goes on, so
    // listeners already find the new one in front.
    connect(strip_, &TabStrip::currentChanged, this, [this](int index) {
        pages_->setCurrentIndex(index);
        emit currentChanged(index);
    });
}

int RowTabs::addTab(QWidget* page, const QString& caption) {
    // The stack shows its first page by itself, matching the strip, which makes its first tab
    // current without a signal.
    pages_->addWidget(page);
    return strip_->addTab(caption);
}

int RowTabs::count() const {
    return strip_->count();
}

int RowTabs::currentIndex() const {
    return strip_->currentIndex();
}

void RowTabs::setCurrentIndex(int index) {
    strip_->setCurrentIndex(index);
}

QString RowTabs::tabText(int index) const {
    return strip_->tabText(index);
}

QWidget* RowTabs::widget(int index) const {
    return pages_->widget(index);
}

}  // namespace qrd
