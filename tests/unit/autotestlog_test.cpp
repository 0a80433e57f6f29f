/*
 * Checks the autotest log on real files in temporary folders: how the day's date becomes a file
 * name, what create() and appendLine() write, and which folder is chosen. The date comes from a
 * function handed to the log, so a test can change the day between two lines. Failures come back
 * as values with a path and a reason, and an empty result means success.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTemporaryDir>

#include "autotestlog.h"

using namespace qrd;

namespace {

// Gives `<missing>` for a file that cannot be opened, which sets it apart from an empty one.
// Decodes in the system's 8-bit encoding, which need not be UTF-8.
QString FileText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("<missing>");
    QStringDecoder decode(QStringDecoder::System);
    return decode(file.readAll());
}

// Returns void because ASSERT_TRUE needs that to leave the function.
void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

const QString kOpening = QStringLiteral("这个文件是QRD640自动测试产生的记录文件\r\n\r\n\r\n");

}  // namespace

TEST(AutotestFileName, TheDateIsMadeSafeForAFileName) {
    const struct {
        const char* date;
        const char* name;
    } cases[] = {
        {"2024/5/1", "QRDTOOLAutotest2024-5-1.txt"},
        {"2024-05-01", "QRDTOOLAutotest2024-05-01.txt"},
        {"01.05.24", "QRDTOOLAutotest01.05.24.txt"},
        {"5\\1:24", "QRDTOOLAutotest5-1-24.txt"},
        {"a*b?c\"d<e>f|g", "QRDTOOLAutotesta-b-c-d-e-f-g.txt"},
        {"2024年5月1日", "QRDTOOLAutotest2024年5月1日.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AutotestFileName(QString::fromUtf8(c.date)), QString::fromUtf8(c.name));
}

TEST(AutotestLogFile, CreatingStartsTheDaysFileAnewAndLinesEndWithCrLf) {
    QTemporaryDir dir;
    AutotestLog log(dir.path(), [] { return QStringLiteral("2024/5/1"); });
    const QString path = dir.filePath(QStringLiteral("QRDTOOLAutotest2024-5-1.txt"));
    EXPECT_EQ(log.currentPath(), path);
    WriteFile(path, "yesterday's run\r\n");

    EXPECT_FALSE(log.create().has_value());
    EXPECT_FALSE(log.appendLine(QStringLiteral("SD: F2 ")).has_value());
    EXPECT_FALSE(log.appendLine(QStringLiteral("SD: 06\r\n")).has_value());

    // Text that already ends in CR LF gets another, hence the blank line at the end; the old
    // content is gone.
    EXPECT_EQ(FileText(path), kOpening + "SD: F2 \r\nSD: 06\r\n\r\n");
}

TEST(AutotestLogFile, LinesAfterMidnightGoToTheNextDaysFile) {
    QTemporaryDir dir;
    QString today = QStringLiteral("2024/5/1");
    AutotestLog log(dir.path(), [&] { return today; });
    ASSERT_FALSE(log.create().has_value());
    ASSERT_FALSE(log.appendLine(QStringLiteral("before")).has_value());
    // The log holds a function that reads this variable by reference, so the next line already
    // sees the new day.
    today = QStringLiteral("2024/5/2");
    ASSERT_FALSE(log.appendLine(QStringLiteral("after")).has_value());

    EXPECT_EQ(FileText(dir.filePath(QStringLiteral("QRDTOOLAutotest2024-5-1.txt"))),
              kOpening + "before\r\n");
    // No opening text here: create() writes it, while appendLine() just makes the file if need be.
    EXPECT_EQ(FileText(dir.filePath(QStringLiteral("QRDTOOLAutotest2024-5-2.txt"))),
              QStringLiteral("after\r\n"));
}

TEST(AutotestLogFile, AFileThatCannotBeWrittenIsReportedWithPathAndReason) {
    QTemporaryDir dir;
    // Never created, so neither call can open a file in it.
    const QString folder = dir.filePath(QStringLiteral("gone"));
    AutotestLog log(folder, [] { return QStringLiteral("2024-05-01"); });
    const QString path = QDir(folder).filePath(QStringLiteral("QRDTOOLAutotest2024-05-01.txt"));

    for (const auto& failure : {log.create(), log.appendLine(QStringLiteral("x"))}) {
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->path, path);
        EXPECT_FALSE(failure->reason.isEmpty());
    }
}

TEST(AutotestFolder, TheProgramsFolderWhenWritableOtherwiseTheFallback) {
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("bin"));
    const QString fallback = dir.filePath(QStringLiteral("data/qrdtool"));
    ASSERT_TRUE(QDir().mkpath(program));

    EXPECT_EQ(ChooseAutotestFolder(program, fallback), program);
    // The probe leaves nothing behind.
    EXPECT_TRUE(QDir(program).isEmpty());

    const QString missing = dir.filePath(QStringLiteral("nowhere"));
    EXPECT_EQ(ChooseAutotestFolder(missing, fallback), fallback);
    // Choosing the fallback also creates it, here with both missing levels.
    EXPECT_TRUE(QFileInfo(fallback).isDir());
}
