#include "rowtabs.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace qrd {

RowTabs::RowTabs(int tabsPerRow, QWidget* parent) : QWidget(parent), tabsPerRow_(tabsPerRow) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    captionRows_ = new QGridLayout;
    captionRows_->setSpacing(0);
    layout->addLayout(captionRows_);
    pages_ = new QStackedWidget;
    pages_->setFrameShape(QFrame::StyledPanel);
    layout->addWidget(pages_, 1);
    group_ = new QButtonGroup(this);
    group_->setExclusive(true);
    connect(group_, &QButtonGroup::idClicked, this, [this](int id) { setCurrentIndex(id); });
}

int RowTabs::addTab(QWidget* page, const QString& caption) {
    const int index = count();
    auto* button = new QPushButton(caption);
    button->setCheckable(true);
    button->setFlat(true);
    button->setAutoDefault(false);
    button->setFocusPolicy(Qt::TabFocus);
    group_->addButton(button, index);
    captionRows_->addWidget(button, index / tabsPerRow_, index % tabsPerRow_);
    captions_.push_back(button);
    pages_->addWidget(page);
    if (index == 0) button->setChecked(true);
    return index;
}

int RowTabs::currentIndex() const {
    return pages_->currentIndex();
}

void RowTabs::setCurrentIndex(int index) {
    if (index < 0 || index >= count()) return;
    captions_[static_cast<std::size_t>(index)]->setChecked(true);
    if (pages_->currentIndex() == index) return;
    pages_->setCurrentIndex(index);
    emit currentChanged(index);
}

QString RowTabs::tabText(int index) const {
    return index >= 0 && index < count() ? captions_[static_cast<std::size_t>(index)]->text()
                                         : QString();
}

QWidget* RowTabs::widget(int index) const {
    return pages_->widget(index);
}

}  // namespace qrd
