/*
 * Checks that a port number typed in the port dialog reaches the Windows device of the same
 * number. The device path is tested by itself first; then the real window, with a real serial
 * port, is worked by mouse and keyboard against the simulator. A recording prompter stands in for
 * the message boxes and works the port dialog through a queued handler.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QTest>

#include "clock.h"
#include "logview.h"
#include "portnames.h"
#include "readercontrols.h"
#include "readermain.h"
#include "recordingprompter.h"
#include "simprocess.h"
#include "systemserialport.h"

using namespace qrd;
using namespace qrd::test;

// The port dialog's COMn is the system's COMn. scripts/windows maps COM1 and COM12 of Wine's
// prefix to the simulator's pseudo-terminal and leaves COM9 without a device.

TEST(WindowsPorts, EveryPortNumberIsOpenedByItsDevicePath) {
    EXPECT_EQ(PortDeviceName(1), "COM1");
    EXPECT_EQ(PortDeviceName(16), "COM16");
    // Only this form reaches COM10 and above.
    EXPECT_EQ(WindowsDevicePath("COM1"), "\\\\.\\COM1");
    EXPECT_EQ(WindowsDevicePath("COM12"), "\\\\.\\COM12");
    // A name that already has the prefix comes back unchanged, so applying the function twice does
    // no harm.
    EXPECT_EQ(WindowsDevicePath("\\\\.\\COM12"), "\\\\.\\COM12");
}

namespace {

class PortDialogOnWindows : public ::testing::Test {
  protected:
    PortDialogOnWindows() : port(clock), window(port, clock, prompter) {
        AttachReaderControls(window);
        window.show();
    }

    // Opens the port dialog, types `portText` into its port list and presses 确定.
    void openPort(const char* portText) {
        // Queued before the click below, because the dialog comes up while that click is handled.
        // The handler keeps only the pointer, so the text must outlive the call, as a string
        // literal does.
        prompter.dialogHandlers.push_back([portText](QDialog& d) {
            auto* list = d.findChild<QComboBox*>("PortCombo");
            // Typing inserts into what is there, so the entry shown at first has to go.
            list->lineEdit()->clear();
            QTest::keyClicks(list->lineEdit(), portText);
            QTest::mouseClick(d.findChild<QAbstractButton*>("Command1"), Qt::LeftButton);
        });
        QTest::mouseClick(window.findChild<QAbstractButton*>("IROpencom"), Qt::LeftButton);
    }

    // The order matters: members are made from top to bottom and destroyed in reverse, so the
    // clock, port and prompter the window refers to exist before it and outlast it.
    SteadyClock clock;
    SystemSerialPort port;
    RecordingPrompter prompter;
    ReaderMain window;
};

}  // namespace

TEST_F(PortDialogOnWindows, Com12IsTheSystemsCom12) {
    SimProcess sim;
    ASSERT_TRUE(sim.started()) << sim.error().toStdString();
    // Puts a card at the exit, which the status text below must then report; that text shows that
    // the reply came through the opened port.
    sim.command("card gate");
    openPort("COM12");
    // The message is evaluated only when the check fails, so the first prompt is not read from an
    // empty list.
    EXPECT_TRUE(prompter.prompts.empty()) << prompter.prompts[0].text.toStdString();
    ASSERT_TRUE(window.session().link().portOpen());

    QTest::mouseClick(window.findChild<QAbstractButton*>("CardStatusBtn"), Qt::LeftButton);
    ASSERT_EQ(prompter.prompts.size(), 1u);
    EXPECT_TRUE(prompter.prompts[0].text.startsWith("卡片状态成功\r\n出卡口处有一张卡\r\n"))
        << prompter.prompts[0].text.toStdString();
}

TEST_F(PortDialogOnWindows, ACom9WithoutADeviceIsRefusedAsNoSuchPort) {
    openPort("COM9");
    ASSERT_EQ(prompter.prompts.size(), 1u);
    EXPECT_EQ(prompter.prompts[0].text, "无效的串口选择,请选取有效串口！");
    // Both the port and the link on top of it must be closed, so that a refused port leaves no
    // half-open state.
    EXPECT_FALSE(port.isOpen());
    EXPECT_FALSE(window.session().link().portOpen());
}
