#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

class QWidget;

namespace qrd {

// A place in the manual: a page of docs/manual and an anchor on it (empty: the page's top).
struct HelpTopic {
    QString page;
    QString anchor;
    bool operator==(const HelpTopic&) const = default;
};

// The manual's pages in the order of its contents, the index first.
const QStringList& ManualPages();

// The manual built into the program: qrc:/help/manual/<page>#<anchor>.
QUrl HelpUrl(const HelpTopic& topic);

// The section of the window that holds the widget: by the top-level window's objectName, the
// main window and the history window by the page in front. The index for a window the manual
// does not describe.
HelpTopic HelpTopicForWindow(const QWidget& window);

// The troubleshooting entry of a box the program shows for a negative reply or a line fault;
// nullopt for any other box.
std::optional<HelpTopic> HelpTopicForMessage(const QString& title, const QString& text);

}  // namespace qrd
