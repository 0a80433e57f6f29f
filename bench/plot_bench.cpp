// The plots' cost. `ContinuousTestPlotShown` / `...Hidden`: a 100 000-cycle continuous test
// against the in-process simulator on a manual clock, each cycle handed to the plot's model
// and plot as the window does, the event loop given a turn after every cycle (where a real
// run's timers would), the plot on screen (offscreen platform) or never shown; the ratio of
// the two is printed at the end. `RedrawCyclePlot`: one drawing of a plot holding 100 000
// cycle times and their running median, at 800 x 450.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>
#include <random>

#include "autotestlog.h"
#include "commlog.h"
#include "continuousrun.h"
#include "cycleplot.h"
#include "engine.h"
#include "manualclock.h"
#include "medianratio.h"
#include "plotview.h"
#include "recordingprompter.h"
#include "simulatedport.h"
#include "steptimers.h"

namespace {

constexpr int kCycles = 100000;

class NullLog final : public qrd::CommLog {
  public:
    void append(const QString&) override {}
    void clear() override {}
    QString text() const override { return {}; }
};

void RunWithPlot(benchmark::State& state, bool shown) {
    QTemporaryDir dir;
    for (auto _ : state) {
        qrd::test::ManualClock clock;
        qrdsim::Engine engine;
        engine.setReplyDelayMs(0);
        engine.state().stack = kCycles + 10;
        engine.state().binCapacity = 1 << 30;
        qrd::test::SimulatedPort port(engine, clock);
        port.open(QStringLiteral("sim"), 9600);
        NullLog mainLog;
        qrd::test::RecordingPrompter prompter;
        qrd::ManualStepTimers timers(&clock);
        timers.recording = false;
        qrd::AutotestLog log(dir.path(), [] { return QStringLiteral("2024-05-01"); });
        qrd::ContinuousRun run({port, clock, mainLog, [] { return std::uint8_t{0}; }, nullptr}, log,
                               timers, prompter);
        qrd::PlotView view(QStringLiteral("CyclePlot"));
        view.resize(640, 360);
        qrd::CyclePlot plot(view);
        qrd::CyclePlotModel model;
        if (shown) view.show();
        QCoreApplication::processEvents();
        run.onCycles = [&](int, std::int64_t ms) {
            model.addCycle(ms);
            plot.update(model);
            QCoreApplication::processEvents();
        };
        run.start(kCycles, {});
        timers.runUntilIdle(4 * kCycles);
        if (run.cycles() != kCycles || !prompter.prompts.empty()) {
            state.SkipWithError("the run did not reach its target");
            break;
        }
        state.counters["points_shown"] = double(view.seriesPoints(qrd::CyclePlot::Times).size());
    }
}

void ContinuousTestPlotShown(benchmark::State& state) {
    RunWithPlot(state, true);
}
void ContinuousTestPlotHidden(benchmark::State& state) {
    RunWithPlot(state, false);
}
BENCHMARK(ContinuousTestPlotShown)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(ContinuousTestPlotHidden)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

void RedrawCyclePlot(benchmark::State& state) {
    qrd::PlotView view(QStringLiteral("CyclePlot"));
    view.resize(800, 450);
    qrd::CyclePlot plot(view);
    qrd::CyclePlotModel model;
    std::mt19937 random(100000);
    std::normal_distribution<double> ms(3500, 40);
    for (int i = 0; i < kCycles; ++i) model.addCycle(std::int64_t(ms(random)) + i / 1000);
    plot.update(model);
    view.show();
    view.drawNow();
    for (auto _ : state) view.replot(QCustomPlot::rpImmediateRefresh);
    state.counters["points"] = double(model.size());
}
BENCHMARK(RedrawCyclePlot)->Unit(benchmark::kMillisecond)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    qrd::bench::MedianRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("a 100 000-cycle continuous test with its plot shown to one hidden",
                        "ContinuousTestPlotShown", "ContinuousTestPlotHidden", true);
    benchmark::Shutdown();
    return 0;
}
