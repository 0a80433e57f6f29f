#include <QApplication>
#include <QDateTime>
#include <cstdio>
#include <cstring>

#include "commandline.h"
#include "console.h"
#include "fleetcommand.h"
#include "historycommand.h"
#include "qttranslation.h"
#include "rackcommand.h"
#include "servicereportcommand.h"
#include "settingsplace.h"
#include "toolwindow.h"
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {
// How long a headless run may take after its last step for its history.
constexpr int kHistoryEndMs = 5000;

int Run(int argc, char** argv) {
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
            const QString more = QString(qrd::seq::CommandLineUsage() + qrd::rack::RackUsage())
                                     .replace(QStringLiteral("用法: "), QStringLiteral("      "));
            std::printf(
                "用法: qrdtool                主窗口 (QRD-640 测试与维护)\n"
                "      qrdtool --version\n"
                "      qrdtool --help\n"
                "      qrdtool --history 序列号 [--db 历史库] [--csv 文件]\n"
                "                             打印或导出一台卡机的历史\n"
                "      qrdtool --fleet [--db 历史库] [--since 天数] [--csv 文件]\n"
                "                             打印或导出机群总览\n"
                "      qrdtool --report 序列号 --pdf 文件 [--db 历史库] [--since 日期]\n"
                "                             一台卡机的服务报告 (PDF)\n%s"
                "      --run 另可带 --db 历史库 (记录到该库) 或 --no-history (不记录)\n",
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
#ifdef Q_OS_WIN
    // Windows' offscreen platform looks for fonts in Qt's own folder only, where the package
    // has none: without the system's, a service report's PDF would hold no text at all.
    if (headless && qEnvironmentVariableIsEmpty("QT_QPA_FONTDIR")) {
        const QString windows = qEnvironmentVariable("SystemRoot", QStringLiteral("C:\\Windows"));
        qputenv("QT_QPA_FONTDIR", (windows + QStringLiteral("\\Fonts")).toLocal8Bit());
    }
#endif

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qrdtool"));
    QApplication::setApplicationVersion(QStringLiteral(QRDTOOL_VERSION));
    qrd::NameTheSettingsPlace();
    if (headless) {
        QString error;
        const std::optional<qrd::HistoryOptions> history =
            qrd::TakeHistoryOptions(arguments, error);
        if (!history) {
            std::fprintf(stderr, "qrdtool: %s\n", error.toLocal8Bit().constData());
            return 2;
        }
        const QString target = qrd::HistoryTarget(history->db.value_or(QString()));
        if (qrd::IsHistoryCommand(arguments)) return qrd::RunHistoryCommand(arguments, target);
        if (qrd::fleet::IsFleetCommand(arguments))
            return qrd::fleet::RunFleetCommand(arguments, target,
                                               QDateTime::currentMSecsSinceEpoch());
        // A rack records nothing itself: each child records its reader's run.
        if (qrd::rack::IsRackCommand(arguments)) {
            QStringList childOptions;
            if (history->off) childOptions << QStringLiteral("--no-history");
            if (history->db) childOptions << QStringLiteral("--db") << *history->db;
            return qrd::rack::RunRackCommand(arguments,
                                             {.attach = qrd::AttachEveryFeature,
                                              .version = QStringLiteral(QRDTOOL_VERSION),
                                              .windows = qrd::VisitFeatureWindows},
                                             childOptions);
        }
        if (qrd::fleet::IsReportCommand(arguments))
            return qrd::fleet::RunReportCommand(arguments, target);
        // The run is recorded like a session of the window, unless asked not to.
        std::unique_ptr<qrd::history::HistoryWriter> writer;
        if (!history->off && !arguments.contains(QStringLiteral("--list-controls")))
            writer = std::make_unique<qrd::history::HistoryWriter>(
                qrd::history::HistoryWriter::Options{.target = target,
                                                     .localPath = qrd::history::DefaultSqlitePath(),
                                                     .exitMs = kHistoryEndMs / 2});
        const auto attach = [&writer](qrd::ReaderMain& window) {
            qrd::AttachEveryFeature(window);
            if (!writer) return;
            window.session().history().setWorkstation(
                qrd::Workstation::Current(QStringLiteral(QRDTOOL_VERSION)));
            window.session().history().setSink(writer.get());
            // The run is under its reader even when the sequence never asks who it is: the
            // serial number is read once, as the window's option does, before the first step.
            window.session().setReadSerialOnOpen([] { return true; });
        };
        const int code =
            qrd::seq::RunCommandLine(arguments, {.attach = attach,
                                                 .version = QStringLiteral(QRDTOOL_VERSION),
                                                 .windows = qrd::VisitFeatureWindows});
        // The run's end is bounded whatever the store does: what is not written by then waits
        // in the outbox for the next start.
        if (writer && !writer->flush(kHistoryEndMs / 2))
            std::fprintf(stderr, "qrdtool: 历史未能全部写入, 其余留待下次启动时发送\n");
        if (writer && !writer->warning().isEmpty())
            std::fprintf(stderr, "qrdtool: %s\n", writer->warning().toLocal8Bit().constData());
        return code;
    }
    qrd::LoadQtTranslation(app);

    qrd::ToolWindow tool(qrd::HistoryTarget({}));
    tool.window().show();
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    const int code = Run(argc, argv);
#ifdef Q_OS_WIN
    // By now every window, file, setting and history connection is closed and the history's
    // thread has ended. A run that used the shared store over TLS sometimes never ended under
    // Wine after this point, its one thread left inside a library's detach at exit; the
    // process ends without the detach.
    std::fflush(nullptr);
    ::TerminateProcess(::GetCurrentProcess(), UINT(code));
#endif
    return code;
}
