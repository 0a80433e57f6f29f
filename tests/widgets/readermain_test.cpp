/*
 * Drives the reader's main window through its own buttons against a simulated reader and checks
 * what a click leaves behind: bytes written to the port, prompts, dialogs and the text of the log
 * pane. The fixture supplies the window, the engine behind sim(), the port and a recording
 * prompter. Dialog handlers and file names are queued before the click, since they are used up
 * while the click is being handled. Prompts and port bytes add up within a test, so the loops
 * clear the prompts and compare only the bytes written after a remembered position.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextCursor>
#include <cstring>
#include <functional>

#include "bytes.h"
#include "files.h"
#include "filesizelimit.h"

#include "linktexts.h"
#include "mainwindowfixture.h"
#include "tracewindow.h"

using namespace qrd;
using namespace qrd::test;

TEST_F(MainWindowTest, TheWindowStartsAsTheOperatorExpects) {
    EXPECT_EQ(window->windowTitle(), "QRDTOOL_V1.0_CN");
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    auto* address = find<QComboBox>("cmbAddress640");
    // One entry per hex digit, so item 10 reads A and item 15 reads F.
    ASSERT_EQ(address->count(), 16);
    EXPECT_EQ(address->itemText(0), "0");
    EXPECT_EQ(address->itemText(10), "A");
    EXPECT_EQ(address->itemText(15), "F");
    EXPECT_EQ(address->currentText(), "0");
    auto* tabs = find<QTabWidget>("SSTab1");
    ASSERT_EQ(tabs->count(), 4);
    EXPECT_EQ(tabs->tabText(0), "RF卡");
    EXPECT_EQ(tabs->tabText(1), "IC 卡");
    EXPECT_EQ(tabs->tabText(2), "扩展功能");
    EXPECT_EQ(tabs->tabText(3), "通讯监视器");
    EXPECT_FALSE(find<QCheckBox>("CheckRecord")->isChecked());
    for (const char* hidden : {"AllCardInToRFBtn", "AllCardInToBINBtn"})
        EXPECT_FALSE(find(hidden)->isVisible()) << hidden;
}

// Every button of the window and its pages that talks to the reader, found by walking the
// window, so a new button is covered without a new line here.
TEST_F(MainWindowTest, EveryCommandButtonAsksForThePortFirst) {
    const QStringList needNoPort = {
        "IROpencom", "IRCLOSECOM", "EXITGRM", "ClearSDTDText", "SaveSDTDText", "TraceSDTDText",
        // whole-card files and the key file stay on this computer
        "MifareSaveWholeBtn", "MifareKeyFileBtn", "MifareCancelWholeBtn", "ULSaveWholeBtn",
        "Sle4442SaveWholeBtn", "Sle4428SaveWholeBtn", "I2cSaveWholeBtn"};
    // Service mode shows buttons that are otherwise hidden, such as AllCardInToRFBtn; without it
    // the isHidden() check below would stop the walk.
    window->setServiceMode(true);
    window->session().link().setPortOpen(false);
    // A command that goes ahead clears the log first, so this text surviving to the end shows that
    // the port is checked before the log is touched.
    window->logView().append("kept\r\n");
    QStringList walked;
    for (auto* button : window->findChildren<QPushButton*>()) {
        const QString name = button->objectName();
        if (name.isEmpty() || needNoPort.contains(name)) continue;
        SCOPED_TRACE(name.toStdString());
        walked << name;
        prompter.prompts.clear();
        // isHidden() tells whether the button itself was hidden, so a button on a tab that is not
        // selected still passes.
        ASSERT_FALSE(button->isHidden());
        QTest::mouseClick(button, Qt::LeftButton);
        ExpectOnlyPrompt(prompter, PromptIcon::Warning, "警告", "请先设置串口");
    }
    // Guards the walk itself: if it missed a page, the loop would still pass with less to check,
    // but a name from that page would be absent here.
    for (const char* name : {"ReaderResetBtn", "CardStatusBtn", "MoveCardToRecycleBinBtn",
                             "AllCardInToBINBtn", "IRTenKaReadCMD", "TypeWritesn", "EECmd"})
        EXPECT_TRUE(walked.contains(name)) << name;
    EXPECT_TRUE(port.written().isEmpty());
    EXPECT_TRUE(prompter.dialogsShown.empty());
    EXPECT_EQ(log(), "kept\r\n");
}

TEST_F(MainWindowTest, TheLogHoldsOneCommandUnlessKept) {
    window->logView().append("earlier\r\n");
    click("CardStatusBtn");
    const QString one = log();
    // The command frame is F2, address 00, length 0003, the data 43 31 30, the end byte 03, and
    // B0, the XOR of all the bytes before it. The reader answers with a bare 06 and then its own
    // frame; the host's 06 and an empty line close the entry.
    EXPECT_TRUE(
        one.startsWith("SD: F2 00 00 03 43 31 30 03 B0 \r\nRD: 06\r\nRD: F2 00 00 06 50 31 30"))
        << one.toStdString();
    EXPECT_TRUE(one.endsWith("SD: 06\r\n\r\n"));

    find<QCheckBox>("CheckRecord")->setChecked(true);
    click("CardStatusBtn");
    // The same exchange is logged the same way twice, so with the box ticked the log is exactly
    // the first entry doubled.
    EXPECT_EQ(log(), one + one);

    click("ClearSDTDText");
    EXPECT_EQ(log(), "");
}

// After silence the host sends 04 instead of the 06 that confirms a reply, yet the empty line that
// separates log entries still follows.
TEST_F(MainWindowTest, AFailedExchangeStillEndsTheLogLine) {
    sim("fault silence");
    click("CardStatusBtn");
    EXPECT_TRUE(log().endsWith("SD: 04\r\n\r\n")) << log().toStdString();
    ASSERT_EQ(prompter.prompts.size(), 1u);
    EXPECT_EQ(prompter.prompts[0].text, text::kTimeout);
}

TEST_F(MainWindowTest, TheChosenAddressGoesIntoTheFrame) {
    sim("address A");
    find<QComboBox>("cmbAddress640")->setCurrentText("A");
    click("CardStatusBtn");
    // Address A travels as the byte 0A, and the check byte changes with it: B0 for address 0
    // becomes B0 xor 0A = BA. The host's confirmation follows the frame in the written bytes.
    EXPECT_EQ(port.written(), Hex("F20A0003433130 03BA") + kHostAck);
    ASSERT_EQ(prompter.prompts.size(), 1u);
    EXPECT_EQ(prompter.prompts[0].title, "卡片状态");
}

// The length counts the data bytes only: 0003 for 43 32 39, but 0004 for the two entry commands
// that carry one byte more, such as 43 33 30 30.
TEST_F(MainWindowTest, MovesAndEntryButtonsSendTheirCommandAndSaySo) {
    struct Case {
        const char* button;
        const char* frame;
        const char* title;
        const char* text;
    } cases[] = {
        {"MoveCardToFront1Btn", "F2000003433239 03BA", "移动到前端", "移动到前端成功"},
        {"MoveCardToFront2Btn", "F2000003433230 03B3", "移动到前端", "移动到前端成功"},
        {"MoveCardToICCBtn", "F2000003433231 03B2", "移动到IC位", "移动到IC位成功"},
        {"MoveCardToRFBtn", "F2000003433232 03B1", "移动到RF位", "移动到RF位成功"},
        {"MoveCardToRecycleBinBtn", "F2000003433233 03B0", "移到回收盒", "移到回收盒成功"},
        {"AllCardInBtn", "F2000003433330 03B2", "允许进卡", "允许进卡成功"},
        {"AllCardInToRFBtn", "F200000443333030 0385", "允许进卡", "允许进卡成功"},
        {"AllCardInToBINBtn", "F200000443333031 0384", "允许进卡", "允许进卡成功"},
        {"NoCardInBtn", "F2000003433331 03B3", "禁止进卡", "禁止进卡成功"},
    };
    window->setServiceMode(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        // Takes the simulated card away again, so that the move made in one turn does not decide
        // the answer in the next.
        sim("card none");
        const qsizetype before = port.written().size();
        prompter.prompts.clear();
        click(c.button);
        EXPECT_EQ(port.written().mid(before), SentFor(c.frame));
        ASSERT_EQ(prompter.prompts.size(), 1u);
        EXPECT_EQ(prompter.prompts[0].title, QString::fromUtf8(c.title));
        EXPECT_EQ(prompter.prompts[0].text, QString::fromUtf8(c.text));
        EXPECT_EQ(prompter.prompts[0].icon, PromptIcon::Information);
    }
}

// The first click moves the simulated card; the status text and the two sensor labels must then
// agree that it stands at the gate and not at the RF position.
TEST_F(MainWindowTest, TheSimulatedReaderFollowsTheMoves) {
    click("MoveCardToFront2Btn");
    prompter.prompts.clear();
    click("CardStatusBtn");
    ASSERT_EQ(prompter.prompts.size(), 1u);
    EXPECT_TRUE(prompter.prompts[0].text.contains("出卡口处有一张卡"));

    prompter.dialogHandlers.push_back([](QDialog& d) {
        EXPECT_EQ(d.findChild<QLabel*>("Label10")->text(), "On");   // PSS1: the gate
        EXPECT_EQ(d.findChild<QLabel*>("Label12")->text(), "Off");  // PSS3: the RF position
        d.accept();
    });
    click("SensorStatusBtn");
    EXPECT_EQ(prompter.dialogsShown.back(), "SensorStateForm");
}

// A negative reply is still a completed exchange: the host confirms it with 06, and the prompt
// carries the information icon. The code 10 given to the simulator comes back in the title, its
// meaning in the text.
TEST_F(MainWindowTest, ANegativeReplyShowsTheReadersErrorInsteadOfSuccess) {
    sim("fault negative 10");
    click("MoveCardToRFBtn");
    ASSERT_EQ(prompter.prompts.size(), 1u);
    EXPECT_EQ(prompter.prompts[0].title, "Negative response:10");
    EXPECT_EQ(prompter.prompts[0].text, "Card jam");
    EXPECT_EQ(prompter.prompts[0].icon, PromptIcon::Information);
    EXPECT_TRUE(log().endsWith("SD: 06\r\n\r\n"));
}

TEST_F(MainWindowTest, CardStatusShowsItsThreeLines) {
    sim("card rf");
    sim("stack 5");
    sim("binfull on");
    click("CardStatusBtn");
    ASSERT_EQ(prompter.prompts.size(), 1u);
    EXPECT_EQ(prompter.prompts[0].text,
              "卡片状态成功\r\n卡机内RF/IC卡位有卡\r\n发卡栈卡少\r\n回收箱卡满");
}

// The dialog opens with Option4 checked each time, even when the turn before sent another option.
// The last data byte is an ASCII digit: Option1 sends 30, Option4 33 and Option6 35, but Option7
// sends 37, so it is not simply the option's number less one.
TEST_F(MainWindowTest, InitialisationSendsTheChosenOption) {
    struct Case {
        const char* option;  // nullptr: leave the default
        bool cancel;
        const char* frame;  // nullptr: nothing sent
    } cases[] = {
        {nullptr, false, "F2000003433033 03B2"},
        {"Option7", false, "F2000003433037 03B6"},
        {"Option1", false, "F2000003433030 03B1"},
        {"Option6", false, "F2000003433035 03B4"},
        {"Option2", true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option ? c.option : "default");
        window->logView().clear();
        prompter.prompts.clear();
        const qsizetype before = port.written().size();
        prompter.dialogHandlers.push_back([c](QDialog& d) {
            EXPECT_TRUE(d.findChild<QRadioButton*>("Option4")->isChecked());
            if (c.option) d.findChild<QRadioButton*>(c.option)->setChecked(true);
            QTest::mouseClick(d.findChild<QAbstractButton*>(c.cancel ? "Command2" : "Command1"),
                              Qt::LeftButton);
        });
        click("ReaderResetBtn");
        // After a cancel the log, cleared above, must still be empty: neither a frame nor a
        // closing line break may be added.
        if (!c.frame) {
            EXPECT_EQ(port.written().size(), before);
            EXPECT_EQ(log(), "");
            EXPECT_TRUE(prompter.prompts.empty());
            continue;
        }
        EXPECT_EQ(port.written().mid(before), SentFor(c.frame));
        ASSERT_EQ(prompter.prompts.size(), 1u);
        EXPECT_EQ(prompter.prompts[0].title, "读卡器复位");
        EXPECT_EQ(prompter.prompts[0].text, "复位成功\r\nQRD-640 SIM V1.00");
    }
}

TEST_F(MainWindowTest, TheLogIsSavedWithoutOuterBlanksAndFailuresAreReported) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    window->logView().append("  SD: F2 00 \r\n\r\n");
    const QString path = dir.filePath("log.TXT");

    prompter.fileNames.push_back(path);
    click("SaveSDTDText");
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // Only blanks at the two ends go. The two leading spaces are dropped, while the space before
    // the line break and both CR LF pairs stay; trimming all white space would lose those too.
    EXPECT_EQ(saved.readAll(), QByteArray("SD: F2 00 \r\n\r\n"));
    ASSERT_EQ(prompter.fileDialogs.size(), 1u);
    EXPECT_EQ(prompter.fileDialogs[0].title, "Save As...");
    EXPECT_EQ(prompter.fileDialogs[0].filterPattern, "*.TXT");
    EXPECT_EQ(prompter.fileDialogs[0].defaultSuffix, "TXT");
    ASSERT_EQ(prompter.prompts.size(), 1u);
    EXPECT_EQ(prompter.prompts[0].title, "Save As...");
    EXPECT_EQ(prompter.prompts[0].text, "File Name is log.TXT\r\nFull path and file is " +
                                            QFileInfo(path).absoluteFilePath());

    // Cancelled: nothing written, nothing said.
    prompter.prompts.clear();
    prompter.fileNames.push_back(QString());
    window->logView().append("more");
    click("SaveSDTDText");
    EXPECT_TRUE(prompter.prompts.empty());

    // A folder that does not exist.
    prompter.fileNames.push_back(dir.filePath("missing/log.TXT"));
    click("SaveSDTDText");
    // A successful save leaves one prompt, this failed one leaves two, with the error last.
    ASSERT_EQ(prompter.prompts.size(), 2u);
    EXPECT_EQ(prompter.prompts[1].title, "mnuFileSaveAsDialog_Click");
    EXPECT_TRUE(prompter.prompts[1].text.startsWith("Error: "))
        << prompter.prompts[1].text.toStdString();
    EXPECT_TRUE(log().endsWith("more"));
}

// A technician's note typed into the pane is part of the log: saved, and copied by the EEPROM
// editor (which copies text()), with CR LF line breaks like the rest.
TEST_F(MainWindowTest, NotesTypedIntoTheLogAreSavedAndCopied) {
    click("CardStatusBtn");
    auto* pane = find<LogView>("SDTDText");
    // The note goes in front of the entry, so the start of the log shows the typed text and its
    // end shows that the rest was left alone.
    pane->moveCursor(QTextCursor::Start);
    QTest::keyClicks(pane, "jam at gate");
    QTest::keyClick(pane, Qt::Key_Return);
    EXPECT_TRUE(log().startsWith("jam at gate\r\nSD: F2 00 00 03 43 31 30 03 B0 \r\n"))
        << log().toStdString();
    EXPECT_TRUE(log().endsWith("SD: 06\r\n\r\n"));
    // Finds a line feed with some other character before it. One at the very start of the log
    // would not match, but the startsWith() check above rules that out.
    EXPECT_FALSE(log().contains(QRegularExpression("[^\r]\n"))) << "every line break is CR LF";

    QTemporaryDir dir;
    const QString path = dir.filePath("noted.TXT");
    prompter.fileNames.push_back(path);
    click("SaveSDTDText");
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // The file equals the whole log because this log has no blanks at its ends to trim. It holds
    // only ASCII, so Latin-1 decodes it unchanged.
    EXPECT_EQ(QString::fromLatin1(saved.readAll()), log());
}

TEST_F(MainWindowTest, AnEmptyLogSavesAnEmptyFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("empty.TXT");
    QFile old(path);
    // The file starts with 12 bytes, so a save that skipped an empty log would leave 12 instead of
    // 0.
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old contents");
    old.close();
    prompter.fileNames.push_back(path);
    click("SaveSDTDText");
    EXPECT_EQ(QFileInfo(path).size(), 0);
}

// Two states must change: the port itself, and the link's own flag, which decides whether a
// command button asks for the port first.
TEST_F(MainWindowTest, ExitClosesThePort) {
    click("EXITGRM");
    EXPECT_FALSE(port.isOpen());
    EXPECT_FALSE(window->session().link().portOpen());
}

// The reader's text after initialisation shows each byte as one character: two bytes that a
// multi-byte code page would merge into one character (or replace) stay two.
TEST_F(MainWindowTest, TheReadersTextShowsOneCharacterPerByte) {
    engine.state().firmware = "V\xB0\xE6\x81";
    prompter.dialogHandlers.push_back([](QDialog& d) {
        QTest::mouseClick(d.findChild<QAbstractButton*>("Command1"), Qt::LeftButton);
    });
    click("ReaderResetBtn");
    ASSERT_EQ(prompter.prompts.size(), 1u);
    const QString shown = prompter.prompts[0].text;
    ASSERT_TRUE(shown.startsWith("复位成功\r\n"));
    // Skips the four Chinese characters and the CR LF, six UTF-16 units in all. The byte B0 must
    // then show as U+00B0, and 81 as the control character U+0081.
    EXPECT_EQ(shown.mid(6), QString::fromUtf16(u"V\u00B0\u00E6\u0081"));
}

// Every file the program saves for the user: a save that the disk cuts short leaves the
// earlier file of that name whole, leaves no piece of the new one, and says why.
TEST_F(MainWindowTest, ASaveThatFailsOnAFullDiskKeepsTheEarlierFileAndSaysWhy) {
#ifdef _WIN32
    GTEST_SKIP() << "no file-size limit on Windows";
#else
    struct Case {
        const char* what;
        std::function<void()> prepare;
        // A function and not a pointer, because the lookup must come after prepare(): the trace
        // window is opened by its own case's preparation.
        std::function<QAbstractButton*()> button;
        QString title;   // of the failure message
        QString prefix;  // of its text, before the reason: %1 the path, %2 Qt's error code
    } cases[] = {
        {"communication log", [this] { window->logView().append(QString(200, u'x')); },
         [this] { return find<QAbstractButton>("SaveSDTDText"); }, "mnuFileSaveAsDialog_Click",
         "Error: %2 "},
        {"trace CSV",
         [this] {
             click("CardStatusBtn");
             click("TraceSDTDText");
         },
         [this] { return window->traceWindow()->findChild<QAbstractButton*>("TraceExportCsv"); },
         "警告", "无法写入文件 %1\r\n"},
        {"SLE4442 image",
         [this] {
             sim("card ic");
             sim("iccard sle4442");
             click("SiemensICUp1");
             click("Sle4442ReadWholeBtn");
         },
         [this] { return find<QAbstractButton>("Sle4442SaveWholeBtn"); }, "警告",
         "无法写入文件 %1: "},
        {"settings backup", [this] { window->setServiceMode(true); },
         [this] { return find<QAbstractButton>("SettingsBackupBtn"); }, "警告",
         "无法写入文件 %1: "},
    };
    // A write past the process's file-size limit fails with EFBIG, so each message must end with
    // the system's text for that error.
    const QString reason = QString::fromLocal8Bit(std::strerror(EFBIG));
    const QByteArray earlier = "the earlier file, which must survive\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath("saved.dat");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(earlier);
        file.close();
        c.prepare();
        QAbstractButton* button = c.button();
        ASSERT_NE(button, nullptr);
        // Drops what the preparation left behind, for example the status message raised by
        // CardStatusBtn.
        prompter.prompts.clear();
        prompter.fileNames.push_back(path);
        {
            // Plays the full disk: no file may grow past 16 bytes, so each case must have more
            // than that to save, hence the 200 characters of log. The block ends the limit right
            // after the click; left in force, it would also cut short the 37 bytes of the next
            // case's earlier file.
            const FileSizeLimit limit(16);
            ASSERT_TRUE(limit.set());
            QTest::mouseClick(button, Qt::LeftButton);
        }
        ASSERT_FALSE(prompter.prompts.empty());
        // A failed log save raises two prompts with the error second, so the last one is taken.
        const Prompt& failure = prompter.prompts.back();
        EXPECT_EQ(failure.title, c.title);
        // The error code is not known beforehand, so the text is cut at %2 and rejoined around a
        // number pattern. "Error: %2 " plus the reason gives two parts, which match "Error: ", a
        // number not starting with 0, a space and the reason. A prefix without %2 stays one part
        // and must match exactly. The parts are escaped before joining, so a dot in the path stays
        // a plain dot while the number pattern keeps its meaning.
        QStringList parts = QString(c.prefix + reason).replace("%1", path).split("%2");
        for (QString& part : parts) part = QRegularExpression::escape(part);
        const QString pattern = parts.join(QStringLiteral("[1-9][0-9]*"));
        EXPECT_TRUE(QRegularExpression(QLatin1Char('^') + pattern + QLatin1Char('$'))
                        .match(failure.text)
                        .hasMatch())
            << failure.text.toStdString();
        EXPECT_EQ(FileContent(path), earlier);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"saved.dat"});
    }
#endif
}
