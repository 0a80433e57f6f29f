#pragma once

#include <gtest/gtest.h>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

namespace qrd::test {

// Replaces the text of an editable list as a user does: a click into its field (the window
// comes to the front first, since Qt completes typed text only in a field that has the focus),
// then the old text selected and deleted and the new one typed key by key, so that whatever Qt
// does with typed keys (completion, validation) happens as it would for the user.
inline void TypeInto(QComboBox* list, const QString& text) {
    if (!list || !list->lineEdit()) return;
    QLineEdit* edit = list->lineEdit();
    QWidget* window = list->window();
    if (!window->isVisible()) window->show();
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window)) << "the window takes no keys";
    QTest::mouseClick(edit, Qt::LeftButton);
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    for (const QChar ch : text) {
        if (ch.unicode() < 0x80) {
            QTest::keyClick(edit, ch.toLatin1());
        } else {
            // Beyond ASCII QTest knows no key; an input method delivers such text as a key
            // event with the character and no key code.
            QTest::sendKeyEvent(QTest::Press, edit, Qt::Key_unknown, QString(ch), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, edit, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        }
    }
}

}  // namespace qrd::test
