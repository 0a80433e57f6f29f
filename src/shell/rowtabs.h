#pragma once

#include <QString>
#include <QWidget>
#include <vector>

class QStackedWidget;

namespace qrd {

// The captions of RowTabs: page tabs drawn by the style in rows of a fixed count (eight card
// technologies in two rows of four), one of them current. QTabBar keeps every tab in one row,
// and two QTabBars cannot both show "no tab chosen", so the strip draws and handles its tabs
// itself and gives assistive technology page tabs with a press action.
class TabStrip final : public QWidget {
    Q_OBJECT
  public:
    explicit TabStrip(int tabsPerRow, QWidget* parent = nullptr);

    int addTab(const QString& caption);
    int count() const { return static_cast<int>(captions_.size()); }
    int currentIndex() const { return current_; }
    // Chooses a tab as any user action does; currentChanged follows a change.
    void setCurrentIndex(int index);
    QString tabText(int index) const;
    // Where a tab stands, in the strip's coordinates; empty for an index without a tab.
    QRect tabRect(int index) const;
    int tabAt(const QPoint& point) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  signals:
    void currentChanged(int index);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    QSize tabSize(int index) const;
    int rowCount() const { return (count() + tabsPerRow_ - 1) / tabsPerRow_; }
    int rowHeight() const;
    void announce(int index);

    int tabsPerRow_;
    int current_ = -1;
    std::vector<QString> captions_;
};

// Tabs whose captions stand in several rows over a stack of pages, one page shown at a time.
class RowTabs final : public QWidget {
    Q_OBJECT
  public:
    explicit RowTabs(int tabsPerRow, QWidget* parent = nullptr);

    int addTab(QWidget* page, const QString& caption);
    int count() const;
    int currentIndex() const;
    void setCurrentIndex(int index);
    QString tabText(int index) const;
    QWidget* widget(int index) const;
    TabStrip* tabStrip() const { return strip_; }

  signals:
    void currentChanged(int index);

  private:
    TabStrip* strip_ = nullptr;
    QStackedWidget* pages_ = nullptr;
};

}  // namespace qrd
