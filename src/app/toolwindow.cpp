/*
 * Assembles the interactive program around one main window and supplies the feature hooks that
 * headless runs share. The constructor attaches the features, then the sequence window, then the
 * history writer and its pages, and last the rack window, handing the same history choice to each
 * part that needs it. The destructor undoes the recording side in a fixed order, since the session
 * and the writer refer to each other's work. HistoryTarget works out which store that choice names
 * before a ToolWindow is built.
 */
#include "toolwindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QSettings>

#include "autotestlog.h"
#include "commandline.h"
#include "contactlesspage.h"
#include "contactpage.h"
#include "continuoustest.h"
#include "cpucard.h"
#include "eemain.h"
#include "fleetpage.h"
#include "historywindow.h"
#include "popoptionform.h"
#include "rackwindow.h"
#include "readercontrols.h"
#include "recorddialogs.h"
#include "resetoptionform.h"
#include "sensorstateform.h"
#include "sequencewindow.h"
#include "servicereportwindow.h"
#include "simcard.h"
#include "steptimers.h"

namespace qrd {

void AttachEveryFeature(ReaderMain& window) {
    // The frame "自动测ID/RF卡操作" lists "测RF卡型" before "测IC卡型".
    AttachReaderControls(window);
    AttachContactlessCards(window);
    AttachContactCards(window);
    AttachContinuousTest(window);
}

void VisitFeatureWindows(ReaderMain& window, const std::function<void(QDialog&)>& visit) {
    // Each dialog is a temporary that lives until its `show` call returns, so `visit` must finish
    // with the reference it gets and not keep it.
    const auto show = [&visit](QDialog&& dialog) { visit(dialog); };
    show(ResetOptionForm(&window));
    show(SensorStateForm(QByteArray(), &window));
    show(ConfigForm(QByteArray(), &window));
    show(ReadSn(QString(), &window));
    show(WriteSn(&window));
    const CommandContext& context = window.context();
    show(EEMAIN(context));
    show(SimCard(context));
    show(CPUCARD(context));
    ReaderSession& session = window.session();
    QtStepTimers timers;
    // Building the log creates no file; it just stores the folder and the date source. `timers`
    // and `log` are locals declared before the form that refers to them, so they outlive it.
    AutotestLog log(QDir::tempPath(), SystemShortDate);
    show(PopOptionForm(context,
                       {.line = {.port = session.port(),
                                 .clock = session.clock(),
                                 .mainLog = session.log(),
                                 .address = [] { return std::uint8_t(0); },
                                 .keepLog = [] { return true; },
                                 .trace = nullptr},
                        .timers = timers,
                        .log = log,
                        .viewer = [](const QString&) { return std::optional<QString>(); }}));
}

// The initialisers follow the members' declaration order: the clock exists before the port that
// uses it, and the sequence prompter before the window.
ToolWindow::ToolWindow(std::optional<QString> history)
    : port_(clock_), window_(port_, clock_, sequencePrompter_) {
    // The prompter is built before the window, so its owner can be set no earlier than here.
    prompter_.setOwner(&window_);
    AttachEveryFeature(window_);
    seq::AttachSequenceWindow(window_, sequencePrompter_, [this](const seq::WindowVisit& visit) {
        VisitFeatureWindows(window_, visit);
    });
    // nullopt leaves `history_` null, and that null pointer is what tells AttachHistory below that
    // there is no writer. An empty string still creates one.
    if (history) {
        window_.session().history().setWorkstation(
            Workstation::Current(QCoreApplication::applicationVersion()));
        history_ = std::make_unique<history::HistoryWriter>(history::HistoryWriter::Options{
            .target = *history, .localPath = history::DefaultSqlitePath()});
    }
    // nullopt and an empty string become the same value here, so `target` says where to look but
    // no longer whether this session records.
    const QString target = history.value_or(QString());
    // The fleet's overview is the history window's first page; a reader's page offers its
    // service report.
    history::AttachHistory(
        window_, history_.get(), target, [this, target](history::HistoryWindow& window) {
            fleet::AttachFleet(window, target, window_.context().prompter);
            fleet::AttachServiceReport(window, target, window_.context().prompter);
        });
    // Each reader of a rack is a child qrdtool recording into the same store as this one.
    QStringList childOptions;
    // Three cases: nullopt gives the child --no-history; a name such as D:/h.db gives --db
    // D:/h.db; an empty string gives no option, so the child works out its target by itself
    // through HistoryTarget.
    if (!history)
        childOptions << QStringLiteral("--no-history");
    else if (!history->isEmpty())
        childOptions << QStringLiteral("--db") << *history;
    rack::AttachRackWindow(window_, {.prompter = prompter_,
                                     .program = QCoreApplication::applicationFilePath(),
                                     .historyTarget = history.value_or(QString()),
                                     .childOptions = childOptions,
                                     .viewer = OpenInTextViewer,
                                     .check =
                                         [](const QString& file) {
                                             return seq::CheckRunFile(
                                                 file, 1,
                                                 {.attach = AttachEveryFeature,
                                                  .version = QCoreApplication::applicationVersion(),
                                                  .windows = VisitFeatureWindows});
                                         },
                                     .scan = {}});
    // A filter on the application object sees the events of all its windows, including ones opened
    // later. The QApplication must therefore exist before a ToolWindow is built.
    QApplication::instance()->installEventFilter(&help_);
}

ToolWindow::~ToolWindow() {
    // The port closes (its last events) before the writer writes what is left and stops.
    window_.session().link().setPortOpen(false);
    // `history_` is declared after `window_` and so is destroyed first. Without this line the
    // session would be left holding a pointer to a destroyed writer.
    window_.session().history().setSink(nullptr);
}

// Gathers the candidates from the command line, the environment and the settings, and leaves the
// choice to ChooseTarget. The default-constructed QSettings depends on the application's names, so
// main sets those before calling this.
QString HistoryTarget(const QString& commandLine) {
    return history::ChooseTarget(commandLine, qEnvironmentVariable("QRDTOOL_DB"),
                                 QSettings().value(QStringLiteral("history/db")).toString());
}

}  // namespace qrd
