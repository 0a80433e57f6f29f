// Renders the documentation's pictures: the main window on each page, the port dialog, the
// EEPROM editor, the IC card page after an SLE4442 read, the continuous test window after a
// run that a jam stopped, and the trace window's two plots, each grabbed from the running
// widgets against the in-process simulated reader, with every message box recorded instead of
// shown; then the fleet's overview and a service report's first page over the demonstration
// fleet in a temporary store, the rack window over stand-in children, and the manual.
// Usage: qrdtool_screenshots OUTPUT_FOLDER.
#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPageLayout>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QSettings>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFrame>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "autotestlog.h"
#include "demofleet.h"
#include "engine.h"
#include "fleetpage.h"
#include "helpwindow.h"
#include "historystore.h"
#include "historywindow.h"
#include "manualclock.h"
#include "plotview.h"
#include "popoptionform.h"
#include "rackwindow.h"
#include "readermain.h"
#include "recordingprompter.h"
#include "sequencewindow.h"
#include "servicereportpdf.h"
#include "servicereportquery.h"
#include "simulatedport.h"
#include "steptimers.h"
#include "toolwindow.h"
#include "tracewindow.h"

namespace {

using qrd::ReaderMain;

class Shooter {
  public:
    explicit Shooter(const QString& folder) : folder_(folder), port_(engine_, clock_) {
        port_.open(QStringLiteral("sim"), 9600);
        // Built as the program builds it, "测试序列" included.
        window_ = std::make_unique<ReaderMain>(port_, clock_, sequencePrompter_);
        qrd::AttachEveryFeature(*window_);
        qrd::seq::AttachSequenceWindow(*window_, sequencePrompter_);
        window_->session().link().setPortOpen(true);
        window_->show();
    }

    int failures() const { return failures_; }
    ReaderMain& window() { return *window_; }
    qrd::test::RecordingPrompter& prompter() { return prompter_; }
    qrd::test::ManualClock& clock() { return clock_; }

    void sim(const std::string& line) {
        const std::string reply = engine_.console(line);
        if (reply.find("error") != std::string::npos) fail("qrdsim refused '" + line + "'");
    }

    template <typename T = QWidget>
    T* find(QWidget& root, const char* name) {
        // The main window builds a page when first shown; a name may be on one not yet shown.
        if (auto* main = qobject_cast<ReaderMain*>(&root)) main->buildAllPages();
        T* w = root.findChild<T*>(QString::fromLatin1(name));
        if (!w) fail(std::string("no ") + name);
        return w;
    }

    void click(QWidget& root, const char* name) {
        if (auto* button = find<QAbstractButton>(root, name))
            QTest::mouseClick(button, Qt::LeftButton);
    }

    // The last message box must be the one a successful command shows.
    void expectLastMessage(const QString& text) {
        const auto* last = prompter_.last();
        if (!last || !last->text.contains(text))
            fail("expected a box with '" + text.toStdString() + "', got '" +
                 (last ? last->text.toStdString() : std::string("none")) + "'");
    }

    // At the size the window asks for, which the offscreen screen would otherwise cut down.
    void page(ReaderMain::Page page, const char* file) {
        window_->showPage(page);
        QApplication::processEvents();
        window_->resize(window_->sizeHint());
        QApplication::processEvents();
        save(*window_, file);
    }

    // Runs `open` (a click that starts a modal window) and grabs the window it starts, after
    // `prepare` has acted on it.
    void dialog(const char* file, const std::function<void()>& open,
                const std::function<void(QDialog&)>& prepare = {}) {
        bool shown = false;
        prompter_.dialogHandlers.push_back([&](QDialog& d) {
            shown = true;
            if (prepare) prepare(d);
            save(d, file);
        });
        open();
        if (!shown) {
            prompter_.dialogHandlers.clear();
            fail(std::string("no window opened for ") + file);
        }
    }

    void save(QWidget& widget, const char* file) {
        QApplication::processEvents();
        saveImage(widget.grab().toImage(), file);
    }

    void saveImage(const QImage& image, const char* file) {
        const QString path = QDir(folder_).filePath(QString::fromLatin1(file));
        if (!image.save(path, "PNG")) {
            fail("cannot write " + path.toStdString());
            return;
        }
        std::printf("%s\n", qPrintable(path));
    }

    void fail(const std::string& what) {
        std::fprintf(stderr, "qrdtool_screenshots: %s\n", what.c_str());
        ++failures_;
    }

  private:
    QString folder_;
    qrd::test::ManualClock clock_;
    qrdsim::Engine engine_;
    qrd::test::SimulatedPort port_;
    qrd::test::RecordingPrompter prompter_;
    qrd::seq::SequencePrompter sequencePrompter_{prompter_};
    std::unique_ptr<ReaderMain> window_;
    int failures_ = 0;
};

// How long a query of the store or a child of the rack may take before the picture is given up.
constexpr int kAnswerMs = 30000;

// The demonstration fleet written into the SQLite file `file`, as tools/demofleet writes it.
bool FillDemoFleet(Shooter& shot, const QString& file, std::int64_t nowMs) {
    using namespace qrd::history;
    const QString name = QStringLiteral("screenshots-fleet");
    const Opened opened = OpenStore(ParseTarget(file, DefaultSqlitePath()), name);
    QString error = opened.ok ? QString() : opened.message;
    if (opened.ok) {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        const std::vector<qrd::HistoryEvent> events = qrd::demo::DemoFleetEvents(nowMs);
        for (std::size_t at = 0; at < events.size() && error.isEmpty(); at += 1000) {
            const std::vector<qrd::HistoryEvent> batch(
                events.begin() + std::ptrdiff_t(at),
                events.begin() + std::ptrdiff_t(std::min(events.size(), at + 1000)));
            error = InsertEvents(db, batch);
        }
    }
    CloseStore(name);
    if (!error.isEmpty()) shot.fail("cannot fill the demonstration fleet: " + error.toStdString());
    return error.isEmpty();
}

// "卡机历史" on "机群总览" once the fleet's worker has answered: every status in the table.
void FleetOverview(Shooter& shot, const QString& target, std::int64_t nowMs) {
    qrd::history::HistoryWindow window(target, shot.prompter());
    qrd::fleet::AttachFleet(window, target, shot.prompter());
    auto* page = window.findChild<qrd::fleet::FleetPage*>();
    auto* table = shot.find<QTableView>(window, "FleetTable");
    if (!page || !table) return;
    page->setClock([nowMs] { return nowMs; });
    window.show();
    page->refresh();
    if (!QTest::qWaitFor([&] { return !page->busy() && !window.busy(); }, kAnswerMs)) {
        shot.fail("the fleet's overview did not answer");
        return;
    }
    QSet<QString> statuses;
    for (int row = 0; row < table->model()->rowCount(); ++row)
        statuses.insert(table->model()
                            ->index(row, qrd::fleet::FleetOverviewModel::StatusColumn)
                            .data()
                            .toString());
    for (const QString& status :
         {QStringLiteral("正常"), QStringLiteral("注意"), QStringLiteral("故障")})
        if (!statuses.contains(status))
            shot.fail("the fleet's overview shows no reader " + status.toStdString());
    // Every column in view, the rows as high as their text: the whole fleet in view.
    QHeaderView* header = table->horizontalHeader();
    header->setStretchLastSection(false);
    table->resizeColumnsToContents();
    // The counters' long line is cut short (the view elides it) rather than the picture made
    // too wide to read.
    for (int column = 0; column < header->count(); ++column)
        header->resizeSection(column, std::min(header->sectionSize(column), 260));
    table->resizeRowsToContents();
    window.resize(std::max(window.width(), header->length() + 60), 760);
    header->setStretchLastSection(true);
    shot.save(window, "fleet-overview.png");
}

// The report's first page as ServiceReportPdf prints it: A4 with margins of 15 mm, inside them
// the 2 cm margin and the page number QTextDocument::print adds to a document without pages of
// its own, drawn at a resolution a screen reads.
QImage FirstReportPage(const qrd::fleet::ServiceReport& report) {
    constexpr int kDpi = 120;
    const QPageLayout layout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                             QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
    const QRect paper = layout.fullRectPixels(kDpi);
    const QRect body = layout.paintRectPixels(kDpi);
    QImage page(paper.size(), QImage::Format_RGB32);
    page.setDotsPerMeterX(qRound(kDpi / 0.0254));
    page.setDotsPerMeterY(qRound(kDpi / 0.0254));
    page.fill(Qt::white);

    QTextDocument document;
    qrd::fleet::SetUpServiceReportDocument(report, document);
    document.documentLayout()->setPaintDevice(&page);
    // The layout scales a frame's margin from the screen's resolution to the page's.
    const int margin = int(2 / 2.54 * kDpi);
    QTextFrameFormat frame = document.rootFrame()->frameFormat();
    frame.setMargin(int(2 / 2.54 * QGuiApplication::primaryScreen()->logicalDotsPerInchY()));
    document.rootFrame()->setFrameFormat(frame);
    document.setPageSize(body.size());

    QPainter painter(&page);
    painter.translate(body.topLeft());
    document.drawContents(&painter, QRectF(QPointF(0, 0), body.size()));
    painter.setFont(QFont(document.defaultFont(), &page));
    const QString number = QStringLiteral("1");
    painter.drawText(body.width() - margin - painter.fontMetrics().horizontalAdvance(number),
                     body.height() - margin + painter.fontMetrics().ascent() + 5 * kDpi / 72,
                     number);
    return page;
}

// "服务报告" of a failing reader of the fleet: runs that a jam stopped, negative replies.
void ServiceReportPage(Shooter& shot, const QString& target, std::int64_t nowMs) {
    const qrd::fleet::LoadedReport loaded =
        qrd::fleet::LoadServiceReport({.target = target,
                                       .serial = QStringLiteral("QRD640-1005"),
                                       .sinceMs = std::nullopt,
                                       .madeMs = nowMs,
                                       .host = QStringLiteral("bench-5"),
                                       .user = QStringLiteral("tech")},
                                      QStringLiteral("screenshots-report"));
    if (!loaded.error.isEmpty()) {
        shot.fail("no service report: " + loaded.error.toStdString());
        return;
    }
    if (loaded.report.enduranceRuns.empty() || loaded.report.errors.empty())
        shot.fail("the service report's reader has no runs or no errors");
    shot.saveImage(FirstReportPage(loaded.report), "service-report.png");
}

// Stands in for qrdtool --run on each port of the rack: the port picks what it does.
const char kRackChild[] = R"(#!/bin/sh
port=
while [ $# -gt 0 ]; do [ "$1" = --port ] && port=$2; shift; done
started() {
  echo "{\"v\":1,\"event\":\"started\",\"sequence\":\"inspection.seq\",\"port\":\"$port\",\"serial\":\"$1\",\"steps\":3,\"time\":\"\"}"
}
# cycles COUNT BASE-MS RISE (a tenth of a millisecond a cycle)
cycles() {
  i=1
  while [ $i -le $1 ]; do
    echo "{\"v\":1,\"event\":\"cycle\",\"cycles\":$i,\"target\":200,\"ms\":$(( $2 + (i * 37) % 90 + i * $3 / 10 ))}"
    i=$((i + 1))
  done
}
# step NUMBER ACTION VERDICT [MORE-FIELDS]
step() {
  echo "{\"v\":1,\"event\":\"step\",\"step\":$1,\"steps\":3,\"run\":1,\"line\":$1,\"action\":\"$2\",\"verdict\":\"$3\",\"ms\":40${4:-}}"
}
case $port in
  /dev/ttyUSB0) started QRD640-1002; step 1 'press A3 30' passed; cycles 200 3400 0; step 2 continuous passed
    step 3 'press 31 30' passed
    echo '{"v":1,"event":"ended","verdict":"passed","serial":"QRD640-1002","passed":3,"failed":0,"notRun":0,"stopped":false,"ms":712000,"junit":"","csv":""}' ;;
  /dev/ttyUSB1) started QRD640-1005; step 1 'press A3 30' passed; cycles 140 3450 4
    step 2 continuous failed ',"difference":"第 140 次循环: 命令 32 30, 错误 45"'
    echo '{"v":1,"event":"ended","verdict":"failed","serial":"QRD640-1005","passed":1,"failed":1,"notRun":1,"stopped":false,"ms":498000,"junit":"","csv":""}'
    exit 1 ;;
  /dev/ttyUSB2) started QRD640-1009; step 1 'press A3 30' passed; cycles 90 3500 0
    trap 'echo "{\"v\":1,\"event\":\"ended\",\"verdict\":\"failed\",\"serial\":\"QRD640-1009\",\"passed\":1,\"failed\":0,\"notRun\":2,\"stopped\":true,\"ms\":10,\"junit\":\"\",\"csv\":\"\"}"; exit 1' TERM
    while true; do sleep 1; done ;;
  /dev/ttyUSB3) started QRD640-1013; step 1 'press A3 30' passed; cycles 30 3380 0
    echo 'qrdtool: Segmentation fault' >&2; kill -9 $$ ;;
esac
)";

// "多机测试" with four readers: one passed, one failed, one running, one whose child crashed.
void RackTiles(Shooter& shot) {
    const QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("qrdtool"));
    QFile child(program);
    if (!child.open(QIODevice::WriteOnly) || child.write(kRackChild) < 0) {
        shot.fail("cannot write the rack's stand-in child");
        return;
    }
    child.close();
    child.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The stand-in reads neither: the job's file and the reports' folder as a technician's.
    QSettings().setValue(QStringLiteral("rack/sequence"),
                         QStringLiteral("/home/tech/qrdtool/inspection.seq"));
    QSettings().setValue(QStringLiteral("rack/reportDir"),
                         QStringLiteral("/home/tech/qrdtool/报告"));

    qrd::rack::RackWindow window({.prompter = shot.prompter(),
                                  .program = program,
                                  .historyTarget = dir.filePath(QStringLiteral("history.sqlite")),
                                  .childOptions = {},
                                  .viewer = [](const QString&) { return std::optional<QString>(); },
                                  .check = {},
                                  .scan = [] { return std::vector<qrd::rack::RackPort>{}; }});
    std::vector<qrd::rack::RackPort> ports;
    for (int i = 0; i < 4; ++i) ports.push_back({QStringLiteral("/dev/ttyUSB%1").arg(i), 9600, 0});
    window.setPorts(ports);
    window.show();
    shot.click(window, "RackStartAllBtn");
    auto* summary = shot.find<QLabel>(window, "RackSummaryLabel");
    const auto& tiles = window.tiles();
    const auto shown = [&] {
        return summary && summary->text() == QStringLiteral("1 通过, 2 失败, 1 运行") &&
               tiles.size() == 4 && tiles[2]->plotModel().size() == 90;
    };
    if (!QTest::qWaitFor(shown, kAnswerMs)) {
        shot.fail("the rack's tiles did not come to their states: " +
                  (summary ? summary->text().toStdString() : std::string()));
        return;
    }
    shot.save(window, "rack.png");
}

// "使用说明" at the order in which a technician checks a reader that does not answer.
void Help(Shooter& shot) {
    qrd::HelpWindow help;
    help.showTopic({QStringLiteral("troubleshooting.md"), QStringLiteral("order")});
    if (help.browser().document()->isEmpty()) {
        shot.fail("the manual's troubleshooting page is empty");
        return;
    }
    shot.save(help, "help.png");
    help.close();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: qrdtool_screenshots OUTPUT_FOLDER\n", stderr);
        return 2;
    }
    // The port dialog names the device behind COM1; show the usual USB adapter rather than
    // whatever this machine has.
    qputenv("QRDTOOL_COM1", "/dev/ttyUSB0");
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "qrdtool_screenshots: cannot create %s\n", argv[1]);
        return 1;
    }

    // The windows' settings (the rack's ports and job, the fleet's rules) from a fresh folder,
    // not from this user's.
    const QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());

    Shooter shot(folder);
    ReaderMain& window = shot.window();

    shot.page(ReaderMain::Page::IcCard, "main-ic.png");
    shot.page(ReaderMain::Page::Extended, "main-extended.png");
    shot.dialog("comportset.png", [&] { shot.click(window, "IROpencom"); });

    // An SLE4442 at the IC station: detected, powered and its main memory read, every exchange
    // kept in the log for the monitor page.
    if (auto* keep = shot.find<QCheckBox>(window, "CheckRecord")) keep->setChecked(true);
    shot.sim("card ic");
    shot.sim("iccard sle4442");
    shot.click(window, "ICTestTypeCmd");
    shot.expectLastMessage(QStringLiteral("SLE4442 Card"));
    shot.click(window, "SiemensICUp1");
    shot.expectLastMessage(QStringLiteral("SLE4442卡复位(激活)成功"));
    shot.click(window, "SL4442ReadCenChu");
    shot.expectLastMessage(QStringLiteral("操作成功"));
    shot.page(ReaderMain::Page::IcCard, "ic-sle4442.png");
    shot.page(ReaderMain::Page::Monitor, "main-monitor.png");

    // The EEPROM editor is a maintenance window: service mode shows its button.
    window.setServiceMode(true);
    shot.dialog(
        "eemain.png", [&] { shot.click(window, "EECmd"); },
        [&](QDialog& editor) {
            shot.click(editor, "REECommand");
            shot.expectLastMessage(QStringLiteral("读数据成功"));
        });
    window.setServiceMode(false);

    shot.page(ReaderMain::Page::RfCard, "main-rf.png");

    // The trace's times from the simulated clock, as if the run had taken its real minutes.
    const std::int64_t wallBase = QDateTime::currentMSecsSinceEpoch();
    window.session().trace().setWallClock([&] { return wallBase + shot.clock().nowMs(); });

    // The demonstration's run: 200 cycles released at the gate, the jam armed after 300 good
    // exchanges (the initialisation and 149 cycles of two moves, then the first move of cycle
    // 150), on step timers fired here rather than in real seconds, the reader answering a
    // little slower or quicker each cycle.
    {
        const QTemporaryDir logFolder;
        qrd::ManualStepTimers timers(&shot.clock());
        timers.recording = false;
        qrd::AutotestLog log(logFolder.path(), [] { return QStringLiteral("2024-05-01"); });
        qrd::ReaderSession& session = window.session();
        const qrd::TestLine line{session.port(),
                                 session.clock(),
                                 session.log(),
                                 [&session] { return session.address(); },
                                 [&session] { return session.keepLog(); },
                                 &session.trace()};
        qrd::PopOptionForm form(window.context(),
                                {line, timers, log, [](const QString&) { return std::nullopt; }});
        form.show();
        if (auto* count = shot.find<QLineEdit>(form, "LianXuText")) count->setText("200");
        shot.click(form, "Option1");
        shot.sim("stack 1000");
        shot.sim("fault jam after 300");
        std::mt19937 random(24);
        std::uniform_int_distribution<int> delay(20, 90);
        shot.click(form, "RCommand");
        for (int step = 0; form.running() && step < 1000; ++step) {
            if (step % 2 == 0) shot.sim("delay " + std::to_string(delay(random) + step / 6));
            timers.fireNext();
        }
        const auto& markers = form.plotModel().markers();
        if (form.running() || markers.size() != 1 || markers[0].x != 150)
            shot.fail("the jam did not stop the run in cycle 150");
        form.plotView().drawNow();
        shot.save(form, "popoptionform.png");
        shot.sim("delay 20");
    }

    // Card status asked for again and again over a line that is sometimes slow, once refused
    // and once not acknowledged: the trace's histogram of "C10" and the time line of all.
    std::mt19937 random(640);
    std::bernoulli_distribution slow(0.3);
    std::uniform_int_distribution<int> jitter(0, 15);
    for (int i = 0; i < 60; ++i) {
        if (i == 30) shot.sim("fault jam");
        if (i == 45) shot.sim("fault nak");
        shot.sim("delay " + std::to_string((slow(random) ? 160 : 25) + jitter(random)));
        shot.click(window, "CardStatusBtn");
    }
    shot.sim("delay 0");
    window.openTraceWindow();
    if (qrd::TraceWindow* trace = window.traceWindow()) {
        auto* tabs = shot.find<QTabWidget>(*trace, "TracePlotTabs");
        auto* command = shot.find<QComboBox>(*trace, "TraceCommandFilter");
        if (tabs && command) {
            command->setCurrentText(QStringLiteral("C10 卡片状态"));
            if (command->currentText() != QStringLiteral("C10 卡片状态"))
                shot.fail("the trace lists no C10");
            tabs->setCurrentWidget(&trace->histogram());
            trace->histogram().drawNow();
            shot.save(*trace, "trace-histogram.png");
            command->setCurrentIndex(0);
            tabs->setCurrentWidget(&trace->timeline());
            trace->timeline().drawNow();
            shot.save(*trace, "trace-timeline.png");
        }
        trace->close();
    } else {
        shot.fail("no trace window");
    }

    {
        const QTemporaryDir storeFolder;
        const QString store = storeFolder.filePath(QStringLiteral("fleet.sqlite"));
        const std::int64_t nowMs = QDateTime::currentMSecsSinceEpoch();
        if (FillDemoFleet(shot, store, nowMs)) {
            FleetOverview(shot, store, nowMs);
            ServiceReportPage(shot, store, nowMs);
        }
    }
    RackTiles(shot);
    Help(shot);

    return shot.failures() == 0 ? 0 : 1;
}
