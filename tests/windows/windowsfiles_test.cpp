/*
 * Tests the parts that depend on Windows itself: the bytes and the folder of the autotest log, the
 * log shown in Notepad, and the choice of the system's file dialogs. The log is compared byte by
 * byte, which only holds under code page 936. Notepad runs as another process, so its window is
 * searched for by title until it turns up or the time is over.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include "autotestlog.h"
#include "qtprompter.h"

using namespace qrd;

// What a user of Windows meets in the files the program writes and opens. scripts/windows runs
// these under Wine as a Chinese Windows (code page 936) with a display, for Notepad's window.

namespace {

// The marker keeps a file that can't be opened apart from an empty one in a failed comparison.
QByteArray FileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

struct FoundWindow {
    QString titlePart;
    HWND window = nullptr;
};

// Called by EnumWindows for one top-level window after another; FALSE ends the search at the first
// match. The title only has to contain the wanted part, since a program adds its own name to that
// of the file.
BOOL CALLBACK MatchTitle(HWND window, LPARAM found) {
    auto* wanted = reinterpret_cast<FoundWindow*>(found);
    wchar_t title[512] = {};
    GetWindowTextW(window, title, 511);
    if (IsWindowVisible(window) && QString::fromWCharArray(title).contains(wanted->titlePart)) {
        wanted->window = window;
        return FALSE;
    }
    return TRUE;
}

// The visible top-level window whose title holds `titlePart`, waited for up to 20 s (another
// program starting under Wine).
HWND WaitForWindow(const QString& titlePart) {
    // The window starts as null and is set by the callback alone, so a search that runs out of
    // time returns null. Between tries it sleeps 100 ms, to leave the starting program the
    // processor.
    FoundWindow found{titlePart};
    QElapsedTimer timer;
    timer.start();
    while (!found.window && timer.elapsed() < 20000) {
        EnumWindows(MatchTitle, reinterpret_cast<LPARAM>(&found));
        if (!found.window) QThread::msleep(100);
    }
    return found.window;
}

}  // namespace

TEST(WindowsFiles, TheAutotestLogIsWrittenInTheSystemsCodePage) {
    // Ends the test here, because under another code page the expected bytes below would differ
    // for a reason that has nothing to do with the log.
    ASSERT_EQ(GetACP(), 936u)
        << "run as a Chinese Windows (scripts/windows sets LC_ALL=zh_CN.UTF-8)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A fixed date makes the file name predictable. Its slashes become hyphens there, as a slash
    // would separate folders.
    AutotestLog log(dir.path(), [] { return QStringLiteral("2026/12/15"); });
    // Both calls give a result that tests false on success. The file then holds the heading, two
    // empty lines and the appended line, whose six characters take two bytes each, 12 in all
    // before the line end.
    ASSERT_FALSE(log.create());
    ASSERT_FALSE(log.appendLine(QStringLiteral("卡片状态成功")));
    // GBK: what Notepad and every older tool of a Chinese Windows read as the system's text.
    EXPECT_EQ(
        FileBytes(dir.filePath("QRDTOOLAutotest2026-12-15.txt")),
        QByteArray("\xD5\xE2\xB8\xF6\xCE\xC4\xBC\xFE\xCA\xC7QRD640\xD7\xD4\xB6\xAF\xB2\xE2\xCA\xD4"
                   "\xB2\xFA\xC9\xFA\xB5\xC4\xBC\xC7\xC2\xBC\xCE\xC4\xBC\xFE\r\n\r\n\r\n"
                   "\xBF\xA8\xC6\xAC\xD7\xB4\xCC\xAC\xB3\xC9\xB9\xA6\r\n"));
}

TEST(WindowsFiles, TheAutotestLogGoesToTheProgramsFolderElseToAppData) {
    // The variable comes with backslashes while Qt's paths have slashes, so it is converted before
    // the two are compared.
    const QString appData = QDir::fromNativeSeparators(qEnvironmentVariable("APPDATA"));
    ASSERT_FALSE(appData.isEmpty());
    const QString fallback = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    EXPECT_TRUE(fallback.startsWith(appData + "/")) << fallback.toStdString();
    // This program's folder is writable here.
    EXPECT_EQ(DefaultAutotestFolder(), QCoreApplication::applicationDirPath());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A name inside a new, empty folder can't exist, so the first choice is unusable and the
    // fallback must be returned unchanged.
    EXPECT_EQ(ChooseAutotestFolder(dir.filePath("no such folder"), fallback), fallback);
}

TEST(WindowsFiles, TheLogOpensInNotepadMaximisedAndInFront) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("QRDTOOLAutotest-notepad.txt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("SD: F2\r\n");
    // Closed before the viewer starts, so that the text is on disk and no handle of this process
    // is in the way.
    file.close();

    // An empty optional means that no error was reported; it doesn't mean the window is there yet,
    // hence the wait.
    EXPECT_EQ(OpenInTextViewer(path), std::nullopt);
    HWND notepad = WaitForWindow("QRDTOOLAutotest-notepad");
    // The checks below need a real window handle, so a missing one ends the test.
    ASSERT_NE(notepad, nullptr) << "no Notepad window showing the log";
    EXPECT_TRUE(IsZoomed(notepad));
    EXPECT_EQ(GetForegroundWindow(), notepad);
    // Closes Notepad again, or its window would stay open in front of whatever runs next.
    PostMessageW(notepad, WM_CLOSE, 0, 0);
}

TEST(WindowsFiles, EveryFileChooserIsTheSystemsOwnDialog) {
    struct Case {
        const char* name;
        QFileDialog::AcceptMode mode;
        bool patternIgnoresCase;
    } cases[] = {
        {"save", QFileDialog::AcceptSave, false},
        {"open", QFileDialog::AcceptOpen, false},
        {"save, any case of the pattern", QFileDialog::AcceptSave, true},
        {"open, any case of the pattern", QFileDialog::AcceptOpen, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileDialogOptions options;
        options.title = QStringLiteral("打开");
        options.filterName = QStringLiteral("Text Files");
        options.filterPattern = QStringLiteral("*.TXT");
        options.patternIgnoresCase = c.patternIgnoresCase;
        QFileDialog dialog(nullptr, options.title, QDir::tempPath(), "Text Files (*.TXT)");
        // The dialog is only configured and never shown, so the test needs nobody to close it.
        // Both modes are tried with and without the case option, because neither may switch to
        // Qt's own dialog.
        ConfigureFileDialog(dialog, options, c.mode);
        EXPECT_FALSE(dialog.testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(dialog.acceptMode(), c.mode);
    }
}
