#pragma once

// A console reporter that also keeps the median real and CPU times of each benchmark run with
// repetitions, so a program can print how two of its benchmarks compare. The CPU time is this
// process's alone; it says less about the whole cost but suffers less from a busy machine.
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
                !run.error_occurred) {
                const double perSecond = benchmark::GetTimeUnitMultiplier(run.time_unit);
                medians_[run.run_name.function_name] = {run.GetAdjustedRealTime() / perSecond,
                                                        run.GetAdjustedCPUTime() / perSecond};
                for (const auto& [name, counter] : run.counters)
                    counters_[run.run_name.function_name][name] = counter.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The ratios of the two medians, real time and (when this process does the work) CPU time,
    // on standard output; a line saying what is missing when either did not run.
    void printRatio(const char* label, const std::string& numerator, const std::string& denominator,
                    bool cpuToo) const {
        const auto n = medians_.find(numerator);
        const auto d = medians_.find(denominator);
        if (n == medians_.end() || d == medians_.end() || d->second.real <= 0 ||
            (cpuToo && d->second.cpu <= 0)) {
            std::printf("%s: no ratio (%s or %s has no median)\n", label, numerator.c_str(),
                        denominator.c_str());
            return;
        }
        std::printf("%s, %s / %s:\n", label, numerator.c_str(), denominator.c_str());
        std::printf("  real time: %s / %s = %.2f\n", Text(n->second.real).c_str(),
                    Text(d->second.real).c_str(), n->second.real / d->second.real);
        if (cpuToo)
            std::printf("  CPU time:  %s / %s = %.2f\n", Text(n->second.cpu).c_str(),
                        Text(d->second.cpu).c_str(), n->second.cpu / d->second.cpu);
    }

    // The ratio of the medians of one counter of two benchmarks.
    void printCounterRatio(const char* label, const std::string& counter,
                           const std::string& numerator, const std::string& denominator) const {
        const double n = counterMedian(numerator, counter);
        const double d = counterMedian(denominator, counter);
        if (n <= 0 || d <= 0) {
            std::printf("%s: no ratio (%s of %s or %s has no median)\n", label, counter.c_str(),
                        numerator.c_str(), denominator.c_str());
            return;
        }
        std::printf("%s, %s / %s:\n  %s: %.1f / %.1f = %.2f\n", label, numerator.c_str(),
                    denominator.c_str(), counter.c_str(), n, d, n / d);
    }

  private:
    double counterMedian(const std::string& benchmarkName, const std::string& counter) const {
        const auto run = counters_.find(benchmarkName);
        if (run == counters_.end()) return 0;
        const auto value = run->second.find(counter);
        return value == run->second.end() ? 0 : value->second;
    }

    static std::string Text(double seconds) {
        char text[32];
        if (seconds >= 0.01)
            std::snprintf(text, sizeof text, "%.1f ms", seconds * 1e3);
        else
            std::snprintf(text, sizeof text, "%.1f us", seconds * 1e6);
        return text;
    }

    struct Medians {
        double real;
        double cpu;
    };
    std::map<std::string, Medians> medians_;
    std::map<std::string, std::map<std::string, double>> counters_;
};

}  // namespace qrd::bench
