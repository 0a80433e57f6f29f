/*
 * Shows the built-in manual in a window of its own and opens it at the fitting place when F1 is
 * pressed. HelpKey filters key presses, turns the window the key was pressed in into a HelpTopic
 * and hands that to one HelpWindow, which it makes on demand and owns. The contents tree, the
 * search and showTopic all move through the manual by setting the browser's source; its
 * sourceChanged signal then restyles the headings and marks the matching contents entry. The tree
 * itself is built once, from the Markdown text of the pages.
 */
#include "helpwindow.h"

#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QShortcut>
#include <QSplitter>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace qrd {

namespace {

// An unreadable page gives an empty string, so it gets no contents entry and the search passes
// over it.
QString PageSource(const QString& page) {
    QFile file(QStringLiteral(":/help/manual/") + page);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

// "## <a name="monitor">通讯监视器</a>": the heading's anchor and its text without the tags.
struct Heading {
    int level;
    QString anchor;
    QString title;
};

// Takes levels 1 and 2 only: "### x" fails because a space must follow the first one or two marks.
// The anchor stays empty when the heading has none.
std::optional<Heading> ParseHeading(const QString& line) {
    static const QRegularExpression heading(QStringLiteral("^(#{1,2}) (.*)$"));
    static const QRegularExpression anchor(QStringLiteral("<a name=\"([^\"]+)\">"));
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    const QRegularExpressionMatch match = heading.match(line);
    if (!match.hasMatch()) return std::nullopt;
    QString title = match.captured(2);
    // Read before the tags are removed below, since the anchor's name sits inside one of them.
    const QString name = anchor.match(title).captured(1);
    title.remove(tag);
    return Heading{static_cast<int>(match.capturedLength(1)), name, title.trimmed()};
}

// The last part of the path, without the fragment, so two places on one page compare equal.
QString PageOf(const QUrl& url) {
    return url.fileName();
}

// Qt's Markdown keeps a heading's level but drops its bold, larger type when the heading holds
// HTML, as every heading with an anchor does; given back here as Qt gives it to plain ones.
void StyleHeadings(QTextDocument& document) {
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const int level = block.blockFormat().headingLevel();
        if (level == 0) continue;
        QTextCharFormat heading;
        heading.setFontWeight(QFont::Bold);
        // Level 1 gives 3 and level 2 gives 2; from level 4 on the size stays that of the text.
        heading.setProperty(QTextFormat::FontSizeAdjustment, std::max(4 - level, 0));
        QTextCursor cursor(block);
        cursor.select(QTextCursor::BlockUnderCursor);
        // Merging sets just these two properties and keeps the others, such as the anchor names
        // that links jump to.
        cursor.mergeCharFormat(heading);
    }
}

}  // namespace

HelpWindow::HelpWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("HelpWindow"));
    setWindowTitle(QStringLiteral("使用说明"));
    // Left open, it must not keep the program running once the main window is closed.
    setAttribute(Qt::WA_QuitOnClose, false);

    auto* back = new QPushButton(QStringLiteral("后退"));
    back->setObjectName(QStringLiteral("HelpBackBtn"));
    back->setEnabled(false);
    auto* forward = new QPushButton(QStringLiteral("前进"));
    forward->setObjectName(QStringLiteral("HelpForwardBtn"));
    forward->setEnabled(false);
    search_ = new QLineEdit;
    search_->setObjectName(QStringLiteral("HelpSearchEdit"));
    search_->setPlaceholderText(QStringLiteral("查找 (Ctrl+F)"));
    search_->setClearButtonEnabled(true);
    auto* notFound = new QLabel;
    notFound->setObjectName(QStringLiteral("HelpSearchStatus"));

    contents_ = new QTreeWidget;
    contents_->setObjectName(QStringLiteral("HelpContents"));
    contents_->header()->hide();
    browser_ = new QTextBrowser;
    browser_->setObjectName(QStringLiteral("HelpBrowser"));
    browser_->setOpenExternalLinks(false);

    auto* splitter = new QSplitter;
    splitter->setObjectName(QStringLiteral("HelpSplitter"));
    splitter->addWidget(contents_);
    splitter->addWidget(browser_);
    splitter->setStretchFactor(1, 3);

    auto* bar = new QHBoxLayout;
    bar->addWidget(back);
    bar->addWidget(forward);
    bar->addStretch(1);
    bar->addWidget(notFound);
    bar->addWidget(search_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(splitter, 1);
    resize(980, 680);
    splitter->setSizes({240, 740});

    buildContents();

    connect(back, &QPushButton::clicked, browser_, &QTextBrowser::backward);
    connect(forward, &QPushButton::clicked, browser_, &QTextBrowser::forward);
    connect(browser_, &QTextBrowser::backwardAvailable, back, &QPushButton::setEnabled);
    connect(browser_, &QTextBrowser::forwardAvailable, forward, &QPushButton::setEnabled);
    // A newly loaded page brings fresh formats, so the headings are styled after every move, by
    // link, button, contents or search. Doing it again on the same page changes nothing.
    connect(browser_, &QTextBrowser::sourceChanged, this, [this](const QUrl& url) {
        StyleHeadings(*browser_->document());
        syncContents(url);
    });
    connect(contents_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
        browser_->setSource(item->data(0, Qt::UserRole).toUrl());
    });
    // Activation covers the keyboard. Where the platform also activates on a click, both handlers
    // ask for the same address.
    connect(contents_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        browser_->setSource(item->data(0, Qt::UserRole).toUrl());
    });
    connect(search_, &QLineEdit::returnPressed, this, [this, notFound] {
        notFound->setText(find(search_->text()) ? QString() : QStringLiteral("没有找到"));
    });
    // The verdict belongs to the text last searched for, so the first edit takes it away.
    connect(search_, &QLineEdit::textEdited, notFound, &QLabel::clear);
    auto* findKey = new QShortcut(QKeySequence::Find, this);
    connect(findKey, &QShortcut::activated, this, [this] {
        search_->setFocus(Qt::ShortcutFocusReason);
        search_->selectAll();
    });
}

// The first level 1 heading of a page becomes its entry, and the level 2 headings after it become
// the children. A section without an anchor is left out because no address could lead to it.
void HelpWindow::buildContents() {
    for (const QString& page : ManualPages()) {
        QTreeWidgetItem* top = nullptr;
        for (const QString& line : PageSource(page).split(u'\n')) {
            const auto heading = ParseHeading(line);
            if (!heading) continue;
            if (heading->level == 1 && !top) {
                top = new QTreeWidgetItem(contents_, {heading->title});
                top->setData(0, Qt::UserRole, HelpUrl({page, {}}));
            } else if (heading->level == 2 && top && !heading->anchor.isEmpty()) {
                auto* item = new QTreeWidgetItem(top, {heading->title});
                item->setData(0, Qt::UserRole, HelpUrl({page, heading->anchor}));
            }
        }
    }
}

// Falls back to the page's own entry when the fragment is empty or names no listed section. For a
// page outside the contents, best stays null and the selection is cleared.
void HelpWindow::syncContents(const QUrl& url) {
    QTreeWidgetItem* best = nullptr;
    for (int i = 0; i < contents_->topLevelItemCount() && !best; ++i) {
        QTreeWidgetItem* top = contents_->topLevelItem(i);
        if (PageOf(top->data(0, Qt::UserRole).toUrl()) != PageOf(url)) continue;
        best = top;
        for (int j = 0; j < top->childCount(); ++j)
            if (top->child(j)->data(0, Qt::UserRole).toUrl().fragment() == url.fragment())
                best = top->child(j);
    }
    const QSignalBlocker quiet(contents_);
    contents_->setCurrentItem(best);
}

void HelpWindow::showTopic(const HelpTopic& topic) {
    QWidget* modal = QApplication::activeModalWidget();
    const bool aboveModal = modal && modal != this;
    // Entered only when the modality has to change, so that a window already open is not hidden
    // and shown again for nothing.
    if (aboveModal != (windowModality() == Qt::ApplicationModal)) {
        // Modality changes only while the window is hidden.
        hide();
        setWindowModality(aboveModal ? Qt::ApplicationModal : Qt::NonModal);
    }
    browser_->setSource(HelpUrl(topic));
    show();
    // An open window may lie behind others, and show() alone would leave it there.
    raise();
    activateWindow();
}

bool HelpWindow::find(const QString& text) {
    if (text.isEmpty()) return false;
    if (browser_->find(text)) return true;
    const QStringList& pages = ManualPages();
    // For a page outside the list this is -1, and the loop then starts at the first page. With
    // five pages and here = 3 the order is 4, 0, 1, 2, 3.
    const qsizetype here = pages.indexOf(PageOf(browser_->source()));
    // The pages after this one, then this one again from its top.
    for (qsizetype step = 1; step <= pages.size(); ++step) {
        const QString& page = pages[(here + step) % pages.size()];
        // A cheap filter on the raw Markdown, which spares loading pages without the text. A match
        // may lie inside a tag or a link, so the browser's own search below decides.
        if (!PageSource(page).contains(text, Qt::CaseInsensitive)) continue;
        if (PageOf(browser_->source()) != page) browser_->setSource(HelpUrl({page, {}}));
        // Needed on the starting page, where the cursor may stand past the match.
        browser_->moveCursor(QTextCursor::Start);
        if (browser_->find(text)) return true;
    }
    return false;
}

HelpKey::~HelpKey() {
    // The window has no parent, so it is deleted here; the QPointer is null if it is already gone.
    delete window_;
}

void HelpKey::show(const HelpTopic& topic) {
    if (!window_) window_ = new HelpWindow;
    window_->showTopic(topic);
}

bool HelpKey::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // F1 with Shift, Ctrl or Alt is left to others; the keypad flag alone does not matter.
    if (key->key() != Qt::Key_F1 || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // Objects that are not widgets, such as a QWindow, let the event pass on towards the widget.
    if (!widget) return false;
    QWidget* window = widget->window();
    // F1 inside the help is swallowed and leaves the page as it is.
    if (window == window_) return true;
    HelpTopic topic = HelpTopicForWindow(*window);
    // A box about a fault leads to that fault's entry, another box to the topic of its parent's
    // window. A box with neither keeps the topic found for itself.
    if (const auto* box = qobject_cast<QMessageBox*>(window)) {
        if (const auto fault = HelpTopicForMessage(box->windowTitle(), box->text()))
            topic = *fault;
        else if (box->parentWidget())
            topic = HelpTopicForWindow(*box->parentWidget());
    }
    show(topic);
    return true;
}

}  // namespace qrd
