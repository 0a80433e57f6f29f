/*
 * Drives the continuous-run window against a simulated reader and checks the one history event
 * that a run leaves behind. The fixture attaches a collecting sink while the port is closed and
 * then opens it, so the connection starts with the sink in place. A test builds the window,
 * presses its buttons and fires the step timers by hand, so no real waiting is involved. The
 * event's fields, JSON detail and packed durations are then compared with the table and with the
 * window's own plot.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "autotestlog.h"
#include "collectingsink.h"
#include "contextfixture.h"
#include "historyrecorder.h"
#include "popoptionform.h"
#include "steptimers.h"

using namespace qrd;
using namespace qrd::test;

namespace {

// RunOut fires timers until none is left; the other two wait for one plotted cycle and then press
// a button in the middle of the run.
enum class Ending { RunOut, StopAfterFirstCycle, CloseAfterFirstCycle };

struct RunCase {
    // Also the source of the test's name, so two cases must still differ once their punctuation
    // and spaces have become underscores.
    const char* name;
    const char* sim;  // a console line before the start ("" for none)
    const char* target;
    bool gateNotHeld;
    bool viaIc;
    Ending ending;
    // Completed cycles. A failure in cycle 2 therefore gives 1 here and 2 in errorCycle, and a
    // failure at the initialisation gives 0 and 1.
    int cycles;
    const char* reason;
    // The failure that stopped the run: its cycle, command and code (cycle 0 for none).
    int errorCycle;
    const char* errorCommand;
    const char* errorCode;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be shown as
// the raw bytes of the struct.
void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.name;
}

// The initialisation, then three moves a cycle when the card is held at the gate: the fourth
// good exchange ends cycle 1, so "after 4" fails the first move of cycle 2 (to the RF position).
const RunCase kRunCases[] = {
    {"the target reached", "", "3", false, false, Ending::RunOut, 3, "target-reached", 0, "", ""},
    {"the other route keeps its options", "", "2", true, true, Ending::RunOut, 2, "target-reached",
     0, "", ""},
    {"a negative reply in cycle two", "fault negative 45 after 4", "5", false, false,
     Ending::RunOut, 1, "negative-reply", 2, "32 32", "45"},
    {"a silent reader in cycle two", "fault silence after 4", "5", false, false, Ending::RunOut, 1,
     "communication", 2, "32 32", "communication"},
    {"a silent reader at the initialisation", "fault silence", "5", false, false, Ending::RunOut, 0,
     "communication", 1, "30 31", "communication"},
    {"stopped by the user", "", "50", false, false, Ending::StopAfterFirstCycle, 1, "by-user", 0,
     "", ""},
    {"the window closed while running", "", "50", false, false, Ending::CloseAfterFirstCycle, 1,
     "window-closed", 0, "", ""},
};

class ContinuousRunHistoryTest : public ContextTest, public ::testing::WithParamInterface<RunCase> {
  protected:
    // The timers keep the base fixture's clock, which is constructed before the members here and
    // destroyed after them.
    ContinuousRunHistoryTest() : timers(&clock) {
        // The sink goes in while the port is closed, so that the connection the runs belong to is
        // opened under the recorder's eyes.
        session.link().setPortOpen(false);
        session.history().setSink(&sink);
        session.link().setPortOpen(true);
    }

    // Builds and shows the window on a log in the temporary folder with a fixed date. A null
    // history gives a window that has nowhere to record its run.
    void open(HistoryRecorder* history) {
        log = std::make_unique<AutotestLog>(dir.path(), [] { return QStringLiteral("2024/5/1"); });
        TestLine line{
            port,    clock,  mainLog, [] { return std::uint8_t{0}; }, [] { return false; },
            nullptr, history};
        form = std::make_unique<PopOptionForm>(
            context, ContinuousTestSeams{line, timers, *log,
                                         [](const QString&) { return std::optional<QString>(); }});
        form->show();
    }
    // ASSERT_NE leaves this helper, not the test that called it: a missing button is reported as
    // fatal, yet the caller's next lines still run.
    void click(const char* name) {
        auto* button = form->findChild<QAbstractButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Returns copies, so the result stays valid when the sink's vector grows later. Connection and
    // error events are filtered out, since they land in the same sink.
    std::vector<HistoryEvent> runs() const {
        std::vector<HistoryEvent> found;
        for (const HistoryEvent& e : sink.events)
            if (e.kind == HistoryKind::ContinuousRun) found.push_back(e);
        return found;
    }

    QTemporaryDir dir;
    ManualStepTimers timers;
    std::unique_ptr<AutotestLog> log;
    // Declared after the log and the timers it uses, so it is destroyed before them.
    std::unique_ptr<PopOptionForm> form;
    CollectingSink sink;
};

TEST_P(ContinuousRunHistoryTest, OneEventAtTheEndWithTheOptionsCyclesErrorsAndEachCyclesTime) {
    const RunCase& c = GetParam();
    // Tests the first character: an empty string means that the reader is left to answer normally.
    if (*c.sim) sim(c.sim);
    open(&session.history());
    if (c.gateNotHeld) click("Option1");
    if (c.viaIc) click("Option3");
    form->findChild<QLineEdit*>(QStringLiteral("LianXuText"))
        ->setText(QString::fromLatin1(c.target));
    // Together with wallAfter this brackets start_ms. The end is held only against the sum of the
    // cycles.
    const std::int64_t wallBefore = QDateTime::currentMSecsSinceEpoch();
    click("RCommand");
    switch (c.ending) {
        case Ending::RunOut:
            timers.runUntilIdle(100000);
            break;
        case Ending::StopAfterFirstCycle:
        case Ending::CloseAfterFirstCycle:
            // Stops at the first plotted cycle. The fireNext() result ends the loop when no timer
            // is left, so a run that stalls fails the checks instead of hanging. With a target of
            // 50 the run is still far from its own end here.
            while (form->plotModel().size() < 1 && timers.fireNext()) {
            }
            EXPECT_TRUE(runs().empty()) << "nothing is recorded while the run goes on";
            if (c.ending == Ending::StopAfterFirstCycle)
                click("RsCommand");
            else
                click("Command1");
            break;
    }
    // What the window's plot was given, kept before the window goes.
    std::vector<std::uint32_t> plotted;
    for (const double t : form->plotModel().times()) plotted.push_back(std::uint32_t(t));
    // Destroying the window must not add a second event, so the events are counted after it is
    // gone.
    form.reset();
    const std::int64_t wallAfter = QDateTime::currentMSecsSinceEpoch();

    const std::vector<HistoryEvent> found = runs();
    // Has to be fatal, because front() on an empty vector is undefined.
    ASSERT_EQ(found.size(), 1u) << "one event for the run, none more when the window goes";
    const HistoryEvent& e = found.front();
    // The count is kept twice, in the event's own field and in the detail, and both must agree.
    EXPECT_EQ(e.amount, c.cycles);
    EXPECT_EQ(e.code, QString::fromLatin1(c.reason));
    EXPECT_EQ(e.connection, session.history().connection());
    const QJsonObject d = QJsonDocument::fromJson(e.detail.toUtf8()).object();
    EXPECT_EQ(d.value(QStringLiteral("cycles")).toInt(), c.cycles);
    EXPECT_EQ(d.value(QStringLiteral("target")).toInt(), QString::fromLatin1(c.target).toInt());
    EXPECT_EQ(d.value(QStringLiteral("gate_not_held")).toBool(), c.gateNotHeld);
    EXPECT_EQ(d.value(QStringLiteral("via_ic")).toBool(), c.viaIc);
    EXPECT_EQ(d.value(QStringLiteral("stop_reason")).toString(), QString::fromLatin1(c.reason));
    // The text is meant for people, so its presence is enough; the exact check is on the reason
    // word.
    EXPECT_FALSE(d.value(QStringLiteral("stop_text")).toString().isEmpty());

    const std::vector<std::uint32_t> durations = UnpackCycleDurations(e.data);
    // Holds for the run that failed at the initialisation too: no cycles, no packed durations and
    // an empty plot.
    EXPECT_EQ(durations.size(), std::size_t(c.cycles));
    EXPECT_EQ(durations, plotted) << "every cycle's time, as the plot showed it";
    const std::int64_t start = d.value(QStringLiteral("start_ms")).toInteger();
    const std::int64_t end = d.value(QStringLiteral("end_ms")).toInteger();
    EXPECT_GE(start, wallBefore);
    EXPECT_LE(start, wallAfter);
    std::int64_t sum = 0;
    for (const std::uint32_t ms : durations) sum += ms;
    EXPECT_GE(end - start, sum) << "the run lasts at least its cycles";

    const QJsonArray errors = d.value(QStringLiteral("errors")).toArray();
    if (c.errorCycle == 0) {
        EXPECT_TRUE(errors.isEmpty()) << e.detail.toStdString();
        return;
    }
    ASSERT_EQ(errors.size(), 1) << e.detail.toStdString();
    const QJsonObject error = errors.first().toObject();
    EXPECT_EQ(error.value(QStringLiteral("cycle")).toInt(), c.errorCycle);
    EXPECT_EQ(error.value(QStringLiteral("command")).toString(),
              QString::fromLatin1(c.errorCommand));
    EXPECT_EQ(error.value(QStringLiteral("code")).toString(), QString::fromLatin1(c.errorCode));
    // The failure is also one of the reader's errors, as a button's would be.
    std::vector<const HistoryEvent*> failures;
    // Pointers into the sink are fine here because nothing is recorded after this point.
    for (const HistoryEvent& f : sink.events)
        if (f.kind == HistoryKind::NegativeReply || f.kind == HistoryKind::LineFault)
            failures.push_back(&f);
    ASSERT_EQ(failures.size(), 1u);
    // The expected kind follows from the code: "communication" means a line fault, while a
    // reader's own code such as "45" means a negative reply.
    EXPECT_EQ(failures[0]->kind, QString::fromLatin1(c.errorCode) == "communication"
                                     ? HistoryKind::LineFault
                                     : HistoryKind::NegativeReply);
    EXPECT_EQ(failures[0]->command, QString::fromLatin1(c.errorCommand));
    EXPECT_EQ(failures[0]->code, QString::fromLatin1(c.errorCode));
}

INSTANTIATE_TEST_SUITE_P(Runs, ContinuousRunHistoryTest, ::testing::ValuesIn(kRunCases),
                         [](const auto& info) {
                             // GoogleTest accepts letters, digits and underscores in a parameter
                             // name, so "the target reached" becomes "the_target_reached".
                             std::string name;
                             for (const char ch : std::string(info.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

// A plain TEST_F can use the parameterised fixture as long as it does not call GetParam().
TEST_F(ContinuousRunHistoryTest, AWindowWithoutTheHistoryRecordsNothing) {
    open(nullptr);
    form->findChild<QLineEdit*>(QStringLiteral("LianXuText"))->setText(QStringLiteral("2"));
    click("RCommand");
    timers.runUntilIdle(100000);
    form.reset();
    // The sink is still attached to the session, so an empty result shows that the run's event
    // depends on the recorder handed to the window.
    EXPECT_TRUE(runs().empty());
}

}  // namespace
