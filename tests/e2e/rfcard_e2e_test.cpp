/*
 * Takes a simulated S50 card through the RF page by mouse click: activate it, load the key, write
 * a block, read it back. The fixture owns the window and a prompter that records its boxes, and
 * its helpers click a button, read the resulting box and fill or read the byte grid. The steps
 * build on one another, so their order matters.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QTest>

#include "bytegrid.h"
#include "clock.h"
#include "contactlesspage.h"
#include "logview.h"
#include "readermain.h"
#include "recordingprompter.h"
#include "simprocess.h"
#include "systemserialport.h"

using namespace qrd;
using namespace qrd::test;

namespace {

// The RF card page over a real serial line: qrdsim on a pseudo-terminal, an S50 at the RF
// station, the port opened through the port dialog.
class RfCardOverTheLine : public ::testing::Test {
  protected:
    RfCardOverTheLine() : port(clock), window(port, clock, prompter) {
        AttachContactlessCards(window);
        window.show();
    }
    // Done in the destructor, so it also happens when an ASSERT leaves the test early.
    ~RfCardOverTheLine() override { qunsetenv("QRDTOOL_COM1"); }

    // Earlier boxes are dropped first, so shownText() sees those of this click.
    void click(const char* name) {
        prompter.prompts.clear();
        QTest::mouseClick(window.findChild<QAbstractButton*>(name), Qt::LeftButton);
    }
    // The one box a click showed.
    QString shownText() const {
        return prompter.prompts.size() == 1 ? prompter.prompts[0].text : QStringLiteral("<none>");
    }
    ByteGrid* grid(const char* name) { return window.findChild<ByteGrid*>(name); }
    QString cells(const char* name) {
        QStringList texts;
        for (int i = 0; i < grid(name)->size(); ++i) texts << grid(name)->text(i);
        return texts.join(QLatin1Char(' '));
    }
    void choose(const char* list, int index) {
        window.findChild<QComboBox*>(list)->setCurrentIndex(index);
    }

    // Members are built in this order: port needs clock, and window needs the three above it.
    SteadyClock clock;
    SystemSerialPort port;
    RecordingPrompter prompter;
    ReaderMain window;
};

TEST_F(RfCardOverTheLine, ActivateAnS50LoadTheKeyWriteABlockAndReadItBack) {
    SimProcess sim;
    ASSERT_TRUE(sim.started()) << sim.error().toStdString();
    qputenv("QRDTOOL_COM1", sim.device().toLocal8Bit());
    sim.command("card rf");
    sim.command("rfcard s50");
    sim.command("rfcard uid 0A1B2C3D");

    prompter.dialogHandlers.push_back([](QDialog& d) {
        QTest::mouseClick(d.findChild<QAbstractButton*>("Command1"), Qt::LeftButton);
    });
    click("IROpencom");
    ASSERT_TRUE(window.session().link().portOpen());

    click("RFCardUPBtn");
    EXPECT_EQ(shownText(), "以下为激活的射频卡\r\nMifare one S50卡");
    EXPECT_EQ(window.findChild<QLabel*>("RFmessageLabel")->text(), "0A1B2C3D");

    // Index 2 here and index 1 in BlockNumberCombo come back as 02 01 in the logged read frame and
    // as rfblock 2 1.
    choose("SecNumberCombo", 2);
    click("ReadKeyFromEEBtn");
    EXPECT_EQ(shownText(), "从EEPROM中加载密码\r\n命令操作成功\r\n9000");

    const QString data = "01 23 45 67 89 AB CD EF FE DC BA 98 76 54 32 10";
    const QStringList bytes = data.split(' ');
    for (int i = 0; i < 16; ++i) grid("SRFTextLIST")->setText(i, bytes[i]);
    choose("BlockNumberCombo", 1);
    click("RFwriteBtn");
    EXPECT_EQ(shownText(), "读块数据\r\n命令操作成功\r\n9000");
    // The write and the read show the same text, so the simulator is asked for the stored bytes.
    EXPECT_NE(sim.command("rfblock 2 1")
                  .remove(' ')
                  .indexOf("0123456789ABCDEFFEDCBA9876543210", 0, Qt::CaseInsensitive),
              -1)
        << "the card holds the block";

    // Emptied so that the cells compared below can only come from the read.
    grid("SRFTextLIST")->clear();
    click("RFreadBtn");
    EXPECT_EQ(shownText(), "读块数据\r\n命令操作成功\r\n9000");
    EXPECT_EQ(cells("SRFTextLIST"), data);
    EXPECT_TRUE(window.logView().text().startsWith("SD: F2 00 00 08 43 60 33 00 B0 02 01 01 "))
        << window.logView().text().toStdString();

    // sim ends before the fixture's window does, so the port is closed while the simulator still
    // runs.
    click("IRCLOSECOM");
}

}  // namespace
