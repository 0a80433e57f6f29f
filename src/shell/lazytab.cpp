#include "lazytab.h"

#include <QTabWidget>
#include <QVBoxLayout>

namespace qrd {

namespace {

// Holds a tab's place until its contents are built, then holds the contents (no margin of its
// own, so the contents sit where they would as the tab itself).
class LazyTabPage final : public QWidget {
  public:
    explicit LazyTabPage(std::function<QWidget*()> build) : build_(std::move(build)) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
    }

    void build() {
        if (!build_) return;
        // Taken out first: building may bring this tab to the front, which asks again.
        const std::function<QWidget*()> build = std::move(build_);
        build_ = nullptr;
        QWidget* contents = build();
        layout()->addWidget(contents);
        // A widget added to a shown parent would only show from the event loop, after a paint
        // of the empty tab.
        if (isVisible()) contents->show();
    }

    bool pending() const { return bool(build_); }

  private:
    std::function<QWidget*()> build_;
};

}  // namespace

void AddLazyTab(QTabWidget& tabs, std::function<QWidget*()> build, const QString& caption) {
    auto* page = new LazyTabPage(std::move(build));
    const bool inFront = tabs.count() == 0;
    tabs.addTab(page, caption);
    if (inFront) {
        page->build();
        return;
    }
    QObject::connect(&tabs, &QTabWidget::currentChanged, page, [page, tabs = &tabs](int index) {
        if (tabs->widget(index) == page) page->build();
    });
}

void BuildLazyTabs(QWidget& root) {
    // A built tab may hold lazy tabs of its own: look again until none is left.
    for (bool built = true; built;) {
        built = false;
        for (QWidget* widget : root.findChildren<QWidget*>()) {
            auto* page = dynamic_cast<LazyTabPage*>(widget);
            if (!page || !page->pending()) continue;
            page->build();
            built = true;
        }
    }
}

}  // namespace qrd
