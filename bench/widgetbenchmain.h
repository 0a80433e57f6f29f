#pragma once

// The main of a benchmark program that builds widgets (on the offscreen platform) and ends by
// printing how two of its benchmarks' medians compare.
#include <QApplication>

#include "medianratio.h"

namespace qrd::bench {

inline int RunWidgetBenchmarks(int argc, char** argv, const char* label,
                               const std::string& numerator, const std::string& denominator) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    MedianRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio(label, numerator, denominator, true);
    benchmark::Shutdown();
    return 0;
}

}  // namespace qrd::bench
