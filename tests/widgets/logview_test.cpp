#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QWheelEvent>
#include <functional>
#include <memory>

#include "logview.h"
#include "mainwindowfixture.h"

using namespace qrd;
using namespace qrd::test;

namespace {

// Small enough that a few hundred lines make several packed parts.
constexpr LogLimits kSmall{.tailChars = 600, .chunkChars = 250};
// Never packs: what the pane held before it had packed parts.
constexpr LogLimits kWhole{.tailChars = 1 << 30, .chunkChars = 1 << 30};

QString Exchange(int i) {
    return QStringLiteral(
               "SD: F2 00 00 03 43 31 30 03 B0 \r\nRD: 06\r\nRD: F2 00 00 06 50 %1 "
               "03 B2 \r\nSD: 06\r\n\r\n")
        .arg(i % 256, 2, 16, QLatin1Char('0'))
        .toUpper();
}

QString Numbered(int i) {
    return QStringLiteral("line %1\r\n").arg(i, 4, 10, QLatin1Char('0'));
}

// Appends the numbered lines [from, to) to the pane and to what its text should be.
void AppendNumbered(LogView& pane, QString& expected, int from, int to) {
    for (int i = from; i < to; ++i) {
        pane.append(Numbered(i));
        expected += Numbered(i);
    }
}

// One notch of the mouse wheel up, over the pane's text.
void WheelUp(LogView& pane) {
    const QPoint at(20, 20);
    QWheelEvent wheel(at, pane.viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(pane.viewport(), &wheel);
}

// The line at the top of the pane's view.
QString TopLine(LogView& pane) {
    return pane.cursorForPosition(QPoint(2, 2)).block().text();
}

// Where the user clicks to type.
void PutCursorAt(LogView& pane, const QString& line) {
    const QTextCursor found = pane.document()->find(line);
    ASSERT_FALSE(found.isNull()) << line.toStdString();
    pane.setTextCursor(found);
}

// What the event loop runs after a user's scroll.
void LetTheLoopRun() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

// A long log is held with only its recent end in the text document, so that memory stays flat
// however long a session with "保留记录" runs; an append still costs the same.
TEST(LogViewTest, ALongLogKeepsOnlyItsRecentEndInTheDocument) {
    LogView pane;
    const LogLimits limits;
    QString appended;
    for (int i = 0; i < 8000; ++i) {
        pane.append(Exchange(i));
        appended += Exchange(i);
    }
    ASSERT_GT(appended.size(), 3 * (limits.tailChars + limits.chunkChars));
    EXPECT_LE(pane.document()->characterCount(), limits.tailChars + limits.chunkChars + 1);
    EXPECT_GT(pane.olderParts(), 0);
    EXPECT_EQ(pane.text(), appended);
    pane.showEnd();
    EXPECT_TRUE(pane.toPlainText().endsWith(QString(Exchange(7999)).remove('\r')));
}

// Whatever the log holds, text() reads the same with part of it packed as with all of it in the
// document, and for logs written with CR LF that is exactly what was appended.
TEST(LogViewTest, TextIsTheSameWithOrWithoutPackedParts) {
    struct Case {
        const char* name;
        std::function<QString(int)> piece;
        int pieces;
        bool exact;  // only CR LF line ends and no characters the document changes
    };
    const Case cases[] = {
        {"exchanges", Exchange, 300, true},
        {"Chinese messages",
         [](int i) {
             return QStringLiteral("写EEPROM数据成功 %1\r\n修改EEPROM必须复位读卡器才能有效！\r\n")
                 .arg(i);
         },
         200, true},
        {"pieces that end inside a line",
         [](int i) { return QStringLiteral("RD: %1 ").arg(i) + (i % 7 == 6 ? "\r\n" : ""); }, 900,
         true},
        {"a line longer than a part",
         [](int i) {
             return i % 100 == 99 ? QStringLiteral("\r\n") : QString(30, QChar('A' + i % 26));
         },
         400, true},
        {"characters beyond the basic plane and tabs",
         [](int i) { return QString::fromUtf8("卡\t\xF0\x9F\x92\xB3 %1 \xC3\xA9\r\n").arg(i); },
         300, true},
        {"line ends the document treats its own way",
         [](int i) {
             const char16_t odd[] = {u'\n', u'\r', 0x2028, 0x2029, 0x00A0, 0xD800, 0xFDD0};
             return QStringLiteral("x%1").arg(i) + QChar(odd[i % 7]) + "y\r\n";
         },
         400, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogView packed(nullptr, kSmall);
        LogView whole(nullptr, kWhole);
        QString appended;
        for (int i = 0; i < c.pieces; ++i) {
            const QString piece = c.piece(i);
            packed.append(piece);
            whole.append(piece);
            appended += piece;
        }
        ASSERT_GT(packed.olderParts(), 2);
        EXPECT_EQ(whole.olderParts(), 0);
        EXPECT_EQ(packed.text(), whole.text());
        if (c.exact) {
            EXPECT_EQ(packed.text(), appended);
        }

        // The same text handed over whole (the copy of a log that is not a pane).
        LogView set(nullptr, kSmall);
        set.setLogText(appended);
        EXPECT_GT(set.olderParts(), 2);
        EXPECT_EQ(set.text(), whole.text());
    }
}

TEST(LogViewTest, ClearDropsThePackedPartsToo) {
    LogView pane(nullptr, kSmall);
    for (int i = 0; i < 200; ++i) pane.append(Numbered(i));
    ASSERT_GT(pane.olderParts(), 0);
    pane.clear();
    EXPECT_EQ(pane.olderParts(), 0);
    EXPECT_EQ(pane.text(), QString());
    pane.append("after\r\n");
    EXPECT_EQ(pane.text(), "after\r\n");

    pane.setLogText(QString(2000, 'x') + "\r\n" + QString(2000, 'y') + "\r\n");
    ASSERT_GT(pane.olderParts(), 0);
    pane.clear();
    EXPECT_EQ(pane.text(), QString());
}

// A technician's note is part of the log: it stays when the lines around it move out of the
// document into a packed part.
TEST(LogViewTest, ANoteTypedIntoThePaneStaysWhenItsLinesArePacked) {
    LogView pane(nullptr, kSmall);
    pane.resize(300, 200);
    pane.show();
    QString expected;
    AppendNumbered(pane, expected, 0, 100);
    // The old lines are already packed; the note goes into one still in the document.
    ASSERT_GT(pane.olderParts(), 0);
    pane.setFocus();
    PutCursorAt(pane, "line 0090");
    QTest::keyClick(&pane, Qt::Key_End);
    QTest::keyClicks(&pane, " jam at gate");
    QTest::keyClick(&pane, Qt::Key_Return);
    // Beyond ASCII QTest knows no key; an input method sends the text alone.
    QTest::sendKeyEvent(QTest::Press, &pane, Qt::Key_unknown, QStringLiteral("卡"), {});
    QTest::sendKeyEvent(QTest::Release, &pane, Qt::Key_unknown, QStringLiteral("卡"), {});
    expected.replace("line 0090\r\n", "line 0090 jam at gate\r\n卡\r\n");
    EXPECT_EQ(pane.text(), expected);

    AppendNumbered(pane, expected, 100, 400);
    ASSERT_FALSE(pane.toPlainText().contains("jam at gate")) << "the note has moved out";
    EXPECT_EQ(pane.text(), expected);
}

// Scrolling to the top of the pane brings the packed lines back one part at a time, the line
// at the top staying where it is; all of them back, the document holds the whole log in order,
// and a note typed into a line brought back is kept when it is packed again.
TEST(LogViewTest, ScrollingToTheTopBringsBackTheOlderLines) {
    struct Case {
        const char* name;
        std::function<void(LogView&)> scrollUp;
    };
    const Case cases[] = {
        {"Ctrl+Home", [](LogView& p) { QTest::keyClick(&p, Qt::Key_Home, Qt::ControlModifier); }},
        {"Page Up",
         [](LogView& p) {
             for (int k = 0; k < 100 && p.verticalScrollBar()->value() > 0; ++k)
                 QTest::keyClick(&p, Qt::Key_PageUp);
             QTest::keyClick(&p, Qt::Key_PageUp);
         }},
        {"the scroll bar dragged to its top",
         [](LogView& p) {
             QScrollBar* bar = p.verticalScrollBar();
             bar->setSliderDown(true);
             bar->triggerAction(QAbstractSlider::SliderToMinimum);
             bar->setSliderDown(false);
         }},
        {"the wheel",
         [](LogView& p) {
             for (int k = 0; k < 200 && p.verticalScrollBar()->value() > 0; ++k) WheelUp(p);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogView pane(nullptr, kSmall);
        pane.resize(300, 200);
        pane.show();
        pane.setFocus();
        QString expected;
        AppendNumbered(pane, expected, 0, 300);
        pane.showEnd();
        const qsizetype parts = pane.olderParts();
        ASSERT_GT(parts, 3);

        for (qsizetype left = parts; left > 0; --left) {
            c.scrollUp(pane);
            ASSERT_EQ(pane.verticalScrollBar()->value(), 0);
            const QString top = TopLine(pane);
            LetTheLoopRun();
            ASSERT_EQ(pane.olderParts(), left - 1);
            EXPECT_EQ(TopLine(pane), top);
            EXPECT_GT(pane.verticalScrollBar()->value(), 0);
            EXPECT_EQ(pane.text(), expected);
        }
        EXPECT_EQ(pane.toPlainText().replace("\n", "\r\n"), expected);
        c.scrollUp(pane);
        LetTheLoopRun();
        EXPECT_EQ(pane.text(), expected) << "nothing more to bring back";

        PutCursorAt(pane, "line 0003");
        QTest::keyClick(&pane, Qt::Key_End);
        QTest::keyClicks(&pane, " checked");
        expected.replace("line 0003\r\n", "line 0003 checked\r\n");
        AppendNumbered(pane, expected, 300, 320);
        ASSERT_FALSE(pane.toPlainText().contains("checked")) << "the note has moved out";
        EXPECT_EQ(pane.text(), expected);
    }
}

// Only a user's scroll brings lines back: appends, clearing and replacing the text do not, nor
// does a pane that is not on the screen.
TEST(LogViewTest, NothingComesBackWithoutTheUser) {
    LogView hidden(nullptr, kSmall);
    for (int i = 0; i < 200; ++i) hidden.append(Numbered(i));
    const qsizetype parts = hidden.olderParts();
    hidden.showEnd();
    ASSERT_GT(hidden.verticalScrollBar()->value(), 0);
    hidden.verticalScrollBar()->setValue(0);
    LetTheLoopRun();
    EXPECT_EQ(hidden.olderParts(), parts);

    LogView shown(nullptr, kSmall);
    shown.resize(300, 200);
    shown.show();
    QString text;
    for (int i = 0; i < 200; ++i) text += Numbered(i);
    shown.setLogText(text);
    const qsizetype set = shown.olderParts();
    LetTheLoopRun();
    EXPECT_EQ(shown.olderParts(), set);
    EXPECT_EQ(shown.verticalScrollBar()->value(), shown.verticalScrollBar()->maximum());
}

// A pane scrolled to its top while nobody looked (hidden) brings the older lines back at the
// user's next move up, which no longer moves the view.
TEST(LogViewTest, AMoveUpAtTheTopBringsBackTheOlderLines) {
    struct Case {
        const char* name;
        std::function<void(LogView&)> moveUp;
    };
    const Case cases[] = {
        {"Ctrl+Home", [](LogView& p) { QTest::keyClick(&p, Qt::Key_Home, Qt::ControlModifier); }},
        {"Up", [](LogView& p) { QTest::keyClick(&p, Qt::Key_Up); }},
        {"Page Up", [](LogView& p) { QTest::keyClick(&p, Qt::Key_PageUp); }},
        {"the scroll bar's arrow",
         [](LogView& p) {
             p.verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
         }},
        {"the wheel", WheelUp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogView pane(nullptr, kSmall);
        pane.resize(300, 200);
        QString expected;
        AppendNumbered(pane, expected, 0, 200);
        pane.moveCursor(QTextCursor::Start);
        pane.verticalScrollBar()->setValue(0);
        pane.show();
        pane.setFocus();
        LetTheLoopRun();
        const qsizetype parts = pane.olderParts();
        ASSERT_GT(parts, 0);
        const QString top = TopLine(pane);

        c.moveUp(pane);
        LetTheLoopRun();
        EXPECT_EQ(pane.olderParts(), parts - 1);
        EXPECT_EQ(TopLine(pane), top);
        EXPECT_EQ(pane.text(), expected);
    }
}

// The EEPROM window's copy reads as the main log, however long; a copy from another pane shares
// its packed parts and holds no more in its document than a pane does.
TEST(LogViewTest, ACopyReadsAsTheLogItCopies) {
    LogView main(nullptr, kSmall);
    for (int i = 0; i < 200; ++i) main.append(Exchange(i));
    main.append("写EEPROM数据成功");
    ASSERT_GT(main.olderParts(), 0);

    LogView copy(nullptr, kSmall);
    copy.copyLog(main);
    EXPECT_EQ(copy.text(), main.text());
    EXPECT_EQ(copy.olderParts(), main.olderParts());
    EXPECT_LE(copy.document()->characterCount(), kSmall.tailChars + kSmall.chunkChars + 1);

    // The main log goes on; the copy keeps what it copied until it copies again.
    const QString copied = copy.text();
    for (int i = 0; i < 50; ++i) main.append(Numbered(i));
    EXPECT_EQ(copy.text(), copied);
    copy.copyLog(main);
    EXPECT_EQ(copy.text(), main.text());

    // A pane whose user brought every line back: the copy still holds only a pane's share.
    main.resize(300, 200);
    main.show();
    main.setFocus();
    for (int k = 0; k < 100 && main.olderParts() > 0; ++k) {
        QTest::keyClick(&main, Qt::Key_Home, Qt::ControlModifier);
        LetTheLoopRun();
    }
    ASSERT_EQ(main.olderParts(), 0);
    copy.copyLog(main);
    EXPECT_EQ(copy.text(), main.text());
    EXPECT_LE(copy.document()->characterCount(), kSmall.tailChars + kSmall.chunkChars + 1);

    StringCommLog plain;
    plain.append(main.text());
    LogView fromPlain(nullptr, kSmall);
    fromPlain.copyLog(plain);
    EXPECT_EQ(fromPlain.text(), plain.text());
}

class LogViewWindowTest : public MainWindowTest {};

// The EEPROM window after a long session with "保留记录": after a read its log pane reads as the
// main log, and holds only the recent end in its document.
TEST_F(LogViewWindowTest, TheEepromWindowsCopyReadsAsTheMainLog) {
    window->setServiceMode(true);
    find<QAbstractButton>("CheckRecord")->click();
    ASSERT_TRUE(find<QAbstractButton>("CheckRecord")->isChecked());
    for (int i = 0; i < 2500; ++i) window->logView().append(Exchange(i));
    ASSERT_GT(window->logView().olderParts(), 0);

    QString copied;
    int copiedInDocument = 0;
    prompter.dialogHandlers.push_back([&](QDialog& dialog) {
        auto* pane = dialog.findChild<LogView*>(QStringLiteral("SDTDText"));
        ASSERT_NE(pane, nullptr);
        QTest::mouseClick(dialog.findChild<QAbstractButton*>(QStringLiteral("REECommand")),
                          Qt::LeftButton);
        copied = pane->text();
        copiedInDocument = pane->document()->characterCount();
    });
    click("EECmd");
    ASSERT_EQ(prompter.dialogsShown, std::vector<QString>{"EEMAIN"});
    EXPECT_TRUE(log().contains("SD: F2 00 00 05 43 A0 30 00 20 03 07 \r\n"))
        << log().right(300).toStdString();
    EXPECT_EQ(copied, log());
    const LogLimits limits;
    EXPECT_LE(copiedInDocument, limits.tailChars + limits.chunkChars + 1);
    EXPECT_FALSE(copied.contains(QRegularExpression("[^\r]\n"))) << "every line break is CR LF";
}

}  // namespace
