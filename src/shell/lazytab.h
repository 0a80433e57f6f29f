#pragma once

#include <QString>
#include <functional>

class QTabWidget;
class QWidget;

namespace qrd {

// Adds a tab whose contents `build` makes the first time the tab comes to the front, or when
// BuildLazyTabs asks for them: the tabs a page hides behind its first cost nothing until a
// technician opens one. A tab added to a tab widget that has none yet is in front, so it is
// built at once.
void AddLazyTab(QTabWidget& tabs, std::function<QWidget*()> build, const QString& caption);

// Builds every tab under `root` that AddLazyTab left for later, so that whatever looks
// controls up by name finds them.
void BuildLazyTabs(QWidget& root);

}  // namespace qrd
