// What the exchange trace costs an exchange: one card-status exchange in-process against the
// simulator engine, without a trace, with the trace attached, and with the trace window's
// table following it; and the recording alone. The traces start full, so every record also
// drops the oldest, as it does after a long day.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <memory>

#include "commlog.h"
#include "engine.h"
#include "exchangetrace.h"
#include "frame.h"
#include "manualclock.h"
#include "readerlink.h"
#include "recordingprompter.h"
#include "simulatedport.h"
#include "tracemodel.h"

namespace {

const QByteArray kCardStatus = qrd::EncodeCommandFrame(0, '1', '0');

enum class Tracing { None, Trace, TraceAndTable };

// A full ring of records that each hold a frame of their own.
void Fill(qrd::ExchangeTrace& trace) {
    while (trace.size() < trace.capacity()) {
        qrd::TraceRecord record;
        record.frame = qrd::EncodeCommandFrame(0, '1', '0');
        trace.record(std::move(record));
    }
}

void CardStatus(benchmark::State& state, Tracing tracing) {
    qrd::test::ManualClock clock;
    qrdsim::Engine engine;
    engine.setReplyDelayMs(0);
    qrd::test::SimulatedPort port(engine, clock);
    port.open(QStringLiteral("sim"), 115200);
    qrd::StringCommLog log;
    qrd::test::RecordingPrompter prompter;
    qrd::ReaderLink link(port, clock, log, prompter);
    link.setPortOpen(true);
    qrd::ExchangeTrace trace;
    std::unique_ptr<qrd::TraceModel> table;
    if (tracing != Tracing::None) {
        Fill(trace);
        link.setTrace(&trace);
    }
    if (tracing == Tracing::TraceAndTable) table = std::make_unique<qrd::TraceModel>(trace);

    for (auto _ : state) {
        log.clear();
        // Each command builds its own frame, and the record keeps it until dropped.
        const auto r = link.exchange(qrd::EncodeCommandFrame(0, '1', '0'));
        if (!r.succeeded()) state.SkipWithError("exchange failed");
        benchmark::DoNotOptimize(r.reply.count());
    }
    state.counters["recorded"] = static_cast<double>(trace.size());
}

void CardStatusUntraced(benchmark::State& state) {
    CardStatus(state, Tracing::None);
}
void CardStatusTraced(benchmark::State& state) {
    CardStatus(state, Tracing::Trace);
}
void CardStatusTracedWithTable(benchmark::State& state) {
    CardStatus(state, Tracing::TraceAndTable);
}
BENCHMARK(CardStatusUntraced)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(CardStatusTraced)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(CardStatusTracedWithTable)->Repetitions(5)->ReportAggregatesOnly(true);

// One record as the link makes it (the frame shared, the wall clock read), into a full ring
// of 100 000 that drops its oldest each time.
void RecordIntoFullRing(benchmark::State& state) {
    qrd::ExchangeTrace trace;
    Fill(trace);
    for (auto _ : state) {
        qrd::TraceRecord r;
        r.wallMs = trace.wallNowMs();
        r.frame = kCardStatus;
        r.ackMs = 1;
        r.replyMs = 2;
        r.bytesOut = 10;
        r.bytesIn = 13;
        r.verdict = qrd::TraceVerdict::Positive;
        trace.record(std::move(r));
    }
    benchmark::DoNotOptimize(trace.size());
}
BENCHMARK(RecordIntoFullRing)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
