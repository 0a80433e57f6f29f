// A rack of simulated readers in the window "多机测试", each a child qrdtool polling its
// reader's status through a qrdsim.
// `RackOfReaders/N/20`: N readers polling 20 times, each qrdsim answering after 20 ms as a
// reader does: the median exchange (a step's time as its child tells it) of 16 readers at once
// against one alone, and the longest the window's event loop went without turning while they
// ran (a 5 ms timer's largest gap).
// `RackOfReaders/N/0`: the same at full speed (no delay, 300 polls each): `exchanges_per_s` is
// every reader's steps over the span from the first child's start to the last one's end, by the
// children's own clocks, so that starting the processes is not counted.
// Both give `window_cpu_pct`: the CPU the window's process used over the run, in percent of one
// core (the children and the simulators are processes of their own).
// `RackQuiet`: 16 readers each in a 3 s pause between two polls: the window's CPU, in percent
// of one core, from when all have taken their first poll until the first ends its pause, when
// nothing changes on the screen but the running clocks.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <memory>

#include "rackwindow.h"
#include "recordingprompter.h"
#include "simprocess.h"

namespace {

constexpr const char* kPoll =
    "press CardStatusBtn\n"
    "    expect box information \"卡片状态\" \"*\"\n"
    "    expect frame \"C10\" positive\n";

double ProcessCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// `readers` simulators answering after `delayMs`, and the sequence file in `dir`.
struct Bench {
    Bench(benchmark::State& state, int readers, int delayMs, const QByteArray& steps)
        : sequence(dir.filePath(QStringLiteral("poll.seq"))) {
        qputenv("QRDSIM", QRDSIM_PATH);
        QFile file(sequence);
        if (!file.open(QIODevice::WriteOnly) || file.write(steps) != steps.size()) {
            state.SkipWithError("cannot write the sequence");
            return;
        }
        file.close();
        for (int i = 0; i < readers; ++i) {
            sims.push_back(std::make_unique<qrd::test::SimProcess>());
            if (!sims.back()->started()) {
                state.SkipWithError("qrdsim did not start");
                return;
            }
            sims.back()->command(QStringLiteral("delay %1").arg(delayMs));
            ports.push_back({sims.back()->device(), 9600, 0});
        }
        QSettings().remove(QStringLiteral("rack"));
        ok = true;
    }
    ~Bench() { QSettings().remove(QStringLiteral("rack")); }

    std::unique_ptr<qrd::rack::RackWindow> window() {
        auto w = std::make_unique<qrd::rack::RackWindow>(
            qrd::rack::RackWindowSetup{.prompter = prompter,
                                       .program = QStringLiteral(QRDTOOL_PATH),
                                       .historyTarget = {},
                                       .childOptions = {QStringLiteral("--no-history")},
                                       .viewer = {},
                                       .check = {},
                                       .scan = {}});
        w->findChild<QRadioButton*>(QStringLiteral("RackSequenceJobOption"))->setChecked(true);
        w->findChild<QLineEdit*>(QStringLiteral("RackSequenceEdit"))->setText(sequence);
        w->findChild<QLineEdit*>(QStringLiteral("RackReportDirEdit"))
            ->setText(dir.filePath(QStringLiteral("reports")));
        w->setPorts(ports);
        w->show();
        return w;
    }

    // Runs until every reader has ended (5 minutes at most), calling `tick` every 5 ms.
    static void Run(qrd::rack::RackWindow& window, const std::function<void()>& tick) {
        QTimer ticks;
        ticks.setInterval(5);
        QObject::connect(&ticks, &QTimer::timeout, tick);
        ticks.start();
        window.startAll();
        QEventLoop loop;
        QObject::connect(window.rack(), &qrd::rack::Rack::allFinished, &loop, &QEventLoop::quit);
        QTimer::singleShot(300000, &loop, &QEventLoop::quit);
        if (window.rack()->active()) loop.exec();
    }

    // False, with the benchmark told why, unless every reader passed.
    static bool AllPassed(benchmark::State& state, qrd::rack::RackWindow& window) {
        for (std::size_t i = 0; i < window.rack()->size(); ++i) {
            const auto& s = window.rack()->reader(i).status();
            if (s.state != qrd::rack::ReaderState::Passed) {
                state.SkipWithError(
                    ("a reader did not pass: " + s.lastFailure.toStdString()).c_str());
                return false;
            }
        }
        return true;
    }

    QTemporaryDir dir;
    QString sequence;
    std::vector<std::unique_ptr<qrd::test::SimProcess>> sims;
    std::vector<qrd::rack::RackPort> ports;
    qrd::test::RecordingPrompter prompter;
    bool ok = false;
};

void RackOfReaders(benchmark::State& state) {
    const int readers = int(state.range(0));
    const int delayMs = int(state.range(1));
    const int polls = delayMs > 0 ? 20 : 300;
    Bench bench(state, readers, delayMs, QByteArray(kPoll).repeated(polls));
    if (!bench.ok) return;
    std::vector<double> stepMs;
    double gapMs = 0;
    double cpuPct = 0;
    double rate = 0;
    for (auto _ : state) {
        const auto window = bench.window();
        QElapsedTimer clock;
        clock.start();
        QElapsedTimer tick;
        const double cpuBefore = ProcessCpuMs();
        Bench::Run(*window, [&] {
            if (tick.isValid()) gapMs = std::max(gapMs, double(tick.elapsed()));
            tick.start();
        });
        const double wallMs = double(clock.elapsed());
        state.SetIterationTime(wallMs / 1000.0);
        cpuPct = std::max(cpuPct, (ProcessCpuMs() - cpuBefore) * 100.0 / wallMs);
        if (!Bench::AllPassed(state, *window)) break;
        qint64 first = 0;
        qint64 last = 0;
        std::size_t steps = 0;
        for (std::size_t i = 0; i < window->rack()->size(); ++i) {
            const auto& s = window->rack()->reader(i).status();
            const qint64 start = s.started.toMSecsSinceEpoch();
            const qint64 end = start + (s.ended ? s.ended->ms : 0);
            first = i == 0 ? start : std::min(first, start);
            last = std::max(last, end);
            steps += s.stepResults.size();
            for (const auto& step : s.stepResults) stepMs.push_back(double(step.ms));
        }
        if (last > first) rate = double(steps) * 1000.0 / double(last - first);
    }
    std::sort(stepMs.begin(), stepMs.end());
    state.counters["exchange_median_ms"] = stepMs.empty() ? 0 : stepMs[stepMs.size() / 2];
    state.counters["loop_gap_max_ms"] = gapMs;
    state.counters["window_cpu_pct"] = cpuPct;
    state.counters["exchanges_per_s"] = rate;
}
BENCHMARK(RackOfReaders)
    ->ArgNames({"readers", "delay_ms"})
    ->Args({1, 20})
    ->Args({16, 20})
    ->Args({1, 0})
    ->Args({16, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void RackQuiet(benchmark::State& state) {
    constexpr int kReaders = 16;
    Bench bench(state, kReaders, 20, QByteArray(kPoll) + "pause 3000\n" + kPoll);
    if (!bench.ok) return;
    double cpuPct = 0;
    double quietMs = 0;
    for (auto _ : state) {
        const auto window = bench.window();
        QElapsedTimer clock;
        clock.start();
        QElapsedTimer quiet;
        double cpuAtQuiet = 0;
        bool measured = false;
        Bench::Run(*window, [&] {
            if (measured) return;
            int polled = 0;
            bool paused = false;
            for (std::size_t i = 0; i < window->rack()->size(); ++i) {
                const int done = window->rack()->reader(i).status().stepsDone;
                polled += done >= 1;
                paused = paused || done >= 2;
            }
            if (!quiet.isValid() && polled == kReaders && !paused) {
                quiet.start();
                cpuAtQuiet = ProcessCpuMs();
            } else if (quiet.isValid() && paused) {
                quietMs = double(quiet.elapsed());
                cpuPct = (ProcessCpuMs() - cpuAtQuiet) * 100.0 / quietMs;
                measured = true;
            }
        });
        state.SetIterationTime(double(clock.elapsed()) / 1000.0);
        if (!Bench::AllPassed(state, *window)) break;
        if (!measured) state.SkipWithError("the readers were never all in their pause at once");
    }
    state.counters["window_cpu_pct"] = cpuPct;
    state.counters["quiet_ms"] = quietMs;
}
BENCHMARK(RackQuiet)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
