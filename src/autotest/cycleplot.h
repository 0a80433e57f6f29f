#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <queue>
#include <vector>

#include "continuousrun.h"
#include "plotview.h"

namespace qrd {

// The median of the values so far, as each comes: the lower of the two middle values (nearest
// rank, so always a value that occurred), in O(log n) per value.
class RunningMedian {
  public:
    void add(std::int64_t value);
    void clear();
    std::optional<std::int64_t> median() const;

  private:
    std::priority_queue<std::int64_t> lower_;  // the smaller half, its largest on top
    std::priority_queue<std::int64_t, std::vector<std::int64_t>, std::greater<>> upper_;
};

// What the continuous test's plot shows, as plain numbers: one point per cycle done (its
// number, its time in ms), the running median after each cycle, and the failure that
// stopped the run as a marker at the cycle it stopped in.
class CyclePlotModel {
  public:
    void clear();
    void addCycle(std::int64_t ms);
    // Marks the cycle a failed run stopped in; a run that did not fail marks nothing.
    void finish(const RunSummary& summary);

    std::size_t size() const { return cycles_.size(); }
    const std::vector<double>& cycles() const { return cycles_; }
    const std::vector<double>& times() const { return times_; }
    const std::vector<double>& medians() const { return medians_; }
    const std::vector<PlotMarker>& markers() const { return markers_; }
    std::optional<std::int64_t> median() const { return median_.median(); }

  private:
    std::vector<double> cycles_;
    std::vector<double> times_;
    std::vector<double> medians_;
    std::vector<PlotMarker> markers_;
    RunningMedian median_;
};

// The plot of a CyclePlotModel: cycle times, their running median and the failures.
class CyclePlot {
  public:
    explicit CyclePlot(PlotView& view);
    // Shows the model's cycles from the first not shown yet.
    void update(const CyclePlotModel& model);
    void clear();

    enum Series { Times, Median, Failures };

  private:
    PlotView& view_;
    std::size_t shown_ = 0;
};

}  // namespace qrd
