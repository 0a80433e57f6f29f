// The cost of one card-status exchange (9-byte frame, ACK, 12-byte reply, ACK: 23 bytes on the
// wire), in-process against the simulator engine and over a pseudo-terminal with QSerialPort;
// beside the latter, its floor: a bare QSerialPort moving the same 23 bytes against the same
// qrdsim, with no framing objects and no log. The ratio of the two medians is printed last.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QSerialPort>

#include "clock.h"
#include "commlog.h"
#include "engine.h"
#include "frame.h"
#include "manualclock.h"
#include "medianratio.h"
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
    ->Repetitions(10)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

// Reads until `bytes` holds n bytes; false on a silent second or a broken line.
bool ReadUntil(QSerialPort& port, QByteArray& bytes, qsizetype n) {
    while (bytes.size() < n) {
        if (port.bytesAvailable() == 0 && !port.waitForReadyRead(1000)) return false;
        bytes += port.read(n - bytes.size());
    }
    return true;
}

bool WriteAll(QSerialPort& port, const QByteArray& bytes) {
    if (port.write(bytes) != bytes.size()) return false;
    while (port.bytesToWrite() > 0)
        if (!port.waitForBytesWritten(1000)) return false;
    return true;
}

// The floor: what any program pays to move these 23 bytes through QSerialPort and the
// pseudo-terminal to qrdsim and back. The reply's length is taken from its header, so only the
// bytes of this exchange are read.
void CardStatusBareQSerialPort(benchmark::State& state) {
    qputenv("QRDSIM", QRDSIM_PATH);
    qrd::test::SimProcess sim;
    if (!sim.started()) {
        state.SkipWithError("qrdsim did not start");
        return;
    }
    sim.command(QStringLiteral("delay 0"));
    QSerialPort port;
    port.setPortName(sim.device());
    port.setBaudRate(115200);
    if (!port.open(QIODevice::ReadWrite)) {
        state.SkipWithError("cannot open the pseudo-terminal");
        return;
    }
    const QByteArray ack(1, char(qrd::kAck));
    constexpr qsizetype kHeader = 4;  // STX, ADDR, LEN high, LEN low
    for (auto _ : state) {
        QByteArray answer;
        bool ok = WriteAll(port, kCardStatus) && ReadUntil(port, answer, 1) && answer[0] == ack[0];
        QByteArray reply;
        ok = ok && ReadUntil(port, reply, kHeader);
        if (ok) {
            const qsizetype length =
                (qsizetype(std::uint8_t(reply[2])) << 8) | std::uint8_t(reply[3]);
            ok = ReadUntil(port, reply, kHeader + length + 2) && reply[kHeader] == 'P';
        }
        ok = ok && WriteAll(port, ack);
        if (!ok) {
            state.SkipWithError("bare exchange failed");
            break;
        }
        benchmark::DoNotOptimize(reply.size());
    }
}
BENCHMARK(CardStatusBareQSerialPort)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    qrd::bench::MedianRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("pseudo-terminal exchange to its floor", "CardStatusOverPseudoTerminal",
                        "CardStatusBareQSerialPort", true);
    benchmark::Shutdown();
    return 0;
}
