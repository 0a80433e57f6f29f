#include <gtest/gtest.h>

#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSqlDatabase>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include "files.h"
#include "historystore.h"
#include "historywindow.h"
#include "plotview.h"
#include "recordingprompter.h"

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

std::vector<QPointF> Points(const std::vector<double>& x, const std::vector<double>& y) {
    std::vector<QPointF> points;
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) points.emplace_back(x[i], y[i]);
    return points;
}

class HistoryWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("h.sqlite"));
        ASSERT_TRUE(OpenStore({Engine::Sqlite, path, {}}, QStringLiteral("fill")).ok);
        {
            QSqlDatabase db = QSqlDatabase::database(QStringLiteral("fill"));
            ASSERT_EQ(
                InsertEvents(
                    db, {Event(HistoryKind::ConnectionOpened, QStringLiteral("QRD640-0123"), 1),
                         Event(HistoryKind::NegativeReply, QStringLiteral("QRD640-0123"), 2,
                               QStringLiteral("45")),
                         Event(HistoryKind::ConnectionOpened, QStringLiteral("QRD640-0456"), 3),
                         Event(HistoryKind::NegativeReply, QStringLiteral("QRD640-0456"), 4,
                               QStringLiteral("46")),
                         Event(HistoryKind::LineFault, QStringLiteral("QRD640-0456"), 5,
                               QStringLiteral("timeout")),
                         Event(HistoryKind::NegativeReply, QStringLiteral("QRD640-0456"), 6,
                               QStringLiteral("46")),
                         Event(HistoryKind::ConnectionOpened, QStringLiteral("OTHER-1"), 7)}),
                QString());
        }
        CloseStore(QStringLiteral("fill"));
        window = std::make_unique<HistoryWindow>(path, prompter);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // More events, written while the window is open, as another instance would.
    void add(const std::vector<HistoryEvent>& events) {
        ASSERT_TRUE(OpenStore({Engine::Sqlite, path, {}}, QStringLiteral("more")).ok);
        {
            QSqlDatabase db = QSqlDatabase::database(QStringLiteral("more"));
            ASSERT_EQ(InsertEvents(db, events), QString());
        }
        CloseStore(QStringLiteral("more"));
    }

    void clickTab(const QString& title) {
        auto* tabs = child<QTabWidget>("HistoryTabs");
        QTabBar* bar = tabs->tabBar();
        for (int i = 0; i < bar->count(); ++i)
            if (bar->tabText(i) == title)
                QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(i).center());
        ASSERT_EQ(tabs->tabText(tabs->currentIndex()), title);
    }

    void clickRow(const char* table, int row) {
        auto* t = child<QTableWidget>(table);
        QTest::mouseClick(t->viewport(), Qt::LeftButton, {},
                          t->visualItemRect(t->item(row, 0)).center());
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
    }

    QStringList column(const char* table, int c) {
        QStringList cells;
        auto* t = child<QTableWidget>(table);
        for (int r = 0; r < t->rowCount(); ++r)
            cells << (t->item(r, c) ? t->item(r, c)->text() : QString());
        return cells;
    }

    QTemporaryDir dir;
    QString path;
    RecordingPrompter prompter;
    std::unique_ptr<HistoryWindow> window;
};

TEST_F(HistoryWindowTest, ASearchListsTheReadersItMatches) {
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
    }
}

TEST_F(HistoryWindowTest, ChoosingAReaderShowsItsTimelineByKindAndItsErrorCodes) {
    searchFor(QStringLiteral("QRD640"));
    auto* readers = child<QTableWidget>("HistoryReadersTable");
    ASSERT_EQ(readers->rowCount(), 2);
    EXPECT_EQ(column("HistoryTimelineTable", 1).size(), 2) << "the first reader is chosen";

    QTest::mouseClick(readers->viewport(), Qt::LeftButton, {},
                      readers->visualItemRect(readers->item(1, 0)).center());
    EXPECT_EQ(column("HistoryTimelineTable", 1),
              (QStringList{QStringLiteral("connection-opened"), QStringLiteral("negative-reply"),
                           QStringLiteral("line-fault"), QStringLiteral("negative-reply")}));
    EXPECT_EQ(column("HistoryErrorTable", 0),
              (QStringList{QStringLiteral("46"), QStringLiteral("timeout")}));
    EXPECT_EQ(column("HistoryErrorTable", 1),
              (QStringList{QStringLiteral("2"), QStringLiteral("1")}));

    auto* kinds = child<QComboBox>("HistoryKindCombo");
    const int negative = kinds->findData(HistoryKindName(HistoryKind::NegativeReply));
    ASSERT_GT(negative, 0);
    kinds->setFocus();
    for (int i = 0; i < negative; ++i) QTest::keyClick(kinds, Qt::Key_Down);
    ASSERT_EQ(kinds->currentIndex(), negative);
    EXPECT_EQ(column("HistoryTimelineTable", 1),
              (QStringList{QStringLiteral("negative-reply"), QStringLiteral("negative-reply")}));
    EXPECT_EQ(column("HistoryTimelineTable", 6),
              (QStringList{QStringLiteral("46"), QStringLiteral("46")}));
}

TEST_F(HistoryWindowTest, TheExportWritesWhatIsShownAsCsv) {
    searchFor(QStringLiteral("*0456"));
    const QString csv = dir.filePath(QStringLiteral("out.csv"));
    prompter.fileNames.push_back(csv);
    QTest::mouseClick(child<QPushButton>("HistoryExportBtn"), Qt::LeftButton);
    ASSERT_EQ(prompter.fileDialogs.size(), 1u);
    EXPECT_EQ(prompter.fileDialogs[0].initialName, QStringLiteral("QRD640-0456.csv"));
    const QStringList lines =
        QString::fromUtf8(FileContent(csv).mid(3)).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 1 + 4 + 1);
    EXPECT_TRUE(lines[1].contains(QStringLiteral(",connection-opened,QRD640-0456,bench-4,")));
    EXPECT_TRUE(lines[3].contains(QStringLiteral(",line-fault,QRD640-0456,")));
    EXPECT_TRUE(lines[3].contains(QStringLiteral(",timeout,")));
}

TEST_F(HistoryWindowTest, TheExportOfAFilteredTimelineHasOnlyTheEventsShown) {
    searchFor(QStringLiteral("*0456"));
    auto* kinds = child<QComboBox>("HistoryKindCombo");
    const int negative = kinds->findData(HistoryKindName(HistoryKind::NegativeReply));
    kinds->setFocus();
    for (int i = 0; i < negative; ++i) QTest::keyClick(kinds, Qt::Key_Down);
    ASSERT_EQ(window->timeline().size(), 2u);
    const QString csv = dir.filePath(QStringLiteral("negative.csv"));
    prompter.fileNames.push_back(csv);
    QTest::mouseClick(child<QPushButton>("HistoryExportBtn"), Qt::LeftButton);
    const QStringList lines =
        QString::fromUtf8(FileContent(csv).mid(3)).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 1 + 2 + 1);
    for (int i = 1; i <= 2; ++i)
        EXPECT_TRUE(lines[i].contains(QStringLiteral(",negative-reply,QRD640-0456,"))) << i;
}

TEST_F(HistoryWindowTest, AReadersPageShowsItsCountersRunsAndErrorCodesInItsPlots) {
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

    // Another reader's page replaces every plot.
    searchFor(QStringLiteral("*0123"));
    EXPECT_TRUE(counters->seriesPoints(0).empty());
    EXPECT_TRUE(runPlot->seriesPoints(0).empty());
    EXPECT_EQ(child<QTableWidget>("HistoryRunsTable")->rowCount(), 0);
    EXPECT_EQ(child<PlotView>("HistoryErrorsPlot")->seriesPoints(0), Points({1}, {1}));
}

TEST_F(HistoryWindowTest, AnExportWithNoReaderChosenSaysSoAndWritesNothing) {
    searchFor(QStringLiteral("nothing"));
    QTest::mouseClick(child<QPushButton>("HistoryExportBtn"), Qt::LeftButton);
    EXPECT_TRUE(prompter.fileDialogs.empty());
    ASSERT_NE(prompter.last(), nullptr);
    EXPECT_EQ(prompter.last()->text, QStringLiteral("请先选择一台卡机"));
}

// The setting is plain text in the user's settings: a connection string with a password is
// refused and nothing is saved; one without is saved as typed, a quoted value with its spaces.
TEST_F(HistoryWindowTest, SavingTheStoreRefusesAPasswordAndKeepsTheRestAsTyped) {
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

}  // namespace
