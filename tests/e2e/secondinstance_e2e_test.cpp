#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <iostream>

#include "comportset.h"
#include "frame.h"
#include "realline.h"
#include "simprocess.h"

using namespace qrd;
using namespace qrd::test;

namespace {

const char* const kDeviceVariable = "QRD_SECOND_INSTANCE_DEVICE";

// A second qrdtool on the workstation: this test program again, told the device in its
// environment. It chooses the port in the port dialog and reports what it was told, whether
// the port is open and what its log holds.
TEST(SecondInstance, ChoosesThePortAnotherHolds) {
    const QString device = qEnvironmentVariable(kDeviceVariable);
    if (device.isEmpty()) GTEST_SKIP() << "the second program of the test below";
    RealLine line;
    comportset dialog(line.link, [] { return false; });
    dialog.setDeviceNames([device](int) { return device; });
    dialog.findChild<QAbstractButton*>(QStringLiteral("Command1"))->click();
    for (const auto& prompt : line.prompter.prompts)
        std::cout << "prompt: " << prompt.text.toStdString() << "\n";
    std::cout << "open: " << line.port.isOpen() << "\n"
              << "log: [" << line.log.text().toStdString() << "]" << std::endl;
}

TEST(SecondInstance, APortAnotherProgramHoldsIsRefusedAsInUseAndNothingIsSent) {
#ifdef Q_OS_WIN
    // Windows itself opens a COM port for one program at a time; Wine, where this build is
    // tested, does not refuse the second.
    GTEST_SKIP() << "Wine lets a second program open a COM port";
#endif
    SimProcess sim;
    ASSERT_TRUE(sim.started()) << sim.error().toStdString();
    RealLine first;
    ASSERT_EQ(first.port.open(sim.device(), 9600).result, OpenResult::Ok);
    first.link.setPortOpen(true);

    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kDeviceVariable), sim.device());
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    second.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=SecondInstance.ChoosesThePortAnotherHolds")});
    ASSERT_TRUE(second.waitForFinished(30000));
    const QString said = QString::fromUtf8(second.readAllStandardOutput());
    EXPECT_EQ(second.exitCode(), 0) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("prompt: 该串口己被其它设备占用,请选择其它串口！\n")))
        << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("open: 0\nlog: []"))) << said.toStdString();

    // The first program's reader answers it as before: nothing of the second reached it.
    const ExchangeResult r = first.link.exchange(EncodeCommandFrame(0, '1', '0'));
    EXPECT_TRUE(r.succeeded()) << first.log.text().toStdString();
    EXPECT_EQ(first.port.bytesAvailable(), 0);
}

}  // namespace
