#include <QRadioButton>

#include "recorder.h"
#include "sequencefile.h"
#include "sequencefixture.h"

namespace qrd::test {
namespace {

using seq::Recorder;

class RecorderTest : public SequenceWindowTest {
  protected:
    RecorderTest() {
        recorder = std::make_unique<Recorder>(*window, window->session().trace(), tap);
    }
    std::unique_ptr<Recorder> recorder;
};

TEST_F(RecorderTest, WritesWhatTheUserDidWithWhatCameOfIt) {
    sim("card rf");
    sim("rfcard s50");
    ASSERT_TRUE(recorder->start());
    // Controls are clicked where the user sees them.
    window->showPage(ReaderMain::Page::Monitor);
    click("CheckRecord");
    click("CardStatusBtn");
    // The initialisation opens its options: one is chosen and confirmed in the window.
    prompter.dialogHandlers.push_back([](QDialog& dialog) {
        QTest::mouseClick(dialog.findChild<QRadioButton*>(QStringLiteral("Option2")),
                          Qt::LeftButton);
        QTest::mouseClick(dialog.findChild<QAbstractButton*>(QStringLiteral("Command1")),
                          Qt::LeftButton);
    });
    click("ReaderResetBtn");
    window->showPage(ReaderMain::Page::RfCard);
    // A block typed cell by cell, the sector trailer chosen, and the question cancelled.
    for (int i = 0; i < 16; ++i) {
        auto* cell =
            find<QLineEdit>(QStringLiteral("SRFTextLIST_%1").arg(i).toLatin1().constData());
        QTest::keyClicks(cell, QStringLiteral("%1").arg(i * 17, 2, 16, QLatin1Char('0')));
    }
    chooseDown("SecNumberCombo", 2);
    chooseDown("BlockNumberCombo", 3);
    prompter.answers = {PromptAnswer::Cancel};
    click("RFwriteBtn");
    recorder->stop();

    QString cells;
    for (int i = 0; i < 16; ++i)
        cells += QStringLiteral("set SRFTextLIST_%1 \"%2\"\n")
                     .arg(i)
                     .arg(QStringLiteral("%1").arg(i * 17, 2, 16, QLatin1Char('0')).toUpper());
    const QString expected =
        QStringLiteral(
            "# qrdtool sequence\n"
            "set CheckRecord \"on\"                      # 保留记录\n"
            "press CardStatusBtn                       # 卡片状态\n"
            "    expect box information \"卡片状态\" "
            "\"卡片状态成功\\r\\n卡机内RF/IC卡位有卡\\r\\n发卡栈卡足\\r\\n回收箱未满\"\n"
            "    expect frame \"C10\" positive \"220\"\n"
            "press ReaderResetBtn                      # 读卡器初始化\n"
            "    dialog ResetOptionForm\n"
            "        set Option2 \"on\"                  # 复位并将卡回收到回收盒中\n"
            "        press Command1                    # 确定\n"
            "    end\n"
            "    expect box information \"读卡器复位\" \"复位成功\\r\\nQRD-640 SIM V1.00\"\n"
            "    expect frame \"C01\" positive \"020\"\n") +
        cells +
        QStringLiteral(
            "set SecNumberCombo \"03\"                   # 当前扇区号\n"
            "set BlockNumberCombo \"03\"                 # 开始块号\n"
            "press RFwriteBtn                          # 写块数据\n"
            "    answer cancel\n"
            "    expect box question \"警告\" "
            "\"该块是当前扇区密码和控制字存储区域，真要修改吗?\"\n");
    EXPECT_EQ(seq::PrintSequence(recorder->sequence()).toStdString(), expected.toStdString());
}

}  // namespace
}  // namespace qrd::test
