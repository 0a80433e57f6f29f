#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSemaphore>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <set>

#include "files.h"
#include "historystore.h"
#include "historywindow.h"
#include "plotview.h"
#include "recordingprompter.h"
#include "storefixture.h"

using namespace qrd;
using namespace qrd::history;
using namespace qrd::test;

namespace {

HistoryEvent Event(HistoryKind kind, const QString& serial, std::int64_t atMs,
                   const QString& code = {}) {
    HistoryEvent e;
    e.id = QUuid::createUuid();
    e.kind = kind;
    e.atMs = atMs;
    e.serial = serial;
    e.host = QStringLiteral("bench-4");
    e.code = code;
    return e;
}

HistoryEvent WithDetail(HistoryEvent e, const QJsonObject& detail) {
    e.detail = QString::fromUtf8(QJsonDocument(detail).toJson(QJsonDocument::Compact));
    return e;
}

HistoryEvent UsageCounter(const QString& serial, std::int64_t atMs, const char* digits) {
    HistoryEvent e = WithDetail(
        Event(HistoryKind::CountersRead, serial, atMs),
        {{QStringLiteral("value"), QString::fromLatin1(QByteArray(digits).toHex(' ').toUpper())},
         {QStringLiteral("selector"), QStringLiteral("0")}});
    e.command = QStringLiteral("A1 30");
    return e;
}

HistoryEvent RunEvent(const QString& serial, std::int64_t atMs,
                      const std::vector<std::uint32_t>& ms, const QJsonArray& errors = {}) {
    HistoryEvent e = WithDetail(Event(HistoryKind::ContinuousRun, serial, atMs),
                                {{QStringLiteral("start_ms"), qint64(atMs)},
                                 {QStringLiteral("end_ms"), qint64(atMs + 1000)},
                                 {QStringLiteral("cycles"), qint64(ms.size())},
                                 {QStringLiteral("stop_reason"), QStringLiteral("target")},
                                 {QStringLiteral("errors"), errors}});
    e.amount = std::int64_t(ms.size());
    e.data = PackCycleDurations(ms);
    return e;
}

// A reader with more events than a page of the timeline, seven to a millisecond so that pages
// end inside a millisecond: every third a negative reply, the others counters read.
std::vector<HistoryEvent> ManyEvents(const QString& serial, int n) {
    std::vector<HistoryEvent> events;
    for (int i = 0; i < n; ++i)
        events.push_back(Event(i % 3 == 0 ? HistoryKind::NegativeReply : HistoryKind::CountersRead,
                               serial, 1000 + i / 7, QString::number(i)));
    return events;
}

// The events of the kind in the order the timeline shows them: by time, then by id.
std::vector<HistoryEvent> InOrder(std::vector<HistoryEvent> events,
                                  std::optional<HistoryKind> kind) {
    std::erase_if(events, [&](const HistoryEvent& e) { return kind && e.kind != *kind; });
    std::sort(events.begin(), events.end(), [](const HistoryEvent& a, const HistoryEvent& b) {
        const QString ia = a.id.toString(QUuid::WithoutBraces);
        const QString ib = b.id.toString(QUuid::WithoutBraces);
        return a.atMs != b.atMs ? a.atMs < b.atMs : ia < ib;
    });
    return events;
}
QStringList Ids(const std::vector<HistoryEvent>& events) {
    QStringList ids;
    for (const HistoryEvent& e : events) ids << e.id.toString(QUuid::WithoutBraces);
    return ids;
}

std::vector<QPointF> Points(const std::vector<double>& x, const std::vector<double>& y) {
    std::vector<QPointF> points;
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) points.emplace_back(x[i], y[i]);
    return points;
}

// Long enough for a query on a loaded machine; a window that never answers fails the test.
constexpr int kAnswerMs = 30000;

class HistoryWindowTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        if (HasFatalFailure()) return;
        add({Event(HistoryKind::ConnectionOpened, QStringLiteral("QRD640-0123"), 1),
             Event(HistoryKind::NegativeReply, QStringLiteral("QRD640-0123"), 2,
                   QStringLiteral("45")),
             Event(HistoryKind::ConnectionOpened, QStringLiteral("QRD640-0456"), 3),
             Event(HistoryKind::NegativeReply, QStringLiteral("QRD640-0456"), 4,
                   QStringLiteral("46")),
             Event(HistoryKind::LineFault, QStringLiteral("QRD640-0456"), 5,
                   QStringLiteral("timeout")),
             Event(HistoryKind::NegativeReply, QStringLiteral("QRD640-0456"), 6,
                   QStringLiteral("46")),
             Event(HistoryKind::ConnectionOpened, QStringLiteral("OTHER-1"), 7)});
        window = std::make_unique<HistoryWindow>(targetText(), prompter);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    void TearDown() override {
        window.reset();
        StoreTest::TearDown();
    }

    // More events, written as another instance would.
    void add(const std::vector<HistoryEvent>& events) {
        const QString name = QStringLiteral("fill-%1").arg(names.size());
        QSqlDatabase db = open(name);
        ASSERT_EQ(InsertEvents(db, events), QString());
        db = {};
        history::CloseStore(name);
    }

    // Until the window has every answer it asked for.
    void settle() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->busy(); }, kAnswerMs));
    }

    void clickTab(const QString& title) {
        auto* tabs = child<QTabWidget>("HistoryTabs");
        QTabBar* bar = tabs->tabBar();
        for (int i = 0; i < bar->count(); ++i)
            if (bar->tabText(i) == title)
                QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(i).center());
        ASSERT_EQ(tabs->tabText(tabs->currentIndex()), title);
        settle();
    }

    void clickRow(const char* table, int row) {
        auto* t = child<QAbstractItemView>(table);
        QTest::mouseClick(t->viewport(), Qt::LeftButton, {},
                          t->visualRect(t->model()->index(row, 0)).center());
        settle();
    }

    void chooseKind(HistoryKind kind) {
        auto* kinds = child<QComboBox>("HistoryKindCombo");
        const int index = kinds->findData(HistoryKindName(kind));
        ASSERT_GT(index, 0);
        kinds->setFocus();
        QTest::keyClick(kinds, Qt::Key_Home);
        for (int i = 0; i < index; ++i) QTest::keyClick(kinds, Qt::Key_Down);
        ASSERT_EQ(kinds->currentIndex(), index);
        settle();
    }

    // Scrolls the list to its end until nothing more comes.
    void scrollToTheEnd(const char* table) {
        auto* view = child<QTableView>(table);
        for (int pages = 0; pages < 100; ++pages) {
            const int rows = view->model()->rowCount();
            view->setFocus();
            QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
            settle();
            if (view->model()->rowCount() == rows) return;
        }
        ADD_FAILURE() << table << " never ends";
    }

    template <typename T>
    T* child(const char* name) {
        T* widget = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    void searchFor(const QString& text) {
        auto* edit = child<QLineEdit>("HistorySearchEdit");
        QTest::mouseClick(edit, Qt::LeftButton);
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
        settle();
    }

    QStringList column(const char* table, int c) {
        QStringList cells;
        const QAbstractItemModel* model = child<QAbstractItemView>(table)->model();
        for (int r = 0; r < model->rowCount(); ++r) cells << model->index(r, c).data().toString();
        return cells;
    }
    QStringList timelineIds() const {
        QStringList ids;
        for (const TimelineRow& row : window->timeline()) ids << row.id;
        return ids;
    }
    QString label() { return child<QLabel>("HistoryStoreLabel")->text(); }

    RecordingPrompter prompter;
    std::unique_ptr<HistoryWindow> window;
};

TEST_P(HistoryWindowTest, ASearchListsTheReadersItMatches) {
    const struct {
        const char* typed;
        QStringList serials;
    } cases[] = {
        {"QRD640", {QStringLiteral("QRD640-0123"), QStringLiteral("QRD640-0456")}},
        {"*456", {QStringLiteral("QRD640-0456")}},
        {"",
         {QStringLiteral("OTHER-1"), QStringLiteral("QRD640-0123"), QStringLiteral("QRD640-0456")}},
        {"nothing", {}},
    };
    for (const auto& c : cases) {
        searchFor(QString::fromLatin1(c.typed));
        EXPECT_EQ(column("HistoryReadersTable", 0), c.serials) << c.typed;
        EXPECT_EQ(label(), QStringLiteral("找到 %1 台卡机").arg(c.serials.size())) << c.typed;
    }
}

TEST_P(HistoryWindowTest, ChoosingAReaderShowsItsTimelineByKindInChineseAndItsErrorCodes) {
    searchFor(QStringLiteral("QRD640"));
    ASSERT_EQ(column("HistoryReadersTable", 0).size(), 2);
    EXPECT_EQ(column("HistoryTimelineTable", 1).size(), 2) << "the first reader is chosen";

    clickRow("HistoryReadersTable", 1);
    EXPECT_EQ(column("HistoryTimelineTable", 1),
              (QStringList{QStringLiteral("连接打开"), QStringLiteral("否定应答"),
                           QStringLiteral("线路故障"), QStringLiteral("否定应答")}));
    EXPECT_EQ(column("HistoryErrorTable", 0),
              (QStringList{QStringLiteral("46"), QStringLiteral("timeout")}));
    EXPECT_EQ(column("HistoryErrorTable", 1),
              (QStringList{QStringLiteral("2"), QStringLiteral("1")}));

    chooseKind(HistoryKind::NegativeReply);
    EXPECT_EQ(child<QComboBox>("HistoryKindCombo")->currentText(), QStringLiteral("否定应答"));
    EXPECT_EQ(column("HistoryTimelineTable", 1),
              (QStringList{QStringLiteral("否定应答"), QStringLiteral("否定应答")}));
    EXPECT_EQ(column("HistoryTimelineTable", 6),
              (QStringList{QStringLiteral("46"), QStringLiteral("46")}));

    // Every kind has a name of its own in the list, none the stored code.
    auto* kinds = child<QComboBox>("HistoryKindCombo");
    ASSERT_EQ(kinds->count(), 1 + kHistoryKindCount);
    std::set<QString> titles;
    for (int i = 1; i < kinds->count(); ++i) {
        EXPECT_NE(kinds->itemText(i), kinds->itemData(i).toString());
        titles.insert(kinds->itemText(i));
    }
    EXPECT_EQ(titles.size(), std::size_t(kHistoryKindCount));
}

TEST_P(HistoryWindowTest, TheExportWritesEveryEventOfTheChosenKindNotOnlyThoseLoaded) {
    const QString serial = QStringLiteral("QRD640-0789");
    const std::vector<HistoryEvent> events = ManyEvents(serial, 1600);
    add(events);
    const struct {
        std::optional<HistoryKind> kind;
        const char* code;
    } cases[] = {{std::nullopt, nullptr}, {HistoryKind::NegativeReply, "negative-reply"}};
    searchFor(QStringLiteral("*0789"));
    for (const auto& c : cases) {
        if (c.kind) chooseKind(*c.kind);
        ASSERT_EQ(window->timeline().size(), std::size_t(HistoryWindow::kTimelinePage));
        const QString csv = dir.filePath(QStringLiteral("out-%1.csv").arg(c.code));
        prompter.fileNames.push_back(csv);
        QTest::mouseClick(child<QPushButton>("HistoryExportBtn"), Qt::LeftButton);
        settle();
        EXPECT_EQ(prompter.fileDialogs.back().initialName, QStringLiteral("QRD640-0789.csv"));
        const QStringList lines =
            QString::fromUtf8(FileContent(csv).mid(3)).split(QStringLiteral("\r\n"));
        const std::vector<HistoryEvent> expected = InOrder(events, c.kind);
        ASSERT_EQ(lines.size(), 1 + qsizetype(expected.size()) + 1) << c.code;
        EXPECT_EQ(label(), QStringLiteral("已导出 %1 条到 %2")
                               .arg(expected.size())
                               .arg(QDir::toNativeSeparators(csv)));
        // Each event once, in the timeline's order, its kind as the store keeps it.
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const QStringList fields = lines[qsizetype(i) + 1].split(u',');
            ASSERT_GE(fields.size(), 10) << lines[qsizetype(i) + 1].toStdString();
            EXPECT_EQ(fields[1], HistoryKindName(expected[i].kind)) << i;
            EXPECT_EQ(fields[2], serial) << i;
            EXPECT_EQ(fields[9], expected[i].code) << i;
        }
    }
}

TEST_P(HistoryWindowTest, AReadersPageShowsItsCountersRunsAndErrorCodesInItsPlots) {
    const QString serial = QStringLiteral("QRD640-0789");
    add({UsageCounter(serial, 10'000, "00000120"), UsageCounter(serial, 20'000, "00000480"),
         RunEvent(serial, 30'000, {100, 104, 101}),
         RunEvent(serial, 40'000, {110, 300, 112},
                  {QJsonObject{{QStringLiteral("cycle"), 2},
                               {QStringLiteral("command"), QStringLiteral("32 30")},
                               {QStringLiteral("code"), QStringLiteral("45")}}}),
         Event(HistoryKind::NegativeReply, serial, 50'000, QStringLiteral("45")),
         Event(HistoryKind::NegativeReply, serial, 51'000, QStringLiteral("45")),
         Event(HistoryKind::LineFault, serial, 52'000, QStringLiteral("timeout"))});
    searchFor(QStringLiteral("*0789"));
    ASSERT_EQ(column("HistoryReadersTable", 0), QStringList{serial});

    clickTab(QStringLiteral("计数器"));
    auto* counters = child<PlotView>("HistoryCountersPlot");
    EXPECT_EQ(counters->seriesPoints(0), Points({10, 20}, {120, 480}));

    clickTab(QStringLiteral("耐久测试"));
    EXPECT_EQ(column("HistoryRunsTable", 2),
              (QStringList{QStringLiteral("3"), QStringLiteral("3")}));
    EXPECT_EQ(column("HistoryRunsTable", 3),
              (QStringList{QStringLiteral("101"), QStringLiteral("112")}));
    auto* runPlot = child<PlotView>("HistoryRunPlot");
    ASSERT_EQ(window->chosenRun(), 1) << "the latest run is shown first";
    EXPECT_EQ(runPlot->seriesPoints(0), Points({1, 2, 3}, {110, 300, 112}));
    EXPECT_EQ(runPlot->seriesPoints(1), Points({2}, {300})) << "the error at its cycle";
    EXPECT_EQ(child<PlotView>("HistoryRunMediansPlot")->seriesPoints(0),
              Points({1, 2}, {101, 112}));

    clickRow("HistoryRunsTable", 0);
    EXPECT_EQ(window->chosenRun(), 0);
    EXPECT_EQ(runPlot->seriesPoints(0), Points({1, 2, 3}, {100, 104, 101}));
    EXPECT_TRUE(runPlot->seriesPoints(1).empty());
    QTest::keyClick(child<QTableWidget>("HistoryRunsTable"), Qt::Key_Down);
    EXPECT_EQ(window->chosenRun(), 1);
    EXPECT_EQ(runPlot->seriesPoints(1), Points({2}, {300}));

    clickTab(QStringLiteral("错误代码"));
    EXPECT_EQ(child<PlotView>("HistoryErrorsPlot")->seriesPoints(0), Points({1, 2}, {2, 1}));
    EXPECT_EQ(window->errorBars().codes,
              (std::vector<QString>{QStringLiteral("45"), QStringLiteral("timeout")}));

    // Another reader's page replaces every plot, the one shown at once.
    clickTab(QStringLiteral("耐久测试"));
    searchFor(QStringLiteral("*0123"));
    EXPECT_TRUE(runPlot->seriesPoints(0).empty());
    EXPECT_EQ(child<QTableWidget>("HistoryRunsTable")->rowCount(), 0);
    EXPECT_TRUE(counters->seriesPoints(0).empty());
    EXPECT_EQ(child<PlotView>("HistoryErrorsPlot")->seriesPoints(0), Points({1}, {1}));
}

TEST_P(HistoryWindowTest, AnExportWithNoReaderChosenSaysSoAndWritesNothing) {
    searchFor(QStringLiteral("nothing"));
    QTest::mouseClick(child<QPushButton>("HistoryExportBtn"), Qt::LeftButton);
    EXPECT_TRUE(prompter.fileDialogs.empty());
    ASSERT_NE(prompter.last(), nullptr);
    EXPECT_EQ(prompter.last()->text, QStringLiteral("请先选择一台卡机"));
}

// The setting is plain text in the user's settings: a connection string with a password is
// refused and nothing is saved; one without is saved as typed, a quoted value with its spaces.
TEST_P(HistoryWindowTest, SavingTheStoreRefusesAPasswordAndKeepsTheRestAsTyped) {
    const QString key = QStringLiteral("history/db");
    const struct {
        const char* typed;
        bool saved;
    } cases[] = {
        {"host=db1 dbname=qrd password=s3cret", false},
        {"postgresql://bench:s3cret@db1/qrd", false},
        {"host=db1 application_name='bench  3'", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        QSettings().remove(key);
        prompter.prompts.clear();
        auto* edit = child<QLineEdit>("HistoryDbEdit");
        edit->setText(QString::fromUtf8(c.typed));
        QTest::mouseClick(child<QPushButton>("HistoryDbSaveBtn"), Qt::LeftButton);
        if (c.saved) {
            EXPECT_TRUE(prompter.prompts.empty());
            EXPECT_EQ(QSettings().value(key).toString(), QString::fromUtf8(c.typed));
            continue;
        }
        EXPECT_FALSE(QSettings().contains(key));
        ASSERT_EQ(prompter.prompts.size(), 1u);
        EXPECT_EQ(prompter.prompts[0].icon, PromptIcon::Warning);
        EXPECT_TRUE(prompter.prompts[0].text.contains(QStringLiteral("~/.pgpass")))
            << prompter.prompts[0].text.toStdString();
        EXPECT_FALSE(prompter.prompts[0].text.contains(QStringLiteral("s3cret")));
    }
    QSettings().remove(key);
}

TEST_P(HistoryWindowTest, ScrollingLoadsEveryReaderAndEveryEventOnceInOrder) {
    std::vector<HistoryEvent> readers;
    QStringList serials{QStringLiteral("OTHER-1"), QStringLiteral("QRD640-0123"),
                        QStringLiteral("QRD640-0456")};
    for (int i = 0; i < 450; ++i) {
        readers.push_back(Event(HistoryKind::SerialRead,
                                QStringLiteral("R-%1").arg(i, 3, 10, QLatin1Char('0')), 100 + i));
        serials << readers.back().serial;
    }
    add(readers);
    const QString serial = QStringLiteral("QRD640-PAGE");
    const std::vector<HistoryEvent> events = ManyEvents(serial, 1600);
    add(events);
    serials << serial;
    std::sort(serials.begin(), serials.end());

    // An empty search lists the first page only; the rest comes as the list is scrolled.
    searchFor(QString());
    EXPECT_EQ(column("HistoryReadersTable", 0).size(), HistoryWindow::kReadersPage);
    EXPECT_EQ(
        label(),
        QStringLiteral("已列出 %1 台卡机, 向下滚动列出更多").arg(HistoryWindow::kReadersPage));
    scrollToTheEnd("HistoryReadersTable");
    EXPECT_EQ(column("HistoryReadersTable", 0), serials);
    EXPECT_EQ(label(), QStringLiteral("找到 %1 台卡机").arg(serials.size()));

    searchFor(serial);
    for (const std::optional<HistoryKind> kind :
         {std::optional<HistoryKind>(), std::optional(HistoryKind::NegativeReply)}) {
        if (kind) chooseKind(*kind);
        EXPECT_EQ(window->timeline().size(), std::size_t(HistoryWindow::kTimelinePage));
        scrollToTheEnd("HistoryTimelineTable");
        EXPECT_EQ(timelineIds(), Ids(InOrder(events, kind)));
    }
}

TEST_P(HistoryWindowTest, AQueryErrorIsShownAndTheWindowRecoversOnceTheStoreIsBack) {
    const bool sqlite = GetParam() == Engine::Sqlite;
    const auto pg = [](const char* action) { ASSERT_NO_FATAL_FAILURE(ControlTestCluster(action)); };
    // SQLite: the table gone from under the window's connection; PostgreSQL: the server
    // stopped, which drops that connection for good.
    const auto renameEvents = [&](const char* from, const char* to) {
        QSqlDatabase db = raw(QStringLiteral("rename"));
        ASSERT_TRUE(QSqlQuery(db).exec(QStringLiteral("ALTER TABLE %1 RENAME TO %2")
                                           .arg(QLatin1StringView(from), QLatin1StringView(to))));
        db = {};
        history::CloseStore(QStringLiteral("rename"));
    };

    searchFor(QStringLiteral("QRD640"));
    ASSERT_EQ(column("HistoryReadersTable", 0).size(), 2);

    if (sqlite)
        renameEvents("events", "events_away");
    else
        pg("stop");
    searchFor(QStringLiteral("QRD640"));
    EXPECT_TRUE(label().startsWith(QStringLiteral("历史库"))) << label().toStdString();
    EXPECT_FALSE(label().contains(QStringLiteral("找到"))) << label().toStdString();
    EXPECT_TRUE(column("HistoryReadersTable", 0).isEmpty());
    EXPECT_TRUE(column("HistoryTimelineTable", 0).isEmpty());

    if (sqlite)
        renameEvents("events_away", "events");
    else
        pg("start");
    searchFor(QStringLiteral("QRD640"));
    EXPECT_EQ(label(), QStringLiteral("找到 2 台卡机"));
    EXPECT_EQ(column("HistoryReadersTable", 0).size(), 2);
    EXPECT_EQ(column("HistoryTimelineTable", 1).size(), 2);
}

// Holds the window's query thread until released, so that requests queue up behind it.
class HeldWorker {
  public:
    explicit HeldWorker(HistoryWorker& worker) {
        QMetaObject::invokeMethod(
            worker.threadContext(), [gate = gate_] { gate->acquire(); }, Qt::QueuedConnection);
    }
    ~HeldWorker() { gate_->release(); }

  private:
    // Shared: the thread may still be leaving acquire() when this object is gone.
    std::shared_ptr<QSemaphore> gate_ = std::make_shared<QSemaphore>();
};

TEST_P(HistoryWindowTest, AnAnswerForAReaderNoLongerChosenIsDropped) {
    std::vector<HistoryAnswerPtr> answers;
    QObject::connect(&window->worker(), &HistoryWorker::answered, window.get(),
                     [&](const HistoryAnswerPtr& a) { answers.push_back(a); });
    searchFor(QStringLiteral("QRD640"));
    const auto first = std::find_if(answers.begin(), answers.end(), [](const HistoryAnswerPtr& a) {
        return a->request.ask == Ask::Timeline;
    });
    ASSERT_NE(first, answers.end());
    const HistoryAnswerPtr late = *first;
    ASSERT_EQ(late->request.serial, QStringLiteral("QRD640-0123"));
    ASSERT_EQ(late->timeline.rows.size(), 2u);

    // The user goes from reader to reader faster than the store answers: what was asked for a
    // reader left behind is not run.
    answers.clear();
    {
        HeldWorker held(window->worker());
        auto* readers = child<QTableView>("HistoryReadersTable");
        readers->setFocus();
        QTest::keyClick(readers, Qt::Key_Down);
        QTest::keyClick(readers, Qt::Key_Up);
        QTest::keyClick(readers, Qt::Key_Down);
        EXPECT_TRUE(window->busy());
        EXPECT_TRUE(window->timeline().empty()) << "no page is shown under another reader";
    }
    settle();
    EXPECT_EQ(column("HistoryTimelineTable", 6),
              (QStringList{QString(), QStringLiteral("46"), QStringLiteral("timeout"),
                           QStringLiteral("46")}));
    for (const HistoryAnswerPtr& a : answers)
        EXPECT_EQ(a->request.serial, QStringLiteral("QRD640-0456"))
            << "a request for a reader no longer chosen was run";

    // An answer that comes after its reader was left is dropped, not added to the page shown.
    emit window->worker().answered(late);
    QCoreApplication::processEvents();
    EXPECT_EQ(window->timeline().size(), 4u);
    EXPECT_EQ(column("HistoryErrorTable", 0),
              (QStringList{QStringLiteral("46"), QStringLiteral("timeout")}));
}

// The events a store refused are kept aside in the local store (the target itself when it is
// SQLite): listed in their own tab, exported whole, and offered again through the writer.
TEST_P(HistoryWindowTest, TheEventsAStoreRefusedAreListedExportedAndOfferedAgain) {
    if (GetParam() != Engine::Sqlite) GTEST_SKIP() << "kept in the local SQLite store";
    std::vector<RefusedEvent> aside;
    for (int i = 0; i < 3; ++i) {
        HistoryEvent e = Event(HistoryKind::NegativeReply, QStringLiteral("=QRD-%1").arg(i), 10 + i,
                               QStringLiteral("45"));
        aside.push_back({e, QStringLiteral("violates check constraint \"qrd_%1\"").arg(i), 100});
    }
    {
        QSqlDatabase db = open(QStringLiteral("aside"));
        ASSERT_EQ(SetAside(db, aside), QString());
    }
    history::CloseStore(QStringLiteral("aside"));
    int retried = 0;
    window->setRetryRefused([&] { ++retried; });

    clickTab(QStringLiteral("被拒事件"));
    EXPECT_EQ(column("HistoryRefusedTable", 2),
              (QStringList{QStringLiteral("=QRD-0"), QStringLiteral("=QRD-1"),
                           QStringLiteral("=QRD-2")}));
    EXPECT_EQ(column("HistoryRefusedTable", 1).value(0), QStringLiteral("否定应答"));
    EXPECT_TRUE(column("HistoryRefusedTable", 4).value(2).contains(QStringLiteral("qrd_2")));
    EXPECT_TRUE(child<QLabel>("HistoryRefusedNote")->text().startsWith(QStringLiteral("3 条")))
        << child<QLabel>("HistoryRefusedNote")->text().toStdString();

    const QString csv = dir.filePath(QStringLiteral("refused.csv"));
    prompter.fileNames.push_back(csv);
    QTest::mouseClick(child<QPushButton>("HistoryRefusedExportBtn"), Qt::LeftButton);
    settle();
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines =
        QString::fromUtf8(file.readAll().mid(3)).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 5) << lines.join(u'|').toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(",refused_at,reason")));
    EXPECT_TRUE(lines[1].contains(QStringLiteral(",\"'=QRD-0\","))) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("\"violates check constraint \"\"qrd_0\"\"\"")))
        << lines[1].toStdString();

    QTest::mouseClick(child<QPushButton>("HistoryRefusedRetryBtn"), Qt::LeftButton);
    EXPECT_EQ(retried, 1);
}

INSTANTIATE_TEST_SUITE_P(Engines, HistoryWindowTest, ::testing::ValuesIn(TestEngines()),
                         EngineName);

}  // namespace
