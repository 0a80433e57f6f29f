#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "historysink.h"
#include "plotview.h"

namespace qrd::history {

// One counter of the reader as it was read, time after time: seconds since the epoch (what
// the plot's date axis takes) and the value.
struct CounterSeries {
    QString name;
    std::vector<double> atSeconds;
    std::vector<double> values;
};
struct CounterHistory {
    // In a fixed order: the three usage counters, then the capture counter; only those read.
    std::vector<CounterSeries> series;
    // Readings whose value is not a decimal number (a reader's odd answer): not plotted.
    int unreadable = 0;
};
// The counters from the reader's CountersRead events, oldest first.
CounterHistory CountersOverTime(const std::vector<HistoryEvent>& events);
// Every name a CounterSeries can have, in its order.
std::vector<QString> CounterNames();

struct RunError {
    std::int64_t cycle = 0;
    QString command;
    QString code;
};

// One endurance run as its ContinuousRun event keeps it.
struct EnduranceRun {
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    std::int64_t cycles = 0;
    QString stopReason;  // the stored word ("target-reached")
    QString stopText;    // as the run's summary said it, when kept; else the word
    std::vector<std::uint32_t> durations;
    std::vector<RunError> errors;
    // The lower middle cycle time (a time a cycle took); none without cycles.
    std::optional<std::uint32_t> medianMs;
};
// The runs from the reader's ContinuousRun events, oldest first. A detail that is not JSON
// leaves the event's own time and amount.
std::vector<EnduranceRun> EnduranceRuns(const std::vector<HistoryEvent>& events);

// What a run's plot shows: cycle n at x = n and its duration, and each error as a marker at
// its cycle (at that cycle's duration, or at the run's median when the run stopped before the
// cycle was done).
struct RunPlotData {
    std::vector<double> cycles;
    std::vector<double> durations;
    std::vector<PlotMarker> errors;
};
RunPlotData RunPlot(const EnduranceRun& run);

// The median cycle time run after run: x the run's number in `runs` (1 the oldest, as the list
// of runs numbers them), y its median; a run without cycles has no point.
struct MediansData {
    std::vector<double> runs;
    std::vector<double> mediansMs;
    std::vector<PlotMarker> labels;
};
MediansData RunMedians(const std::vector<EnduranceRun>& runs);

// Error codes as bars: bar i at x = i + 1, its count, and its code for the axis.
struct ErrorBars {
    std::vector<double> x;
    std::vector<double> counts;
    std::vector<QString> codes;
};
ErrorBars ErrorCodeBars(const std::vector<std::pair<QString, int>>& codes);

}  // namespace qrd::history
