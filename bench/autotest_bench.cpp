// A 10 000-cycle continuous test against the in-process simulator on a manual clock: the time
// one cycle costs the program (exchanges, log lines written to disk, timers), and the resident
// memory at 1 000 and at 10 000 cycles, which must be the same.
#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>

#include "autotestlog.h"
#include "commlog.h"
#include "continuousrun.h"
#include "engine.h"
#include "manualclock.h"
#include "recordingprompter.h"
#include "serialport.h"
#include "steptimers.h"

namespace {

constexpr int kCycles = 10000;
// The sample point splits the run into 1 000 and 9 000 cycles, the two divisors used for the
// counters below.
constexpr int kEarlyCycles = 1000;

// The simulator engine as a serial line, keeping nothing of what passed, so that the figures
// are the test's own.
class EnginePort final : public qrd::SerialPort {
  public:
    // Only references are kept, so the engine and the clock must outlive the port.
    EnginePort(qrdsim::Engine& engine, qrd::test::ManualClock& clock)
        : engine_(engine), clock_(clock) {}

    qrd::OpenOutcome open(const QString&, std::int32_t) override {
        return {qrd::OpenResult::Ok, {}};
    }
    void close() override {}
    bool isOpen() const override { return true; }
    // Pulls before clearing, so that output the engine already has due at this moment is dropped
    // too and cannot turn up in the next read.
    bool clearInput() override {
        pull();
        input_.clear();
        return true;
    }
    bool clearOutput() override { return true; }
    bool write(const QByteArray& bytes) override {
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
        engine_.receive(qrdsim::Bytes(data, data + bytes.size()), clock_.nowMs());
        return true;
    }
    bool drain(std::int64_t) override { return true; }
    std::int64_t bytesAvailable() override {
        pull();
        return input_.size();
    }
    QByteArray read(std::int64_t n) override {
        pull();
        // n == 0 means everything buffered, and a larger n is capped at what is there. With 12
        // bytes held, read(5) returns 5 and a following read(0) the other 7.
        const qsizetype take = n == 0 ? input_.size() : std::min<qsizetype>(n, input_.size());
        const QByteArray out = input_.left(take);
        input_.remove(0, take);
        return out;
    }
    // No real time passes here: the clock jumps to the engine's next output, or to the deadline
    // when nothing is due by then. From 100 ms with a timeout of 50, output due at 120 moves the
    // clock to 120 and is pulled, while output due at 160 leaves it at 150 with TimedOut. Output
    // due exactly at the deadline still counts, and bytes that came before a time-out stay
    // buffered.
    qrd::WaitResult waitForBytes(std::int64_t n, std::int64_t timeoutMs) override {
        const std::int64_t deadline = clock_.nowMs() + timeoutMs;
        for (;;) {
            pull();
            if (input_.size() >= n) return qrd::WaitResult::Ready;
            const auto next = engine_.nextOutputTime();
            if (!next || *next > deadline) {
                clock_.advanceTo(deadline);
                return qrd::WaitResult::TimedOut;
            }
            clock_.advanceTo(*next);
        }
    }
    bool setRts(bool) override { return true; }
    bool setDtr(bool) override { return true; }

  private:
    void pull() {
        const qrdsim::Bytes out = engine_.takeOutput(clock_.nowMs());
        input_.append(reinterpret_cast<const char*>(out.data()), qsizetype(out.size()));
    }

    qrdsim::Engine& engine_;
    qrd::test::ManualClock& clock_;
    QByteArray input_;
};

// The line ends the main log would get; the log pane's own cost is bench_logview's.
class CountingLog final : public qrd::CommLog {
  public:
    void append(const QString& text) override { appended += text.size(); }
    void clear() override {}
    QString text() const override { return {}; }
    qint64 appended = 0;
};

// Takes the number from a line such as "VmRSS:   12345 kB": mid(6) cuts the label, and the first
// field after trimming is 12345. A result of 0 means that no figure could be read.
double ResidentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble();
    return 0;
}

void ContinuousTestCycles(benchmark::State& state) {
    QTemporaryDir dir;
    // Clock, engine, log and run are built anew for each iteration; only the folder outlives them.
    for (auto _ : state) {
        qrd::test::ManualClock clock;
        qrdsim::Engine engine;
        engine.setReplyDelayMs(0);
        // Both figures lie far above the 10 000 cycles: the stack is ten times that, and 1 << 30
        // is 1 073 741 824.
        engine.state().stack = 100000;
        engine.state().binCapacity = 1 << 30;
        EnginePort port(engine, clock);
        CountingLog mainLog;
        qrd::test::RecordingPrompter prompter;
        qrd::ManualStepTimers timers(&clock);
        timers.recording = false;
        qrd::AutotestLog log(dir.path(), [] { return QStringLiteral("2024-05-01"); });
        qrd::ContinuousRun run({port, clock, mainLog, [] { return std::uint8_t{0}; }, nullptr}, log,
                               timers, prompter);

        using Wall = std::chrono::steady_clock;
        Wall::time_point early;
        double rssEarly = 0;
        // Must be set before start(). The time is taken ahead of the memory reading, so the cost
        // of reading /proc falls into the later 9 000 cycles.
        run.onCycles = [&](int cycles, std::int64_t) {
            if (cycles != kEarlyCycles) return;
            early = Wall::now();
            rssEarly = ResidentKiB();
        };
        const auto begin = Wall::now();
        run.start(kCycles, {});
        timers.runUntilIdle(4 * kCycles);
        const auto end = Wall::now();
        const double rssEnd = ResidentKiB();

        // Checked before any counter is set: a run that stopped short of cycle 1 000 would leave
        // `early` at its default. A prompt counts as failure even when the target was reached.
        if (run.cycles() != kCycles || !prompter.prompts.empty()) {
            state.SkipWithError("the run did not reach its target");
            break;
        }
        const auto us = [](Wall::duration d) {
            return std::chrono::duration<double, std::micro>(d).count();
        };
        // If the first 1 000 cycles took 50 ms, this gives 50 000 / 1 000 = 50 µs per cycle.
        state.counters["us_per_cycle_first_1000"] = us(early - begin) / kEarlyCycles;
        state.counters["us_per_cycle_last_9000"] = us(end - early) / (kCycles - kEarlyCycles);
        state.counters["rss_KiB_at_1000"] = rssEarly;
        state.counters["rss_KiB_at_10000"] = rssEnd;
        state.counters["rss_growth_KiB"] = rssEnd - rssEarly;
        state.counters["log_MiB"] = double(QFile(log.currentPath()).size()) / (1024.0 * 1024.0);
    }
}
// One iteration is already 10 000 cycles. The repetitions share one process, so a later one may
// start from a higher resident size; the growth within a run is the figure to compare.
BENCHMARK(ContinuousTestCycles)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime();

}  // namespace

// No application object: the run needs none, and the wait cursor looks for a GUI one.
int main(int argc, char** argv) {
    // Removes the benchmark flags it recognises from argv, and has to come before the run for them
    // to take effect.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
