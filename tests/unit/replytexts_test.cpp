/*
 * Checks how the reader's two-character error codes and a card's two status bytes become text for
 * the operator. Error codes go through a recording prompter, so title, text, icon and buttons can
 * be compared; an unlisted code must prompt nothing. Status words always give a text in the cases
 * here, with a common one for unknown words.
 */
#include <gtest/gtest.h>

#include "recordingprompter.h"
#include "replytexts.h"

using namespace qrd;
using qrd::test::RecordingPrompter;

TEST(NegativeReply, ShowsTheDescriptionUnderTheCode) {
    struct Case {
        char e1, e0;
        const char* text;
    } cases[] = {
        {'1', '0', "Card jam"},
        {'0', '3', "--------"},
        {'A', '1', "The Error Bin is Full"},
        {'0', '0', "A given command code is unidentified"},
        {'6', '4', "IC card communication error (Other than “63”)"},
        {'8', '0', "Write Error (No '1')"},
        {'B', '0', "Not received Initialize command"},
    };
    for (const auto& c : cases) {
        RecordingPrompter prompter;
        ShowNegativeReply(prompter, c.e1, c.e0);
        ASSERT_EQ(prompter.prompts.size(), 1u) << c.e1 << c.e0;
        const auto& p = prompter.prompts[0];
        EXPECT_EQ(p.title, QString("Negative response:") + c.e1 + c.e0);
        EXPECT_EQ(p.text, QString::fromUtf8(c.text));
        EXPECT_EQ(p.icon, PromptIcon::Information);
        EXPECT_EQ(p.buttons, PromptButtons::Ok);
    }
}

TEST(NegativeReply, UnlistedCodesShowNothing) {
    // Codes are case-sensitive: A1 and B0 are listed, a1 and b0 are not.
    const char pairs[][2] = {{'7', '0'}, {'a', '1'},   {'b', '0'},
                             {'0', ' '}, {'\0', '\0'}, {'9', '9'}};
    for (const auto& pair : pairs) {
        RecordingPrompter prompter;
        ShowNegativeReply(prompter, pair[0], pair[1]);
        EXPECT_TRUE(prompter.prompts.empty()) << pair[0] << pair[1];
    }
    // Bytes beyond ASCII must not be mistaken for a code.
    RecordingPrompter prompter;
    // With the top bit stripped these bytes would read as "10", the code for a card jam.
    ShowNegativeReply(prompter, 0xB1, 0xB0);
    EXPECT_TRUE(prompter.prompts.empty());
}

TEST(NegativeReply, TheTableHas75Codes) {
    int listed = 0;
    // Tries all 65536 pairs of byte values, so an entry added or lost changes the count, wherever
    // its code lies.
    for (int hi = 0; hi < 256; ++hi)
        for (int lo = 0; lo < 256; ++lo)
            if (NegativeReplyDescription(QString(QChar(hi)) + QChar(lo))) ++listed;
    EXPECT_EQ(listed, 75);
    EXPECT_EQ(NegativeReplyDescription("69"),
              "Tried to communicate with IC card not supported in Protocol EMV2000.");
}

// Both bytes count: 6F has three different texts by its second byte, and 00 90 is not 90 00.
TEST(StatusWord, TableAndUnknownWords) {
    struct Case {
        std::uint8_t sw1, sw2;
        const char* text;
    } cases[] = {
        {0x90, 0x00, "命令被正确执行，操作成功"},
        {0x67, 0x00, "Lc 指定长度溢出,命令不能执行"},
        {0x6B, 0x00, "P1/P2 参数错误，命令不能执行"},
        {0x6F, 0x00, "命令操作失败"},
        {0x6F, 0x01, "密码校验失败"},
        {0x6F, 0x02, "卡已报废(密码校验错误次数超过卡允许错误次数)"},
        {0x6D, 0x00, "INS 错误，命令不能执行"},
        {0x6E, 0x00, "CLA 错误，命令不能执行"},
        {0x6A, 0x82, "未知错误"},
        {0x09, 0x00, "未知错误"},
        {0x00, 0x90, "未知错误"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StatusWordText(c.sw1, c.sw2), QString::fromUtf8(c.text)) << int(c.sw1);
}
