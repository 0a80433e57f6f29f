/*
 * Drives the application's real windows to check which help page F1 opens, then checks the manual
 * itself. The fixture shows the tool's main window; a key press goes to a focus widget, and the
 * help browser's address is reduced to a string such as "reader.md#config" that tests compare with
 * a table. Tests of modal boxes queue their key press before opening the box, because the call
 * that opens it does not return until it is closed. The manual's tests work on the Markdown text,
 * while the last test runs a search through the rendered pages.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSet>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTimer>
#include <functional>
#include <map>
#include <vector>

#include "helptopics.h"
#include "helpwindow.h"
#include "linktexts.h"
#include "qtprompter.h"
#include "replytexts.h"
#include "toolwindow.h"

namespace qrd {
namespace {

// A file that cannot be opened and an empty one both give an empty string, so a caller that needs
// the text must check for that itself. Takes disk paths and ":/" resource paths alike.
QString Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Works on the Markdown source, not on a rendered page: the text <a name="n10"> yields n10. Only
// this exact spelling counts, with double quotes and no other attribute, and a name used twice
// appears once in the set.
QSet<QString> AnchorsIn(const QString& markdown) {
    static const QRegularExpression anchor(QStringLiteral("<a name=\"([^\"]+)\">"));
    QSet<QString> names;
    for (const auto& match : anchor.globalMatch(markdown)) names.insert(match.captured(1));
    return names;
}

// The anchors the rendered page really holds: a name Qt drops is no place to jump to.
bool DocumentHasAnchor(const QTextDocument& document, const QString& name) {
    // Qt keeps anchor names in the character format of text fragments, so each fragment of each
    // block has to be looked at.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().anchorNames().contains(name)) return true;
    return false;
}

// Empty while there is no help window or it is hidden, so a key press that opened nothing cannot
// pass for a page. Otherwise the file name, with "#" and the fragment only where the address has
// one: "eeprom.md", but "reader.md#config".
QString Shown(const HelpKey& help) {
    if (!help.window() || !help.window()->isVisible()) return {};
    const QUrl url = help.window()->browser().source();
    return url.fileName() + (url.hasFragment() ? u'#' + url.fragment() : QString());
}

class HelpTest : public ::testing::Test {
  protected:
    // The fixture is constructed anew for each test, so the help window of one test is not there
    // in the next.
    HelpTest() { tool.window().show(); }

    // F1 as the user presses it, in the window's focus widget or the window itself.
    QString pressF1(QWidget& window) {
        // focusWidget() is null when no child of the window holds its focus; the key then goes to
        // the window itself.
        QWidget* target = window.focusWidget() ? window.focusWidget() : &window;
        QTest::keyClick(target, Qt::Key_F1);
        // Taken before the window is hidden below, since Shown() gives an empty string for a
        // hidden one.
        const QString shown = Shown(tool.help());
        if (HelpWindow* help = tool.help().window()) {
            // The address keeps its fragment even when the page has no such anchor, so comparing
            // strings alone would miss a broken jump. A page opened without a fragment passes.
            EXPECT_TRUE(DocumentHasAnchor(*help->browser().document(),
                                          help->browser().source().fragment()) ||
                        help->browser().source().fragment().isEmpty())
                << shown.toStdString();
            // Hidden again so that the next press has to bring the help up itself to give a
            // result.
            help->hide();
        }
        return shown;
    }

    ToolWindow tool{std::nullopt};
};

TEST_F(HelpTest, F1InTheMainWindowOpensThePageInFront) {
    auto* tabs = tool.window().findChild<QTabWidget*>(QStringLiteral("SSTab1"));
    ASSERT_NE(tabs, nullptr);
    // Keyed by caption, so the order of the tabs does not matter.
    const std::map<QString, QString> expected = {
        {QStringLiteral("RF卡"), QStringLiteral("rf-card.md")},
        {QStringLiteral("IC 卡"), QStringLiteral("ic-card.md")},
        {QStringLiteral("扩展功能"), QStringLiteral("reader.md#records")},
        {QStringLiteral("通讯监视器"), QStringLiteral("main-window.md#monitor")},
    };
    // With equal counts and at(), which throws on an unknown caption, a new tab fails the test
    // until it has a row here.
    ASSERT_EQ(tabs->count(), static_cast<int>(expected.size()));
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        EXPECT_EQ(pressF1(tool.window()), expected.at(tabs->tabText(i)))
            << tabs->tabText(i).toStdString();
    }
}

TEST_F(HelpTest, F1InEveryFeatureWindowOpensItsSection) {
    const std::map<QString, QString> expected = {
        {QStringLiteral("ResetOptionForm"), QStringLiteral("reader.md#reset-option")},
        {QStringLiteral("SensorStateForm"), QStringLiteral("reader.md#sensor-state")},
        {QStringLiteral("ConfigForm"), QStringLiteral("reader.md#config")},
        {QStringLiteral("ReadSn"), QStringLiteral("reader.md#read-sn")},
        {QStringLiteral("WriteSn"), QStringLiteral("reader.md#write-sn")},
        {QStringLiteral("EEMAIN"), QStringLiteral("eeprom.md")},
        {QStringLiteral("SimCard"), QStringLiteral("ic-card.md#sam-card")},
        {QStringLiteral("CPUCARD"), QStringLiteral("ic-card.md#cpu-card")},
        {QStringLiteral("PopOptionForm"), QStringLiteral("continuous-test.md")},
    };
    QSet<QString> visited;
    // An ASSERT inside the callback leaves only the callback, not the test; the remaining windows
    // are still visited.
    VisitFeatureWindows(tool.window(), [&](QDialog& dialog) {
        // Recorded before the lookup, so a window without a row is counted as well.
        visited.insert(dialog.objectName());
        dialog.show();
        const auto want = expected.find(dialog.objectName());
        // A window added later needs its section in the manual and a row here.
        ASSERT_NE(want, expected.end()) << dialog.objectName().toStdString();
        EXPECT_EQ(pressF1(dialog), want->second) << dialog.objectName().toStdString();
        dialog.hide();
    });
    // Each visited name has been looked up in the table, so equal sizes also show that no row
    // names a window that was never visited.
    EXPECT_EQ(visited.size(), static_cast<qsizetype>(expected.size()));
}

// Clicks the tab of that caption in the first visible tab widget of the window that has one, as
// the user does; false when none is shown.
bool ClickTab(QWidget& window, const QString& caption) {
    // The search covers nested tab widgets too, so one caption can occur at several levels.
    for (QTabWidget* tabs : window.findChildren<QTabWidget*>()) {
        // A tab widget on a page behind another is not visible. Skipping it keeps the click on
        // what is in front when two pages have a tab of the same caption.
        if (!tabs->isVisible()) continue;
        for (int i = 0; i < tabs->count(); ++i) {
            if (tabs->tabText(i) != caption) continue;
            QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {},
                              tabs->tabBar()->tabRect(i).center());
            // Reports what the click did, not that it was sent: a tab that did not come to the
            // front gives false.
            return tabs->currentIndex() == i;
        }
    }
    return false;
}

TEST_F(HelpTest, F1InTheWindowsOfTheMainWindowsButtonsOpensTheirPages) {
    const struct {
        const char* button;
        const char* window;
        // Tabs clicked before F1, in order; none: the window as it opened.
        std::vector<const char*> tabs;
        const char* page;
    } cases[] = {
        {"OpenSequenceBtn", "SequenceWindow", {}, "sequence.md"},
        {"TraceSDTDText", "TraceWindow", {}, "trace.md"},
        // The history window opens on the fleet's overview.
        {"OpenHistoryBtn", "HistoryWindow", {}, "fleet.md"},
        {"OpenHistoryBtn", "HistoryWindow", {"规则"}, "fleet.md"},
        // The reader's page has an "错误代码" tab as the fleet's page has: still the history.
        {"OpenHistoryBtn", "HistoryWindow", {"卡机", "错误代码"}, "history.md"},
        {"OpenHistoryBtn", "HistoryWindow", {"机群总览"}, "fleet.md"},
        {"OpenRackBtn", "RackWindow", {}, "rack.md"},
    };
    // Has to come before the lookups below: findChild() sees only widgets that exist, and a button
    // on a page not yet built would be null.
    tool.window().buildAllPages();
    for (const auto& c : cases) {
        auto* button = tool.window().findChild<QAbstractButton*>(QString::fromLatin1(c.button));
        ASSERT_NE(button, nullptr) << c.button;
        // click() needs no visible button, so the tab holding it does not have to be in front.
        button->click();
        QWidget* opened = nullptr;
        // A window closed in an earlier case may still exist, hidden, under the same name; only
        // the visible one counts.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String(c.window) && w->isVisible()) opened = w;
        ASSERT_NE(opened, nullptr) << c.window;
        // Order matters: the first click brings a page to the front, and the next looks for its
        // caption among the tabs visible then.
        for (const char* tab : c.tabs)
            ASSERT_TRUE(ClickTab(*opened, QString::fromUtf8(tab))) << c.window << ": " << tab;
        EXPECT_EQ(pressF1(*opened).toStdString(), c.page) << c.window;
        opened->close();
    }
}

// The port dialog is modal: the help has to come up above it and be usable there.
TEST_F(HelpTest, F1InThePortDialogOpensTheHelpAboveIt) {
    QString shown;
    bool helpOnTop = false;
    // Queued before the button is clicked, because click() stays in the dialog's own event loop
    // until the dialog ends. The timer fires inside that loop.
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->objectName(), QStringLiteral("comportset"));
        QTest::keyClick(dialog->focusWidget() ? dialog->focusWidget() : dialog, Qt::Key_F1);
        shown = Shown(tool.help());
        // A modal dialog blocks input to other windows, so the help is usable here only if it is
        // the active modal window itself.
        helpOnTop = QApplication::activeModalWidget() == tool.help().window();
        // The help goes first, being on top; rejecting the dialog then ends its loop and lets
        // click() below return.
        tool.help().window()->close();
        static_cast<QDialog*>(dialog)->reject();
    });
    auto* open = tool.window().findChild<QAbstractButton*>(QStringLiteral("IROpencom"));
    ASSERT_NE(open, nullptr);
    open->click();
    EXPECT_EQ(shown, QStringLiteral("serial-port.md#dialog"));
    EXPECT_TRUE(helpOnTop);
    // Back in a window without a modal one the help is an ordinary window again.
    EXPECT_FALSE(pressF1(tool.window()).isEmpty());
    // pressF1() has hidden the help by now, but a hidden window keeps its modality and can still
    // be asked for it.
    EXPECT_EQ(tool.help().window()->windowModality(), Qt::NonModal);
}

// F1 in the real boxes of faults: the entry for that fault, the box left as it was.
TEST_F(HelpTest, F1InAFaultsBoxOpensItsTroubleshootingEntry) {
    QtPrompter prompter(&tool.window());
    auto* tabs = tool.window().findChild<QTabWidget*>(QStringLiteral("SSTab1"));
    ASSERT_NE(tabs, nullptr);
    // The last row of the table expects the help of the page in front, so the monitor page must be
    // there before a box opens.
    tabs->setCurrentIndex(tabs->count() - 1);
    ASSERT_EQ(tabs->tabText(tabs->currentIndex()), QStringLiteral("通讯监视器"));
    const struct {
        const char* name;
        // Opens the box and returns only once it is closed. For a negative reply the two
        // characters make up the anchor: '1' and '0' lead to "n10", 'A' and '1' to "nA1".
        std::function<void()> show;
        const char* entry;
    } cases[] = {
        {"card jam", [&] { ShowNegativeReply(prompter, '1', '0'); }, "troubleshooting.md#n10"},
        {"bin full", [&] { ShowNegativeReply(prompter, 'A', '1'); }, "troubleshooting.md#nA1"},
        {"unassigned code", [&] { ShowNegativeReply(prompter, '0', '3'); },
         "troubleshooting.md#n03"},
        {"communication error",
         [&] { prompter.warning(text::kWarningTitle, text::kCommunicationError); },
         "troubleshooting.md#comm-error"},
        {"data error", [&] { prompter.warning(text::kWarningTitle, text::kDataError); },
         "troubleshooting.md#data-error"},
        {"time-out", [&] { prompter.warning(text::kWarningTitle, text::kTimeout); },
         "troubleshooting.md#timeout"},
        {"port not open", [&] { prompter.warning(text::kWarningTitle, text::kPortNotOpen); },
         "troubleshooting.md#port-not-open"},
        {"port that will not open",
         [&] {
             prompter.warning(text::kWarningTitle,
                              QStringLiteral("无法打开串口：Permission denied"));
         },
         "troubleshooting.md#open-failed"},
        // Any other box: the help of the window it belongs to.
        {"other box",
         [&] { prompter.information(QStringLiteral("读数据"), QStringLiteral("读数据成功")); },
         "main-window.md#monitor"},
    };
    for (const auto& c : cases) {
        QString shown;
        QString textAfter;
        // The lambda holds references to this iteration's locals. They outlive it because show()
        // below waits for the box, which the lambda closes as its last step.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr) << c.name;
            const QString textBefore = box->text();
            QTest::keyClick(box->focusWidget() ? box->focusWidget() : box, Qt::Key_F1);
            shown = Shown(tool.help());
            // Copied out while the box still exists; empty stands for a box that F1 closed or
            // whose text it changed.
            textAfter = box->isVisible() && box->text() == textBefore ? box->text() : QString();
            tool.help().window()->close();
            // Ends the box's event loop, which lets c.show() return.
            box->done(QMessageBox::Ok);
        });
        c.show();
        EXPECT_EQ(shown, QString::fromLatin1(c.entry)) << c.name;
        EXPECT_FALSE(textAfter.isEmpty()) << c.name << ": the box changed or went away";
    }
}

TEST(HelpManual, EveryNegativeReplyCodeAndLineFaultHasItsTroubleshootingEntry) {
    // Read from the resources, so this is the copy built into the program.
    const QString page = Read(QStringLiteral(":/help/manual/troubleshooting.md"));
    ASSERT_FALSE(page.isEmpty());
    const QSet<QString> anchors = AnchorsIn(page);
    const QStringList codes = NegativeReplyCodes();
    // Pins the size of the list, so a list that came back short or empty cannot pass the loop
    // unnoticed.
    EXPECT_EQ(codes.size(), 75);
    for (const QString& code : codes) {
        // Builds the title and text of a negative reply's box, so the topic is found from the
        // message alone, without opening a box.
        const auto topic = HelpTopicForMessage(QStringLiteral("Negative response:") + code,
                                               NegativeReplyDescription(code).value_or(QString()));
        ASSERT_TRUE(topic) << code.toStdString();
        EXPECT_TRUE(anchors.contains(topic->anchor)) << code.toStdString();
        // The entry quotes the box's text as the program shows it.
        EXPECT_TRUE(page.contains(u'"' + *NegativeReplyDescription(code) + u'"'))
            << code.toStdString();
    }
    for (const QString& fault :
         {text::kCommunicationError, text::kDataError, text::kTimeout, text::kPortNotOpen}) {
        const auto topic = HelpTopicForMessage(text::kWarningTitle, fault);
        ASSERT_TRUE(topic) << fault.toStdString();
        EXPECT_TRUE(anchors.contains(topic->anchor)) << topic->anchor.toStdString();
        // The page sets each further line of a message four spaces in, so a message of two lines
        // "A" and "B" is looked for as "A", a newline, four spaces and "B". The replacement works
        // in place, hence the copy of the constant.
        EXPECT_TRUE(page.contains(QString(fault).replace(text::kCrLf, QStringLiteral("\n    "))))
            << fault.toStdString();
    }
}

// Every link of the manual leads to a page and an anchor that exist, every picture is there
// (in docs/ and in the program), and the contents list every page.
TEST(HelpManual, EveryLinkAndPictureOfTheManualResolves) {
    const QDir dir(QStringLiteral(QRD_MANUAL_DIR));
    const QStringList files = dir.entryList({QStringLiteral("*.md")}, QDir::Files, QDir::Name);
    ASSERT_FALSE(files.isEmpty());
    // Sorted because the directory listing is in name order. Equality works both ways: no file is
    // missing from the contents, and no listed page lacks its file.
    QStringList listed = ManualPages();
    listed.sort();
    EXPECT_EQ(files, listed);

    // Collected for all pages before any link is checked, since a link may lead to a page later in
    // the list.
    std::map<QString, QSet<QString>> anchors;
    for (const QString& file : files) anchors[file] = AnchorsIn(Read(dir.filePath(file)));
    // Group 1 is "!" for a picture and empty for a link; group 2 is the target. ![x](img/a.png)
    // gives "!" and "img/a.png". A target followed by a space and a title does not match.
    static const QRegularExpression link(QStringLiteral("(!?)\\[[^\\]]*\\]\\(([^)\\s]+)\\)"));
    int links = 0;
    for (const QString& file : files) {
        const QString source = Read(dir.filePath(file));
        // The file on disk and the one built into the program must be the same text, so what is
        // found below holds for both.
        EXPECT_EQ(source, Read(QStringLiteral(":/help/manual/") + file)) << file.toStdString();
        for (const auto& match : link.globalMatch(source)) {
            ++links;
            const QString target = match.captured(2);
            const std::string where = (file + QStringLiteral(": ") + target).toStdString();
            EXPECT_FALSE(target.contains(QStringLiteral("://"))) << where << " leaves the program";
            // "reader.md#config" splits into "reader.md" and "config". "#config" leaves the path
            // empty, which means the page the link is on.
            const QString path = target.section(u'#', 0, 0);
            const QString anchor = target.section(u'#', 1);
            // The anchors are keyed by plain file name, so "./reader.md" has to become "reader.md"
            // to be found.
            const QString resolved = path.isEmpty() ? file : QDir::cleanPath(path);
            EXPECT_TRUE(QFileInfo::exists(dir.filePath(resolved))) << where;
            if (!match.captured(1).isEmpty()) {
                EXPECT_TRUE(QFile::exists(QDir::cleanPath(QStringLiteral(":/help/manual/") + path)))
                    << where << " is not built into the program";
            }
            if (!anchor.isEmpty()) {
                const auto page = anchors.find(resolved);
                EXPECT_TRUE(page != anchors.end() && page->second.contains(anchor)) << where;
            }
        }
    }
    // A floor against an expression that stops matching: with no links found, every check in the
    // loop would be skipped and the test would pass.
    EXPECT_GT(links, 50);
}

TEST_F(HelpTest, SearchFindsInThePageAndThenInThePagesAfterIt) {
    // Only the file name is kept, for comparison with the page that the Back button returns to.
    const QString first = pressF1(tool.window()).section(u'#', 0, 0);
    HelpWindow& help = *tool.help().window();
    // pressF1() hid the window. It must be shown and active again, because hasFocus() below is
    // true only in the active window.
    help.show();
    QApplication::setActiveWindow(&help);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&help));
    QTest::keyClick(&help.browser(), Qt::Key_F, Qt::ControlModifier);
    auto* edit = help.findChild<QLineEdit*>(QStringLiteral("HelpSearchEdit"));
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(edit->hasFocus());
    QTest::keyClicks(edit, QStringLiteral("Card jam"));
    QTest::keyClick(edit, Qt::Key_Return);
    // The words are not looked for in vain on the first page alone: the search moved on to a later
    // page, and its match is left selected there.
    EXPECT_EQ(help.browser().source().fileName(), QStringLiteral("troubleshooting.md"));
    EXPECT_EQ(help.browser().textCursor().selectedText(), QStringLiteral("Card jam"));
    // Rendered as Markdown, not shown as its source text.
    EXPECT_EQ(help.browser().document()->begin().blockFormat().headingLevel(), 1);
    EXPECT_EQ(help.browser().document()->begin().text(), QStringLiteral("故障排除"));
    EXPECT_FALSE(help.browser().toPlainText().contains(QStringLiteral("<a name=")));
    // A heading with an anchor in it is set in bold as any other.
    QTextBlock order = help.browser().document()->begin();
    while (order.isValid() && order.text() != QStringLiteral("检查顺序")) order = order.next();
    ASSERT_TRUE(order.isValid());
    EXPECT_EQ(order.blockFormat().headingLevel(), 2);
    EXPECT_EQ(order.begin().fragment().charFormat().fontWeight(), QFont::Bold);
    // Words found nowhere give false; the steps below also need the page to be the same as before
    // this call.
    EXPECT_FALSE(help.find(QStringLiteral("no such words anywhere 42")));

    auto* back = help.findChild<QAbstractButton*>(QStringLiteral("HelpBackBtn"));
    auto* forward = help.findChild<QAbstractButton*>(QStringLiteral("HelpForwardBtn"));
    ASSERT_TRUE(back && forward);
    QTest::mouseClick(back, Qt::LeftButton);
    // A single Back reaches the page the search began on, so the pages it passed through on the
    // way must not be left as steps in the history.
    EXPECT_EQ(help.browser().source().fileName(), first);
    QTest::mouseClick(forward, Qt::LeftButton);
    EXPECT_EQ(help.browser().source().fileName(), QStringLiteral("troubleshooting.md"));
    help.hide();
}

}  // namespace
}  // namespace qrd
