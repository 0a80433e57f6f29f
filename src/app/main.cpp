#include <QApplication>
#include <cstdio>
#include <cstring>

#include "commandline.h"
#include "console.h"
#include "historycommand.h"
#include "qttranslation.h"
#include "toolwindow.h"

namespace {
// How long a headless run may take after its last step for its history.
constexpr int kHistoryEndMs = 5000;
}  // namespace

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
                "      qrdtool --help\n"
                "      qrdtool --history 序列号 [--db 历史库] [--csv 文件]\n"
                "                             打印或导出一台卡机的历史\n%s"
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

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qrdtool"));
    QApplication::setApplicationVersion(QStringLiteral(QRDTOOL_VERSION));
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
