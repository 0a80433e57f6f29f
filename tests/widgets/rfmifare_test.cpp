#include <QRadioButton>

#include "linktexts.h"
#include "rfpagefixture.h"

using namespace qrd;
using namespace qrd::test;

namespace {

// A positive reply TEXT of a card sub-command: 'P' 0x60 '3', the status bytes, then `tail`.
QByteArray CardReply(const char* tail) {
    return "506033323230" + QByteArray(tail).replace(' ', "");
}

const char kBlockData[] = "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF";

class MifareScriptedTest : public RfScriptedTest {
  protected:
    QByteArray clickReplying(const char* button, const char* tail) {
        return clickWith(button, CardReply(tail).constData());
    }
};

TEST_F(MifareScriptedTest, KeyOperationsSendTheKeyTypeSectorAndKey) {
    struct Case {
        const char* button;
        bool keyB;
        int sector;
        const char* data;  // after CM PM
    };
    const Case cases[] = {
        {"StoreKeyToEEBtn", true, 5, "00D0 01 05 06 A0A1A2A3A4A5"},
        {"ReadKeyFromEEBtn", true, 5, "0021 01 05"},
        {"RFCheckPasswordBtn", true, 5, "0020 01 05 06 A0A1A2A3A4A5"},
        // The change names key A, whichever option is chosen.
        {"RFChangePasswordBtn", true, 5, "00D5 00 05 06 A0A1A2A3A4A5"},
        {"ReadKeyFromEEBtn", false, 0, "0021 00 00"},
        {"RFCheckPasswordBtn", false, 0x27, "0020 00 27 06 A0A1A2A3A4A5"},
    };
    fill("SRFPASSWORDLIST", "A0 A1 A2 A3 A4 A5");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        find<QRadioButton>(c.keyB ? "RfKeyAB2" : "RfKeyAB1")->setChecked(true);
        choose("SecNumberCombo", c.sector);
        const QByteArray sent = clickReplying(c.button, "9000");
        EXPECT_EQ(sent, CardFrame(QByteArray(c.data).replace(' ', "").constData()));
        const QString title = find<QAbstractButton>(c.button)->text();
        ExpectOnlyPrompt(prompter, PromptIcon::Information, title,
                         title + QStringLiteral("\r\n命令操作成功\r\n9000"));
    }
    EXPECT_EQ(CardFrame("00200105 06A0A1A2A3A4A5").size(), 20);
    EXPECT_EQ(CardFrame("00210000").size(), 13);
    EXPECT_EQ(cells("SRFPASSWORDLIST"), "A0 A1 A2 A3 A4 A5") << "no field changes";
}

// A key with a hole in it is never sent: the data error, and the log line still ends.
TEST_F(MifareScriptedTest, AnEmptyOrBrokenKeyCellIsRefusedBeforeSending) {
    for (const char* key : {"FF FF  FF FF FF", "FF FF FF FF FF ", "FF FF FF FF FF G1"}) {
        for (const char* button :
             {"StoreKeyToEEBtn", "RFCheckPasswordBtn", "RFChangePasswordBtn"}) {
            SCOPED_TRACE(std::string(button) + " with " + key);
            fill("SRFPASSWORDLIST", key);
            EXPECT_TRUE(clickReplying(button, "9000").isEmpty());
            ExpectOnlyPrompt(prompter, PromptIcon::Warning, "警告", text::kDataError);
            EXPECT_EQ(log(), "\r\n");
        }
    }
    // Loading from the reader sends no key bytes, so the cells do not matter.
    EXPECT_EQ(clickReplying("ReadKeyFromEEBtn", "9000"), CardFrame("0021 00 01"));
}

TEST_F(MifareScriptedTest, AReadFillsTheGridOnlyWithAWholeBlockAndStatus9000) {
    struct Case {
        const char* tail;  // the card's data and status word
        const char* result;
        const char* word;
        bool fills;
    };
    const Case cases[] = {
        {"00112233445566778899AABBCCDDEEFF 9000", "命令操作成功", "9000", true},
        {"00112233445566778899AABBCCDDEEFF 6F00", "命令操作失败", "6F00", false},
        {"6F00", "命令操作失败", "6F00", false},
        {"6A82", "", "6A82", false},
        {"0900", "", "0900", false},
        // Fifteen bytes: the grid keeps what it held rather than show a part and the SW.
        {"00112233445566778899AABBCCDDEE 9000", "命令操作成功", "9000", false},
    };
    choose("SecNumberCombo", 0x10);
    choose("BlockNumberCombo", 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        fill("SRFTextLIST", "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10");
        EXPECT_EQ(clickReplying("RFreadBtn", c.tail), CardFrame("00B0 10 02 01"));
        ExpectOnlyPrompt(
            prompter, PromptIcon::Information, "读块数据",
            QStringLiteral("读块数据\r\n%1\r\n%2").arg(QString::fromUtf8(c.result), c.word));
        EXPECT_EQ(cells("SRFTextLIST"),
                  c.fills ? kBlockData : "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10");
    }
    clickWith("RFreadBtn", "4E6033 3633");  // a negative reply: the grid stays as it was
    EXPECT_EQ(prompter.prompts.at(0).title, "Negative response:63");
    EXPECT_EQ(cells("SRFTextLIST"), "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10");
}

// The write's checks in their order; a refusal sends nothing and leaves the log without a
// closing line break.
TEST_F(MifareScriptedTest, AWriteChecksTheCellsThenTheBlockThenAsksForATrailer) {
    struct Case {
        const char* what;
        const char* grid;
        int sector;
        int block;
        PromptAnswer answer;
        const char* message;  // the first prompt
        bool sent;
    };
    const Case cases[] = {
        {"cell 7 empty, before the block check", "00 11 22 33 44 55 66  88 99 AA BB CC DD EE FF", 0,
         0, PromptAnswer::Ok, "请先输入要写的块数据", false},
        {"a single digit in cell 15", "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE F", 1, 1,
         PromptAnswer::Ok, "请先输入要写的块数据", false},
        {"the manufacturer block", kBlockData, 0, 0, PromptAnswer::Ok, "该块不可写", false},
        {"a trailer, cancelled", kBlockData, 3, 3, PromptAnswer::Cancel,
         "该块是当前扇区密码和控制字存储区域，真要修改吗?", false},
        {"a trailer, confirmed", kBlockData, 3, 3, PromptAnswer::Ok,
         "该块是当前扇区密码和控制字存储区域，真要修改吗?", true},
        {"block 3 of a large sector is data", kBlockData, 0x21, 3, PromptAnswer::Cancel, nullptr,
         true},
        {"block 15 of a large sector is its trailer", kBlockData, 0x21, 15, PromptAnswer::Cancel,
         "该块是当前扇区密码和控制字存储区域，真要修改吗?", false},
        {"block 0 of sector 1", kBlockData, 1, 0, PromptAnswer::Cancel, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fill("SRFTextLIST", c.grid);
        choose("SecNumberCombo", c.sector);
        choose("BlockNumberCombo", c.block);
        prompter.answers = {c.answer};
        const QByteArray sent = clickReplying("RFwriteBtn", "9000");
        if (c.message) {
            ASSERT_FALSE(prompter.prompts.empty());
            EXPECT_EQ(prompter.prompts[0].text, QString::fromUtf8(c.message));
            EXPECT_EQ(prompter.prompts[0].title, "警告");
        }
        if (!c.sent) {
            EXPECT_TRUE(sent.isEmpty());
            EXPECT_EQ(prompter.prompts.size(), 1u);
            EXPECT_EQ(log(), "") << "no line break after a refusal";
            continue;
        }
        const QByteArray data = "00D1" + QByteArray::number(c.sector, 16).rightJustified(2, '0') +
                                QByteArray::number(c.block, 16).rightJustified(2, '0') + "01" +
                                QByteArray(kBlockData).replace(' ', "");
        EXPECT_EQ(sent, CardFrame(data.constData()));
        EXPECT_EQ(sent.mid(2, 2), Hex("0018")) << "TEXT of 24 bytes";
        ExpectPrompt(prompter.last(), PromptIcon::Information, "读块数据",
                     "读块数据\r\n命令操作成功\r\n9000");
    }
    EXPECT_EQ(prompter.prompts.at(0).icon, PromptIcon::Information);
}

TEST_F(MifareScriptedTest, PurseOperationsSendTheValueLeastSignificantByteFirst) {
    struct Case {
        const char* button;
        const char* value;
        const char* data;
        const char* title;
    };
    const Case cases[] = {
        {"INITRFCmd", "100", "00D2 01 01 04 64000000", "初始化钱包"},
        {"DECRFCmd", "2147483647", "00D4 01 01 04 FFFFFF7F", "钱包减值"},
        {"INCRFCmd", "0", "00D3 01 01 04 00000000", "钱包充值"},
        {"INCRFCmd", "0000000010", "00D3 01 01 04 0A000000", "钱包充值"},
        {"ReadValueRfCmd", "", "00B1 01 01", "初始化钱包"},
    };
    choose("SecNumberCombo", 1);
    choose("PurseBlockCombbox", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        find<QLineEdit>("PurseValueText")->setText(c.value);
        const QByteArray sent = clickReplying(c.button, "6F00");
        EXPECT_EQ(sent, CardFrame(QByteArray(c.data).replace(' ', "").constData()));
        ExpectOnlyPrompt(prompter, PromptIcon::Information, QString::fromUtf8(c.title),
                         QString::fromUtf8(c.title) + QStringLiteral("\r\n命令操作失败\r\n6F00"));
        EXPECT_EQ(find<QLineEdit>("PurseValueText")->text(), c.value);
    }
    EXPECT_EQ(CardFrame("00D2010104 64000000").size(), 18);
}

TEST_F(MifareScriptedTest, PursesRefuseTheManufacturerBlockAndTrailers) {
    struct Case {
        int sector;
        int block;
        bool refused;
    };
    const Case cases[] = {{0, 0, true},     {5, 3, true},  {0x20, 15, true}, {0x1F, 3, true},
                          {0x20, 3, false}, {0, 1, false}, {5, 15, false}};
    find<QLineEdit>("PurseValueText")->setText("1");
    for (const auto& c : cases) {
        for (const char* button : {"INITRFCmd", "INCRFCmd", "DECRFCmd", "ReadValueRfCmd"}) {
            SCOPED_TRACE(QStringLiteral("%1 sector %2 block %3")
                             .arg(button)
                             .arg(c.sector)
                             .arg(c.block)
                             .toStdString());
            choose("SecNumberCombo", c.sector);
            choose("PurseBlockCombbox", c.block);
            const QByteArray sent = clickReplying(button, "9000");
            if (c.refused) {
                EXPECT_TRUE(sent.isEmpty());
                ExpectOnlyPrompt(prompter, PromptIcon::Warning, "警告", "该块不支持钱包操作");
                EXPECT_EQ(log(), "");
            } else {
                EXPECT_FALSE(sent.isEmpty());
            }
        }
    }
}

// The field can be emptied, and holds up to ten digits; only 0 to 2147483647 can be sent.
TEST_F(MifareScriptedTest, PurseValuesOutsideTheRangeAreRefusedBeforeSending) {
    choose("PurseBlockCombbox", 1);
    for (const char* value : {"", "2147483648", "4294967295", "9999999999"}) {
        for (const char* button : {"INITRFCmd", "INCRFCmd", "DECRFCmd"}) {
            SCOPED_TRACE(std::string(button) + " \"" + value + "\"");
            find<QLineEdit>("PurseValueText")->setText(value);
            EXPECT_TRUE(clickReplying(button, "9000").isEmpty());
            ExpectOnlyPrompt(prompter, PromptIcon::Warning, "警告",
                             "钱包值必须是0到2147483647之间的十进制整数");
            EXPECT_EQ(find<QLineEdit>("PurseValueText")->text(), value);
        }
    }
    find<QLineEdit>("PurseValueText")->clear();
    EXPECT_EQ(clickReplying("ReadValueRfCmd", "9000"), CardFrame("00B1 01 01"))
        << "the read takes no value";
}

TEST_F(MifareScriptedTest, AReadPutsTheUnsignedValueIntoTheField) {
    struct Case {
        const char* tail;
        const char* value;  // in the field afterwards
        const char* word;
    };
    const Case cases[] = {
        {"10270000 9000", "10000", "9000"},
        {"FFFFFFFF 9000", "4294967295", "9000"},
        {"00000080 9000", "2147483648", "9000"},
        {"10270000 6F00", "7", "6F00"},
        {"1027 9000", "7", "9000"},  // two value bytes only: the field keeps its value
        {"9000", "7", "9000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        find<QLineEdit>("PurseValueText")->setText("7");
        clickReplying("ReadValueRfCmd", c.tail);
        EXPECT_EQ(find<QLineEdit>("PurseValueText")->text(), c.value);
        ASSERT_EQ(prompter.prompts.size(), 1u);
        EXPECT_EQ(prompter.prompts[0].title, "初始化钱包");
        EXPECT_TRUE(prompter.prompts[0].text.endsWith(c.word));
    }
}

TEST_F(MifareScriptedTest, ThePurseFieldTakesDigitsOnly) {
    auto* field = find<QLineEdit>("PurseValueText");
    field->setFocus();
    field->end(false);
    QTest::keyClicks(field, "a-B 5");
    EXPECT_EQ(field->text(), "05");
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(field->text(), "05");
    EXPECT_EQ(field->maxLength(), 10);
}

// The card model behind the page: keys from the reader's store, blocks and a purse.
class MifareOnTheReader : public RfPageTest {
  protected:
    MifareOnTheReader() {
        sim("rfcard s50");
        sim("rfcard uid 11223344");
        sentBy("RFCardUPBtn");
        choose("SecNumberCombo", 1);
    }
    QString result() { return prompter.prompts.empty() ? QString() : prompter.prompts[0].text; }
};

TEST_F(MifareOnTheReader, LoadTheKeyWriteABlockAndReadItBack) {
    EXPECT_EQ(sentBy("ReadKeyFromEEBtn"), CardFrame("0021 00 01"));
    EXPECT_EQ(result(), "从EEPROM中加载密码\r\n命令操作成功\r\n9000");

    choose("BlockNumberCombo", 2);
    fill("SRFTextLIST", kBlockData);
    sentBy("RFwriteBtn");
    EXPECT_EQ(result(), "读块数据\r\n命令操作成功\r\n9000");
    grid("SRFTextLIST")->clear();
    sentBy("RFreadBtn");
    EXPECT_EQ(result(), "读块数据\r\n命令操作成功\r\n9000");
    EXPECT_EQ(cells("SRFTextLIST"), kBlockData);

    // A wrong key halts the card: the read finds a card that does not answer, the grid keeps
    // its bytes; once activated again the sector is closed until a key opens it.
    fill("SRFPASSWORDLIST", "00 00 00 00 00 00");
    sentBy("RFCheckPasswordBtn");
    EXPECT_EQ(result(), "校验密码\r\n\r\n6F01");
    fill("SRFTextLIST", "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10");
    sentBy("RFreadBtn");
    ASSERT_FALSE(prompter.prompts.empty());
    EXPECT_EQ(prompter.prompts[0].title, "Negative response:63");
    EXPECT_EQ(cells("SRFTextLIST"), "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10");
    sentBy("RFCardUPBtn");
    sentBy("RFreadBtn");
    EXPECT_EQ(result(), "读块数据\r\n命令操作失败\r\n6F00");
    EXPECT_EQ(cells("SRFTextLIST"), "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10");

    // A key stored in the reader is the one a later load presents.
    sentBy("StoreKeyToEEBtn");
    EXPECT_EQ(result(), "下载密码到EEPROM\r\n命令操作成功\r\n9000");
    sentBy("ReadKeyFromEEBtn");
    EXPECT_EQ(result(), "从EEPROM中加载密码\r\n\r\n6F01");
}

TEST_F(MifareOnTheReader, APurseIsFormattedRaisedLoweredAndRead) {
    sentBy("RFCheckPasswordBtn");
    ASSERT_EQ(result(), "校验密码\r\n命令操作成功\r\n9000");
    choose("PurseBlockCombbox", 1);
    auto* value = find<QLineEdit>("PurseValueText");
    const struct {
        const char* button;
        const char* value;
    } steps[] = {{"INITRFCmd", "100"}, {"INCRFCmd", "50"}, {"DECRFCmd", "30"}};
    for (const auto& step : steps) {
        value->setText(step.value);
        sentBy(step.button);
        EXPECT_TRUE(result().endsWith("\r\n命令操作成功\r\n9000")) << step.button;
    }
    value->setText("0");
    sentBy("ReadValueRfCmd");
    EXPECT_EQ(result(), "初始化钱包\r\n命令操作成功\r\n9000");
    EXPECT_EQ(value->text(), "120");

    value->setText("121");
    sentBy("DECRFCmd");
    EXPECT_EQ(result(), "钱包减值\r\n命令操作失败\r\n6F00") << "no purse below zero";
    sentBy("ReadValueRfCmd");
    EXPECT_EQ(value->text(), "120");
}

}  // namespace
