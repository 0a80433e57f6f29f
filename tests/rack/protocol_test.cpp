/*
 * Checks how lines of run progress, each a JSON object, become typed events. ParseProgressLine
 * takes one line and returns a variant: a started, step, cycle or ended event, or Unreadable with
 * its reason. ProgressReader takes raw bytes in pieces and keeps an unfinished line from one feed
 * to the next, so its tests push a stream through in order and call finish last to learn what was
 * left over. Reasons are compared as fragments of the Chinese messages, so rewording a message
 * means changing these tests too.
 */
#include <gtest/gtest.h>

#include "protocol.h"

namespace qrd::rack {
namespace {

// Empty for an event that was read, so it can be streamed into any assertion and adds the parser's
// reason only when there is one.
QString Why(const ProgressEvent& event) {
    const auto* bad = std::get_if<Unreadable>(&event);
    return bad ? bad->why : QString();
}

TEST(ProgressLine, ReadsEachEventOfTheVersionItKnows) {
    const ProgressEvent started = ParseProgressLine(
        R"({"v":1,"event":"started","sequence":"inspection","port":"COM3","serial":"QRD640-0001","steps":7,"time":"2026-12-18T09:15:02.125Z"})");
    ASSERT_TRUE(std::holds_alternative<RunStarted>(started)) << Why(started).toStdString();
    EXPECT_EQ(std::get<RunStarted>(started).serial, QStringLiteral("QRD640-0001"));
    EXPECT_EQ(std::get<RunStarted>(started).steps, 7);
    // The remainder keeps just the fraction of the second: 02.125 must leave 125, so a parser that
    // cut the time to whole seconds would fail here.
    EXPECT_EQ(std::get<RunStarted>(started).time.toMSecsSinceEpoch() % 1000, 125);

    // The field "extra" is not one the parser knows, and its array must not make the line
    // unreadable. The escaped quotes in "difference" must come back as plain quotes.
    const ProgressEvent step = ParseProgressLine(
        R"({"v":1,"event":"step","step":6,"steps":7,"run":1,"line":9,"action":"press X","verdict":"failed","ms":40,"difference":"negative \"10\"","extra":[1,2]})");
    ASSERT_TRUE(std::holds_alternative<StepDone>(step)) << Why(step).toStdString();
    EXPECT_FALSE(std::get<StepDone>(step).passed);
    EXPECT_EQ(std::get<StepDone>(step).difference, QStringLiteral("negative \"10\""));

    const ProgressEvent cycle =
        ParseProgressLine(R"({"v":1,"event":"cycle","cycles":3,"target":20,"ms":812})");
    ASSERT_TRUE(std::holds_alternative<CycleDone>(cycle)) << Why(cycle).toStdString();
    EXPECT_EQ(std::get<CycleDone>(cycle).ms, 812);

    // An empty "csv" is accepted: a run may end with one report path given and the other blank.
    const ProgressEvent ended = ParseProgressLine(
        R"({"v":1,"event":"ended","verdict":"passed","serial":"S","passed":7,"failed":0,"notRun":0,"stopped":false,"ms":9000,"junit":"/r/S.xml","csv":""})");
    ASSERT_TRUE(std::holds_alternative<RunEnded>(ended)) << Why(ended).toStdString();
    EXPECT_TRUE(std::get<RunEnded>(ended).passed);
    EXPECT_EQ(std::get<RunEnded>(ended).junit, QStringLiteral("/r/S.xml"));
}

TEST(ProgressLine, RefusesWhatIsNoLineOfThisVersionSayingWhy) {
    // Each line has one defect. A version given as the string "1" counts as no version, just like
    // a missing one. Counts must be whole, not negative and small enough for an integer, which
    // rules out -3, 1.5 and 1e300. With 7 steps the valid step numbers are 1 to 7, so 0 and 8 are
    // both refused.
    const struct {
        QByteArray line;
        const char* why;
        bool otherVersion;
    } cases[] = {
        {R"({"v":2,"event":"started"})", "进度协议版本 2 不是本程序的 1", true},
        {R"({"event":"started"})", "进度协议版本 (无) 不是本程序的 1", true},
        {R"({"v":"1","event":"started"})", "进度协议版本 (无)", true},
        {"not json", "不是 JSON 对象", false},
        {"[1,2,3]", "不是 JSON 对象", false},
        {"{\"v\":1,\"event\":\"cycle\",\"cycles\":1,\"target\":2,\"ms\":3", "不是 JSON 对象",
         false},
        {"{\"v\":1,\"event\":\"st\xff\xfe\"}", "不是 UTF-8", false},
        {"{\"v\":1,\"event\":\"st\xc3\"}", "不是 UTF-8", false},
        {R"({"v":1,"event":"launched"})", "未知的进度事件 launched", false},
        {R"({"v":1})", "字段 event", false},
        {R"({"v":1,"event":"cycle","cycles":"3","target":20,"ms":8})", "字段 cycles", false},
        {R"({"v":1,"event":"cycle","cycles":-3,"target":20,"ms":8})", "字段 cycles", false},
        {R"({"v":1,"event":"cycle","cycles":1.5,"target":20,"ms":8})", "字段 cycles", false},
        {R"({"v":1,"event":"cycle","cycles":1e300,"target":20,"ms":8})", "字段 cycles", false},
        {R"({"v":1,"event":"ended","verdict":"maybe","serial":"S","passed":7,"failed":0,"notRun":0,"stopped":false,"ms":9})",
         "字段 verdict", false},
        {R"({"v":1,"event":"step","step":8,"steps":7,"run":1,"line":9,"action":"a","verdict":"passed","ms":4})",
         "步骤号超出总步数", false},
        {R"({"v":1,"event":"step","step":0,"steps":7,"run":1,"line":9,"action":"a","verdict":"passed","ms":4})",
         "步骤号超出总步数", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        const ProgressEvent event = ParseProgressLine(c.line);
        const auto* bad = std::get_if<Unreadable>(&event);
        // Has to be fatal, because the checks below dereference the pointer, which is null when
        // the line was read as an event.
        ASSERT_NE(bad, nullptr);
        EXPECT_TRUE(bad->why.contains(QString::fromUtf8(c.why))) << bad->why.toStdString();
        // Set only for a version mismatch, so a caller can tell a tool of another version from a
        // damaged line.
        EXPECT_EQ(bad->otherVersion, c.otherVersion);
    }
}

// A serial number or a difference is outside text: shown in tiles and terminals and written to
// XML, so no control character or lone surrogate gets through; other characters do.
TEST(ProgressLine, ControlCharactersInTextsAreNeutralised) {
    const ProgressEvent event = ParseProgressLine(
        R"({"v":1,"event":"started","sequence":"s","port":"p","serial":"A\u001b[2J\u0007B\ud800C😀","steps":1,"time":""})");
    ASSERT_TRUE(std::holds_alternative<RunStarted>(event)) << Why(event).toStdString();
    EXPECT_EQ(std::get<RunStarted>(event).serial, QStringLiteral("A?[2J?B?C😀"));
}

// Has no line end of its own, so each test chooses how the line ends or leaves it open.
const QByteArray kCycle = R"({"v":1,"event":"cycle","cycles":1,"target":2,"ms":3})";

TEST(ProgressReader, LinesCutAnywhereReadTheSame) {
    // Three events with three endings: a line feed, a carriage return with line feed followed by
    // an empty line, and a line feed. The empty line must give no event.
    const QByteArray stream = kCycle + "\n" + kCycle + "\r\n\n" + kCycle + "\n";
    // With pieces of one byte, even the carriage return and its line feed arrive in separate
    // calls; the last size feeds the whole stream at once.
    for (const qsizetype piece : {qsizetype(1), qsizetype(7), stream.size()}) {
        SCOPED_TRACE(piece);
        ProgressReader reader;
        std::vector<ProgressEvent> events;
        for (qsizetype at = 0; at < stream.size(); at += piece)
            for (ProgressEvent& e : reader.feed(
                     QByteArrayView(stream).sliced(at).first(std::min(piece, stream.size() - at))))
                events.push_back(std::move(e));
        // The stream ends with a line feed, so nothing may be left over.
        EXPECT_TRUE(reader.finish().empty());
        ASSERT_EQ(events.size(), 3u);
        for (const ProgressEvent& e : events) EXPECT_TRUE(std::holds_alternative<CycleDone>(e));
    }
}

// A child writing megabytes without a line end is told once and costs a bounded buffer; the
// line after it is read again.
TEST(ProgressReader, AnOverlongLineIsDroppedOnceAndReadingGoesOn) {
    ProgressReader reader;
    std::vector<ProgressEvent> events;
    const QByteArray chunk(1024 * 1024, 'x');
    // Four chunks make 4 MiB without a line end, far over the 64 KiB limit. The first chunk
    // already exceeds it, and the other three must not be reported again.
    for (int i = 0; i < 4; ++i)
        for (ProgressEvent& e : reader.feed(chunk)) events.push_back(std::move(e));
    // The leading line feed ends the overlong line, a whole line follows, and the first ten bytes
    // of another stay in the reader for finish to report.
    for (ProgressEvent& e : reader.feed("\n" + kCycle + "\n" + kCycle.left(10)))
        events.push_back(std::move(e));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(Why(events[0]).contains(QStringLiteral("超过 64 KiB")))
        << Why(events[0]).toStdString();
    EXPECT_TRUE(std::holds_alternative<CycleDone>(events[1]));
    const std::vector<ProgressEvent> last = reader.finish();
    ASSERT_EQ(last.size(), 1u);
    EXPECT_TRUE(Why(last[0]).contains(QStringLiteral("不完整")));
}

}  // namespace
}  // namespace qrd::rack
