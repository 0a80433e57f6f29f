// A long session: every command button of the main window and its pages pressed in turn, round
// after round (1 000 rounds by default), against the simulator in-process on a manual clock,
// with "保留记录" ticked so that the log keeps every exchange. The rounds at the end are set
// against the rounds at the start: the time per press and the resident memory. Anything that
// piles up per press (windows never freed, a list that grows, a lookup that slows with the
// log) shows as a ratio above 1.
//   bench_longsession [--benchmark_...]   QRD_LONGSESSION_ROUNDS=N for another number of rounds
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "engine.h"
#include "exchangetrace.h"
#include "logview.h"
#include "manualclock.h"
#include "readermain.h"
#include "readersession.h"
#include "recordingprompter.h"
#include "simulatedport.h"
#include "toolwindow.h"
#include "tracewindow.h"

namespace {

// Opening, closing and leaving: the session must go on. The continuous test's window runs a
// test of its own until told to stop (its own benchmarks measure it). The log's own buttons send
// nothing: clearing it would undo "保留记录", and the trace window's opening takes in the whole
// trace by design (bench_trace measures it).
const char* const kLeftOut[] = {"IROpencom",     "IRCLOSECOM",   "EXITGRM",      "OpenTestFormBtn",
                                "ClearSDTDText", "SaveSDTDText", "TraceSDTDText"};

// The rounds measured at each end, after the first few (first windows, caches) are left out.
constexpr int kWarmUpRounds = 10;
constexpr int kMeasuredRounds = 50;

double ResidentMb() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    if (fields.size() < 2) return 0;
    return fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double ThreadCpuUs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

struct PressTimes {
    double wallUs = 0;
    double cpuUs = 0;
};

struct Session {
    Session() : port(engine, clock) {
        engine.setReplyDelayMs(0);
        port.open(QStringLiteral("sim"), 115200);
        main = std::make_unique<qrd::ReaderMain>(port, clock, prompter);
        qrd::AttachEveryFeature(*main);
        main->session().link().setPortOpen(true);
        main->setServiceMode(true);
        // Every page, as after a technician has opened each once.
        main->buildAllPages();
        main->findChild<QCheckBox*>(QStringLiteral("CheckRecord"))->setChecked(true);
        for (QPushButton* b : main->findChildren<QPushButton*>()) {
            const QString name = b->objectName();
            if (name.isEmpty() ||
                std::ranges::any_of(kLeftOut, [&](const char* out) { return name == out; }))
                continue;
            buttons.push_back(b);
        }
    }

    // One press of every button; the time it took in real time and in this thread's CPU time
    // (which other programs on a shared machine disturb less), and each press's CPU time
    // (added to `each`).
    PressTimes round(std::vector<double>* each) {
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = ThreadCpuUs();
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            const double before = ThreadCpuUs();
            buttons[i]->click();
            prompter.reset();
            // The fake port keeps every byte written for the tests; a serial port does not.
            port.forgetWritten();
            if (each) (*each)[i] += ThreadCpuUs() - before;
        }
        // What the handlers posted, as the event loop would run it between two presses.
        if (qrd::TraceWindow* trace = main->traceWindow(); trace && trace->isVisible())
            trace->hide();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return {double(timer.nsecsElapsed()) / 1e3, ThreadCpuUs() - cpuStart};
    }

    qrd::test::ManualClock clock;
    qrdsim::Engine engine;
    qrd::test::SimulatedPort port;
    qrd::test::RecordingPrompter prompter;
    std::unique_ptr<qrd::ReaderMain> main;
    std::vector<QPushButton*> buttons;
};

void LongSession(benchmark::State& state) {
    const int rounds = std::max(int(state.range(0)), kWarmUpRounds + 2 * kMeasuredRounds);
    for (auto _ : state) {
        Session s;
        if (s.buttons.empty()) {
            state.SkipWithError("no buttons found");
            return;
        }
        PressTimes start;
        PressTimes end;
        double startMb = 0;
        std::size_t startTrace = 0;
        std::vector<double> startEach(s.buttons.size());
        std::vector<double> endEach(s.buttons.size());
        for (int r = 0; r < rounds; ++r) {
            const bool atStart = r >= kWarmUpRounds && r < kWarmUpRounds + kMeasuredRounds;
            const bool atEnd = r >= rounds - kMeasuredRounds;
            const PressTimes t = s.round(atStart ? &startEach : atEnd ? &endEach : nullptr);
            PressTimes* sum = atStart ? &start : atEnd ? &end : nullptr;
            if (sum) {
                sum->wallUs += t.wallUs;
                sum->cpuUs += t.cpuUs;
            }
            if (r == kWarmUpRounds + kMeasuredRounds - 1) {
                startMb = ResidentMb();
                startTrace = s.main->session().trace().size();
            }
        }
        const double endMb = ResidentMb();
        const std::size_t endTrace = s.main->session().trace().size();
        // Characters as the pane shows them: a line end counts once.
        const QString kept = s.main->logView().text();
        const double logMchars = double(kept.size() - kept.count(QLatin1Char('\r'))) / 1e6;
        const double presses = double(kMeasuredRounds) * double(s.buttons.size());
        state.counters["buttons"] = double(s.buttons.size());
        state.counters["rounds"] = rounds;
        state.counters["press_us_start"] = start.wallUs / presses;
        state.counters["press_us_end"] = end.wallUs / presses;
        state.counters["time_ratio"] = end.wallUs / start.wallUs;
        state.counters["press_cpu_us_start"] = start.cpuUs / presses;
        state.counters["press_cpu_us_end"] = end.cpuUs / presses;
        state.counters["cpu_ratio"] = end.cpuUs / start.cpuUs;
        state.counters["rss_mb_start"] = startMb;
        state.counters["rss_mb_end"] = endMb;
        state.counters["rss_ratio"] = startMb > 0 ? endMb / startMb : 0;
        state.counters["log_mchars"] = logMchars;
        state.counters["trace_start"] = double(startTrace);
        state.counters["trace_end"] = double(endTrace);
        std::printf(
            "long session: %zu buttons x %d rounds; time per press %.1f us at the start, "
            "%.1f us at the end (ratio %.3f), in CPU time %.1f us and %.1f us (ratio %.3f); "
            "resident %.1f MB at the start, %.1f MB at the end (ratio %.3f); the kept log %.1f "
            "million characters\n",
            s.buttons.size(), rounds, start.wallUs / presses, end.wallUs / presses,
            end.wallUs / start.wallUs, start.cpuUs / presses, end.cpuUs / presses,
            end.cpuUs / start.cpuUs, startMb, endMb, startMb > 0 ? endMb / startMb : 0, logMchars);
        // The trace keeps the last exchanges up to its capacity: memory that grows by design
        // until it is full, which a session of 1 000 rounds does not reach.
        std::printf(
            "  the exchange trace: %zu records at the start, %zu at the end (it keeps %zu)\n",
            startTrace, endTrace, s.main->session().trace().capacity());
        // Where the time grew most, for whoever looks into a ratio above 1.
        std::vector<std::size_t> order(s.buttons.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::ranges::sort(order, [&](std::size_t a, std::size_t b) {
            return endEach[a] - startEach[a] > endEach[b] - startEach[b];
        });
        for (std::size_t k = 0; k < std::min<std::size_t>(5, order.size()); ++k) {
            const std::size_t i = order[k];
            std::printf("  %-28s %9.1f us -> %9.1f us CPU a press\n",
                        qPrintable(s.buttons[i]->objectName()), startEach[i] / kMeasuredRounds,
                        endEach[i] / kMeasuredRounds);
        }
    }
}

int Rounds() {
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("QRD_LONGSESSION_ROUNDS", &ok);
    return ok && n > 0 ? n : 1000;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform says so for every window a press opens: thousands of lines.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (!text.contains(QLatin1StringView("propagateSizeHints")))
            std::fprintf(stderr, "%d: %s\n", int(type), qPrintable(text));
    });
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("LongSession", LongSession)
        ->Arg(Rounds())
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
