// One start of a window, timed from the first line of main to the end of the window's first
// paint, printed in microseconds on standard output, followed by the resident memory in KiB
// once the window has painted and the event loop has nothing left to do (idle). `tool` builds
// qrdtool's main window as qrdtool does; `minimal` a bare QWidget with one Chinese label, the least
// a Qt program with these captions pays to show anything. bench_startup runs this program once per
// iteration.
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "toolwindow.h"

namespace {

using Steady = std::chrono::steady_clock;

// VmRSS of /proc/self/status in KiB; 0 where there is none.
long long ResidentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// Ends the event loop once the watched window has painted for the first time; the time is
// taken when control is back in the loop, so the paint and its flush are counted.
class FirstPaint final : public QObject {
  public:
    FirstPaint(Steady::time_point entered, QWidget& window) : entered_(entered) {
        window.installEventFilter(this);
    }
    long long micros() const { return micros_; }
    long long residentKiB() const { return residentKiB_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            QTimer::singleShot(0, this, [this] {
                micros_ =
                    std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - entered_)
                        .count();
                // What the window holds once it has shown itself and all posted work is done.
                QTimer::singleShot(50, this, [this] {
                    residentKiB_ = ResidentKiB();
                    QCoreApplication::quit();
                });
            });
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    Steady::time_point entered_;
    bool seen_ = false;
    long long micros_ = -1;
    long long residentKiB_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const Steady::time_point entered = Steady::now();
    const bool tool = argc == 2 && std::strcmp(argv[1], "tool") == 0;
    const bool minimal = argc == 2 && std::strcmp(argv[1], "minimal") == 0;
    if (!tool && !minimal) {
        std::fputs("usage: startup_probe tool|minimal\n", stderr);
        return 2;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qrdtool"));

    std::unique_ptr<qrd::ToolWindow> toolWindow;
    std::unique_ptr<QWidget> bare;
    QWidget* shown = nullptr;
    if (tool) {
        toolWindow = std::make_unique<qrd::ToolWindow>();
        shown = &toolWindow->window();
    } else {
        bare = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(bare.get());
        // Chinese text, so that the floor also loads the CJK font the tool's captions need.
        layout->addWidget(new QLabel(QStringLiteral("读卡器初始化")));
        shown = bare.get();
    }
    FirstPaint watch(entered, *shown);
    shown->show();
    // A window that never paints must not hang the benchmark.
    QTimer::singleShot(10000, &app, [] { QCoreApplication::exit(1); });
    if (app.exec() != 0 || watch.micros() < 0) {
        std::fputs("startup_probe: the window did not paint\n", stderr);
        return 1;
    }
    std::printf("%lld %lld\n", watch.micros(), watch.residentKiB());
    return 0;
}
