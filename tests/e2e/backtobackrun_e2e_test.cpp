#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "latereadingpeer.h"

using namespace qrd::test;

// What a production line does: qrdtool --run with one press after another, no pause between
// them, against a reader that reads its line late. Every reply must be acknowledged.
TEST(BackToBackRun, EveryReplyOfTwentyPressesIsAcknowledged) {
#ifndef QRDTOOL_PATH
    GTEST_SKIP() << "qrdtool is run here only where it is built beside qrdsim";
#else
    constexpr int kPresses = 20;
    LateReadingPeer peer(100);
    ASSERT_TRUE(peer.ready()) << peer.error().toStdString();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString sequence = dir.filePath(QStringLiteral("backtoback.seq"));
    {
        QFile file(sequence);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        for (int i = 0; i < kPresses; ++i)
            file.write(
                "press CardStatusBtn\n"
                "    expect box information \"卡片状态\" \"*\"\n"
                "    expect frame \"C10\" positive\n");
    }

    QProcess tool;
    tool.start(QStringLiteral(QRDTOOL_PATH),
               {QStringLiteral("--run"), sequence, QStringLiteral("--port"), peer.device()});
    ASSERT_TRUE(tool.waitForFinished(120000));
    EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardOutput().toStdString()
                                  << tool.readAllStandardError().toStdString();
    const LateReadingPeer::Handshakes seen = peer.handshakes();
    // And the serial number read once as the port opens, for the reader's history.
    EXPECT_EQ(seen.acks, kPresses + 1);
    EXPECT_EQ(seen.eots, 0);
#endif
}
