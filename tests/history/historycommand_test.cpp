#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QTemporaryDir>

#include "files.h"
#include "historycommand.h"
#include "historystore.h"

using namespace qrd;
using namespace qrd::test;

namespace {

TEST(HistoryOptions, TakesDbAndNoHistoryAndLeavesTheRest) {
    const struct {
        QStringList given;
        bool ok;
        const char* db;  // nullptr: none
        bool off;
        QStringList rest;
    } cases[] = {
        {{"--run", "a.seq", "--port", "COM1"},
         true,
         nullptr,
         false,
         {"--run", "a.seq", "--port", "COM1"}},
        {{"--run", "a.seq", "--db", "host=db1 dbname=qrd", "--port", "COM1"},
         true,
         "host=db1 dbname=qrd",
         false,
         {"--run", "a.seq", "--port", "COM1"}},
        {{"--no-history", "--run", "a.seq"}, true, nullptr, true, {"--run", "a.seq"}},
        {{"--run", "a.seq", "--db"}, false, nullptr, false, {}},
        {{"--db", "--run"}, false, nullptr, false, {}},
        {{"--db", "a", "--db", "b"}, false, nullptr, false, {}},
        {{"--db", "a", "--no-history"}, false, nullptr, false, {}},
    };
    for (const auto& c : cases) {
        QStringList args = c.given;
        QString error;
        const auto options = TakeHistoryOptions(args, error);
        const std::string what = c.given.join(u' ').toStdString();
        ASSERT_EQ(options.has_value(), c.ok) << what;
        if (!c.ok) {
            EXPECT_FALSE(error.isEmpty()) << what;
            continue;
        }
        EXPECT_EQ(options->db.has_value(), c.db != nullptr) << what;
        if (c.db) {
            EXPECT_EQ(*options->db, QString::fromUtf8(c.db)) << what;
        }
        EXPECT_EQ(options->off, c.off) << what;
        EXPECT_EQ(args, c.rest) << what;
    }
}

TEST(HistoryCommand, ExportsAReadersEventsOrSaysItKnowsNone) {
    QTemporaryDir dir;
    const QString store = dir.filePath(QStringLiteral("h.sqlite"));
    ASSERT_TRUE(
        history::OpenStore({history::Engine::Sqlite, store, {}}, QStringLiteral("fill")).ok);
    {
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("fill"));
        std::vector<HistoryEvent> events;
        for (int i = 0; i < 3; ++i) {
            HistoryEvent e;
            e.id = QUuid::createUuid();
            e.kind = i == 1 ? HistoryKind::NegativeReply : HistoryKind::ConnectionOpened;
            e.atMs = 1000 * i;
            e.serial = QStringLiteral("QRD'1");
            events.push_back(e);
        }
        ASSERT_EQ(history::InsertEvents(db, events), QString());
    }
    history::CloseStore(QStringLiteral("fill"));

    const QString csv = dir.filePath(QStringLiteral("out.csv"));
    EXPECT_EQ(RunHistoryCommand({"--history", "QRD'1", "--csv", csv}, store), 0);
    const QStringList lines =
        QString::fromUtf8(FileContent(csv).mid(3)).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 5);
    EXPECT_TRUE(lines[2].contains(QStringLiteral(",negative-reply,QRD'1,")));

    EXPECT_EQ(RunHistoryCommand({"--history", "QRD"}, store), 1) << "a prefix is no serial";
    EXPECT_EQ(RunHistoryCommand({"--history"}, store), 2);
    EXPECT_EQ(RunHistoryCommand({"--history", "QRD'1", "--csv", dir.path()}, store), 2)
        << "a folder cannot be written as a file";
}

}  // namespace
