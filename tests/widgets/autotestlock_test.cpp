#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLockFile>
#include <QProcess>
#include <QPushButton>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "autotestlog.h"
#include "contextfixture.h"
#include "popoptionform.h"
#include "steptimers.h"

using namespace qrd;
using namespace qrd::test;

namespace {

const QString kDate = QStringLiteral("2024/5/1");
const QString kOpening = QStringLiteral("这个文件是QRD640自动测试产生的记录文件\r\n\r\n\r\n");
const char* const kChildFolder = "QRD_AUTOTEST_CHILD_FOLDER";
const char* const kChildCrashes = "QRD_AUTOTEST_CHILD_CRASHES";

QString FileText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("<missing>");
    QStringDecoder decode(QStringDecoder::System);
    return decode(file.readAll());
}

// Another qrdtool on the same workstation, running a continuous test: this test program again,
// started with the folder in its environment. It writes a line, says "held", waits for a line
// on its input, writes another and ends; or, told to crash, ends at once without letting go.
TEST(AutotestLogOtherProcess, HoldsTheDaysLog) {
    const QString folder = qEnvironmentVariable(kChildFolder);
    if (folder.isEmpty()) GTEST_SKIP() << "the other process of the tests below";
    AutotestLog log(folder, [] { return kDate; });
    ASSERT_FALSE(log.create().has_value());
    ASSERT_FALSE(log.appendLine(QStringLiteral("other 1")).has_value());
    std::cout << "held " << log.currentPath().toStdString() << std::endl;
    if (qEnvironmentVariableIsSet(kChildCrashes)) std::_Exit(3);
    std::string go;
    std::getline(std::cin, go);
    ASSERT_FALSE(log.appendLine(QStringLiteral("other 2")).has_value());
}

class AutotestLogBesideAnotherRun : public ::testing::Test {
  protected:
    // Starts the other process and waits until it holds the day's log.
    void startOther(bool crashes) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildFolder), dir.path());
        if (crashes) env.insert(QString::fromLatin1(kChildCrashes), QStringLiteral("1"));
        other.setProcessEnvironment(env);
        other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        other.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=AutotestLogOtherProcess.*")});
        ASSERT_TRUE(other.waitForStarted(10000));
        // Behind the test framework's own lines.
        QByteArray said;
        while (!said.contains("held ") && other.waitForReadyRead(10000)) said += other.readAll();
        ASSERT_TRUE(said.contains("held ")) << said.toStdString();
    }
    void finishOther() {
        other.write("go\n");
        other.closeWriteChannel();
        ASSERT_TRUE(other.waitForFinished(10000));
    }
    QString dayFile(int run = 1) const { return dir.filePath(AutotestFileName(kDate, run)); }

    QTemporaryDir dir;
    QProcess other;
};

TEST_F(AutotestLogBesideAnotherRun, TheSecondRunWritesItsOwnFileAndLeavesTheFirstWhole) {
    startOther(false);
    AutotestLog second(dir.path(), [] { return kDate; });
    ASSERT_FALSE(second.create().has_value());
    EXPECT_EQ(second.currentPath(), dayFile(2));
    EXPECT_TRUE(second.besideAnotherRun());
    ASSERT_FALSE(second.appendLine(QStringLiteral("second")).has_value());
    // A third run in this very process finds both taken.
    AutotestLog third(dir.path(), [] { return kDate; });
    ASSERT_FALSE(third.create().has_value());
    EXPECT_EQ(third.currentPath(), dayFile(3));

    finishOther();
    EXPECT_EQ(other.exitCode(), 0);
    EXPECT_EQ(FileText(dayFile()), kOpening + "other 1\r\nother 2\r\n");
    EXPECT_EQ(FileText(dayFile(2)), kOpening + "second\r\n");

    // Once the first run has ended its file is the day's file again, for whoever starts next.
    third.release();
    AutotestLog next(dir.path(), [] { return kDate; });
    ASSERT_FALSE(next.create().has_value());
    EXPECT_EQ(next.currentPath(), dayFile());
    EXPECT_FALSE(next.besideAnotherRun());
}

TEST_F(AutotestLogBesideAnotherRun, ALockLeftByACrashedRunIsTakenOver) {
    startOther(true);
    // It may have ended already while its "held" was read: waitForFinished then says false.
    ASSERT_TRUE(other.state() == QProcess::NotRunning || other.waitForFinished(10000));
    EXPECT_EQ(other.exitCode(), 3);
    ASSERT_TRUE(QFile::exists(dayFile() + QStringLiteral(".lock")));

    AutotestLog log(dir.path(), [] { return kDate; });
    ASSERT_FALSE(log.create().has_value());
    EXPECT_EQ(log.currentPath(), dayFile());
    EXPECT_EQ(FileText(dayFile()), kOpening);
    log.release();
    EXPECT_FALSE(QFile::exists(dayFile() + QStringLiteral(".lock")));
}

// The window of the second run: its summary names the file it wrote, and the open dialog's
// pattern lists both runs' files.
class PopOptionFormBesideAnotherRun : public ContextTest {
  protected:
    QTemporaryDir dir;
    ManualStepTimers timers{&clock};
};

TEST_F(PopOptionFormBesideAnotherRun, TheSummaryNamesTheFileAndTheOpenDialogFindsBoth) {
    sim("delay 0");
    // Held by this process: a live run as far as the lock can tell.
    QLockFile held(dir.filePath(AutotestFileName(kDate)) + QStringLiteral(".lock"));
    ASSERT_TRUE(held.tryLock(0));
    AutotestLog log(dir.path(), [] { return kDate; });
    TestLine line{port, clock, mainLog, [] { return std::uint8_t{0}; }, [] { return false; }};
    PopOptionForm form(context, ContinuousTestSeams{line, timers, log, [](const QString&) {
                                                        return std::optional<QString>();
                                                    }});
    form.show();
    form.findChild<QLineEdit*>(QStringLiteral("LianXuText"))->setText(QStringLiteral("1"));
    QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("RCommand")), Qt::LeftButton);
    timers.runUntilIdle(100000);
    const QString name = AutotestFileName(kDate, 2);
    EXPECT_TRUE(form.findChild<QLabel*>(QStringLiteral("RunSummaryLabel"))
                    ->text()
                    .endsWith(QStringLiteral("停止原因: 达到设定次数, 记录文件: ") + name));
    EXPECT_TRUE(FileText(dir.filePath(name)).startsWith(kOpening + "SD: "));

    QFile(dir.filePath(AutotestFileName(kDate))).open(QIODevice::WriteOnly);
    prompter.fileNames = {QString()};
    QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("OpenAutoFileBtn")),
                      Qt::LeftButton);
    ASSERT_EQ(prompter.fileDialogs.size(), 1u);
    const FileDialogOptions& o = prompter.fileDialogs[0];
    // Both patterns, without regard to case, as the dialog applies them.
    QStringList matching;
    for (const QString& file : QDir(dir.path()).entryList(QDir::Files))
        if (QDir::match(o.initialName, file) && QDir::match(o.filterPattern, file))
            matching << file;
    matching.sort();
    QStringList both = {AutotestFileName(kDate), name};
    both.sort();
    EXPECT_EQ(matching, both);
}

}  // namespace
