// Appending one exchange's lines to the log pane costs the same whether the log holds ten
// lines or a day's worth: compare the time per append across log sizes. So does the EEPROM
// window's copy of the main log, which shares the main pane's compressed part.
#include <benchmark/benchmark.h>

#include <QApplication>

#include "logview.h"

namespace {

const QString kExchange = QStringLiteral(
    "SD: F2 00 00 03 43 31 30 03 B0 \r\nRD: 06\r\nRD: F2 00 00 06 50 31 30 30 32 30 03 B2 \r\n"
    "SD: 06\r\n\r\n");

void AppendToLogOfSize(benchmark::State& state) {
    qrd::LogView log;
    QString existing;
    for (int64_t i = 0; i < state.range(0); ++i) existing += kExchange;
    log.setLogText(existing);
    for (auto _ : state) log.append(kExchange);
    state.SetLabel(std::to_string(state.range(0)) + " exchanges already logged");
}
BENCHMARK(AppendToLogOfSize)->Arg(10)->Arg(1000)->Arg(20000)->Unit(benchmark::kMicrosecond);

void CopyLogOfSize(benchmark::State& state) {
    qrd::LogView log;
    for (int64_t i = 0; i < state.range(0); ++i) log.append(kExchange);
    qrd::LogView copy;
    for (auto _ : state) copy.copyLog(log);
    state.SetLabel(std::to_string(state.range(0)) + " exchanges logged");
}
BENCHMARK(CopyLogOfSize)->Arg(10)->Arg(1000)->Arg(20000)->Arg(80000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
