/*
 * Checks the command-line side of the history: picking its options out of the arguments, looking
 * up a reader in a store, and formatting an event for the terminal. The lookup tests make real
 * SQLite files in a temporary folder and close their own connections before the command gets the
 * path. Results are judged by exit code (0 found, 1 no such reader, 2 refused or failed), by the
 * text written, and by what is left on the disk.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <cstdio>
#include <map>

#include "files.h"
#include "historycommand.h"
#include "historystore.h"

using namespace qrd;
using namespace qrd::test;

namespace {

// What was written to a temporary file, from its start.
QString Written(std::FILE* file) {
    // Flushing and rewinding are both needed, since the writes left the position at the end of the
    // file. The file is closed afterwards, so a stream can be passed in once.
    std::fflush(file);
    std::rewind(file);
    QByteArray bytes;
    char buffer[4096];
    // fread returns 0 at the end of the file, so text longer than the buffer is gathered in
    // pieces.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        bytes.append(buffer, qsizetype(n));
    std::fclose(file);
    return QString::fromLocal8Bit(bytes);
}

// The refused cases are a --db with nothing after it, a --db followed by another option, a second
// --db, and --db together with --no-history.
TEST(HistoryOptions, TakesDbAndNoHistoryAndLeavesTheRest) {
    const struct {
        QStringList given;
        bool ok;
        const char* db;  // nullptr: none
        bool off;
        // What must remain in the arguments, in the original order; not compared for refused
        // input.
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
        // A copy, because the call removes the options it takes from the list it is given.
        QStringList args = c.given;
        QString error;
        const auto options = TakeHistoryOptions(args, error);
        const std::string what = c.given.join(u' ').toStdString();
        // Fatal, as the checks below dereference the optional.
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
        // The inner scope destroys this handle before CloseStore: Qt wants no QSqlDatabase copy
        // alive when its connection is removed.
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("fill"));
        std::vector<HistoryEvent> events;
        for (int i = 0; i < 3; ++i) {
            HistoryEvent e;
            e.id = QUuid::createUuid();
            e.kind = i == 1 ? HistoryKind::NegativeReply : HistoryKind::ConnectionOpened;
            e.atMs = 1000 * i;
            // The apostrophe would end the string literal early in a query pasted together as
            // text, so the lookup below also proves that the serial is passed properly.
            e.serial = QStringLiteral("QRD'1");
            events.push_back(e);
        }
        // The insert returns its error text; an empty string means success.
        ASSERT_EQ(history::InsertEvents(db, events), QString());
    }
    history::CloseStore(QStringLiteral("fill"));

    const QString csv = dir.filePath(QStringLiteral("out.csv"));
    EXPECT_EQ(RunHistoryCommand({"--history", "QRD'1", "--csv", csv}, store), 0);
    const QStringList lines =
        QString::fromUtf8(FileContent(csv).mid(3)).split(QStringLiteral("\r\n"));
    // A header, three events and the empty piece after the last line break. The negative reply is
    // the middle event, so it is at index 2 whichever end the list starts from.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_TRUE(lines[2].contains(QStringLiteral(",negative-reply,QRD'1,")));

    EXPECT_EQ(RunHistoryCommand({"--history", "QRD"}, store), 1) << "a prefix is no serial";
    for (const char* journal : {"-wal", "-shm"})
        EXPECT_FALSE(QFile::exists(store + QLatin1StringView(journal)))
            << journal << ": a lookup of a store in WAL mode leaves no file behind";
    // The option without its value is a usage error (2), unlike a reader that is not known (1).
    EXPECT_EQ(RunHistoryCommand({"--history"}, store), 2);
    EXPECT_EQ(RunHistoryCommand({"--history", "QRD'1", "--csv", dir.path()}, store), 2)
        << "a folder cannot be written as a file";
}

// What a lookup is given that is no store of this program's, or cannot be read: exit 2 with a
// message, and nothing made or changed on the disk.
TEST(HistoryCommand, ALookupChangesNothingAndRefusesWhatIsNoStore) {
    QTemporaryDir dir;
    const QString notes = dir.filePath(QStringLiteral("notes.sqlite"));
    {
        // The handle and the query must be gone before removeDatabase, hence the scope. The result
        // is a valid database that merely lacks this program's tables.
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("notes"));
        db.setDatabaseName(notes);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("CREATE TABLE notes (text TEXT)")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("notes"));
    const QString text = dir.filePath(QStringLiteral("readme.db"));
    // SQLite does not look at a file's content when opening it; text like this is refused at the
    // first real read.
    WriteContent(text, QByteArray("not a database, just some text\n").repeated(50));
    // A store whose events lack a column: it opens, its query fails.
    const QString broken = dir.filePath(QStringLiteral("broken.sqlite"));
    ASSERT_TRUE(
        history::OpenStore({history::Engine::Sqlite, broken, {}}, QStringLiteral("broken")).ok);
    {
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("broken"));
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("ALTER TABLE events RENAME COLUMN kind TO sort")));
        // Takes the file out of WAL mode, so that -wal and -shm files play no part in the
        // comparison of the folder below.
        ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA journal_mode=DELETE")));
    }
    history::CloseStore(QStringLiteral("broken"));

    // In order, the messages say that the file does not exist, that it is not this program's
    // store, that it cannot be read, and that the query failed. The first path also lies in a
    // missing folder, which must not be created.
    const struct {
        QString target;
        const char* message;
    } cases[] = {
        {dir.filePath(QStringLiteral("typo/h.sqlite")), "历史库文件不存在"},
        {notes, "不是本程序的历史库"},
        {text, "历史库无法读取"},
        {broken, "历史库查询失败"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        // Hidden entries are included, so a stray dot file would be noticed as well.
        const QStringList before =
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        std::map<QString, QByteArray> bytes;
        for (const QString& name : before) bytes[name] = FileContent(dir.filePath(name));
        // A stream of its own for each case, so that a message cannot be mistaken for the previous
        // one's. Written() closes it.
        std::FILE* err = std::tmpfile();
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(RunHistoryCommand({"--history", "QRD-1"}, c.target, stdout, err), 2);
        const QString said = Written(err);
        EXPECT_TRUE(said.contains(QString::fromUtf8(c.message))) << said.toStdString();
        EXPECT_EQ(
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            before)
            << "no folder, store or journal made";
        // The same names are not enough: a lookup that altered a file in place would show up here.
        for (const QString& name : before)
            EXPECT_EQ(FileContent(dir.filePath(name)), bytes[name]) << name.toStdString();
    }
}

// What a reader sent is printed with its control characters escaped, so that a serial number
// or a code cannot move the cursor or recolour the terminal; times carry their offset.
TEST(HistoryCommand, PrintsWhatTheReaderSentEscapedAndTimesWithTheirOffset) {
    HistoryEvent e;
    e.kind = HistoryKind::NegativeReply;
    // A whole number of seconds. The printed time has no milliseconds, so any other value would
    // fail the round trip at the end.
    e.atMs = 1797566988000;
    // U+202E reverses the direction of the text after it. It is no ASCII control character, yet it
    // has to be escaped too.
    e.host = QStringLiteral("bench\u202Ex");
    e.port = QStringLiteral("COM3");
    e.command = QStringLiteral("32 30");
    // Escape sequence "[2J" clears a terminal and \x07 rings its bell; both must arrive as visible
    // text.
    e.code = QStringLiteral("\x1b[2J\x07");
    e.detail = QStringLiteral("读卡 \t ok");
    const QString line = HistoryLine(e);
    EXPECT_TRUE(
        line.contains(QStringLiteral("  negative-reply  bench\\u{202e}x  COM3  32 30  "
                                     "\\x1b[2J\\x07  读卡 \\x09 ok")))
        << line.toStdString();
    for (const QChar c : line) EXPECT_TRUE(c.isPrint()) << int(c.unicode());

    // Accepts Z or a numeric offset, so the test does not depend on the time zone of the machine.
    static const QRegularExpression iso(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(Z|[+-]\\d\\d:\\d\\d)$"));
    const QString time = HistoryTime(e.atMs);
    EXPECT_TRUE(iso.match(time).hasMatch()) << time.toStdString();
    EXPECT_EQ(QDateTime::fromString(time, Qt::ISODate).toMSecsSinceEpoch(), e.atMs);
    EXPECT_TRUE(line.startsWith(time + QStringLiteral("  ")));
}

}  // namespace
