/*
 * Checks the unpacked package as a user meets it: the platform and style plugins load, Qt's
 * Chinese texts are in place, and qrdtool.exe opens a window and ends cleanly when asked to close.
 * The first two are seen from inside this process, which uses the same DLLs; the last starts the
 * program as a process of its own and finds its window by process id.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QProcess>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QThread>
#include <QTranslator>

// Run by scripts/windows from the unpacked zip, beside qrdtool.exe with only the zip's DLLs, on
// the Windows platform: what the program finds there when a user starts it.

TEST(TheZip, StartsOnTheWindowsPlatformInTheNativeStyle) {
    EXPECT_EQ(QGuiApplication::platformName(), "windows");
    // The style comes from a plugin; without it Qt falls back to another style, so the message
    // lists those it did find.
    EXPECT_EQ(QApplication::style()->name(), "windowsvista")
        << QStyleFactory::keys().join(' ').toStdString();
}

TEST(TheZip, CarriesQtsChineseTranslationWhereQtLooksForIt) {
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    EXPECT_TRUE(QFileInfo::exists(folder + "/qtbase_zh_CN.qm")) << folder.toStdString();
    QTranslator translator;
    ASSERT_TRUE(translator.load(QStringLiteral("qtbase_zh_CN"), folder)) << folder.toStdString();
    // Must be installed before the box is made, which looks up its button texts at that moment.
    QApplication::installTranslator(&translator);
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(box.button(QDialogButtonBox::Ok)->text(), "确定");
    QApplication::removeTranslator(&translator);
}

namespace {

// A visible top-level window of process `pid`.
struct ProcessWindow {
    DWORD pid;
    HWND window = nullptr;
};

// Called by EnumWindows for one top-level window after another: TRUE goes on, FALSE ends the
// search. The window stays null when nothing matches, which the caller uses to try again.
BOOL CALLBACK MatchProcess(HWND window, LPARAM found) {
    auto* wanted = reinterpret_cast<ProcessWindow*>(found);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid != wanted->pid || !IsWindowVisible(window)) return TRUE;
    wanted->window = window;
    return FALSE;
}

}  // namespace

TEST(TheZip, QrdtoolStartsItsMainWindowAndEndsWhenItCloses) {
    QProcess tool;
    tool.start(QApplication::applicationDirPath() + "/qrdtool.exe", QStringList());
    ASSERT_TRUE(tool.waitForStarted(20000)) << tool.errorString().toStdString();
    ProcessWindow found{static_cast<DWORD>(tool.processId())};
    QElapsedTimer timer;
    timer.start();
    // Also ends when the program exits early, so a crash at start is reported at once with its
    // exit code and not after 30 seconds.
    while (!found.window && tool.state() == QProcess::Running && timer.elapsed() < 30000) {
        EnumWindows(MatchProcess, reinterpret_cast<LPARAM>(&found));
        if (!found.window) QThread::msleep(100);
    }
    ASSERT_NE(found.window, nullptr) << "no window; exit code " << tool.exitCode();
    wchar_t title[256] = {};
    GetWindowTextW(found.window, title, 255);
    EXPECT_TRUE(QString::fromWCharArray(title).startsWith("QRDTOOL"))
        << QString::fromWCharArray(title).toStdString();
    // Posted, not sent, so this process doesn't wait inside the call; the program handles it like
    // a click on the close button.
    PostMessageW(found.window, WM_CLOSE, 0, 0);
    ASSERT_TRUE(tool.waitForFinished(20000));
    EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tool.exitCode(), 0);
}

// Its own main, because the tests need a QApplication that lives around all of them.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
