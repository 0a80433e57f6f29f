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

#include "continuousbench.h"
#include "cycleplot.h"
#include "plotview.h"
#include "widgetbenchmain.h"

namespace {

constexpr int kCycles = 100000;

void RunWithPlot(benchmark::State& state, bool shown) {
    QTemporaryDir dir;
    for (auto _ : state) {
        qrd::bench::ContinuousBench bench(dir.path(), kCycles);
        qrd::PlotView view(QStringLiteral("CyclePlot"));
        view.resize(640, 360);
        qrd::CyclePlot plot(view);
        qrd::CyclePlotModel model;
        if (shown) view.show();
        QCoreApplication::processEvents();
        bench.run().onCycles = [&](int, std::int64_t ms) {
            model.addCycle(ms);
            plot.update(model);
            QCoreApplication::processEvents();
        };
        if (!bench.runAll()) {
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
    return qrd::bench::RunWidgetBenchmarks(
        argc, argv, "a 100 000-cycle continuous test with its plot shown to one hidden",
        "ContinuousTestPlotShown", "ContinuousTestPlotHidden");
}
