// Renders the pictures of the README: the main window on each page, the port dialog, the
// EEPROM editor, the IC card page after an SLE4442 read, the continuous test window after a
// run that a jam stopped, and the trace window's two plots, each grabbed from the running
// widgets against the in-process simulated reader, with every message box recorded instead of
// shown. Usage: qrdtool_screenshots OUTPUT_FOLDER.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QPixmap>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "autotestlog.h"
#include "engine.h"
#include "manualclock.h"
#include "plotview.h"
#include "popoptionform.h"
#include "readermain.h"
#include "recordingprompter.h"
#include "sequencewindow.h"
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
        const QString path = QDir(folder_).filePath(QString::fromLatin1(file));
        if (!widget.grab().save(path, "PNG")) {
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

    return shot.failures() == 0 ? 0 : 1;
}
