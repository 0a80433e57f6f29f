#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <string>
#include <vector>

#include "commands.h"
#include "contextfixture.h"
#include "historyrecorder.h"

using namespace qrd;
using namespace qrd::test;

namespace {

class CollectingSink final : public HistorySink {
  public:
    void record(const HistoryEvent& event) noexcept override { events.push_back(event); }
    std::vector<HistoryEvent> events;
};

struct Expected {
    HistoryKind kind;
    const char* command;
    const char* code;
    // Values the event's detail must hold, as compact JSON members ("" for none).
    const char* detail;
};

struct Case {
    const char* name;
    std::vector<std::string> sim;       // console lines before each command, by index
    std::vector<CommandText> commands;  // sent through the runner
    std::vector<Expected> events;       // after connection-opened, before the close
};

const CommandText kStatus{cmd::kStatus, '0', {}};
const CommandText kReadSerial{cmd::kSerialNumber, cmd::record::kRead, QByteArray(1, 18)};
const CommandText kReadEeprom{cmd::kEeprom, cmd::record::kRead, QByteArray("\x04\x02", 2)};
const CommandText kWriteEeprom{cmd::kEeprom, cmd::record::kWrite,
                               QByteArray("\x04\x02\x11\x22", 4)};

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
        if (i < c.sim.size() && !c.sim[i].empty()) sim(c.sim[i]);
        runner.run({.build = Fixed(c.commands[i])});
    }
    session.link().setPortOpen(false);

    ASSERT_EQ(sink.events.size(), c.events.size() + 2 + (c.commands.empty() ? 0 : 1))
        << "opened, the events, the statistics, closed";
    const HistoryEvent& opened = sink.events.front();
    EXPECT_EQ(opened.kind, HistoryKind::ConnectionOpened);
    EXPECT_EQ(opened.port, QStringLiteral("COM3"));
    EXPECT_EQ(opened.host, QStringLiteral("bench-7"));
    EXPECT_EQ(opened.osUser, QStringLiteral("tech"));
    EXPECT_EQ(opened.version, QStringLiteral("9.9"));
    for (std::size_t i = 0; i < c.events.size(); ++i) {
        const HistoryEvent& e = sink.events[i + 1];
        const Expected& x = c.events[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(e.kind, x.kind);
        EXPECT_EQ(e.command, QString::fromLatin1(x.command));
        EXPECT_EQ(e.code, QString::fromLatin1(x.code));
        EXPECT_TRUE(e.detail.contains(QString::fromLatin1(x.detail))) << e.detail.toStdString();
    }
    std::vector<QUuid> ids;
    for (const HistoryEvent& e : sink.events) {
        EXPECT_EQ(e.connection, opened.connection) << "one connection throughout";
        EXPECT_FALSE(e.id.isNull());
        EXPECT_EQ(std::count(ids.begin(), ids.end(), e.id), 0) << "every id is new";
        ids.push_back(e.id);
    }
    EXPECT_EQ(sink.events.back().kind, HistoryKind::ConnectionClosed);
}

INSTANTIATE_TEST_SUITE_P(Exchanges, RecorderTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                             std::string name;
                             for (const char ch : std::string(info.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

class RecorderFlowTest : public ContextTest {
  protected:
    // History starts listening on a closed port.
    void listen() {
        session.link().setPortOpen(false);
        session.history().setSink(&sink);
    }
    void reopen() {
        session.link().setPortOpen(false);
        session.link().setPortOpen(true);
    }
    CollectingSink sink;
};

TEST_F(RecorderFlowTest, TheSerialNumberReadLateStampsTheEventsThatFollow) {
    listen();
    reopen();
    sim("fault negative 45");
    runner.run({.build = Fixed(kStatus)});
    sim("serial QRD640-0123");
    runner.run({.build = Fixed(kReadSerial)});
    sim("fault negative 46");
    runner.run({.build = Fixed(kStatus)});

    ASSERT_EQ(sink.events.size(), 4u);
    EXPECT_EQ(sink.events[1].serial, QString()) << "not known yet: the connection ties it";
    EXPECT_EQ(sink.events[2].kind, HistoryKind::SerialRead);
    EXPECT_EQ(sink.events[2].serial, QStringLiteral("QRD640-0123"));
    EXPECT_EQ(sink.events[3].serial, QStringLiteral("QRD640-0123"));

    reopen();
    ASSERT_GE(sink.events.size(), 6u);
    EXPECT_EQ(sink.events.back().kind, HistoryKind::ConnectionOpened);
    EXPECT_EQ(sink.events.back().serial, QString()) << "a new connection may be another reader";
    EXPECT_NE(sink.events.back().connection, sink.events[1].connection);
}

TEST_F(RecorderFlowTest, AWriteWithoutAnEarlierReadHasNoBefore) {
    listen();
    reopen();
    runner.run({.build = Fixed(kWriteEeprom)});
    runner.run({.build = Fixed(CommandText{cmd::kEeprom, cmd::record::kWrite,
                                           QByteArray("\x04\x02\x33\x44", 4)})});
    ASSERT_EQ(sink.events.size(), 3u);
    const QJsonObject first = QJsonDocument::fromJson(sink.events[1].detail.toUtf8()).object();
    EXPECT_FALSE(first.contains(QStringLiteral("before")));
    const QJsonObject second = QJsonDocument::fromJson(sink.events[2].detail.toUtf8()).object();
    EXPECT_EQ(second.value(QStringLiteral("before")).toString(), QStringLiteral("11 22"));
    EXPECT_EQ(second.value(QStringLiteral("after")).toString(), QStringLiteral("33 44"));
    EXPECT_EQ(second.value(QStringLiteral("start")).toInt(), 4);
}

TEST_F(RecorderFlowTest, TheStatisticsAtTheCloseCountEachCommandOfThatConnectionOnly) {
    runner.run({.build = Fixed(kStatus)});  // before history listens: not this connection's
    listen();
    reopen();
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
    EXPECT_EQ(commands.keys(), (QStringList{QStringLiteral("31 30"), QStringLiteral("A0 30")}));
    const QJsonObject status = commands.value(QStringLiteral("31 30")).toObject();
    EXPECT_EQ(status.value(QStringLiteral("count")).toInt(), 4);
    EXPECT_EQ(status.value(QStringLiteral("failures")).toInt(), 1);
    EXPECT_TRUE(status.contains(QStringLiteral("median_ms")));
}

TEST_F(RecorderFlowTest, TheSerialIsAskedForOnOpeningOnlyWhenTheOptionIsTicked) {
    listen();
    sim("serial QRD640-0777");
    bool option = false;
    session.setReadSerialOnOpen([&] { return option; });
    const qsizetype before = mainLog.text().size();
    reopen();
    EXPECT_EQ(mainLog.text().size(), before) << "off: the exchanges stay exactly as they were";
    EXPECT_EQ(session.history().serial(), QString());

    option = true;
    reopen();
    EXPECT_EQ(session.history().serial(), QStringLiteral("QRD640-0777"));
    EXPECT_EQ(sink.events.back().kind, HistoryKind::SerialRead);
}

TEST_F(RecorderFlowTest, WithoutASinkTheRecorderMakesNoEvents) {
    // The null sink is the default: a fault seen with history off must reach no one.
    reopen();
    sim("fault negative 45");
    runner.run({.build = Fixed(kStatus)});
    session.history().setSink(&sink);
    EXPECT_TRUE(sink.events.empty());
}

}  // namespace

TEST(HistoryPacking, CycleDurationsAndStepResultsComeBackAsPackedAndCutOffEndsAreDropped) {
    const std::vector<std::uint32_t> ms = {0, 1, 127, 128, 1000, 16383, 16384, 0xFFFFFFFFu};
    const QByteArray packed = PackCycleDurations(ms);
    EXPECT_EQ(UnpackCycleDurations(packed), ms);
    EXPECT_EQ(PackCycleDurations({1000}).size(), 2) << "a cycle of a second in two bytes";
    // The last number cut off: the others stay, nothing is read past the end.
    EXPECT_EQ(UnpackCycleDurations(packed.left(packed.size() - 1)),
              std::vector<std::uint32_t>(ms.begin(), ms.end() - 1));
    // Continuation bits beyond 32 bits of value: not a number.
    EXPECT_TRUE(UnpackCycleDurations(QByteArray(8, '\xFF')).empty());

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
    unknownVerdict[2] = '\x07';  // the second step's verdict byte
    EXPECT_EQ(UnpackStepResults(unknownVerdict).size(), 1u);
}
