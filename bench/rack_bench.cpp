// A rack of simulated readers in the window "多机测试", each a child qrdtool polling its
// reader's status 20 times through a qrdsim answering after 20 ms: the median exchange (a
// step's time as its child tells it) of 16 readers at once against one alone, and the longest
// the window's event loop went without turning while they ran (a 5 ms timer's largest gap).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "rackwindow.h"
#include "recordingprompter.h"
#include "simprocess.h"

namespace {

constexpr int kPolls = 20;

void RackOfReaders(benchmark::State& state) {
    qputenv("QRDSIM", QRDSIM_PATH);
    const int readers = int(state.range(0));
    QTemporaryDir dir;
    const QString sequence = dir.filePath(QStringLiteral("poll.seq"));
    {
        QFile file(sequence);
        file.open(QIODevice::WriteOnly);
        for (int i = 0; i < kPolls; ++i)
            file.write(
                "press CardStatusBtn\n"
                "    expect box information \"卡片状态\" \"*\"\n"
                "    expect frame \"C10\" positive\n");
    }
    std::vector<std::unique_ptr<qrd::test::SimProcess>> sims;
    std::vector<qrd::rack::RackPort> ports;
    for (int i = 0; i < readers; ++i) {
        sims.push_back(std::make_unique<qrd::test::SimProcess>());
        if (!sims.back()->started()) {
            state.SkipWithError("qrdsim did not start");
            return;
        }
        sims.back()->command(QStringLiteral("delay 20"));
        ports.push_back({sims.back()->device(), 9600, 0});
    }
    QSettings().remove(QStringLiteral("rack"));
    qrd::test::RecordingPrompter prompter;
    std::vector<double> stepMs;
    double gapMs = 0;
    for (auto _ : state) {
        qrd::rack::RackWindow window({.prompter = prompter,
                                      .program = QStringLiteral(QRDTOOL_PATH),
                                      .historyTarget = {},
                                      .childOptions = {QStringLiteral("--no-history")},
                                      .viewer = {},
                                      .check = {},
                                      .scan = {}});
        window.findChild<QRadioButton*>(QStringLiteral("RackSequenceJobOption"))->setChecked(true);
        window.findChild<QLineEdit*>(QStringLiteral("RackSequenceEdit"))->setText(sequence);
        window.findChild<QLineEdit*>(QStringLiteral("RackReportDirEdit"))
            ->setText(dir.filePath(QStringLiteral("reports")));
        window.setPorts(ports);
        window.show();
        QElapsedTimer clock;
        clock.start();
        QElapsedTimer tick;
        QTimer gaps;
        gaps.setInterval(5);
        QObject::connect(&gaps, &QTimer::timeout, [&] {
            if (tick.isValid()) gapMs = std::max(gapMs, double(tick.elapsed()));
            tick.start();
        });
        gaps.start();
        window.startAll();
        QEventLoop loop;
        QObject::connect(window.rack(), &qrd::rack::Rack::allFinished, &loop, &QEventLoop::quit);
        QTimer::singleShot(300000, &loop, &QEventLoop::quit);
        if (window.rack()->active()) loop.exec();
        state.SetIterationTime(double(clock.elapsed()) / 1000.0);
        for (std::size_t i = 0; i < window.rack()->size(); ++i) {
            const auto& s = window.rack()->reader(i).status();
            if (s.state != qrd::rack::ReaderState::Passed)
                state.SkipWithError(
                    ("a reader did not pass: " + s.lastFailure.toStdString()).c_str());
            for (const auto& step : s.stepResults) stepMs.push_back(double(step.ms));
        }
    }
    QSettings().remove(QStringLiteral("rack"));
    std::sort(stepMs.begin(), stepMs.end());
    state.counters["exchange_median_ms"] = stepMs.empty() ? 0 : stepMs[stepMs.size() / 2];
    state.counters["loop_gap_max_ms"] = gapMs;
}
BENCHMARK(RackOfReaders)->Arg(1)->Arg(16)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
