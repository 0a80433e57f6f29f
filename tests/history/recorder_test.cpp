/*
 * Checks what the history recorder makes of the exchanges on a connection, from a command sent
 * through the runner to the event in the sink. A first table sends commands to a simulated reader
 * and compares the resulting events one by one; the flow tests then look at state kept across
 * commands, such as the serial number, the known EEPROM bytes and the statistics, and at its reset
 * on a new connection. In these tests the sink is attached while the port is closed. The last
 * tests cover the compact packing of durations and step results, and the event ids.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <ostream>
#include <string>
#include <vector>

#include "collectingsink.h"
#include "commands.h"
#include "contextfixture.h"
#include "historyrecorder.h"

using namespace qrd;
using namespace qrd::test;

namespace {

// One event as the table describes it. The kind, command and code are compared exactly, the detail
// just as a piece of text that must occur.
struct Expected {
    HistoryKind kind;
    const char* command;
    const char* code;
    // Values the event's detail must hold, as compact JSON members ("" for none).
    const char* detail;
};

// The lists of console lines and commands run in parallel by index, and the first may be the
// shorter one.
struct Case {
    const char* name;
    std::vector<std::string> sim;       // console lines before each command, by index
    std::vector<CommandText> commands;  // sent through the runner
    std::vector<Expected> events;       // after connection-opened, before the close
};

// Shows up in the events as "31 30": the command's two bytes in hex, the second being the
// character '0'.
const CommandText kStatus{cmd::kStatus, '0', {}};
// QByteArray(1, 18) is a single byte with the value 18, not two bytes.
const CommandText kReadSerial{cmd::kSerialNumber, cmd::record::kRead, QByteArray(1, 18)};
// Past the configuration's bytes, so that an EEPROM write is nothing more.
const CommandText kReadEeprom{cmd::kEeprom, cmd::record::kRead, QByteArray("\x0C\x02", 2)};
// The data is a start address, a length and then the bytes: address 12, two bytes, 11 and 22. The
// read above uses the same form without the bytes, so both cover the same place.
const CommandText kWriteEeprom{cmd::kEeprom, cmd::record::kWrite,
                               QByteArray("\x0C\x02\x11\x22", 4)};

// A reader that does not answer is recorded as "timeout" and a damaged answer as "communication",
// though both are line faults. The capture counter's value is the hex of its text, so "000"
// appears as "30 30 30". An ordinary successful command has an empty event list, which the test
// turns into a check that nothing extra was recorded.
const Case kCases[] = {
    {"a negative reply keeps its command and code",
     {"fault negative 45"},
     {kStatus},
     {{HistoryKind::NegativeReply, "31 30", "45", ""}}},
    {"a silent reader is a line fault",
     {"fault silence"},
     {kStatus},
     {{HistoryKind::LineFault, "31 30", "timeout", ""}}},
    {"a wrong check byte is a line fault",
     {"fault badbcc"},
     {kStatus},
     {{HistoryKind::LineFault, "31 30", "communication", ""}}},
    {"a positive reply to an ordinary command records nothing", {""}, {kStatus}, {}},
    {"the serial number read names the reader",
     {"serial QRD640-0123"},
     {kReadSerial},
     {{HistoryKind::SerialRead, "", "", ""}}},
    {"a usage counter read keeps which counter it is",
     {""},
     {{cmd::kUsageCounter, cmd::record::kRead, QByteArray("1")}},
     {{HistoryKind::CountersRead, "A1 30", "", "\"selector\":\"1\""}}},
    {"the capture counter read keeps its value",
     {""},
     {{cmd::kCaptureCounter, cmd::record::kRead, {}}},
     {{HistoryKind::CountersRead, "A5 30", "", "\"value\":\"30 30 30\""}}},
    {"an EEPROM write read first has its before and after",
     {"", ""},
     {kReadEeprom, kWriteEeprom},
     {{HistoryKind::EepromRead, "A0 30", "", ""},
      {HistoryKind::EepromWritten, "A0 31", "", "\"after\":\"11 22\""}}},
};

class RecorderTest : public ContextTest, public ::testing::WithParamInterface<Case> {
  protected:
    // The workstation and the port label are set while the port is closed, because the opening
    // event, checked for both, is made as soon as the port opens.
    void SetUp() override {
        session.link().setPortOpen(false);
        session.history().setSink(&sink);
        session.history().setWorkstation({"bench-7", "tech", "9.9"});
        session.link().setPortLabel(QStringLiteral("COM3"));
        session.link().setPortOpen(true);
    }
    CollectingSink sink;
};

TEST_P(RecorderTest, RecordsWhatTheExchangesShow) {
    const Case& c = GetParam();
    for (std::size_t i = 0; i < c.commands.size(); ++i) {
        // A missing or empty console line leaves the reader as it is, which is how the second
        // command of a case can do without one.
        if (i < c.sim.size() && !c.sim[i].empty()) sim(c.sim[i]);
        runner.run({.build = Fixed(c.commands[i])});
    }
    // Closing produces the statistics and the closing event, so it has to come before the count.
    session.link().setPortOpen(false);

    // The opening and closing events make two, and the statistics add one when a command was sent.
    // The case with one ordinary command thus expects 0 + 2 + 1 = 3. The check is fatal because
    // the loop below indexes by this count.
    ASSERT_EQ(sink.events.size(), c.events.size() + 2 + (c.commands.empty() ? 0 : 1))
        << "opened, the events, the statistics, closed";
    const HistoryEvent& opened = sink.events.front();
    EXPECT_EQ(opened.kind, HistoryKind::ConnectionOpened);
    EXPECT_EQ(opened.port, QStringLiteral("COM3"));
    EXPECT_EQ(opened.host, QStringLiteral("bench-7"));
    EXPECT_EQ(opened.osUser, QStringLiteral("tech"));
    EXPECT_EQ(opened.version, QStringLiteral("9.9"));
    for (std::size_t i = 0; i < c.events.size(); ++i) {
        // Index 0 holds the opening event, so the case's own events start at 1.
        const HistoryEvent& e = sink.events[i + 1];
        const Expected& x = c.events[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(e.kind, x.kind);
        EXPECT_EQ(e.command, QString::fromLatin1(x.command));
        EXPECT_EQ(e.code, QString::fromLatin1(x.code));
        // An empty expected detail matches any text, so it checks nothing.
        EXPECT_TRUE(e.detail.contains(QString::fromLatin1(x.detail))) << e.detail.toStdString();
    }
    std::vector<QUuid> ids;
    for (const HistoryEvent& e : sink.events) {
        EXPECT_EQ(e.connection, opened.connection) << "one connection throughout";
        EXPECT_FALSE(e.id.isNull());
        // Looks among the ids seen so far, before this one is added.
        EXPECT_EQ(std::count(ids.begin(), ids.end(), e.id), 0) << "every id is new";
        ids.push_back(e.id);
    }
    EXPECT_EQ(sink.events.back().kind, HistoryKind::ConnectionClosed);
}

INSTANTIATE_TEST_SUITE_P(Exchanges, RecorderTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                             // Spaces and punctuation are not allowed in a GoogleTest parameter
                             // name, so each becomes an underscore.
                             std::string name;
                             for (const char ch : std::string(info.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

// For tests that span several connections or need to choose when listening starts. Nothing is
// attached until listen() is called; reopen() then begins a connection that the sink sees.
class RecorderFlowTest : public ContextTest {
  protected:
    // History starts listening on a closed port.
    void listen() {
        session.link().setPortOpen(false);
        session.history().setSink(&sink);
    }
    void reopen() {
        // After listen() the port is already closed, and closing it again must add no event: the
        // exact counts in the tests rely on that.
        session.link().setPortOpen(false);
        session.link().setPortOpen(true);
    }
    CollectingSink sink;
};

TEST_F(RecorderFlowTest, TheSerialNumberReadLateStampsTheEventsThatFollow) {
    listen();
    reopen();
    // The fault has to be used up by one command, since the serial number read that follows must
    // succeed.
    sim("fault negative 45");
    runner.run({.build = Fixed(kStatus)});
    sim("serial QRD640-0123");
    runner.run({.build = Fixed(kReadSerial)});
    sim("fault negative 46");
    runner.run({.build = Fixed(kStatus)});

    // The opening, a negative reply, the serial number read and a second negative reply.
    ASSERT_EQ(sink.events.size(), 4u);
    // Events already handed over are not filled in afterwards. They share the connection's id with
    // the later ones, and that is how they can be assigned to the reader.
    EXPECT_EQ(sink.events[1].serial, QString()) << "not known yet: the connection ties it";
    EXPECT_EQ(sink.events[2].kind, HistoryKind::SerialRead);
    EXPECT_EQ(sink.events[2].serial, QStringLiteral("QRD640-0123"));
    EXPECT_EQ(sink.events[3].serial, QStringLiteral("QRD640-0123"));

    reopen();
    // Reopening also adds the events of the close, so the new opening is looked up from the back
    // and the count is just a lower bound.
    ASSERT_GE(sink.events.size(), 6u);
    EXPECT_EQ(sink.events.back().kind, HistoryKind::ConnectionOpened);
    EXPECT_EQ(sink.events.back().serial, QString()) << "a new connection may be another reader";
    EXPECT_NE(sink.events.back().connection, sink.events[1].connection);
}

TEST_F(RecorderFlowTest, AWriteWithoutAnEarlierReadHasNoBefore) {
    listen();
    reopen();
    runner.run({.build = Fixed(kWriteEeprom)});
    // The second write has a "before" although nothing was read: the bytes of the first successful
    // write are remembered as the current content.
    runner.run({.build = Fixed(CommandText{cmd::kEeprom, cmd::record::kWrite,
                                           QByteArray("\x0C\x02\x33\x44", 4)})});
    // The opening and one event per write. Address 12 lies past the configuration, so no
    // configuration event joins them.
    ASSERT_EQ(sink.events.size(), 3u);
    const QJsonObject first = QJsonDocument::fromJson(sink.events[1].detail.toUtf8()).object();
    EXPECT_FALSE(first.contains(QStringLiteral("before")));
    const QJsonObject second = QJsonDocument::fromJson(sink.events[2].detail.toUtf8()).object();
    EXPECT_EQ(second.value(QStringLiteral("before")).toString(), QStringLiteral("11 22"));
    EXPECT_EQ(second.value(QStringLiteral("after")).toString(), QStringLiteral("33 44"));
    // The address byte 0x0C, kept in the detail as a plain number.
    EXPECT_EQ(second.value(QStringLiteral("start")).toInt(), 12);
}

TEST_F(RecorderFlowTest, TheStatisticsAtTheCloseCountEachCommandOfThatConnectionOnly) {
    runner.run({.build = Fixed(kStatus)});  // before history listens: not this connection's
    listen();
    reopen();
    // Three good status commands and the silent one below give a count of 4 with 1 failure; the
    // one sent before listening would have made it 5.
    for (int i = 0; i < 3; ++i) runner.run({.build = Fixed(kStatus)});
    sim("fault silence");
    runner.run({.build = Fixed(kStatus)});
    runner.run({.build = Fixed(kReadEeprom)});
    session.link().setPortOpen(false);

    const auto stats = std::find_if(sink.events.begin(), sink.events.end(), [](const auto& e) {
        return e.kind == HistoryKind::ExchangeStatistics;
    });
    ASSERT_NE(stats, sink.events.end());
    const QJsonObject commands = QJsonDocument::fromJson(stats->detail.toUtf8())
                                     .object()
                                     .value(QStringLiteral("commands"))
                                     .toObject();
    // QJsonObject returns its keys sorted, so the order here does not depend on which command was
    // sent first.
    EXPECT_EQ(commands.keys(), (QStringList{QStringLiteral("31 30"), QStringLiteral("A0 30")}));
    const QJsonObject status = commands.value(QStringLiteral("31 30")).toObject();
    EXPECT_EQ(status.value(QStringLiteral("count")).toInt(), 4);
    EXPECT_EQ(status.value(QStringLiteral("failures")).toInt(), 1);
    // Just its presence is checked, not a particular time.
    EXPECT_TRUE(status.contains(QStringLiteral("median_ms")));
}

TEST_F(RecorderFlowTest, TheSerialIsAskedForOnOpeningOnlyWhenTheOptionIsTicked) {
    listen();
    sim("serial QRD640-0777");
    bool option = false;
    // The option is captured by reference and asked for on opening, so changing the variable is
    // enough to switch the behaviour for the next reopen.
    session.setReadSerialOnOpen([&] { return option; });
    // The length of the log serves as a count of the traffic: a serial number command sent in
    // spite of the option would make it longer.
    const qsizetype before = mainLog.text().size();
    reopen();
    EXPECT_EQ(mainLog.text().size(), before) << "off: the exchanges stay exactly as they were";
    EXPECT_EQ(session.history().serial(), QString());

    option = true;
    reopen();
    EXPECT_EQ(session.history().serial(), QStringLiteral("QRD640-0777"));
    // The read follows the opening event, so it is the last one recorded.
    EXPECT_EQ(sink.events.back().kind, HistoryKind::SerialRead);
}

TEST_F(RecorderFlowTest, WithoutASinkTheRecorderMakesNoEvents) {
    // The null sink is the default: a fault seen with history off must reach no one.
    reopen();
    sim("fault negative 45");
    runner.run({.build = Fixed(kStatus)});
    // Attached after the fault, so the empty list also shows that the recorder does not save up
    // events for a later sink.
    session.history().setSink(&sink);
    EXPECT_TRUE(sink.events.empty());
}

}  // namespace

TEST(HistoryPacking, CycleDurationsAndStepResultsComeBackAsPackedAndCutOffEndsAreDropped) {
    // The values sit on both sides of each change in length. A byte carries seven bits of value,
    // so 127 fits in one byte and 128 needs two, and 16383 fits in two while 16384 needs three.
    // Zero and the largest 32-bit number mark the ends of the range.
    const std::vector<std::uint32_t> ms = {0, 1, 127, 128, 1000, 16383, 16384, 0xFFFFFFFFu};
    const QByteArray packed = PackCycleDurations(ms);
    EXPECT_EQ(UnpackCycleDurations(packed), ms);
    EXPECT_EQ(PackCycleDurations({1000}).size(), 2) << "a cycle of a second in two bytes";
    // The last number cut off: the others stay, nothing is read past the end.
    EXPECT_EQ(UnpackCycleDurations(packed.left(packed.size() - 1)),
              std::vector<std::uint32_t>(ms.begin(), ms.end() - 1));
    // Continuation bits beyond 32 bits of value: not a number.
    EXPECT_TRUE(UnpackCycleDurations(QByteArray(8, '\xFF')).empty());

    // A step is a verdict byte followed by its time, packed like a duration. The 300 needs two
    // bytes, so the steps differ in length.
    const std::vector<RunStepResult> steps = {
        {RunStepVerdict::Passed, 12}, {RunStepVerdict::Failed, 300}, {RunStepVerdict::NotRun, 0}};
    const QByteArray packedSteps = PackStepResults(steps);
    const std::vector<RunStepResult> back = UnpackStepResults(packedSteps);
    ASSERT_EQ(back.size(), steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(back[i].verdict, steps[i].verdict) << i;
        EXPECT_EQ(back[i].ms, steps[i].ms) << i;
    }
    QByteArray unknownVerdict = packedSteps;
    // The first step takes two bytes, its verdict and the 12, which puts the second verdict at
    // index 2.
    unknownVerdict[2] = '\x07';  // the second step's verdict byte
    // Reading stops at the verdict it does not know and keeps the step before it. The third step
    // is dropped as well, although its own bytes are intact.
    EXPECT_EQ(UnpackStepResults(unknownVerdict).size(), 1u);
}

namespace {

// Puts the address and the length in one byte each in front of the bytes; the length is taken from
// the data, so the two cannot disagree.
CommandText EepromWrite(int start, const QByteArray& bytes) {
    QByteArray data;
    data.append(char(start)).append(char(bytes.size())).append(bytes);
    return {cmd::kEeprom, cmd::record::kWrite, data};
}

CommandText EepromRead(int start, int length) {
    QByteArray data;
    data.append(char(start)).append(char(length));
    return {cmd::kEeprom, cmd::record::kRead, data};
}

const CommandText kReadConfiguration{cmd::kConfiguration, cmd::record::kRead, {}};

// Where the "before" of a configuration write comes from.
enum class BeforeFrom { Unknown, ConfigurationRead, EepromRead };

// One write and what went before it on the connection. A write that touches the configuration must
// yield a second event, cut down to the part inside the configuration.
struct ConfigurationCase {
    const char* name;
    std::vector<CommandText> commands;  // the last one is the write
    bool reopenBeforeWrite;
    bool configurationWritten;
    // Not looked at when no configuration event is expected, and the same goes for the two fields
    // below.
    int start;
    const char* after;
    BeforeFrom before;
};

void PrintTo(const ConfigurationCase& c, std::ostream* os) {
    *os << c.name;
}

// Must stand above the table: objects of one source file are initialised in order, and the table
// copies these bytes.
const QByteArray kTenBytes("7V10ER2200", 10);

// The configuration is the bytes at addresses 0 to 9. Four bytes written at 8 therefore reach in
// with two, and "after" is "31 30" without the rest; a write at 10 starts just past the end and
// gives no configuration event. The reopening case repeats the first one's commands, so the lost
// "before" can be put down to the new connection.
const ConfigurationCase kConfigurationCases[] = {
    {"the whole configuration written after the configuration was read",
     {kReadConfiguration, EepromWrite(0, kTenBytes)},
     false,
     true,
     0,
     "37 56 31 30 45 52 32 32 30 30",
     BeforeFrom::ConfigurationRead},
    {"a write reaching into the configuration from the EEPROM read",
     {EepromRead(0, 32), EepromWrite(8, QByteArray("\x31\x30\x30\x30", 4))},
     false,
     true,
     8,
     "31 30",
     BeforeFrom::EepromRead},
    {"nothing read on this connection leaves the before unknown",
     {EepromWrite(4, QByteArray("IR", 2))},
     false,
     true,
     4,
     "49 52",
     BeforeFrom::Unknown},
    {"a read on an earlier connection is not this one's before",
     {kReadConfiguration, EepromWrite(0, kTenBytes)},
     true,
     true,
     0,
     "37 56 31 30 45 52 32 32 30 30",
     BeforeFrom::Unknown},
    {"a write past the configuration bytes is no configuration write",
     {kReadConfiguration, EepromWrite(10, QByteArray("01", 2))},
     false,
     false,
     0,
     "",
     BeforeFrom::Unknown},
};

// Adds the table to the flow fixture, so listen() and reopen() are shared with the tests above.
class ConfigurationWriteTest : public RecorderFlowTest,
                               public ::testing::WithParamInterface<ConfigurationCase> {};

// A detail that is not valid JSON gives an empty object, so lookups then return defaults rather
// than fail.
QJsonObject Detail(const HistoryEvent& e) {
    return QJsonDocument::fromJson(e.detail.toUtf8()).object();
}

// Searches from the back, so the newest event of the kind wins. The pointer leads into the vector
// and is no longer valid once an event is added; null means that there is none.
const HistoryEvent* Last(const std::vector<HistoryEvent>& events, HistoryKind kind) {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
        if (it->kind == kind) return &*it;
    return nullptr;
}

TEST_P(ConfigurationWriteTest, RecordsTheBytesBeforeAndAfterWhenKnownOnThisConnection) {
    const ConfigurationCase& c = GetParam();
    listen();
    reopen();
    // Every command but the last. Writing it as i + 1 avoids subtracting from an unsigned size.
    for (std::size_t i = 0; i + 1 < c.commands.size(); ++i)
        runner.run({.build = Fixed(c.commands[i])});
    // What the reader held, as this connection's reads reported it.
    QString known;
    if (const HistoryEvent* read = Last(sink.events, HistoryKind::ConfigurationRead))
        known = Detail(*read).value(QStringLiteral("value")).toString();
    // Comes second, so an EEPROM read would take precedence if a case had both. The text is copied
    // now, before the write adds events.
    if (const HistoryEvent* read = Last(sink.events, HistoryKind::EepromRead))
        known = Detail(*read).value(QStringLiteral("value")).toString();
    if (c.reopenBeforeWrite) reopen();
    // Taken after a possible reopen, so that the events of the close and the opening are not
    // mistaken for the write's.
    const std::size_t before = sink.events.size();
    runner.run({.build = Fixed(c.commands.back())});

    std::vector<HistoryEvent> made(sink.events.begin() + qsizetype(before), sink.events.end());
    ASSERT_FALSE(made.empty());
    // The general event for the EEPROM write comes first, also when a configuration event follows.
    EXPECT_EQ(made.front().kind, HistoryKind::EepromWritten);
    const HistoryEvent* written = Last(made, HistoryKind::ConfigurationWritten);
    ASSERT_EQ(written != nullptr, c.configurationWritten);
    if (!written) return;
    EXPECT_EQ(written->command, QStringLiteral("A0 31"));
    const QJsonObject detail = Detail(*written);
    EXPECT_EQ(detail.value(QStringLiteral("start")).toInt(), c.start);
    EXPECT_EQ(detail.value(QStringLiteral("after")).toString(), QString::fromLatin1(c.after));
    if (c.before == BeforeFrom::Unknown) {
        EXPECT_FALSE(detail.contains(QStringLiteral("before"))) << written->detail.toStdString();
        return;
    }
    // The bytes the write replaced, cut from what the read showed ("XX " per byte).
    const int count = int(QString::fromLatin1(c.after).split(u' ').size());
    // Each byte takes three characters, the last one without its space. For start 8 and two bytes
    // this is mid(24, 5). It works because the reads in the table begin at address 0, so a
    // position in the text matches an address.
    const QString expected = known.mid(c.start * 3, count * 3 - 1);
    // Without this, a read that reported nothing would let an empty expectation match a missing
    // "before".
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(detail.value(QStringLiteral("before")).toString(), expected);
}

INSTANTIATE_TEST_SUITE_P(Configuration, ConfigurationWriteTest,
                         ::testing::ValuesIn(kConfigurationCases), [](const auto& info) {
                             std::string name;
                             for (const char ch : std::string(info.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

}  // namespace

// Ids sort by the time they were made, so that a store's key index grows at its end; they are
// still RFC 4122 UUIDs (version 7), each one different however many share a millisecond.
TEST(EventIds, AreVersionSevenUuidsWithTheirTimeFirst) {
    // The time has 48 bits in such an id, so the last value is the largest that fits; the two
    // neighbouring times check that one millisecond is enough to decide the order.
    const std::int64_t times[] = {0, 1, 1'700'000'000'000, 1'700'000'000'001, 0xffff'ffff'ffffLL};
    QList<QUuid> ids;
    for (const std::int64_t ms : times) {
        const QByteArray bytes = TimeOrderedUuid(ms).toRfc4122();
        ASSERT_EQ(bytes.size(), 16);
        std::int64_t prefix = 0;
        // Puts the first six bytes together, highest first. The cast to quint8 keeps bytes from
        // 0x80 up from being sign-extended into the result.
        for (int i = 0; i < 6; ++i) prefix = (prefix << 8) | quint8(bytes[i]);
        EXPECT_EQ(prefix, ms);
        // The version is the upper half of byte 6 and the variant the top two bits of byte 8,
        // which must be binary 10.
        EXPECT_EQ(quint8(bytes[6]) >> 4, 7) << "version";
        EXPECT_EQ(quint8(bytes[8]) >> 6, 2) << "variant";
        ids.push_back(TimeOrderedUuid(ms));
    }
    // Compares the written form, since an index over ids kept as text sorts by that. The ids have
    // random-looking parts after the time, but these cannot matter when the times differ.
    for (qsizetype i = 1; i < ids.size(); ++i)
        EXPECT_LT(ids[i - 1].toString(), ids[i].toString()) << "text order is time order";
    QSet<QUuid> sameMillisecond;
    // A set drops duplicates, so its size falls below 10000 if two ids of the same millisecond are
    // equal.
    for (int i = 0; i < 10000; ++i) sameMillisecond.insert(TimeOrderedUuid(42));
    EXPECT_EQ(sameMillisecond.size(), 10000);
}
