/*
 * Checks the grading of readers without a store or a window. Totals are built in memory and passed
 * with thresholds and a fixed time to MakeOverview, whose rows carry the status, the rule text and
 * the trend. Further tests cover the trend formula, the limits CheckThresholds puts on the rules,
 * their round trip through QSettings, and how text from readers is written into cells and CSV.
 * Rules and limits are table driven, so a new case is one more entry in an array.
 */
#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include "fleetoverview.h"

using namespace qrd;
using namespace qrd::fleet;
using history::kDayMs;

namespace {

constexpr std::int64_t kNow = 1'760'000'000'000;

// With 1000 exchanges the number of failures is also the rate per thousand. Last seen a day ago,
// the reader trips no rule until a test changes something.
history::ReaderTotals Reader(const char* serial) {
    history::ReaderTotals r;
    r.serial = QString::fromUtf8(serial);
    r.firstMs = kNow - 100 * kDayMs;
    r.lastMs = kNow - kDayMs;
    r.connections = 1;
    r.range.exchanges = 1000;
    return r;
}

// An empty optional means that the reader has no such counter, and fewer than three medians mean
// no trend.
struct RuleCase {
    const char* name;
    std::int64_t failures;                 // of 1 000 exchanges
    std::vector<double> medians;           // the last runs' median cycle times
    std::optional<double> icCounter;       // a usage counter
    std::optional<double> captureCounter;  // not a usage counter
    int unseenDays;
    Status status;
    const char* rule;  // what the rule text holds ("" for none)
};

// Thresholds are inclusive: 5 failures in 1000 already count as attention and 20 as a fault.
// Medians of 100, 103, 106, 109 rise 3 per run on a mean of 104.5, about 2.9 %, and fire the rule,
// while 100, 100, 101 rise about 0.5 % and don't. When several rules fire, the gravest status wins
// and the texts are joined with semicolons.
const RuleCase kRuleCases[] = {
    {"a quiet reader", 1, {100, 100, 101}, 1000, std::nullopt, 1, Status::Normal, ""},
    {"errors at the attention threshold",
     5,
     {},
     {},
     {},
     1,
     Status::Attention,
     "错误率 5.0‰ ≥ 5.0‰"},
    {"errors at the fault threshold", 20, {}, {}, {}, 1, Status::Fault, "错误率 20.0‰ ≥ 20.0‰"},
    {"a transport wearing out",
     0,
     {100, 103, 106, 109},
     {},
     {},
     1,
     Status::Attention,
     "循环时间每次上升"},
    {"a transport getting faster is fine", 0, {109, 106, 103, 100}, {}, {}, 1, Status::Normal, ""},
    {"two runs make no trend", 0, {100, 200}, {}, {}, 1, Status::Normal, ""},
    {"a usage counter past its service interval",
     0,
     {},
     500000,
     {},
     1,
     Status::Attention,
     "IC卡触点使用次数 500000 ≥ 保养间隔 500000"},
    {"the capture counter is no usage counter", 0, {}, {}, 900000, 1, Status::Normal, ""},
    {"not seen for a month", 0, {}, {}, {}, 30, Status::Attention, "30 天未出现 ≥ 30 天"},
    {"a fault outranks the attentions, all shown",
     30,
     {},
     600000,
     {},
     40,
     Status::Fault,
     "错误率 30.0‰ ≥ 20.0‰; IC卡触点使用次数 600000 ≥ 保养间隔 500000; 40 天未出现"},
};

class RuleTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(RuleTest, TheStatusAndTheRuleThatFired) {
    const RuleCase& c = GetParam();
    history::FleetTotals totals;
    history::ReaderTotals r = Reader("QRD-1");
    r.range.failures = c.failures;
    r.recentMediansMs = c.medians;
    // Slot 1 is measured against the service interval; slot 3 is not, so even 900000 there leaves
    // a reader normal.
    r.counters[1] = c.icCounter;
    r.counters[3] = c.captureCounter;
    // Widened before multiplying, as 40 days in milliseconds, 3456000000, is more than a 32-bit
    // int holds.
    r.lastMs = kNow - std::int64_t(c.unseenDays) * kDayMs;
    totals.readers.push_back(r);
    const Overview overview = MakeOverview(totals, Thresholds{}, kNow);
    ASSERT_EQ(overview.rows.size(), 1u);
    EXPECT_EQ(StatusText(overview.rows[0].status), StatusText(c.status));
    // An empty expectation needs its own branch, because every text starts with the empty string
    // and startsWith would pass whatever rule had fired.
    if (*c.rule)
        EXPECT_TRUE(overview.rows[0].rule.startsWith(QString::fromUtf8(c.rule)))
            << overview.rows[0].rule.toStdString();
    else
        EXPECT_EQ(overview.rows[0].rule, QString());
}

// Names come from the index because gtest allows only letters, digits and underscores in them.
// Counting starts at 0, so case3 is the transport wearing out.
INSTANTIATE_TEST_SUITE_P(Rules, RuleTest, ::testing::ValuesIn(kRuleCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// For 100, 110, 120 the rise is 10 per run on a mean of 110, about 9.09 %. A mean of zero has no
// percentage, so it gives no value instead of a division by zero.
TEST(TrendTest, PercentOfTheMeanPerRun) {
    EXPECT_FALSE(TrendPercent({}).has_value());
    EXPECT_FALSE(TrendPercent({100, 110}).has_value());
    EXPECT_NEAR(*TrendPercent({100, 110, 120}), 10.0 / 110 * 100, 1e-9);
    EXPECT_NEAR(*TrendPercent({100, 100, 100, 100}), 0, 1e-9);
    EXPECT_FALSE(TrendPercent({0, 0, 0}).has_value()) << "no time, no trend";
}

TEST(TrendTest, OnlyTheLastRunsCount) {
    history::FleetTotals totals;
    history::ReaderTotals r = Reader("QRD-1");
    // Slow long ago, steady lately.
    r.recentMediansMs = {500, 400, 300, 100, 100, 100};
    totals.readers.push_back(r);
    Thresholds t;
    t.trendRuns = 3;
    EXPECT_NEAR(*MakeOverview(totals, t, kNow).rows[0].trendPercent, 0, 1e-9);
}

struct ThresholdCase {
    const char* name;
    Thresholds t;
    const char* message;  // "" when usable
};

// Starts from the defaults, so each case differs in one field. A plain function pointer is enough
// because the lambdas capture nothing.
Thresholds With(void (*change)(Thresholds&)) {
    Thresholds t;
    change(t);
    return t;
}

// An attention rate of 30 is within range by itself but exceeds the default fault rate of 20. The
// rise is tried on both sides of its limit: 1000 passes and 1000.5 doesn't.
const ThresholdCase kThresholdCases[] = {
    {"the defaults", Thresholds{}, ""},
    {"a negative rate", With([](Thresholds& t) { t.attentionRate = -1; }), "不能为负数"},
    {"a rate over 1000", With([](Thresholds& t) { t.faultRate = 1001; }), "最大为 1000‰"},
    {"attention above fault", With([](Thresholds& t) { t.attentionRate = 30; }), "不能高于"},
    {"a rise over 1000 %", With([](Thresholds& t) { t.risePercent = 1000.5; }), "0 到 1000 %"},
    {"a negative rise", With([](Thresholds& t) { t.risePercent = -0.1; }), "0 到 1000 %"},
    {"an interval of 0", With([](Thresholds& t) { t.serviceInterval = 0; }), "保养间隔须大于 0"},
    {"not seen for 0 days", With([](Thresholds& t) { t.notSeenDays = 0; }), "未出现天数"},
    {"a trend over 2 runs", With([](Thresholds& t) { t.trendRuns = 2; }), "3 到 50"},
    {"a rise of exactly 1000 %", With([](Thresholds& t) { t.risePercent = 1000; }), ""},
};

class ThresholdTest : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(ThresholdTest, AreCheckedWithAClearMessage) {
    const ThresholdCase& c = GetParam();
    const std::optional<QString> message = CheckThresholds(c.t);
    if (*c.message) {
        ASSERT_TRUE(message.has_value());
        EXPECT_TRUE(message->contains(QString::fromUtf8(c.message))) << message->toStdString();
    } else {
        // The dereference is evaluated only when the expectation fails, and then there is a
        // message to print.
        EXPECT_FALSE(message.has_value()) << message->toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Thresholds, ThresholdTest, ::testing::ValuesIn(kThresholdCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(ThresholdSettingsTest, KeptAndReadBackAndABadSettingIsNotUsed) {
    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
    Thresholds t;
    t.attentionRate = 2.5;
    t.serviceInterval = 123;
    SaveThresholds(settings, t);
    const Thresholds back = LoadThresholds(settings);
    EXPECT_EQ(back.attentionRate, 2.5);
    EXPECT_EQ(back.serviceInterval, 123);
    // Written directly, past SaveThresholds, to stand for a damaged settings file; loading must
    // fall back to the default interval.
    settings.setValue(QStringLiteral("fleet/serviceInterval"), 0);
    EXPECT_EQ(LoadThresholds(settings).serviceInterval, Thresholds{}.serviceInterval);
}

TEST(OverviewTextTest, TextFromOutsideIsShownAndExportedInert) {
    history::FleetTotals totals;
    history::ReaderTotals r = Reader("=HYPERLINK(\"x\")\x1b[31m");
    r.lastHost = QStringLiteral("+host\r\n");
    r.lastVerdict = QStringLiteral("@SUM(1)");
    totals.readers.push_back(r);
    const Overview overview = MakeOverview(totals, Thresholds{}, kNow);
    const QStringList cells = OverviewCells(overview.rows[0]);
    // Cells for the screen get control characters spelled out but keep the leading equals sign;
    // the apostrophe is added only in the CSV.
    EXPECT_EQ(cells[2], QStringLiteral("=HYPERLINK(\"x\")\\x1b[31m"));
    EXPECT_EQ(cells[3], QStringLiteral("+host\\x0d\\x0a"));
    const QByteArray bytes = OverviewCsv(overview);
    // The UTF-8 byte order mark, by which spreadsheets recognise the encoding of the Chinese text.
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    const QString csv = QString::fromUtf8(bytes);
    // Quoted and neutralised as a spreadsheet needs, control characters written out.
    EXPECT_TRUE(csv.contains(QStringLiteral("\"'=HYPERLINK(\"\"x\"\")\\x1b[31m\"")))
        << csv.toStdString();
    EXPECT_TRUE(csv.contains(QStringLiteral("\"'+host\\x0d\\x0a\"")));
    EXPECT_TRUE(csv.contains(QStringLiteral("'@SUM(1)")));
    // The line break inside the host is spelled out as \x0d\x0a, otherwise a third one would be
    // counted.
    EXPECT_EQ(csv.count(QStringLiteral("\r\n")), 2) << "the header and the row";
}

}  // namespace
