#pragma once

// A console reporter that also keeps the median real time of each benchmark run with
// repetitions, so a program can print how two of its benchmarks compare.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace qrd::bench {

class MedianRatioReporter final : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" &&
                !run.error_occurred)
                medianSeconds_[run.run_name.function_name] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // "label: numerator / denominator = ratio" on standard output; a line saying what is
    // missing when either did not run (filtered out or failed).
    void printRatio(const char* label, const std::string& numerator,
                    const std::string& denominator) const {
        const auto n = medianSeconds_.find(numerator);
        const auto d = medianSeconds_.find(denominator);
        if (n == medianSeconds_.end() || d == medianSeconds_.end() || d->second <= 0) {
            std::printf("%s: no ratio (%s or %s has no median)\n", label, numerator.c_str(),
                        denominator.c_str());
            return;
        }
        std::printf("%s: median %s %.1f us / median %s %.1f us = %.2f\n", label, numerator.c_str(),
                    n->second * 1e6, denominator.c_str(), d->second * 1e6, n->second / d->second);
    }

  private:
    std::map<std::string, double> medianSeconds_;
};

}  // namespace qrd::bench
