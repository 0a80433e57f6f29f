// Renders the pictures of the README: the main window on each page, the port dialog, the
// EEPROM editor, the IC card page after an SLE4442 read and the continuous test window, each
// grabbed from the running widgets against the in-process simulated reader, with every message
// box recorded instead of shown. Usage: qrdtool_screenshots OUTPUT_FOLDER.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QPixmap>
#include <QTest>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "engine.h"
#include "manualclock.h"
#include "readermain.h"
#include "recordingprompter.h"
#include "sequencewindow.h"
#include "simulatedport.h"
#include "toolwindow.h"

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

    void sim(const std::string& line) {
        const std::string reply = engine_.console(line);
        if (reply.find("error") != std::string::npos) fail("qrdsim refused '" + line + "'");
    }

    template <typename T = QWidget>
    T* find(QWidget& root, const char* name) {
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

  private:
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

    shot.dialog("popoptionform.png", [&] { shot.click(window, "OpenTestFormBtn"); });
    shot.page(ReaderMain::Page::RfCard, "main-rf.png");

    return shot.failures() == 0 ? 0 : 1;
}
