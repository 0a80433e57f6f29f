// What replaying costs beside the command itself: the card-status button pressed directly, and
// the same press as a sequence step (the control looked up by name, the click, the box and the
// frame compared with the file's expectations, a wildcard among them), both against the
// simulator engine in-process on a manual clock, so the reader's own time is not in either.
#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <limits>
#include <memory>

#include "contactlesspage.h"
#include "contactpage.h"
#include "continuoustest.h"
#include "engine.h"
#include "manualclock.h"
#include "readercontrols.h"
#include "readermain.h"
#include "recordingprompter.h"
#include "replayer.h"
#include "sequencefile.h"
#include "simulatedport.h"
#include "widgetbenchmain.h"

namespace {

struct Window {
    Window() : port(engine, clock) {
        engine.setReplyDelayMs(0);
        port.open(QStringLiteral("sim"), 115200);
        main = std::make_unique<qrd::ReaderMain>(port, clock, tap);
        qrd::AttachReaderControls(*main);
        qrd::AttachContactlessCards(*main);
        qrd::AttachContactCards(*main);
        qrd::AttachContinuousTest(*main);
        main->session().link().setPortOpen(true);
    }
    qrd::test::ManualClock clock;
    qrdsim::Engine engine;
    qrd::test::SimulatedPort port;
    qrd::test::RecordingPrompter prompter;
    qrd::seq::SequencePrompter tap{prompter};
    std::unique_ptr<qrd::ReaderMain> main;
};

void DirectPress(benchmark::State& state) {
    Window w;
    auto* button = w.main->findChild<QAbstractButton*>(QStringLiteral("CardStatusBtn"));
    for (auto _ : state) {
        button->click();
        if (w.prompter.prompts.size() != 1) state.SkipWithError("no box");
        w.prompter.prompts.clear();
    }
}
BENCHMARK(DirectPress)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

void ReplayedPress(benchmark::State& state) {
    Window w;
    const auto parsed = qrd::seq::ParseSequence(
        QStringLiteral("press CardStatusBtn\n"
                       "    expect box information \"卡片状态\" \"卡片状态成功\\r\\n*\"\n"
                       "    expect frame \"C10\" positive\n"));
    const qrd::seq::Sequence& sequence = std::get<qrd::seq::Sequence>(parsed);
    qrd::seq::Replayer replayer(*w.main, w.main->session().trace(), w.tap, w.clock);
    replayer.begin();
    for (auto _ : state) {
        const qrd::seq::StepResult result = replayer.run(sequence.steps.front());
        if (result.verdict != qrd::seq::Verdict::Passed) state.SkipWithError("step failed");
    }
}
BENCHMARK(ReplayedPress)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

// A run's next step is taken from the file as the run goes: its cost is the same for a block
// repeated ten times as for one repeated a billion times, and nothing is built beforehand.
void NextStepOfARun(benchmark::State& state) {
    using qrd::seq::Step;
    const qrd::seq::Sequence sequence{
        {Step{1, qrd::seq::RepeatStep{
                     int(state.range(0)),
                     {Step{2, qrd::seq::PressStep{.control = QStringLiteral("CardStatusBtn")}},
                      Step{3, qrd::seq::PauseStep{}}}}}}};
    qrd::seq::StepCursor cursor(sequence.steps, std::numeric_limits<int>::max());
    for (auto _ : state) {
        const Step* step = cursor.next();
        if (!step) state.SkipWithError("the run ended");
        benchmark::DoNotOptimize(step);
    }
}
BENCHMARK(NextStepOfARun)->Arg(10)->Arg(1000000000);

}  // namespace

int main(int argc, char** argv) {
    return qrd::bench::RunWidgetBenchmarks(argc, argv,
                                           "a replayed press to the same press made directly",
                                           "ReplayedPress", "DirectPress");
}
