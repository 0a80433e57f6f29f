/*
 * Drives the fleet page inside a real HistoryWindow, with simulated clicks and typing, over a
 * store seeded by the fixture. A test usually calls fill() to write events for three readers, then
 * show() to build the window, attach the fleet page, freeze its clock and wait for the first load.
 * After that it reads the widgets, looked up by object name, and compares their texts. The page
 * loads in the background, so settle() has to run between an action that reloads data and the
 * check on it. The suite is instantiated over the engines that TestEngines() returns.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTest>

#include "../history/storefixture.h"
#include "fleetpage.h"
#include "historystore.h"
#include "historywindow.h"
#include "recordingprompter.h"

using namespace qrd;
using namespace qrd::fleet;
using namespace qrd::history;
using namespace qrd::test;

namespace {

// The longest a wait may last; qWaitFor returns as soon as its condition holds, so a fast run
// doesn't pay for it.
constexpr int kAnswerMs = 20000;
// A fixed present, used both for the age of the seeded events and as the page's clock, so day
// counts don't depend on when the test runs.
const std::int64_t kNow = 1'760'000'000'000;

// Each event gets a fresh id and a fresh connection, so two events with otherwise equal fields
// remain separate records.
HistoryEvent Event(HistoryKind kind, const QString& serial, std::int64_t atMs,
                   const QString& host = QStringLiteral("line-1")) {
    HistoryEvent e;
    e.id = QUuid::createUuid();
    e.kind = kind;
    e.atMs = atMs;
    e.serial = serial;
    e.host = host;
    e.connection = QUuid::createUuid();
    return e;
}

// The detail is JSON with the counts filled in: 100 and 30 give {"commands":{"31
// 30":{"count":100,"failures":30}}}. These counts are what the error rate of a reader comes from.
HistoryEvent Stats(const QString& serial, std::int64_t atMs, int count, int failures,
                   const QString& host) {
    HistoryEvent e = Event(HistoryKind::ExchangeStatistics, serial, atMs, host);
    e.detail = QStringLiteral("{\"commands\":{\"31 30\":{\"count\":%1,\"failures\":%2}}}")
                   .arg(count)
                   .arg(failures);
    return e;
}

// The host follows the first letter of the serial, so NORM-1 is on line-2 here just as in its
// statistics event. A different host would blur what the host filter is expected to find.
HistoryEvent Negative(const QString& serial, std::int64_t atMs, const char* code) {
    HistoryEvent e =
        Event(HistoryKind::NegativeReply, serial, atMs,
              serial.startsWith(u'N') ? QStringLiteral("line-2") : QStringLiteral("line-1"));
    e.command = QStringLiteral("31 30");
    e.code = QString::fromLatin1(code);
    return e;
}

class FleetWindowTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        if (HasFatalFailure()) return;
        // Drops stored rules, since a fault rate of 400 saved by the rules test would turn FAIL-1
        // from a fault into attention in a later test.
        QSettings().remove(QStringLiteral("fleet"));
    }
    void TearDown() override {
        // The window goes before the base class tears down the store it reads from.
        window.reset();
        StoreTest::TearDown();
    }

    // A failing reader, a quiet one on another line, one not seen for 40 days; the error codes
    // of two of them.
    void fill(int version = kSchemaVersion) {
        // FAIL-1 fails 30 of 100 exchanges, 300 per thousand, and NORM-1 1 of 1000. Code 45 occurs
        // three times over two readers and code 46 once, which gives the Pareto table its two rows
        // and their order.
        const QString name = QStringLiteral("fill");
        QSqlDatabase db = open(name, version);
        ASSERT_EQ(
            InsertEvents(
                db,
                {Stats(QStringLiteral("FAIL-1"), kNow - kDayMs, 100, 30, QStringLiteral("line-1")),
                 Stats(QStringLiteral("NORM-1"), kNow - kDayMs, 1000, 1, QStringLiteral("line-2")),
                 Event(HistoryKind::SerialRead, QStringLiteral("AWAY-1"), kNow - 40 * kDayMs),
                 Negative(QStringLiteral("FAIL-1"), kNow - kDayMs, "45"),
                 Negative(QStringLiteral("FAIL-1"), kNow - kDayMs, "45"),
                 Negative(QStringLiteral("NORM-1"), kNow - kDayMs, "45"),
                 Negative(QStringLiteral("NORM-1"), kNow - kDayMs, "46")}),
            QString());
        // Lets go of this handle before the connection is closed by name; Qt complains about a
        // connection removed while a QSqlDatabase still refers to it.
        db = {};
        CloseStore(name);
    }

    void show(const QString& target) {
        window = std::make_unique<HistoryWindow>(target, prompter);
        // The fleet page exists only once it is attached, so the lookup below has to come after
        // this.
        AttachFleet(*window, target, prompter);
        page = window->findChild<FleetPage*>();
        ASSERT_NE(page, nullptr);
        // Set before refresh(), so that the ranges and the days unseen are reckoned from kNow and
        // not from the real time.
        page->setClock([] { return kNow; });
        window->show();
        page->refresh();
        settle();
    }

    void settle() {
        // qWaitFor keeps the event loop running while it polls, which lets the page receive its
        // answer.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page->busy(); }, kAnswerMs));
    }

    template <typename T>
    T* child(const char* name) {
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function
        // returning void. A missing widget is reported by name and null is returned.
        T* found = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    QStringList shownSerials() {
        auto* table = child<QTableView>("FleetTable");
        QStringList serials;
        // Column 2 holds the serial and column 0, read by statusOf(), the status.
        for (int r = 0; r < table->model()->rowCount(); ++r)
            serials << table->model()->index(r, 2).data().toString();
        return serials;
    }

    QString statusOf(const QString& serial) {
        auto* table = child<QTableView>("FleetTable");
        for (int r = 0; r < table->model()->rowCount(); ++r)
            if (table->model()->index(r, 2).data().toString() == serial)
                return table->model()->index(r, 0).data().toString();
        // A reader that isn't listed yields an empty text, which fails a comparison with any
        // status title.
        return {};
    }

    void chooseRange(const QString& title) {
        auto* combo = child<QComboBox>("FleetRangeCombo");
        // Needs the exact title: findText gives -1 for an unknown one, and that would clear the
        // selection.
        combo->setCurrentIndex(combo->findText(title));
        settle();
    }

    // Declared before the window that is handed it, so it is destroyed after it.
    RecordingPrompter prompter;
    std::unique_ptr<HistoryWindow> window;
    // Found among the window's children and owned there, so it is valid only as long as the window
    // is.
    FleetPage* page = nullptr;
};

TEST_P(FleetWindowTest, TheFirstPageListsTheReadersWithTheirStatusFilteredAsTheUserAsks) {
    ASSERT_NO_FATAL_FAILURE(fill());
    ASSERT_NO_FATAL_FAILURE(show(targetText()));
    auto* pages = child<QTabWidget>("HistoryPages");
    EXPECT_EQ(pages->tabText(0), QStringLiteral("机群总览"));
    EXPECT_EQ(pages->currentIndex(), 0);

    // 30 days by default: the reader away for 40 is not in it.
    EXPECT_EQ(shownSerials().size(), 2);
    EXPECT_EQ(statusOf(QStringLiteral("FAIL-1")), QStringLiteral("故障"));
    EXPECT_EQ(statusOf(QStringLiteral("NORM-1")), QStringLiteral("正常"));
    EXPECT_EQ(shownSerials().first(), QStringLiteral("FAIL-1")) << "the gravest first";
    chooseRange(QStringLiteral("全部"));
    EXPECT_EQ(statusOf(QStringLiteral("AWAY-1")), QStringLiteral("注意"));
    EXPECT_TRUE(child<QLabel>("FleetNote")->text().startsWith(QStringLiteral("3 台卡机, 显示 3")));

    // These run with the range still set to everything, or AWAY-1 could not appear. LINE-2 finds
    // line-2 and fa finds FAIL-1, so case is ignored and part of a serial is enough. The last row
    // combines two filters that no reader meets, as the normal one is on line-2.
    const struct {
        const char* status;
        const char* host;
        const char* serial;
        QStringList shown;
    } kFilters[] = {
        {"故障", "", "", {"FAIL-1"}},       {"注意", "", "", {"AWAY-1"}},
        {"全部", "LINE-2", "", {"NORM-1"}}, {"全部", "", "fa", {"FAIL-1"}},
        {"正常", "line-1", "", {}},
    };
    for (const auto& f : kFilters) {
        SCOPED_TRACE(f.status + std::string(" ") + f.host + " " + f.serial);
        auto* status = child<QComboBox>("FleetStatusCombo");
        status->setCurrentIndex(status->findText(QString::fromUtf8(f.status)));
        const std::pair<const char*, const char*> typed[] = {{"FleetHostEdit", f.host},
                                                             {"FleetSerialEdit", f.serial}};
        // Clearing first removes the text of the previous row. There is no settle() afterwards:
        // the filters are expected to act on the loaded rows at once.
        for (const auto& [name, text] : typed) {
            QLineEdit* edit = child<QLineEdit>(name);
            edit->clear();
            QTest::keyClicks(edit, QString::fromLatin1(text));
        }
        QStringList shown = shownSerials();
        shown.sort();
        EXPECT_EQ(shown, f.shown);
    }
}

TEST_P(FleetWindowTest, TheParetoListsTheReadersOfACodeAndADoubleClickOpensOne) {
    ASSERT_NO_FATAL_FAILURE(fill());
    ASSERT_NO_FATAL_FAILURE(show(targetText()));
    auto* pareto = child<QTableWidget>("FleetParetoTable");
    ASSERT_EQ(pareto->rowCount(), 2);
    EXPECT_EQ(pareto->item(0, 2)->text(), QStringLiteral("45"));
    EXPECT_EQ(pareto->item(0, 3)->text(), QStringLiteral("3"));
    EXPECT_EQ(pareto->item(0, 4)->text(), QStringLiteral("2"));

    child<QTabWidget>("FleetTabs")->setCurrentIndex(1);
    QTest::mouseClick(pareto->viewport(), Qt::LeftButton, {},
                      pareto->visualItemRect(pareto->item(0, 0)).center());
    settle();
    auto* readers = child<QTableWidget>("FleetParetoReadersTable");
    ASSERT_EQ(readers->rowCount(), 2);
    EXPECT_EQ(readers->item(0, 0)->text(), QStringLiteral("FAIL-1"));
    EXPECT_EQ(readers->item(0, 1)->text(), QStringLiteral("2"));

    // Row 1 is NORM-1 with one occurrence, below FAIL-1 with two.
    const QPoint at = readers->visualItemRect(readers->item(1, 0)).center();
    // An item view accepts a double click only on the index that was pressed before it, so a plain
    // click at the same point comes first.
    QTest::mouseClick(readers->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(readers->viewport(), Qt::LeftButton, {}, at);
    auto* pages = child<QTabWidget>("HistoryPages");
    EXPECT_EQ(pages->tabText(pages->currentIndex()), QStringLiteral("卡机"));
    EXPECT_EQ(child<QLineEdit>("HistorySearchEdit")->text(), QStringLiteral("NORM-1"));
    // The tab and the search text change at once, but the results arrive later. Asking for filled
    // lists as well keeps an idle moment before the query from ending the wait.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !window->busy() && !window->readers().empty() && !window->timeline().empty();
        },
        kAnswerMs));
    EXPECT_EQ(window->readers().front().serial, QStringLiteral("NORM-1"));
}

TEST_P(FleetWindowTest, TheRulesAreCheckedKeptAndApplied) {
    ASSERT_NO_FATAL_FAILURE(fill());
    ASSERT_NO_FATAL_FAILURE(show(targetText()));
    const auto set = [&](const char* name, const char* text) {
        QLineEdit* edit = child<QLineEdit>(name);
        edit->clear();
        QTest::keyClicks(edit, QString::fromLatin1(text));
    };
    auto* save = child<QPushButton>("FleetRulesSaveBtn");
    auto* note = child<QLabel>("FleetRulesNote");
    const struct {
        const char* edit;
        const char* text;
        const char* message;
    } kRefused[] = {
        {"FleetAttentionRateEdit", "-1", "不能为负数"},
        {"FleetRiseEdit", "1001", "0 到 1000 %"},
        {"FleetServiceIntervalEdit", "0", "保养间隔须大于 0"},
        {"FleetNotSeenEdit", "soon", "须是数字"},
    };
    // Each round spoils one field, expects its message and an untouched setting, then types valid
    // values back into all four without saving. The next round thus has a single wrong field.
    for (const auto& r : kRefused) {
        SCOPED_TRACE(r.edit);
        set(r.edit, r.text);
        QTest::mouseClick(save, Qt::LeftButton);
        EXPECT_TRUE(note->text().contains(QString::fromUtf8(r.message)))
            << note->text().toStdString();
        EXPECT_EQ(QSettings().value(QStringLiteral("fleet/attentionRate")), QVariant());
        set("FleetAttentionRateEdit", "5");
        set("FleetRiseEdit", "2");
        set("FleetServiceIntervalEdit", "500000");
        set("FleetNotSeenEdit", "30");
    }
    EXPECT_EQ(statusOf(QStringLiteral("FAIL-1")), QStringLiteral("故障"));
    // 300 failures in 1 000 are no fault under a threshold of 400, still worth attention.
    set("FleetFaultRateEdit", "400");
    // Saving regrades the listed readers without a reload: 300 per thousand is now below the fault
    // rate but still above the attention rate, so FAIL-1 drops one grade.
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_EQ(note->text(), QStringLiteral("规则已保存"));
    EXPECT_EQ(statusOf(QStringLiteral("FAIL-1")), QStringLiteral("注意"));
    EXPECT_EQ(QSettings().value(QStringLiteral("fleet/faultRate")).toDouble(), 400);
    EXPECT_TRUE(child<QLabel>("FleetRulesText")->text().contains(QStringLiteral("≥ 400.0")));
}

TEST_P(FleetWindowTest, AStoreWithoutTheViewsIsStillOverviewedAndSaysWhy) {
    // One version below the schema that brings the fleet views. The statuses and both Pareto rows
    // must still come out, with the note giving the reason.
    ASSERT_NO_FATAL_FAILURE(fill(kFleetSchemaVersion - 1));
    ASSERT_NO_FATAL_FAILURE(show(targetText()));
    EXPECT_EQ(statusOf(QStringLiteral("FAIL-1")), QStringLiteral("故障"));
    EXPECT_TRUE(child<QLabel>("FleetNote")->text().contains(QStringLiteral("尚无汇总表和视图")))
        << child<QLabel>("FleetNote")->text().toStdString();
    EXPECT_EQ(child<QTableWidget>("FleetParetoTable")->rowCount(), 2);
}

TEST_P(FleetWindowTest, AStoreThatIsNotThereIsSaid) {
    // The target below is a path to an SQLite file, so the case has no meaning for another engine.
    // Nothing calls fill(), so no such file is created beforehand.
    if (GetParam() != Engine::Sqlite) GTEST_SKIP() << "one engine is enough";
    ASSERT_NO_FATAL_FAILURE(show(dir.filePath(QStringLiteral("none.sqlite"))));
    EXPECT_TRUE(child<QLabel>("FleetNote")->text().contains(QStringLiteral("不存在")));
    EXPECT_TRUE(shownSerials().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Engines, FleetWindowTest, ::testing::ValuesIn(TestEngines()), EngineName);

}  // namespace
