/*
 * Checks the running median of cycle times and the plot model that shows it. The median is
 * compared after every added value with one found by sorting everything so far, over short
 * hand-made sequences and a long generated one. The model is fed three cycles and a run summary,
 * and must mark the failed cycle only for certain stop reasons.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "cycleplot.h"

using namespace qrd;

namespace {

// The lower middle value of the sorted prefix, worked out the slow way.
std::int64_t SortedMedian(std::vector<std::int64_t> values) {
    // The vector is a copy, so sorting leaves the caller's order of arrival intact.
    std::sort(values.begin(), values.end());
    // For six values the index is (6 - 1) / 2 = 2, the third smallest; the two middle values are
    // never averaged.
    return values[(values.size() - 1) / 2];
}

struct MedianCase {
    const char* name;
    std::vector<std::int64_t> values;
};

class RunningMedianTest : public ::testing::TestWithParam<MedianCase> {};

}  // namespace

TEST_P(RunningMedianTest, AfterEachValueItIsTheLowerMiddleOfAllSoFar) {
    RunningMedian median;
    EXPECT_FALSE(median.median());
    std::vector<std::int64_t> seen;
    for (std::int64_t v : GetParam().values) {
        median.add(v);
        seen.push_back(v);
        // An empty median compares unequal to any value, so a missing result fails here too.
        ASSERT_EQ(median.median(), SortedMedian(seen)) << "after " << seen.size() << " values";
    }
    median.clear();
    EXPECT_FALSE(median.median());
}

std::vector<std::int64_t> Seeded(int n) {
    // The fixed seed makes a failure repeatable with the same standard library. Another library
    // may draw other numbers, which does no harm as the expected medians are computed from them.
    std::mt19937 random(24);
    std::uniform_int_distribution<std::int64_t> ms(2500, 4000);
    std::vector<std::int64_t> values(static_cast<std::size_t>(n));
    for (auto& v : values) v = ms(random);
    return values;
}

INSTANTIATE_TEST_SUITE_P(Sequences, RunningMedianTest,
                         ::testing::Values(MedianCase{"rising", {1, 2, 3, 4, 5, 6}},
                                           MedianCase{"falling", {9, 8, 7, 6, 5, 4, 3}},
                                           MedianCase{"repeats", {5, 5, 1, 5, 9, 9, 9, 1}},
                                           MedianCase{"one_slow_outlier",
                                                      {3500, 3501, 90000, 3499, 3502}},
                                           MedianCase{"seeded", Seeded(2000)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CyclePlotModelTest, OnePointPerCycleAndAMarkerOnlyForAFailedRun) {
    struct Case {
        StopReason reason;
        bool marked;
    };
    const Case cases[] = {
        {StopReason::TargetReached, false},     {StopReason::ByUser, false},
        {StopReason::WindowClosed, false},      {StopReason::NegativeReply, true},
        {StopReason::CommunicationError, true}, {StopReason::UnrecognisedReply, true},
        {StopReason::LogFailed, true},
    };
    for (const Case& c : cases) {
        CyclePlotModel model;
        for (std::int64_t ms : {3600, 3500, 3700}) model.addCycle(ms);
        RunSummary summary;
        summary.cycles = 3;
        summary.reason = c.reason;
        // Set for every reason, so the unmarked cases show that the reason decides and not the
        // presence of a time.
        summary.failedCycleMs = 1200;
        model.finish(summary);
        EXPECT_EQ(model.cycles(), (std::vector<double>{1, 2, 3}));
        EXPECT_EQ(model.times(), (std::vector<double>{3600, 3500, 3700}));
        // The second value is the lower of 3500 and 3600; with 3700 added, the middle is 3600.
        EXPECT_EQ(model.medians(), (std::vector<double>{3600, 3500, 3600}));
        ASSERT_EQ(model.markers().size(), c.marked ? 1u : 0u) << int(c.reason);
        if (c.marked) {
            // Three cycles were completed, so the failed one is the fourth.
            EXPECT_EQ(model.markers()[0].x, 4);
            EXPECT_EQ(model.markers()[0].y, 1200);
            EXPECT_TRUE(model.markers()[0].text.startsWith(QStringLiteral("第 4 次: ")));
        }
    }
}
