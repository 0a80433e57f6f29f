/*
 * Makes a service report at the request of the history window, on paper or as a PDF.
 * AttachServiceReport installs the handler; Make asks for the destination, then reads the store on
 * a thread of its own so that the window stays responsive; Deliver runs back on the window's
 * thread and prints or saves the result. The worker and Deliver share one LoadedReport without a
 * lock: it is written before the thread finishes and read only afterwards.
 */
#include "servicereportwindow.h"

#include <QDateTime>
#include <QDir>
#include <QPrintDialog>
#include <QPrinter>
#include <QThread>
#include <atomic>
#include <memory>

#include "historyrecorder.h"
#include "historywindow.h"
#include "prompter.h"
#include "servicereportpdf.h"
#include "servicereportquery.h"
#include "waitcursor.h"

namespace qrd::fleet {

namespace {

const QString kTitle = QStringLiteral("服务报告");

// Each report reads through a connection of its own name: two reports asked one after the
// other may overlap.
QString NextConnection() {
    // Atomic, so that two callers can't get the same number; the first name is `service-report-1`.
    static std::atomic<int> next{0};
    return QStringLiteral("service-report-%1").arg(++next);
}

// Where the report goes: a file, or a printer the user set up.
struct Destination {
    // Used only when `printer` is null; a printer that is set decides for printing.
    QString path;
    // Shared because a Destination is copied into the callback, while a QPrinter can't be copied
    // and has to outlive Make.
    std::shared_ptr<QPrinter> printer;
};

void Deliver(history::HistoryWindow& window, Prompter& prompter, const Destination& to,
             const LoadedReport& loaded) {
    // Done before anything can return, so the window is released after a failure as well.
    window.setServiceReportBusy(false);
    if (!loaded.error.isEmpty()) {
        const QString error = ReportText(loaded.error, 400);
        window.showError(error);
        prompter.warning(kTitle, error);
        return;
    }
    const WaitCursor wait;
    const QString verdict = loaded.report.verdictLine();
    if (to.printer) {
        PaintServiceReport(loaded.report, *to.printer);
        // PaintServiceReport returns nothing, so the printer's state is the only sign of a
        // failure.
        if (to.printer->printerState() == QPrinter::Error) {
            window.showError(QStringLiteral("服务报告未打印"));
            prompter.warning(QStringLiteral("警告"),
                             QStringLiteral("打印机 %1 无法打印服务报告")
                                 .arg(ReportText(to.printer->printerName(), 80)));
            return;
        }
        window.showStatus(QStringLiteral("服务报告已打印; ") + verdict);
        return;
    }
    const QString shown = QDir::toNativeSeparators(to.path);
    if (const std::optional<QString> failure = SaveServiceReport(loaded.report, to.path)) {
        window.showError(QStringLiteral("服务报告未写入"));
        prompter.warning(QStringLiteral("警告"),
                         QStringLiteral("无法写入文件 %1: %2").arg(shown, *failure));
        return;
    }
    window.showStatus(QStringLiteral("服务报告已写入 %1; %2").arg(shown, verdict));
}

void Make(history::HistoryWindow& window, const QString& target, Prompter& prompter,
          const history::HistoryWindow::ServiceReportAsk& ask) {
    Destination to;
    // The destination is settled before any work starts: cancelling either dialog returns with no
    // thread started and the window not marked busy.
    if (ask.print) {
        to.printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
        to.printer->setDocName(kTitle + u' ' + ReportText(ask.serial, 80));
        QPrintDialog dialog(to.printer.get(), &window);
        dialog.setObjectName(QStringLiteral("ServiceReportPrintDialog"));
        dialog.setWindowTitle(QStringLiteral("打印服务报告"));
        if (prompter.execDialog(dialog) != QDialog::Accepted) return;
    } else {
        FileDialogOptions options;
        options.title = kTitle;
        options.filterName = QStringLiteral("PDF");
        options.filterPattern = QStringLiteral("*.pdf");
        options.defaultSuffix = QStringLiteral("pdf");
        options.initialName = ServiceReportFileName(ask.serial);
        const std::optional<QString> path = prompter.saveFileName(options);
        if (!path) return;
        to.path = *path;
    }

    const Workstation here = Workstation::Current({});
    ReportRequest request{.target = target,
                          .serial = ask.serial,
                          .madeMs = QDateTime::currentMSecsSinceEpoch(),
                          .host = here.host,
                          .user = here.osUser};
    // Counts from the start of the chosen day in local time. Without a date sinceMs stays empty
    // and the report covers the whole history.
    if (ask.since) request.sinceMs = ask.since->startOfDay().toMSecsSinceEpoch();
    auto loaded = std::make_shared<LoadedReport>();
    // The lambda owns copies of all it needs, as Make has returned long before the query ends. A
    // Qt SQL connection belongs to the thread that opened it, so only its name is made here, while
    // opening, reading and closing happen in the worker.
    QThread* thread = QThread::create([request, loaded, connection = NextConnection()] {
        *loaded = LoadServiceReport(request, connection);
    });
    thread->setObjectName(QStringLiteral("ServiceReportQuery"));
    // The answer comes back to the window's thread; a window closed by then receives nothing.
    QObject::connect(thread, &QThread::finished, &window,
                     [&window, &prompter, to, loaded] { Deliver(window, prompter, to, *loaded); });
    // The thread object has no parent and removes itself once it is finished. Both connections are
    // made before start(), so even a very short query can't finish unnoticed.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    window.setServiceReportBusy(true);
    window.showStatus(QStringLiteral("正在生成服务报告..."));
    thread->start();
}

}  // namespace

void AttachServiceReport(history::HistoryWindow& window, const QString& target,
                         Prompter& prompter) {
    // `target` is copied, but `prompter` is kept by reference and must live as long as the window
    // can ask for a report or wait for one.
    window.setServiceReport(
        [&window, target, &prompter](const history::HistoryWindow::ServiceReportAsk& ask) {
            Make(window, target, prompter, ask);
        });
}

}  // namespace qrd::fleet
