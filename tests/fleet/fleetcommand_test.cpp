/*
 * Runs the fleet command in-process against small SQLite stores and checks its exit code, its
 * output and its error text. Fill() writes a store at a chosen schema version, Fleet() calls the
 * command with temporary files as its two streams, and Written() turns those into strings. The
 * tests cover the printed overview, the CSV file, a store older than the summaries, and calls that
 * must end with exit code 2.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <cstdio>

#include "fleetcommand.h"
#include "fleetstore.h"
#include "historystore.h"

using namespace qrd;
using namespace qrd::history;

namespace {

// Handed to the command as the current time, so ages such as 60 days stay the same whenever the
// tests run.
constexpr std::int64_t kNow = 1'760'000'000'000;

// Reads back all that was written and closes the file, so it can be called once per stream. The
// flush and rewind are needed because C does not allow reading straight after writing on the same
// stream.
QString Written(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    QByteArray bytes;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        bytes.append(buffer, qsizetype(n));
    std::fclose(file);
    return QString::fromLocal8Bit(bytes);
}

HistoryEvent Event(HistoryKind kind, const QString& serial, QUuid connection, std::int64_t atMs) {
    HistoryEvent e;
    // A new id makes the store take this as a separate event, even when the other fields match.
    e.id = QUuid::createUuid();
    e.kind = kind;
    e.atMs = atMs;
    e.host = QStringLiteral("bench-1");
    e.connection = connection;
    e.serial = serial;
    return e;
}

// A reader seen yesterday with a failing line, one seen 60 days ago, one connection that read
// no serial number.
void Fill(const QString& path, int version) {
    const QString name = QStringLiteral("fill");
    // A failed ASSERT returns from Fill() alone, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(OpenStore({Engine::Sqlite, path, {}}, name, version).ok);
    {
        // The handle lives in this block so that it is gone before CloseStore(); Qt wants no
        // handle in use when a connection is removed.
        QSqlDatabase db = QSqlDatabase::database(name, false);
        const QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), c = QUuid::createUuid();
        // The serial number starts with = and ends in an escape character, which puts the CSV
        // quoting and the terminal output to the test.
        HistoryEvent stats =
            Event(HistoryKind::ExchangeStatistics, QStringLiteral("=1+2\x1b"), a, kNow - kDayMs);
        stats.detail = QStringLiteral("{\"commands\":{\"31 30\":{\"count\":100,\"failures\":30}}}");
        ASSERT_EQ(
            InsertEvents(
                db,
                {Event(HistoryKind::SerialRead, QStringLiteral("=1+2\x1b"), a, kNow - kDayMs - 1),
                 stats,
                 Event(HistoryKind::SerialRead, QStringLiteral("QRD-OLD"), b, kNow - 60 * kDayMs),
                 Event(HistoryKind::ConnectionOpened, {}, c, kNow - kDayMs)}),
            QString());
    }
    CloseStore(name);
}

struct Outcome {
    int code;
    QString out;
    QString err;
};

Outcome Fleet(const QStringList& arguments, const QString& target) {
    // The file vanishes when it is closed, which Written() does.
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int code = fleet::RunFleetCommand(arguments, target, kNow, out, err);
    return {code, Written(out), Written(err)};
}

TEST(FleetCommand, PrintsEveryReaderWithItsStatusAndRule) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.sqlite"));
    ASSERT_NO_FATAL_FAILURE(Fill(path, kSchemaVersion));
    const Outcome all = Fleet({QStringLiteral("--fleet")}, path);
    EXPECT_EQ(all.code, 0) << all.err.toStdString();
    EXPECT_TRUE(all.out.contains(QStringLiteral("2 台卡机; 未识别的连接: 1")))
        << all.out.toStdString();
    // 30 failures in 100 exchanges are 1000 * 30 / 100 = 300.0 per thousand, above the limit of
    // 20.0. The escape character is printed as the four characters \x1b.
    EXPECT_TRUE(all.out.contains(QStringLiteral("故障  错误率 300.0‰ ≥ 20.0‰  =1+2\\x1b")))
        << all.out.toStdString();
    EXPECT_FALSE(all.out.contains(QChar(0x1b))) << "never sent to the terminal as it is";
    EXPECT_TRUE(all.out.contains(QStringLiteral("注意  60 天未出现 ≥ 30 天  QRD-OLD")));
    EXPECT_EQ(all.err, QString());

    const Outcome week =
        Fleet({QStringLiteral("--fleet"), QStringLiteral("--since"), QStringLiteral("7")}, path);
    EXPECT_EQ(week.code, 0);
    // The reader of yesterday is within the 7 days; QRD-OLD, 60 days back, is not.
    EXPECT_TRUE(week.out.contains(QStringLiteral("1 台卡机"))) << week.out.toStdString();
    EXPECT_FALSE(week.out.contains(QStringLiteral("QRD-OLD")));
}

TEST(FleetCommand, WritesTheOverviewAsCsv) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.sqlite"));
    ASSERT_NO_FATAL_FAILURE(Fill(path, kSchemaVersion));
    const QString csv = dir.filePath(QStringLiteral("fleet.csv"));
    const Outcome run = Fleet({QStringLiteral("--csv"), csv, QStringLiteral("--fleet")}, path);
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("2 台卡机已写入")));
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The file opens with the UTF-8 byte order mark, by which spreadsheet programs recognise the
    // encoding.
    EXPECT_TRUE(
        bytes.startsWith("\xEF\xBB\xBF"
                         "status,rule,serial,"));
    // The apostrophe before = keeps a spreadsheet from taking the serial number for a formula.
    EXPECT_TRUE(bytes.contains("\"'=1+2\\x1b\"")) << bytes.toStdString();
    // The same rate as on the terminal, here with three decimals.
    EXPECT_TRUE(bytes.contains(",100,30,300.000,"));
}

TEST(FleetCommand, AnOlderStoreIsSummedFromItsEventsAndSaysSo) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.sqlite"));
    ASSERT_NO_FATAL_FAILURE(Fill(path, kFleetSchemaVersion - 1));
    const Outcome run = Fleet({QStringLiteral("--fleet")}, path);
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("2 台卡机; 未识别的连接: 1")));
    // The notice goes to the error stream and the exit code stays 0: the overview is still
    // complete.
    EXPECT_TRUE(run.err.contains(QStringLiteral("尚无汇总表和视图"))) << run.err.toStdString();
    // A lookup: the store is left at its version.
    ASSERT_TRUE(OpenStoreToRead({Engine::Sqlite, path, {}}, QStringLiteral("check")).ok);
    {
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("check"), false);
        EXPECT_EQ(StoreVersion(db), kFleetSchemaVersion - 1);
    }
    CloseStore(QStringLiteral("check"));
}

TEST(FleetCommand, AMisuseOrAStoreThatIsNotThereIsExitCode2) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.sqlite"));
    ASSERT_NO_FATAL_FAILURE(Fill(path, kSchemaVersion));
    const struct {
        QStringList arguments;
        QString target;
        const char* message;
    } kCases[] = {
        {{"--fleet", "--since"}, path, "用法"},
        {{"--fleet", "--since", "0"}, path, "正整数"},
        {{"--fleet", "--since", "7x"}, path, "正整数"},
        {{"--fleet", "--fleet"}, path, "用法"},
        {{"--fleet", "--csv", "a", "--csv", "b"}, path, "用法"},
        {{"--fleet", "--verbose"}, path, "用法"},
        {{"--fleet"}, dir.filePath(QStringLiteral("none.sqlite")), "不存在"},
        {{"--fleet", "--csv", dir.filePath(QStringLiteral("no/such/dir/f.csv"))},
         path,
         "无法写入文件"},
    };
    // Wrong arguments and unusable files share code 2, so the message is what tells the cases
    // apart. Zero, trailing letters, a missing value and a repeated option are all refused.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const Outcome run = Fleet(c.arguments, c.target);
        EXPECT_EQ(run.code, 2);
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.message))) << run.err.toStdString();
    }
}

}  // namespace
