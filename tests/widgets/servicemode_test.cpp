/*
 * Checks that Ctrl+Shift+M switches the main window into service mode and back, and that the
 * EEPROM button needs an open port. The first test compares sorted lists of button names taken
 * before, during and after service mode, so a missing button or one too many fails it. The second
 * takes one button through its refusal and then its dialog.
 */
#include <QLabel>

#include "mainwindowfixture.h"

using namespace qrd;
using namespace qrd::test;

namespace {

// The eight names include SettingsRestoreRecordsCheck, a check box, which the search for
// QAbstractButton finds as well. A further button shown by service mode has to be added here, or
// the comparison in the first test fails.
const char* const kMaintenanceButtons[] = {"AllCardInToRFBtn",
                                           "AllCardInToBINBtn",
                                           "EECmd",
                                           "TypeWritesn",
                                           "IRLifeFormatCMD",
                                           "SettingsBackupBtn",
                                           "SettingsRestoreBtn",
                                           "SettingsRestoreRecordsCheck"};

}  // namespace

TEST_F(MainWindowTest, TheServiceShortcutShowsAndHidesExactlyTheMaintenanceButtons) {
    window->activateWindow();
    // Qt fires a window's shortcuts only while that window is active, so the test stops here if
    // activation fails.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

    // Shown in their own right: a button on a page not in front still counts.
    auto visibleButtons = [this] {
        QStringList names;
        for (auto* b : window->findChildren<QAbstractButton*>())
            if (!b->isHidden() && !b->objectName().isEmpty()) names << b->objectName();
        // Sorting makes the joined string independent of the order in which findChildren visits
        // the pages.
        names.sort();
        return names.join(' ').toStdString();
    };
    const std::string ordinary = visibleButtons();
    for (const char* name : kMaintenanceButtons) {
        EXPECT_TRUE(find(name)->isHidden()) << name;
        EXPECT_EQ(ordinary.find(name), std::string::npos) << name;
    }
    EXPECT_EQ(window->windowTitle(), "QRDTOOL_V1.0_CN");

    QTest::keyClick(window.get(), Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(window->serviceMode());
    QStringList expected = QString::fromStdString(ordinary).split(' ');
    for (const char* name : kMaintenanceButtons) expected << name;
    expected.sort();
    EXPECT_EQ(visibleButtons(), expected.join(' ').toStdString());
    EXPECT_TRUE(find<QLabel>("ServiceModeLabel")->isVisibleTo(window.get()));
    EXPECT_EQ(window->windowTitle(), "QRDTOOL_V1.0_CN");

    QTest::keyClick(window.get(), Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(window->serviceMode());
    EXPECT_EQ(visibleButtons(), ordinary);
    EXPECT_FALSE(find<QLabel>("ServiceModeLabel")->isVisibleTo(window.get()));
    EXPECT_EQ(window->windowTitle(), "QRDTOOL_V1.0_CN");
}

TEST_F(MainWindowTest, TheEepromButtonAsksForThePortThenOpensTheEditor) {
    window->setServiceMode(true);
    window->session().link().setPortOpen(false);
    click("EECmd");
    ASSERT_EQ(prompter.prompts.size(), 1u);
    EXPECT_EQ(prompter.prompts[0].text, "请先设置串口");
    EXPECT_TRUE(prompter.dialogsShown.empty());

    window->session().link().setPortOpen(true);
    // Queued before the click, because the dialog opens and closes within it.
    prompter.dialogHandlers.push_back([](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), "岚舟读卡器EEPROM操作程序");
        QTest::mouseClick(d.findChild<QAbstractButton*>("EXITGRM"), Qt::LeftButton);
    });
    click("EECmd");
    EXPECT_EQ(prompter.dialogsShown, std::vector<QString>{"EEMAIN"});
    EXPECT_TRUE(port.written().isEmpty());
}
