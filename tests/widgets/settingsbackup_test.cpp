/*
 * Drives backup and restore of a reader's settings through the window's buttons, from the text
 * file to the values a simulated reader ends up holding. The usual path is to set up one reader,
 * back it up, edit the file, restore it onto a second reader, then back that one up and compare
 * lines. File names and answers come from queues in the prompter, so they have to be in place
 * before the click. Other tests use malformed files, values that can't be written back and a write
 * refused midway.
 */
#include <QCheckBox>
#include <QFile>
#include <QTemporaryDir>

#include "files.h"
#include "mainwindowfixture.h"
#include "settingsbackup.h"

using namespace qrd;
using namespace qrd::test;

namespace {

// A second simulated reader with its own window, for a restore onto other settings.
struct OtherReader {
    OtherReader() : port(engine, clock) {
        port.open(QStringLiteral("sim"), 9600);
        window = std::make_unique<ReaderMain>(port, clock, prompter);
        AttachReaderControls(*window);
        window->session().link().setPortOpen(true);
        // The backup and restore buttons stay hidden until service mode is on, so it is set before
        // a test can click them.
        window->setServiceMode(true);
        window->show();
        window->showPage(ReaderMain::Page::Extended);
    }
    void click(const char* name) {
        auto* b = window->findChild<QAbstractButton*>(QString::fromLatin1(name));
        ASSERT_NE(b, nullptr) << name;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    void sim(const std::string& line) { SimConsole(engine, line); }

    // The window is built on the port, clock and prompter, and the port on the engine and clock.
    // Members are destroyed in reverse order, so the window has to stay last.
    ManualClock clock;
    qrdsim::Engine engine;
    SimulatedPort port;
    RecordingPrompter prompter;
    std::unique_ptr<ReaderMain> window;
};

class SettingsBackupTest : public MainWindowTest {
  protected:
    SettingsBackupTest() { window->setServiceMode(true); }
    QString path(const char* name) { return dir.filePath(QString::fromLatin1(name)); }
    // Backs up a reader's settings into `name` and returns the file.
    static QByteArray BackUp(RecordingPrompter& p, const std::function<void()>& click,
                             const QString& file) {
        // The name is queued first because the click asks the prompter for it. Prompts from
        // earlier steps are dropped so that the count below covers this backup alone.
        p.fileNames.push_back(file);
        p.prompts.clear();
        click();
        EXPECT_EQ(p.prompts.size(), 1u);
        // A function that returns a value can't use gtest's ASSERT, so the emptiness test is what
        // keeps back() from reading a missing prompt.
        EXPECT_TRUE(!p.prompts.empty() && p.prompts.back().title == "参数备份");
        return FileContent(file);
    }

    // gtest builds the fixture anew for each test, so file names can repeat between tests; Qt
    // deletes the directory with its files.
    QTemporaryDir dir;
};

// Returns the first line that begins with the key and " = ", without its newline, or an empty
// array when there is none. The match starts at the line's first character, so a value kept as "#
// 跳过: counter.ic = 07a" is not found under counter.ic.
QByteArray Line(const QByteArray& file, const QByteArray& key) {
    for (const QByteArray& line : file.split('\n'))
        if (line.startsWith(key + " = ")) return line;
    return {};
}

}  // namespace

// Full round trip with the records included. Five settings have to travel: the interface byte
// edited in the file, the serial number, and the dispense, ic and capture counters.
TEST_F(SettingsBackupTest, BackedUpFromOneReaderAndRestoredToAnotherWithOtherSettings) {
    sim("serial QRD-A-0001");
    sim("counter dispense 1234");
    sim("counter ic 56");
    sim("capture 07A");
    QByteArray saved = BackUp(
        prompter, [this] { click("SettingsBackupBtn"); }, path("a.txt"));
    EXPECT_TRUE(saved.startsWith("# qrdtool 读卡器参数备份"));
    // An EEPROM value is the byte in two hex digits; 52 is the ASCII code of R. The same byte
    // turns up in config below as the sixth pair: 37 56 31 30 45 52.
    EXPECT_TRUE(saved.contains("# 字节 05 通讯接口类型: RS232C\neeprom.05 = 52\n"));
    EXPECT_TRUE(saved.contains("# 字节 01 客户软件代码: V10\neeprom.01 = 56\n"));
    EXPECT_TRUE(saved.contains("# 字节 0C 保留\neeprom.0C = 30\n"));
    EXPECT_TRUE(saved.contains("config = 37563130455232323030\n"));
    EXPECT_TRUE(saved.contains("# 卡机序列号\nserial = QRD-A-0001\n"));
    // The dispense and ic counters are padded to eight decimal digits, so 1234 becomes 00001234,
    // while the capture counter keeps its three characters.
    EXPECT_EQ(Line(saved, "counter.dispense"), "counter.dispense = 00001234");
    EXPECT_EQ(Line(saved, "counter.ic"), "counter.ic = 00000056");
    EXPECT_EQ(Line(saved, "counter.capture"), "counter.capture = 07A");

    // The technician changes the interface to USB in an editor.
    saved.replace("eeprom.05 = 52", "eeprom.05 = 55");
    WriteContent(path("a.txt"), saved);

    OtherReader b;
    b.sim("serial OTHER");
    // Without this tick the differing serial number would be neither listed nor written, as the
    // next test shows.
    b.window->findChild<QCheckBox*>("SettingsRestoreRecordsCheck")->click();
    b.prompter.fileNames.push_back(path("a.txt"));
    b.prompter.answers = {PromptAnswer::Ok, PromptAnswer::Ok, PromptAnswer::Yes};
    b.click("SettingsRestoreBtn");
    ASSERT_EQ(b.prompter.prompts.size(), 3u);
    const Prompt& question = b.prompter.prompts[0];
    EXPECT_EQ(question.icon, PromptIcon::Question);
    // Only settings that differ are listed, the reader's value before the file's. counter.rf is
    // equal on both sides and so does not appear.
    EXPECT_EQ(question.text,
              "以下参数与读卡器不同:\r\n"
              "eeprom.05 (通讯接口类型: USB): 读卡器 52, 文件 55\r\n"
              "serial (卡机序列号): 读卡器 OTHER, 文件 QRD-A-0001\r\n"
              "counter.dispense (读发卡栈发卡次数 (十进制)): 读卡器 00000000, 文件 00001234\r\n"
              "counter.ic (读IC卡触点使用次数 (十进制)): 读卡器 00000000, 文件 00000056\r\n"
              "counter.capture (没收卡计数器): 读卡器 000, 文件 07A\r\n\r\n"
              "把文件中的参数写入读卡器吗?");
    EXPECT_EQ(b.prompter.prompts[1].text, "参数已写入读卡器");
    EXPECT_EQ(b.prompter.prompts[2].text, "修改EEPROM必须复位读卡器才能有效！现在就复位读卡器吗？");

    const QByteArray restored = BackUp(
        b.prompter, [&b] { b.click("SettingsBackupBtn"); }, path("b.txt"));
    for (const char* key : {"eeprom.05", "eeprom.00", "serial", "counter.dispense", "counter.ic",
                            "counter.rf", "counter.capture"})
        EXPECT_EQ(Line(restored, key), Line(saved, key)) << key;
    // The file still holds 52 in its config line, as only eeprom.05 was edited. The reader now
    // reports 55 as the sixth pair, so config follows from the EEPROM byte after the
    // initialisation and is not copied from the file.
    EXPECT_EQ(Line(restored, "config"), "config = 37563130455532323030")
        << "the initialisation applied the new interface";
}

// Restores one file twice without the tick. Cancel must leave a backup identical to the one taken
// before; agreeing then writes the EEPROM byte while the serial number stays OTHER.
TEST_F(SettingsBackupTest, WithoutTheTickOrAfterCancelTheRecordsStay) {
    sim("serial QRD-A-0001");
    QByteArray saved = BackUp(
        prompter, [this] { click("SettingsBackupBtn"); }, path("a.txt"));
    saved.replace("eeprom.08 = 30", "eeprom.08 = 32");
    WriteContent(path("a.txt"), saved);

    OtherReader b;
    b.sim("serial OTHER");
    const QByteArray before = BackUp(
        b.prompter, [&b] { b.click("SettingsBackupBtn"); }, path("b0.txt"));

    b.prompter.fileNames.push_back(path("a.txt"));
    b.prompter.answers = {PromptAnswer::Cancel};
    b.prompter.prompts.clear();
    b.click("SettingsRestoreBtn");
    ASSERT_EQ(b.prompter.prompts.size(), 1u);
    EXPECT_EQ(b.prompter.prompts[0].text,
              "以下参数与读卡器不同:\r\n"
              "eeprom.08 (SAM卡操作功能: 支持二个SAM卡操作): 读卡器 30, 文件 32\r\n\r\n"
              "把文件中的参数写入读卡器吗?");
    EXPECT_EQ(BackUp(
                  b.prompter, [&b] { b.click("SettingsBackupBtn"); }, path("b1.txt")),
              before);

    b.prompter.fileNames.push_back(path("a.txt"));
    // The last answer declines the reset: the new byte is stored all the same, but config must
    // read as it did before.
    b.prompter.answers = {PromptAnswer::Ok, PromptAnswer::Ok, PromptAnswer::No};
    b.prompter.prompts.clear();
    b.click("SettingsRestoreBtn");
    ASSERT_EQ(b.prompter.prompts.size(), 3u);
    const QByteArray after = BackUp(
        b.prompter, [&b] { b.click("SettingsBackupBtn"); }, path("b2.txt"));
    EXPECT_EQ(Line(after, "eeprom.08"), "eeprom.08 = 32");
    EXPECT_EQ(Line(after, "serial"), "serial = OTHER");
    EXPECT_EQ(Line(after, "config"), Line(before, "config")) << "no initialisation after No";
}

// A bad file is refused with its line before anything is sent.
TEST_F(SettingsBackupTest, MalformedFilesAreRefusedBeforeAnythingIsSent) {
    const QByteArray good = BackUp(
        prompter, [this] { click("SettingsBackupBtn"); }, path("a.txt"));
    const auto parsed = ParseSettings(good, "a.txt");
    ASSERT_TRUE(parsed.value) << parsed.error.toStdString();
    // Formatting what was parsed has to give back the same bytes, comments included, or a file
    // would change just by being loaded and saved.
    EXPECT_EQ(FormatSettings(*parsed.value), good);

    // Line numbers start at 1: the newlines before the first match, plus one. Taking them from the
    // file itself lets the expected numbers move along when the format gains a line.
    const int formatLine = static_cast<int>(good.left(good.indexOf("format")).count('\n')) + 1;
    const int e05Line = static_cast<int>(good.left(good.indexOf("eeprom.05")).count('\n')) + 1;
    const int serialLine = static_cast<int>(good.left(good.indexOf("serial =")).count('\n')) + 1;
    const auto lineOf = [&good](const char* key) {
        return static_cast<int>(good.left(good.indexOf(key)).count('\n')) + 1;
    };
    const int last = static_cast<int>(good.count('\n')) + 1;
    struct Case {
        QByteArray content;
        QString message;
    } cases[] = {
        {QByteArray(good).replace("format = 1", "format = 2"),
         QStringLiteral(
             "文件 s.txt 第 %1 行: 文件由较新版本的程序保存 (格式 2), 本程序只认识格式 1")
             .arg(formatLine)},
        {good + "beeper = on\n",
         QStringLiteral("文件 s.txt 第 %1 行: 不认识的设置 \"beeper\", 可能来自较新版本的程序")
             .arg(last)},
        {QByteArray(good).replace("eeprom.05 = 52", "eeprom.05 = 5"),
         QStringLiteral("文件 s.txt 第 %1 行: eeprom.05 的值应为两位十六进制数").arg(e05Line)},
        {QByteArray(good).replace("eeprom.05 = 52", "eeprom.05 = G2"),
         QStringLiteral("文件 s.txt 第 %1 行: eeprom.05 的值应为两位十六进制数").arg(e05Line)},
        {QByteArray(good).replace("eeprom.05 = 52", "eeprom.05 52"),
         QStringLiteral("文件 s.txt 第 %1 行: 不是 \"名称 = 值\" 的形式").arg(e05Line)},
        {QByteArray(good).replace("eeprom.05 = 52", "# gone"),
         QStringLiteral("文件 s.txt: 缺少设置 eeprom.05")},
        {good + "eeprom.05 = 52\n",
         QStringLiteral("文件 s.txt 第 %1 行: eeprom.05 已在第 %2 行给出").arg(last).arg(e05Line)},
        {QByteArray(good).replace("serial = ", "serial = \xE4\xB8\xAD"),
         QStringLiteral("文件 s.txt 第 %1 行: serial 的值应为1 到 18 个 ASCII 字符")
             .arg(serialLine)},
        // Well-formed values that the EEPROM window or the configuration report would not take.
        {QByteArray(good).replace("eeprom.05 = 52", "eeprom.05 = 25"),
         QStringLiteral("文件 s.txt 第 %1 行: eeprom.05 的值 25 不是通讯接口类型的选项 "
                        "(52 RS232C, 55 USB)")
             .arg(e05Line)},
        {QByteArray(good).replace("eeprom.0B = 32", "eeprom.0B = 35"),
         QStringLiteral("文件 s.txt 第 %1 行: eeprom.0B 的值 35 不是前端进卡后停卡位设置的选项 "
                        "(30 停前端不持卡位, 31 停前端持卡位, 32 停RF卡操作位(默认), "
                        "33 停IC卡操作位, 34 停回收位)")
             .arg(lineOf("eeprom.0B ="))},
        {QByteArray(good).replace("eeprom.00 = 37", "eeprom.00 = 38"),
         QStringLiteral("文件 s.txt 第 %1 行: eeprom.00 的值 38 不是QRD读卡器标识字的选项 "
                        "(37 QRD-640)")
             .arg(lineOf("eeprom.00 ="))},
        {QByteArray(good).replace("eeprom.02 = 31", "eeprom.02 = B1"),
         QStringLiteral("文件 s.txt 第 %1 行: eeprom.02 的值 B1 不是 ASCII 字符, "
                        "客户软件代码只能由 ASCII 字符组成")
             .arg(lineOf("eeprom.02 ="))},
        {QByteArray(good).replace("eeprom.1F = 30", "eeprom.1F = 00"),
         QStringLiteral("文件 s.txt 第 %1 行: eeprom.1F 是保留字节, 只能是 30")
             .arg(lineOf("eeprom.1F ="))},
        {QByteArray(good).replace("config = 37563130455232323030", "config = 37563130455832323030"),
         QStringLiteral("文件 s.txt 第 %1 行: config 的字节 5 (通讯接口类型) 的值 58 "
                        "不是卡机配置状况能显示的值")
             .arg(lineOf("config ="))},
        {QByteArray(good).replace("counter.capture = 000", "counter.capture = 07a"),
         QStringLiteral("文件 s.txt 第 %1 行: counter.capture 的值应为1 到 3 个字符 0-9、A-F")
             .arg(lineOf("counter.capture ="))},
        {QByteArray(good).replace("counter.ic = 00000000", "counter.ic = 123456789"),
         QStringLiteral("文件 s.txt 第 %1 行: counter.ic 的值应为1 到 8 位十进制数")
             .arg(lineOf("counter.ic ="))},
        {QByteArray(good).replace("# 卡机序列号\nserial =", "# 卡机序列号\n# 跳过: bogus ="),
         QStringLiteral("文件 s.txt 第 %1 行: 不认识的设置 \"bogus\", 可能来自较新版本的程序")
             .arg(serialLine)},
        {"", QStringLiteral("文件 s.txt: 缺少 format 行, 不是参数备份文件")},
        {QByteArray(1024, '\0'), QStringLiteral("文件 s.txt 第 1 行: 不是 \"名称 = 值\" 的形式")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        WriteContent(path("s.txt"), c.content);
        prompter.fileNames.push_back(path("s.txt"));
        prompter.prompts.clear();
        // The backup above has already sent bytes, so the check is that the total does not grow,
        // not that it is zero.
        const qsizetype before = port.written().size();
        click("SettingsRestoreBtn");
        ExpectOnlyPrompt(prompter, PromptIcon::Warning, "警告", c.message);
        EXPECT_EQ(port.written().size(), before);
    }
}

// A reader whose own answers could not be written back (a worn board): the backup keeps them as
// comments and says so, and the file restores everything else to another reader.
TEST_F(SettingsBackupTest, ABackupFromAReaderWithOddAnswersStillRestores) {
    // These make the simulated reader reply with text that is no valid counter: 07a is not
    // decimal, and 123456789 has nine digits where eight is the limit.
    sim("counter ic answer 07a");
    sim("counter rf answer 123456789");
    sim("counter dispense 4321");
    sim("capture 07a");
    sim("erase serial");
    prompter.fileNames.push_back(path("odd.txt"));
    click("SettingsBackupBtn");
    ASSERT_EQ(prompter.prompts.size(), 1u);
    EXPECT_EQ(prompter.prompts[0].icon, PromptIcon::Warning);
    EXPECT_EQ(prompter.prompts[0].title, "参数备份");
    const QString text = prompter.prompts[0].text;
    for (const char* listed :
         {"serial =  (serial 的值应为1 到 18 个 ASCII 字符)",
          "counter.ic = 07a (counter.ic 的值应为1 到 8 位十进制数)",
          "counter.rf = 123456789 (counter.rf 的值应为1 到 8 位十进制数)",
          "counter.capture = 07a (counter.capture 的值应为1 到 3 个字符 0-9、A-F)"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(listed))) << listed << "\n"
                                                              << text.toStdString();
    EXPECT_FALSE(text.contains("counter.dispense"));
    QByteArray saved = FileContent(path("odd.txt"));
    EXPECT_TRUE(saved.contains("\n# 跳过: counter.ic = 07a\n")) << saved.toStdString();
    EXPECT_EQ(Line(saved, "counter.ic"), "");
    EXPECT_EQ(Line(saved, "counter.dispense"), "counter.dispense = 00004321");
    const auto parsed = ParseSettings(saved, "odd.txt");
    ASSERT_TRUE(parsed.value) << parsed.error.toStdString();
    EXPECT_EQ(FormatSettings(*parsed.value), saved) << "a skipped value survives a re-save";
    // The four are the serial number and the ic, rf and capture counters.
    EXPECT_EQ(UnwritableSettings(*parsed.value).size(), 4);

    // An ordinary change beside the skipped ones, so that the restore has an EEPROM block to
    // write.
    saved.replace("eeprom.0A = 30", "eeprom.0A = 31");
    // An EEPROM byte skipped as well: the block written keeps the reader's own byte there.
    saved.replace("eeprom.05 = 52", "# 跳过: eeprom.05 = 58");
    WriteContent(path("odd.txt"), saved);
    OtherReader b;
    b.sim("serial OTHER");
    // A value of its own, 99, tells a counter left alone from one set to zero.
    b.sim("counter ic 99");
    b.window->findChild<QCheckBox*>("SettingsRestoreRecordsCheck")->click();
    b.prompter.fileNames.push_back(path("odd.txt"));
    b.prompter.answers = {PromptAnswer::Ok, PromptAnswer::Ok, PromptAnswer::No};
    b.click("SettingsRestoreBtn");
    ASSERT_EQ(b.prompter.prompts.size(), 3u);
    // Five values by now: the four from the backup and eeprom.05, skipped by the edit above. They
    // are listed in order of name, and the erased serial number shows as nothing after the equals
    // sign.
    const QString skipped =
        "文件中以下值不能写回, 已跳过, 读卡器保留自己的值:\r\n"
        "counter.capture = 07a\r\ncounter.ic = 07a\r\ncounter.rf = 123456789\r\n"
        "eeprom.05 = 58\r\nserial = ";
    EXPECT_EQ(b.prompter.prompts[0].text,
              "以下参数与读卡器不同:\r\n"
              "eeprom.0A (长卡处理类型: 检测并处理长卡): 读卡器 30, 文件 31\r\n"
              "counter.dispense (读发卡栈发卡次数 (十进制)): 读卡器 00000000, 文件 00004321"
              "\r\n\r\n" +
                  skipped + "\r\n\r\n把文件中的参数写入读卡器吗?");
    ExpectPrompt(&b.prompter.prompts[1], PromptIcon::Information, "参数恢复",
                 "参数已写入读卡器\r\n\r\n" + skipped);

    const QByteArray after = BackUp(
        b.prompter, [&b] { b.click("SettingsBackupBtn"); }, path("b.txt"));
    EXPECT_EQ(Line(after, "eeprom.0A"), "eeprom.0A = 31");
    EXPECT_EQ(Line(after, "eeprom.05"), "eeprom.05 = 52");
    EXPECT_EQ(Line(after, "counter.dispense"), "counter.dispense = 00004321");
    EXPECT_EQ(Line(after, "counter.ic"), "counter.ic = 00000099") << "skipped, left alone";
    EXPECT_EQ(Line(after, "serial"), "serial = OTHER");
}

// The reader refuses one write in the middle of a restore: the work stops there, the user is
// told what the reader now holds, and the initialisation is offered only when the EEPROM changed.
TEST_F(SettingsBackupTest, ARestoreRefusedHalfWayStopsAndListsWhatWasWritten) {
    sim("serial QRD-A-0001");
    sim("counter dispense 1234");
    QByteArray saved = BackUp(
        prompter, [this] { click("SettingsBackupBtn"); }, path("a.txt"));
    saved.replace("eeprom.05 = 52", "eeprom.05 = 55");
    WriteContent(path("a.txt"), saved);

    // The restore writes the EEPROM block, then the serial number, then the dispense counter, and
    // goodWrites says how many of these succeed. With 1, the EEPROM is written, the serial number
    // is refused and the counter is not tried. The refused item also heads the list of what was
    // not written. Initialisation is offered from the first successful write on, since that is the
    // EEPROM.
    struct Case {
        int goodWrites;  // before the refused one
        QString refused, written, notWritten;
        bool initialisation;
    } cases[] = {
        {0, "EEPROM参数", "无",
         "EEPROM参数, 卡机序列号 (serial), 读发卡栈发卡次数 (十进制) "
         "(counter.dispense)",
         false},
        {1, "卡机序列号 (serial)", "EEPROM参数",
         "卡机序列号 (serial), 读发卡栈发卡次数 (十进制) (counter.dispense)", true},
        {2, "读发卡栈发卡次数 (十进制) (counter.dispense)", "EEPROM参数, 卡机序列号 (serial)",
         "读发卡栈发卡次数 (十进制) (counter.dispense)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.goodWrites);
        OtherReader b;
        b.sim("serial OTHER");
        b.window->findChild<QCheckBox*>("SettingsRestoreRecordsCheck")->click();
        b.prompter.fileNames.push_back(path("a.txt"));
        // The reader turns the write down once the user has agreed to the restore.
        b.prompter.onMessage = [&b, &c](const Prompt& p) {
            // Arming the fault when the question appears keeps it clear of the commands that read
            // the reader for the comparison. Counting starts here, so "after 0" hits the EEPROM
            // write and "after 2" the counter.
            if (p.title == "参数恢复" && p.icon == PromptIcon::Question)
                b.sim("fault negative 04 after " + std::to_string(c.goodWrites));
        };
        b.prompter.answers = {PromptAnswer::Ok, PromptAnswer::Ok, PromptAnswer::Yes};
        b.click("SettingsRestoreBtn");
        b.prompter.onMessage = nullptr;
        // The prompts are the question, the negative response, the message that the restore
        // stopped and, if the EEPROM changed, the offer to reset.
        ASSERT_EQ(b.prompter.prompts.size(), c.initialisation ? 4u : 3u);
        EXPECT_TRUE(b.prompter.prompts[1].title.startsWith("Negative response"));
        ExpectPrompt(&b.prompter.prompts[2], PromptIcon::Warning, "参数恢复",
                     QStringLiteral("读卡器拒绝了 %1, 恢复在此停止, 读卡器的参数只恢复了一部分。"
                                    "\r\n已写入: %2\r\n未写入: %3")
                         .arg(c.refused, c.written, c.notWritten));
        if (c.initialisation) {
            EXPECT_EQ(b.prompter.prompts[3].text,
                      "修改EEPROM必须复位读卡器才能有效！现在就复位读卡器吗？");
        }

        // The reader has to answer normally again for this backup, so the fault must be used up by
        // the one refused write.
        const QByteArray after = BackUp(
            b.prompter, [&b] { b.click("SettingsBackupBtn"); }, path("b.txt"));
        EXPECT_EQ(Line(after, "eeprom.05"), c.goodWrites > 0 ? "eeprom.05 = 55" : "eeprom.05 = 52");
        // "config = " takes 9 characters and the five bytes before the interface type take 10
        // more, so its two digits start at position 19.
        EXPECT_EQ(Line(after, "config").mid(19, 2), c.goodWrites > 0 ? "55" : "52")
            << "initialised after the EEPROM changed";
        EXPECT_EQ(Line(after, "serial"),
                  c.goodWrites > 1 ? "serial = QRD-A-0001" : "serial = OTHER");
        // The counter comes last and is refused at the latest in the third case, so 1234 is not
        // stored in any of them.
        EXPECT_EQ(Line(after, "counter.dispense"), "counter.dispense = 00000000");
    }
}
