/*
 * Works the main window by mouse clicks against a simulator process and judges each step by the
 * message the recording prompter kept. The steps build on one another: the port is opened, the
 * card type detected, the card activated and its code presented before anything is written.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QLineEdit>
#include <QTest>

#include "bytegrid.h"
#include "clock.h"
#include "contactpage.h"
#include "readercontrols.h"
#include "readermain.h"
#include "recordingprompter.h"
#include "rowtabs.h"
#include "simprocess.h"
#include "systemserialport.h"

using namespace qrd;
using namespace qrd::test;

// Through the real window and the system's serial port: detect an SLE4442, present its PSC,
// write main memory and read it back.
TEST(ContactCardAgainstQrdsim, DetectVerifyWriteAndReadBackAnSle4442) {
    SimProcess sim;
    ASSERT_TRUE(sim.started()) << sim.error().toStdString();
    // Set before the click that opens the port, so that the port leads to the simulator's device.
    qputenv("QRDTOOL_COM1", sim.device().toLocal8Bit());
    sim.command("card ic");
    sim.command("iccard sle4442");

    SteadyClock clock;
    SystemSerialPort port(clock);
    RecordingPrompter prompter;
    ReaderMain window(port, clock, prompter);
    AttachReaderControls(window);
    AttachContactCards(window);
    window.show();
    auto click = [&](const char* name) {
        auto* button = window.findChild<QAbstractButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        // Emptied before each click, so that a count of one prompt means this click's own answer.
        prompter.prompts.clear();
        QTest::mouseClick(button, Qt::LeftButton);
    };

    // Queued before the click, because the dialog that answers it is shown during that click.
    prompter.dialogHandlers.push_back([](QDialog& d) {
        QTest::mouseClick(d.findChild<QAbstractButton*>("Command1"), Qt::LeftButton);
    });
    click("IROpencom");
    ASSERT_TRUE(window.session().link().portOpen());

    click("ICTestTypeCmd");
    ASSERT_EQ(prompter.prompts.size(), 1u);
    EXPECT_EQ(prompter.prompts[0].text, "自动测IC卡型完成\r\nSLE4442 Card");
    EXPECT_EQ(window.findChild<RowTabs*>("SSTab2")->currentIndex(), 1);

    click("SiemensICUp1");
    ASSERT_EQ(prompter.prompts.size(), 1u);
    EXPECT_EQ(prompter.prompts[0].text, "SLE4442卡复位(激活)成功");
    click("SL4442Pass");
    ASSERT_EQ(prompter.prompts.size(), 1u);
    EXPECT_EQ(prompter.prompts[0].text, "传输IC命令\r\n命令被正确执行，操作成功\r\n9000");

    auto* grid = window.findChild<ByteGrid*>("ICText");
    window.findChild<QLineEdit*>("SL4442Add1")->setText("40");
    window.findChild<QLineEdit*>("SL4442Long")->setText("04");
    // Four different values, 0xC0 to 0xC3, so that bytes swapped or shifted would show.
    for (int i = 0; i < 4; ++i) grid->setByte(i, static_cast<std::uint8_t>(0xC0 + i));
    click("SL4442WriteCenChu");
    ASSERT_EQ(prompter.prompts.size(), 1u);
    EXPECT_TRUE(prompter.prompts[0].text.endsWith("9000"))
        << prompter.prompts[0].text.toStdString();

    // Without this the comparison below would pass on the bytes typed in before the write.
    grid->clear();
    click("SL4442ReadCenChu");
    ASSERT_EQ(prompter.prompts.size(), 1u);
    EXPECT_TRUE(prompter.prompts[0].text.endsWith("9000"));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(grid->byteAt(i), 0xC0 + i) << i;
    // Length 04 fills cells 0 to 3; the fifth must still be empty.
    EXPECT_EQ(grid->text(4), "");
    // The environment belongs to the whole process, so later tests would see the setting too.
    qunsetenv("QRDTOOL_COM1");
}
