// The cost of one card-status exchange (9-byte frame, ACK, 12-byte reply, ACK: 23 bytes on the
// wire), in-process against the simulator engine and over a pseudo-terminal with QSerialPort.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "clock.h"
#include "commlog.h"
#include "engine.h"
#include "frame.h"
#include "manualclock.h"
#include "qtserialport.h"
#include "readerlink.h"
#include "recordingprompter.h"
#include "simprocess.h"
#include "simulatedport.h"

namespace {

const QByteArray kCardStatus = qrd::EncodeCommandFrame(0, '1', '0');

// The measured loop: one whole exchange per iteration, the log emptied as a command does.
void ExchangeCardStatus(benchmark::State& state, qrd::SerialPort& port, qrd::Clock& clock) {
    qrd::StringCommLog log;
    qrd::test::RecordingPrompter prompter;
    qrd::ReaderLink link(port, clock, log, prompter);
    link.setPortOpen(true);
    for (auto _ : state) {
        log.clear();
        const auto r = link.exchange(kCardStatus);
        if (!r.succeeded()) state.SkipWithError("exchange failed");
        benchmark::DoNotOptimize(r.reply.count());
    }
}

void CardStatusInProcess(benchmark::State& state) {
    qrd::test::ManualClock clock;
    qrdsim::Engine engine;
    engine.setReplyDelayMs(0);
    qrd::test::SimulatedPort port(engine, clock);
    port.open(QStringLiteral("sim"), 115200);
    ExchangeCardStatus(state, port, clock);
}
BENCHMARK(CardStatusInProcess)->Repetitions(5)->ReportAggregatesOnly(true);

void CardStatusOverPseudoTerminal(benchmark::State& state) {
    qputenv("QRDSIM", QRDSIM_PATH);
    qrd::test::SimProcess sim;
    if (!sim.started()) {
        state.SkipWithError("qrdsim did not start");
        return;
    }
    sim.command(QStringLiteral("delay 0"));
    qrd::SteadyClock clock;
    qrd::QtSerialPort port(clock);
    if (port.open(sim.device(), 115200).result != qrd::OpenResult::Ok) {
        state.SkipWithError("cannot open the pseudo-terminal");
        return;
    }
    ExchangeCardStatus(state, port, clock);
}
BENCHMARK(CardStatusOverPseudoTerminal)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
