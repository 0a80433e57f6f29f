// The start-up cost: from the first line of main to the end of the main window's first paint,
// for qrdtool's main window and, beside it, for a minimal Qt window measured the same way.
// Each iteration starts startup_probe afresh (an application object is made once per
// process); the time reported is the one the probe measured inside itself, the whole process
// (loading the libraries, exit) is the counter process_ms, and the resident memory once the
// window is idle the counter resident_mib.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include "medianratio.h"

namespace {

void StartWindow(benchmark::State& state, const char* mode) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    double processMs = 0;
    double residentMiB = 0;
    for (auto _ : state) {
        QProcess probe;
        probe.setProcessEnvironment(env);
        QElapsedTimer wall;
        wall.start();
        probe.start(QStringLiteral(STARTUP_PROBE_PATH), {QString::fromLatin1(mode)});
        const bool finished = probe.waitForFinished(30000);
        processMs += double(wall.nsecsElapsed()) / 1e6;
        const QList<QByteArray> fields = probe.readAllStandardOutput().trimmed().split(' ');
        bool okTime = false;
        bool okResident = false;
        const long long micros = fields.value(0).toLongLong(&okTime);
        const long long residentKiB = fields.value(1).toLongLong(&okResident);
        if (!finished || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0 ||
            fields.size() != 2 || !okTime || !okResident || micros <= 0 || residentKiB <= 0) {
            state.SkipWithError(probe.readAllStandardError().constData());
            break;
        }
        state.SetIterationTime(double(micros) / 1e6);
        residentMiB += double(residentKiB) / 1024.0;
    }
    state.counters["process_ms"] =
        benchmark::Counter(processMs, benchmark::Counter::kAvgIterations);
    state.counters["resident_mib"] =
        benchmark::Counter(residentMiB, benchmark::Counter::kAvgIterations);
}

void StartupMainWindow(benchmark::State& state) {
    StartWindow(state, "tool");
}
BENCHMARK(StartupMainWindow)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void StartupMinimalWindow(benchmark::State& state) {
    StartWindow(state, "minimal");
}
BENCHMARK(StartupMinimalWindow)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    qrd::bench::MedianRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("start-up to the minimal window", "StartupMainWindow",
                        "StartupMinimalWindow", false);
    reporter.printCounterRatio("resident memory at idle to the minimal window's", "resident_mib",
                               "StartupMainWindow", "StartupMinimalWindow");
    benchmark::Shutdown();
    return 0;
}
