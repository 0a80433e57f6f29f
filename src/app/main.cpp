#include <QApplication>
#include <cstdio>
#include <cstring>

#include "console.h"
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
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qrdtool"));
    QApplication::setApplicationVersion(QStringLiteral(QRDTOOL_VERSION));

    qrd::ToolWindow tool;
    tool.window().show();
    return app.exec();
}
