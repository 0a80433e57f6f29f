/*
 * Checks that Qt's built-in texts turn Chinese only after the translation file has been loaded
 * into the application. One helper reads the buttons of a live message box, the other the entries
 * of a line edit's context menu. The single test calls both before and after loading, and since a
 * loaded translation stays with the application, the English checks must come first.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

#include "qtprompter.h"
#include "qttranslation.h"

using namespace qrd;

namespace {

// The texts on the buttons of the box the prompter shows, read while it waits for the user,
// who then presses its first button.
QStringList ButtonsOfTheBoxShown(QtPrompter& prompter, PromptButtons buttons) {
    QStringList texts;
    // Queued before message() is called, because that call blocks until the box closes; the timer
    // then fires inside the box's own event loop. Capturing texts by reference works because this
    // function is still waiting at that point.
    QTimer::singleShot(0, [&texts] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        for (QAbstractButton* button : box->buttons()) texts << button->text();
        box->buttons().constFirst()->click();
    });
    prompter.message(PromptIcon::Information, QStringLiteral("标题"), QStringLiteral("内容"),
                     buttons);
    return texts;
}

QStringList MenuOfAField() {
    QLineEdit field(QStringLiteral("text"));
    // Qt hands the new menu to the caller; declared after field, it is destroyed before its
    // parent.
    std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    QStringList texts;
    for (const QAction* action : menu->actions())
        if (!action->isSeparator()) texts << action->text();
    return texts;
}

// One process: English as Qt ships, then nothing from a folder without the file, then Chinese.
TEST(QtTranslation, QtsOwnTextsAreChineseOnceLoadedAndEnglishWithoutTheFile) {
    QtPrompter prompter;
    EXPECT_EQ(ButtonsOfTheBoxShown(prompter, PromptButtons::Ok), QStringList({"OK"}));

    QTemporaryDir empty;
    EXPECT_FALSE(LoadQtTranslation(*qApp, {empty.path()}));
    EXPECT_EQ(ButtonsOfTheBoxShown(prompter, PromptButtons::Ok), QStringList({"OK"}));
    EXPECT_EQ(MenuOfAField().filter(QStringLiteral("&Copy")).size(), 1);

    ASSERT_TRUE(LoadQtTranslation(*qApp))
        << "qtbase_zh_CN.qm not found in " << QtTranslationFolders().join(", ").toStdString();
    EXPECT_EQ(ButtonsOfTheBoxShown(prompter, PromptButtons::Ok), QStringList({"确定"}));
    const QStringList yesNo = ButtonsOfTheBoxShown(prompter, PromptButtons::YesNo);
    EXPECT_EQ(yesNo.filter(QStringLiteral("是")).size(), 1) << yesNo.join(" | ").toStdString();
    EXPECT_EQ(yesNo.filter(QStringLiteral("否")).size(), 1) << yesNo.join(" | ").toStdString();
    const QStringList menu = MenuOfAField();
    EXPECT_EQ(menu.filter(QStringLiteral("复制")).size(), 1) << menu.join(" | ").toStdString();
    EXPECT_EQ(menu.filter(QStringLiteral("粘贴")).size(), 1) << menu.join(" | ").toStdString();
}

}  // namespace
