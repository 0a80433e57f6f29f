#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlDatabase>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include "files.h"
#include "historystore.h"
#include "historywindow.h"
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

TEST_F(HistoryWindowTest, AnExportWithNoReaderChosenSaysSoAndWritesNothing) {
    searchFor(QStringLiteral("nothing"));
    QTest::mouseClick(child<QPushButton>("HistoryExportBtn"), Qt::LeftButton);
    EXPECT_TRUE(prompter.fileDialogs.empty());
    ASSERT_NE(prompter.last(), nullptr);
    EXPECT_EQ(prompter.last()->text, QStringLiteral("请先选择一台卡机"));
}

}  // namespace
