#include <QApplication>
#include <cstdio>
#include <cstring>

#include "commandline.h"
#include "console.h"
#include "qttranslation.h"
#include "toolwindow.h"

int main(int argc, char** argv) {
    qrd::AttachToParentConsole(argc, argv);
    // Answered before any application object exists, so it works on a machine without a
    // display, as package scripts and support requests ask it.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("qrdtool %s\n", QRDTOOL_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            // The sequence options' own lines, under this one's "usage:".
            const QString more = qrd::seq::CommandLineUsage().replace(QStringLiteral("用法: "),
                                                                      QStringLiteral("      "));
            std::printf(
                "用法: qrdtool                主窗口 (QRD-640 测试与维护)\n"
                "      qrdtool --version\n"
                "      qrdtool --help\n%s",
                more.toUtf8().constData());
            return 0;
        }
    }

    // A sequence run from the command line builds the same window but never shows it, so it
    // needs no display; the platform is chosen before the application object exists. Any
    // other option is the command line's too (a misspelled one is refused there), so that a
    // CI job never finds itself waiting on a window.
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const bool headless = qrd::seq::IsHeadlessCommand(arguments);
    if (headless) qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qrdtool"));
    QApplication::setApplicationVersion(QStringLiteral(QRDTOOL_VERSION));
    if (headless)
        return qrd::seq::RunCommandLine(arguments, {.attach = qrd::AttachEveryFeature,
                                                    .version = QStringLiteral(QRDTOOL_VERSION),
                                                    .windows = qrd::VisitFeatureWindows});
    qrd::LoadQtTranslation(app);

    qrd::ToolWindow tool;
    tool.window().show();
    return app.exec();
}
