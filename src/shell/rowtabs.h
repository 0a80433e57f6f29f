#pragma once

#include <QString>
#include <QWidget>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QGridLayout;
class QStackedWidget;

namespace qrd {

// Tabs whose captions stand in several rows (eight card technologies in two rows of four), one
// page shown at a time. QTabBar keeps every tab in one row, so the captions are a group of
// exclusive buttons over a stack of pages.
class RowTabs final : public QWidget {
    Q_OBJECT
  public:
    explicit RowTabs(int tabsPerRow, QWidget* parent = nullptr);

    int addTab(QWidget* page, const QString& caption);
    int count() const { return static_cast<int>(captions_.size()); }
    int currentIndex() const;
    void setCurrentIndex(int index);
    QString tabText(int index) const;
    QWidget* widget(int index) const;

  signals:
    void currentChanged(int index);

  private:
    int tabsPerRow_;
    QGridLayout* captionRows_ = nullptr;
    QButtonGroup* group_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    std::vector<QAbstractButton*> captions_;
};

}  // namespace qrd
