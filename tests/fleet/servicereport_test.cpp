/*
 * Builds history events in memory, passes them to MakeServiceReport() and checks the report it
 * returns: verdict, counters, parameter changes, runs, errors and workstations. No store or window
 * takes part. The helpers below fill an event the way the report reads it: code, amount, packed
 * data and a JSON detail. Input() wraps the events with the range's start, so a case is mostly a
 * list of events placed by their offset from kSince. The last test checks ReportText() by itself,
 * without a report.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "servicereport.h"

using namespace qrd;
using namespace qrd::fleet;

namespace {

// Events are placed relative to this: kSince - 500 lies before the range, kSince + 1 in it. It is
// large enough that the subtracted offsets leave a positive time.
constexpr std::int64_t kSince = 1'000'000;

// An empty detail object leaves e.detail an empty string rather than "{}". The malformed-rows test
// relies on that for its events without any detail.
HistoryEvent Event(HistoryKind kind, std::int64_t atMs, const QJsonObject& detail = {}) {
    HistoryEvent e;
    e.kind = kind;
    e.atMs = atMs;
    if (!detail.isEmpty())
        e.detail = QString::fromUtf8(QJsonDocument(detail).toJson(QJsonDocument::Compact));
    return e;
}

// The stop reason goes both into the detail and into e.code, the cycle count both into the detail
// and into e.amount, so the two sources agree unless a test breaks one. The event's time is the
// run's end, 100 ms after its start: a run started at kSince - 500 is over at kSince - 400, wholly
// before the range.
HistoryEvent Endurance(std::int64_t startMs, const char* stop, std::vector<std::uint32_t> ms,
                       const QJsonArray& errors = {}) {
    HistoryEvent e = Event(HistoryKind::ContinuousRun, startMs + 100,
                           {{QStringLiteral("start_ms"), qint64(startMs)},
                            {QStringLiteral("end_ms"), qint64(startMs + 100)},
                            {QStringLiteral("cycles"), qint64(ms.size())},
                            {QStringLiteral("stop_reason"), QString::fromUtf8(stop)},
                            {QStringLiteral("errors"), errors}});
    e.code = QString::fromUtf8(stop);
    e.amount = std::int64_t(ms.size());
    e.data = PackCycleDurations(ms);
    return e;
}

// The detail says one failed step whatever the verdict is. A sequence with the verdict 通过 is still
// expected to pass, so the outcome has to follow e.code; the count only feeds the text of a
// failure, as in "1 步失败".
HistoryEvent Sequence(std::int64_t startMs, const char* verdict, const char* file = "a.seq") {
    HistoryEvent e = Event(HistoryKind::SequenceRun, startMs + 10,
                           {{QStringLiteral("file"), QString::fromUtf8(file)},
                            {QStringLiteral("start_ms"), qint64(startMs)},
                            {QStringLiteral("end_ms"), qint64(startMs + 10)},
                            {QStringLiteral("steps"), 3},
                            {QStringLiteral("failed"), 1},
                            {QStringLiteral("not_run"), 0}});
    e.code = QString::fromUtf8(verdict);
    return e;
}

// The counter's digits are kept as the hex of their ASCII characters: "5" becomes "35", "1300"
// becomes "31 33 30 30".
HistoryEvent UsageCounter(std::int64_t atMs, const char* digits) {
    HistoryEvent e = Event(
        HistoryKind::CountersRead, atMs,
        {{QStringLiteral("value"), QString::fromLatin1(QByteArray(digits).toHex(' ').toUpper())},
         {QStringLiteral("selector"), QStringLiteral("0")}});
    e.command = QStringLiteral("A1 30");
    return e;
}

HistoryEvent EepromRead(std::int64_t atMs, int start, const char* hex) {
    return Event(
        HistoryKind::EepromRead, atMs,
        {{QStringLiteral("start"), start}, {QStringLiteral("value"), QString::fromLatin1(hex)}});
}

// With a null before the key is left out altogether, so the report must find the old byte in
// earlier events or leave it unknown.
HistoryEvent EepromWrite(std::int64_t atMs, int start, const char* after, const char* before) {
    QJsonObject d{{QStringLiteral("start"), start},
                  {QStringLiteral("after"), QString::fromLatin1(after)}};
    if (before) d.insert(QStringLiteral("before"), QString::fromLatin1(before));
    return Event(HistoryKind::EepromWritten, atMs, d);
}

// The report's own time, 9'000'000, is later than every event used here, so no event falls after
// the end of the range.
ServiceReportInput Input(std::vector<HistoryEvent> events,
                         std::vector<ReportErrorCount> errors = {}) {
    ServiceReportInput in;
    in.serial = QStringLiteral("QRD640-0001");
    in.sinceMs = kSince;
    in.madeMs = 9'000'000;
    in.events = std::move(events);
    in.errors = std::move(errors);
    return in;
}

// The verdict is the latest run's of each kind, weighed against the earlier ones and the errors.
TEST(ServiceReportVerdict, FollowsTheLatestRunsThenEarlierFailuresAndErrors) {
    // One kind and code that occurred twice: the reason for it has to give the count 2, not the
    // number of entries.
    const ReportErrorCount someErrors{HistoryKind::NegativeReply, QStringLiteral("10"), 2};
    // Each row gives the events, the error counts, the verdict and the exact first reason. Errors
    // alone do not lift "nothing run" out of NotTested. In the negative-reply row the cycle in the
    // reason, 3, comes from the detail's error entry, since only two durations were kept. In the
    // last row the run listed first starts at kSince + 9 and is therefore the latest, which makes
    // the failure at kSince + 1 an earlier one.
    const struct {
        const char* name;
        std::vector<HistoryEvent> events;
        std::vector<ReportErrorCount> errors;
        ReportVerdict verdict;
        const char* firstReason;
    } cases[] = {
        {"nothing run",
         {UsageCounter(kSince + 1, "5")},
         {someErrors},
         ReportVerdict::NotTested,
         "范围内没有耐久测试或测试序列"},
        {"a run before the range does not count",
         {Endurance(kSince - 500, "target-reached", {10})},
         {},
         ReportVerdict::NotTested,
         "范围内没有耐久测试或测试序列"},
        {"both latest passed, nothing else",
         {Endurance(kSince + 1, "target-reached", {10, 11}), Sequence(kSince + 2, "通过")},
         {},
         ReportVerdict::Passed,
         "最近一次耐久测试达到目标 (2 次循环)"},
        {"the latest endurance run stopped on a negative reply",
         {Endurance(kSince + 1, "target-reached", {10}),
          Endurance(kSince + 5, "negative-reply", {10, 12},
                    {QJsonObject{{QStringLiteral("cycle"), 3},
                                 {QStringLiteral("code"), QStringLiteral("10")}}}),
          Sequence(kSince + 9, "通过")},
         {},
         ReportVerdict::Failed,
         "最近一次耐久测试因否定应答停止 (第 3 次循环)"},
        {"the latest sequence failed although an earlier one passed",
         {Sequence(kSince + 1, "通过"), Sequence(kSince + 2, "失败", "入库.seq")},
         {},
         ReportVerdict::Failed,
         "最近一次测试序列 入库.seq 失败 (1 步失败)"},
        {"an earlier failure, the latest passed",
         {Endurance(kSince + 1, "communication", {10}),
          Endurance(kSince + 2, "target-reached", {9})},
         {},
         ReportVerdict::Attention,
         "范围内较早的耐久测试有失败"},
        {"stopped by the user",
         {Endurance(kSince + 1, "by-user", {10})},
         {},
         ReportVerdict::Attention,
         "最近一次耐久测试未完成: 用户停止"},
        {"a verdict another version wrote",
         {Sequence(kSince + 1, "skipped\x1b[1m")},
         {},
         ReportVerdict::Attention,
         "最近一次测试序列 a.seq 的结果未知: skipped\\x1b[1m"},
        {"passed runs but errors in the range",
         {Endurance(kSince + 1, "target-reached", {10})},
         {someErrors},
         ReportVerdict::Attention,
         "范围内有 2 次错误"},
        {"runs given out of order: the latest by its start",
         {Endurance(kSince + 9, "target-reached", {10}),
          Endurance(kSince + 1, "negative-reply", {})},
         {},
         ReportVerdict::Attention,
         "范围内较早的耐久测试有失败"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ServiceReport r = MakeServiceReport(Input(c.events, c.errors));
        // On a mismatch all reasons are printed, since the verdict alone does not tell which rule
        // decided it.
        EXPECT_EQ(r.verdict, c.verdict) << r.reasons.join(u'|').toStdString();
        // Fatal, because front() below may not be called on an empty list.
        ASSERT_FALSE(r.reasons.isEmpty());
        EXPECT_EQ(r.reasons.front(), QString::fromUtf8(c.firstReason));
        // The one-line verdict is put together from the title and the first reason only, so the
        // order of the reasons decides what a reader sees at the top.
        EXPECT_EQ(r.verdictLine(), QStringLiteral("结论: ") + VerdictTitle(c.verdict) +
                                       QStringLiteral(" (") + r.reasons.front() + u')');
    }
}

// The readings are given out of time order. The start value is the last reading before the range,
// 1100 at kSince - 100 and not 1000 at kSince - 200; the present value is the latest, 1300 at
// kSince + 300.
TEST(ServiceReport, CountersAreTakenAtTheStartOfTheRangeAndNow) {
    // The bytes 30 30 37 are the characters "007", expected as the number 7. This event has no
    // selector, so the command alone has to name the counter.
    HistoryEvent capture = Event(HistoryKind::CountersRead, kSince + 50,
                                 {{QStringLiteral("value"), QStringLiteral("30 30 37")}});
    capture.command = QStringLiteral("A5 30");
    const ServiceReport r = MakeServiceReport(Input({
        UsageCounter(kSince + 300, "00001300"),
        UsageCounter(kSince - 200, "00001000"),
        UsageCounter(kSince - 100, "00001100"),  // the last before the range
        UsageCounter(kSince + 100, "00001200"),
        capture,  // none before the range: its first reading
        Event(HistoryKind::CountersRead, kSince + 60,
              {{QStringLiteral("value"), QStringLiteral("41")}}),
    }));
    // Two counters from six events: the last event has no command and its value, 41, is the letter
    // A, so it adds none.
    ASSERT_EQ(r.counters.size(), 2u);
    EXPECT_EQ(r.counters[0].name, QStringLiteral("发卡栈发卡次数"));
    EXPECT_EQ(r.counters[0].start, 1100);
    EXPECT_EQ(r.counters[0].startMs, kSince - 100);
    EXPECT_EQ(r.counters[0].now, 1300);
    EXPECT_EQ(r.counters[0].nowMs, kSince + 300);
    EXPECT_EQ(r.counters[1].name, QStringLiteral("没收卡次数"));
    // With a single reading, in the range, start and present value are the same.
    EXPECT_EQ(r.counters[1].start, 7);
    EXPECT_EQ(r.counters[1].now, 7);
}

// What each byte was when the range began and is now, from the reads and writes the history
// kept: a write's own "before", a read before the range, the configuration's report.
TEST(ServiceReport, ParameterChangesShowEachByteBeforeAndAfterTheRange) {
    // The report has no start, so its first byte counts as address 0. Addresses 8 and 9 are then
    // the ninth and tenth bytes, 30 30, which the write to address 8 needs as its old values.
    HistoryEvent config =
        Event(HistoryKind::ConfigurationRead, kSince - 10,
              {{QStringLiteral("value"), QStringLiteral("37 56 31 30 45 52 32 32 30 30 FF FF")}});
    // Tells of the same bytes 31 31 at address 8 as the EEPROM write one millisecond earlier.
    // Addresses 8 and 9 are expected with one write each, so the pair must not count twice.
    HistoryEvent configWritten = Event(HistoryKind::ConfigurationWritten, kSince + 21,
                                       {{QStringLiteral("start"), 8},
                                        {QStringLiteral("before"), QStringLiteral("30 30")},
                                        {QStringLiteral("after"), QStringLiteral("31 31")}});
    // The read at 16 gives 17 the old value 02, 18 the value 03 and 19 the value 04.
    const ServiceReport r = MakeServiceReport(Input({
        config, EepromRead(kSince - 5, 16, "01 02 03 04"),
        EepromWrite(kSince + 10, 17, "09", nullptr),    // before known from the read
        EepromWrite(kSince + 20, 8, "31 31", nullptr),  // the configuration's bytes
        configWritten,                                  // ... whose before it kept
        EepromWrite(kSince + 30, 24, "AA", nullptr),    // nothing known before
        EepromWrite(kSince + 40, 25, "BB", "0B"),       // before kept with the write
        EepromWrite(kSince + 50, 25, "0B", "BB"),       // and written back
        EepromRead(kSince + 60, 18, "77"),              // changed outside the program
        EepromRead(kSince + 70, 19, "04"),              // read, unchanged
        EepromWrite(kSince - 1, 20, "55", nullptr),     // before the range
    }));
    // Sorted by address. Address 18 is listed with no writes because a read found 77 where 03 had
    // been; 25 is listed although it ends as it began, because it was written twice. Addresses 19,
    // read but unchanged, and 20, written before the range, must be absent.
    const struct {
        int address;
        bool configuration;
        std::optional<std::uint8_t> before, after;
        int writes;
    } expected[] = {
        {8, true, 0x30, 0x31, 1},   {9, true, 0x30, 0x31, 1},           {17, false, 0x02, 0x09, 1},
        {18, false, 0x03, 0x77, 0}, {24, false, std::nullopt, 0xAA, 1}, {25, false, 0x0B, 0x0B, 2},
    };
    // Fatal, since the loop uses the report's index on the expected table.
    ASSERT_EQ(r.changes.size(), std::size(expected));
    for (std::size_t i = 0; i < r.changes.size(); ++i) {
        SCOPED_TRACE(expected[i].address);
        EXPECT_EQ(r.changes[i].address, expected[i].address);
        EXPECT_EQ(r.changes[i].configuration, expected[i].configuration);
        EXPECT_EQ(r.changes[i].before, expected[i].before);
        EXPECT_EQ(r.changes[i].after, expected[i].after);
        EXPECT_EQ(r.changes[i].writes, expected[i].writes);
    }
    // An old value that is merely unknown, as for address 24, does not make a row unreadable.
    EXPECT_EQ(r.unreadable, 0);
}

TEST(ServiceReport, RunsOfTheRangeErrorsAndWorkstationsInTheirOrder) {
    // Runs are given latest first and must come back by start time, without the run that ended
    // before kSince. Errors are given as 2, 5, 1 and must come back with the largest count first.
    ServiceReportInput in = Input(
        {Sequence(kSince + 30, "通过", "b.seq"),
         Endurance(kSince + 20, "target-reached", {5, 7, 6}),
         Sequence(kSince + 10, "失败", "a.seq"), Endurance(kSince - 500, "target-reached", {1})},
        {{HistoryKind::NegativeReply, QStringLiteral("10"), 2},
         {HistoryKind::LineFault, QStringLiteral("timeout"), 5},
         {HistoryKind::NegativeReply, QStringLiteral("zz"), 1}});
    in.workstations = {{QStringLiteral("bench-1"), QStringLiteral("li"), 2, kSince + 5},
                       {QStringLiteral("bench-2"), QStringLiteral("wang"), 1, kSince + 50}};
    const ServiceReport r = MakeServiceReport(in);
    ASSERT_EQ(r.enduranceRuns.size(), 1u);
    EXPECT_EQ(r.enduranceRuns[0].run.durations, (std::vector<std::uint32_t>{5, 7, 6}));
    // Sorted, the durations are 5, 6, 7, so the median is 6; the durations themselves keep the
    // order in which the cycles ran.
    EXPECT_EQ(r.enduranceRuns[0].run.medianMs, 6u);
    EXPECT_EQ(r.enduranceRuns[0].outcome, RunOutcome::Passed);
    ASSERT_EQ(r.sequenceRuns.size(), 2u);
    EXPECT_EQ(r.sequenceRuns[0].file, QStringLiteral("a.seq"));
    EXPECT_EQ(r.sequenceRuns[0].outcome, RunOutcome::Failed);
    EXPECT_EQ(r.sequenceRuns[1].file, QStringLiteral("b.seq"));
    ASSERT_EQ(r.errors.size(), 3u);
    EXPECT_EQ(r.errors[0].code, QStringLiteral("timeout"));
    EXPECT_EQ(r.errors[0].meaning, QStringLiteral("超时"));
    EXPECT_EQ(r.errors[1].meaning, QStringLiteral("Card jam"));
    EXPECT_EQ(r.errors[2].meaning, QString()) << "a code the reader does not define";
    // 2 + 5 + 1: occurrences are added up, including those of the undefined code.
    EXPECT_EQ(r.errorTotal, 8);
    ASSERT_EQ(r.workstations.size(), 2u);
    EXPECT_EQ(r.workstations[0].host, QStringLiteral("bench-2")) << "the latest first";
    // The latest run of each kind passed, so the earlier failed a.seq and the errors lower the
    // verdict only to Attention.
    EXPECT_EQ(r.verdict, ReportVerdict::Attention);
}

// Rows another version wrote, or that were damaged: what can be read is kept, the rest counted.
TEST(ServiceReport, MalformedRowsAreCountedAndNeverBreakTheReport) {
    // Both its detail and its data are damaged. The run must still be listed, so its place in the
    // range cannot depend on start_ms in the detail.
    HistoryEvent badRun = Endurance(kSince + 1, "target-reached", {});
    badRun.detail = QStringLiteral("{\"start_ms\": 12, ");  // cut off
    badRun.amount = 40;
    badRun.data = QByteArray("\xff\xff\xff", 3);  // a duration cut off
    HistoryEvent badSequence = Sequence(kSince + 2, "通过");
    badSequence.detail = QStringLiteral("[1, 2]");  // JSON, but no object
    // Two steps, one failed. They replace the counts of the unusable detail, which Sequence() had
    // set to 3 and 1.
    badSequence.data = PackStepResults({{RunStepVerdict::Passed, 5}, {RunStepVerdict::Failed, 6}});
    const ServiceReport r = MakeServiceReport(Input({
        badRun, badSequence, EepromRead(kSince + 3, 30, "01 02 03"),  // past the EEPROM's end
        EepromRead(kSince + 4, 0, "0G"),                              // not hex
        EepromWrite(kSince + 5, 2, "01", "1 2"),        // a before that is no byte list
        Event(HistoryKind::EepromWritten, kSince + 6),  // no detail at all
        Event(HistoryKind::CountersRead, kSince + 7),   // neither
        Event(HistoryKind::ConfigurationWritten, kSince + 8,
              {{QStringLiteral("after"), QStringLiteral("01")},
               {QStringLiteral("before"), QStringLiteral("02")}}),  // no start
        Event(HistoryKind::ConfigurationWritten, kSince + 9,
              {{QStringLiteral("start"), 31},
               {QStringLiteral("after"), QStringLiteral("01 02")},
               {QStringLiteral("before"), QStringLiteral("03 04")}}),  // past the end
    }));
    // Nine events, one count each: badRun is damaged in two places and still counts once.
    EXPECT_EQ(r.unreadable, 9);
    ASSERT_EQ(r.enduranceRuns.size(), 1u);
    EXPECT_EQ(r.enduranceRuns[0].run.cycles, 40) << "the event's own count";
    EXPECT_TRUE(r.enduranceRuns[0].run.durations.empty());
    ASSERT_EQ(r.sequenceRuns.size(), 1u);
    EXPECT_EQ(r.sequenceRuns[0].steps, 2) << "counted from the steps kept";
    EXPECT_EQ(r.sequenceRuns[0].failed, 1);
    // A row with one bad part is dropped whole: the write to address 2 has a valid new value, 01,
    // but its broken old value keeps it out of the changes.
    EXPECT_TRUE(r.changes.empty());
}

TEST(ReportText, ShowsWhatATerminalOrViewerWouldActOnAndCutsLongText) {
    const struct {
        QString given;
        int limit;
        QString shown;
    } cases[] = {
        {QStringLiteral("QRD640-0001"), 200, QStringLiteral("QRD640-0001")},
        {QStringLiteral("读卡器 1"), 200, QStringLiteral("读卡器 1")},
        {QStringLiteral("a\x1b[2Jb\r\n"), 200, QStringLiteral("a\\x1b[2Jb\\x0d\\x0a")},
        {QStringLiteral("x\u202Ey\u200B"), 200, QStringLiteral("x\\u{202e}y\\u{200b}")},
        {QString(QChar(0)) + QChar(QChar::ReplacementCharacter), 200,
         QStringLiteral("\\x00\\u{fffd}")},
        {QStringLiteral("abcdef"), 3, QStringLiteral("abc\u2026")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReportText(c.given, c.limit), c.shown) << c.given.toStdString();
    }
}

}  // namespace
