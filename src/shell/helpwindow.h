#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "helptopics.h"

class QLineEdit;
class QTextBrowser;
class QTreeWidget;
class QTreeWidgetItem;
class QUrl;

namespace qrd {

// "使用说明": the manual built into the program, its contents beside it, a search over the page
// in view and then the pages after it, back and forward. Needs no port and no network.
class HelpWindow final : public QWidget {
    Q_OBJECT
  public:
    explicit HelpWindow(QWidget* parent = nullptr);

    // Brings the window up at the topic. A modal window in front (a box, a dialog) would leave
    // this one untouchable, so while there is one the help is modal above it.
    void showTopic(const HelpTopic& topic);
    QTextBrowser& browser() const { return *browser_; }

    // Finds the text from the cursor on, in this page and then the pages after it (wrapping);
    // false when no page holds it.
    bool find(const QString& text);

  private:
    void buildContents();
    void syncContents(const QUrl& url);
    QTextBrowser* browser_ = nullptr;
    QTreeWidget* contents_ = nullptr;
    QLineEdit* search_ = nullptr;
};

// F1 anywhere in the program: the help for the window it was pressed in, or, in a box for a
// negative reply or a line fault, that fault's troubleshooting entry. One help window, made on
// the first F1 and kept.
class HelpKey final : public QObject {
  public:
    explicit HelpKey(QObject* parent = nullptr) : QObject(parent) {}
    ~HelpKey() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // The help window, nullptr until F1 was first pressed.
    HelpWindow* window() const { return window_; }
    void show(const HelpTopic& topic);

  private:
    QPointer<HelpWindow> window_;
};

}  // namespace qrd
