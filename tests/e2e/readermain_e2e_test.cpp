/*
 * Clicks through the tool's own windows while a simulator process answers on a real serial port
 * object, and checks what the user would see. One test takes the main window from opening the port
 * to closing it; the other lets the port dialog scan for the reader and then accept it. A
 * recording prompter stands in for message boxes, so a test reads a box's title and text after the
 * click that caused it.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QTest>

#include "clock.h"
#include "commlog.h"
#include "comportset.h"
#include "logview.h"
#include "readercontrols.h"
#include "readermain.h"
#include "realline.h"
#include "recordingprompter.h"
#include "simprocess.h"
#include "systemserialport.h"

using namespace qrd;
using namespace qrd::test;

TEST(ToolAgainstQrdsim, OpenThePortAskForTheCardStatusAndInitialise) {
    SimProcess sim;
    ASSERT_TRUE(sim.started()) << sim.error().toStdString();
    // The variable carries the simulator's device to the code that opens the port, so it has to be
    // set before the click on IROpencom.
    qputenv("QRDTOOL_COM1", sim.device().toLocal8Bit());
    sim.command("card gate");

    SteadyClock clock;
    SystemSerialPort port(clock);
    RecordingPrompter prompter;
    ReaderMain window(port, clock, prompter);
    AttachReaderControls(window);
    window.show();

    // Queued before the click, because the dialog is shown and answered while that click is still
    // being handled.
    prompter.dialogHandlers.push_back([](QDialog& d) {
        QTest::mouseClick(d.findChild<QAbstractButton*>("Command1"), Qt::LeftButton);
    });
    QTest::mouseClick(window.findChild<QAbstractButton*>("IROpencom"), Qt::LeftButton);
    ASSERT_EQ(prompter.dialogsShown, std::vector<QString>{"comportset"});
    EXPECT_TRUE(prompter.prompts.empty()) << prompter.prompts[0].text.toStdString();
    ASSERT_TRUE(window.session().link().portOpen());
    // The length 00 03 counts the bytes 43 31 30, and the last byte is the XOR of those before it:
    // F2^03^43^31^30^03 = B0.
    EXPECT_TRUE(window.logView().text().startsWith("SD: F2 00 00 03 43 31 30 03 B0 \r\nRD: 06\r\n"))
        << window.logView().text().toStdString();

    QTest::mouseClick(window.findChild<QAbstractButton*>("CardStatusBtn"), Qt::LeftButton);
    ASSERT_EQ(prompter.prompts.size(), 1u);
    EXPECT_EQ(prompter.prompts[0].title, "卡片状态");
    EXPECT_TRUE(prompter.prompts[0].text.startsWith("卡片状态成功\r\n出卡口处有一张卡\r\n"))
        << prompter.prompts[0].text.toStdString();

    // Emptied so that the size check after the reset counts the reset's box alone.
    prompter.prompts.clear();
    prompter.dialogHandlers.push_back([](QDialog& d) {
        QTest::mouseClick(d.findChild<QAbstractButton*>("Command1"), Qt::LeftButton);
    });
    QTest::mouseClick(window.findChild<QAbstractButton*>("ReaderResetBtn"), Qt::LeftButton);
    ASSERT_EQ(prompter.prompts.size(), 1u);
    EXPECT_EQ(prompter.prompts[0].title, "读卡器复位");
    EXPECT_EQ(prompter.prompts[0].text, "复位成功\r\nQRD-640 SIM V1.00");

    QTest::mouseClick(window.findChild<QAbstractButton*>("IRCLOSECOM"), Qt::LeftButton);
    EXPECT_FALSE(window.session().link().portOpen());
    EXPECT_FALSE(port.isOpen());
    qunsetenv("QRDTOOL_COM1");
}

TEST(ToolAgainstQrdsim, TheScanFindsTheSimulatorOnItsMappedPort) {
    SimProcess sim;
    ASSERT_TRUE(sim.started()) << sim.error().toStdString();
    RealLine line;
    comportset dialog(line.link, [] { return false; });
    // Only COM3 leads anywhere; the other numbers have no device and cost nothing.
    dialog.setDeviceNames([&sim](int n) { return n == 3 ? sim.device() : QString(); });
    dialog.show();
    QTest::mouseClick(dialog.findChild<QLabel*>("AutoLabel"), Qt::LeftButton);
    QTest::mouseClick(dialog.findChild<QAbstractButton*>("Command3"), Qt::LeftButton);

    EXPECT_EQ(dialog.findChild<QLabel*>("Label1")->text(), "找到QRD-640在 COM3波特率为：9600");
    EXPECT_EQ(dialog.findChild<QComboBox*>("PortCombo")->currentText(), "COM3");
    // The scan leaves the port open but the link not yet marked open; Command1 below does that and
    // accepts the dialog.
    EXPECT_TRUE(line.port.isOpen());
    EXPECT_FALSE(line.link.portOpen());

    QTest::mouseClick(dialog.findChild<QAbstractButton*>("Command1"), Qt::LeftButton);
    EXPECT_TRUE(line.prompter.prompts.empty());
    EXPECT_TRUE(line.link.portOpen());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}
