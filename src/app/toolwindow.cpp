#include "toolwindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

#include "autotestlog.h"
#include "contactlesspage.h"
#include "contactpage.h"
#include "continuoustest.h"
#include "cpucard.h"
#include "eemain.h"
#include "historywindow.h"
#include "popoptionform.h"
#include "readercontrols.h"
#include "recorddialogs.h"
#include "resetoptionform.h"
#include "sensorstateform.h"
#include "sequencewindow.h"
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

ToolWindow::ToolWindow(std::optional<QString> history)
    : port_(clock_), window_(port_, clock_, sequencePrompter_) {
    prompter_.setOwner(&window_);
    AttachEveryFeature(window_);
    seq::AttachSequenceWindow(window_, sequencePrompter_, [this](const seq::WindowVisit& visit) {
        VisitFeatureWindows(window_, visit);
    });
    if (history) {
        window_.session().history().setWorkstation(
            Workstation::Current(QCoreApplication::applicationVersion()));
        history_ = std::make_unique<history::HistoryWriter>(history::HistoryWriter::Options{
            .target = *history, .localPath = history::DefaultSqlitePath()});
    }
    history::AttachHistory(window_, history_.get(), history.value_or(QString()));
}

ToolWindow::~ToolWindow() {
    // The port closes (its last events) before the writer writes what is left and stops.
    window_.session().link().setPortOpen(false);
    window_.session().history().setSink(nullptr);
}

QString HistoryTarget(const QString& commandLine) {
    return history::ChooseTarget(commandLine, qEnvironmentVariable("QRDTOOL_DB"),
                                 QSettings().value(QStringLiteral("history/db")).toString());
}

}  // namespace qrd
