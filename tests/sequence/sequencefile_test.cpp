#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "sequencefile.h"

namespace qrd::seq {
namespace {

// For text that should parse. A parse error is reported as a test failure with its line, and an
// empty sequence is returned so the caller goes on; callers that index the steps assert the size
// first.
Sequence Parsed(const QString& text) {
    auto result = ParseSequence(text);
    if (auto* error = std::get_if<ParseError>(&result)) {
        ADD_FAILURE() << error->describe(QStringLiteral("test")).toStdString();
        return {};
    }
    return std::get<Sequence>(result);
}

TEST(SequenceFile, AStepOfEachKindReadsAsWritten) {
    const Sequence sequence =
        Parsed(QStringLiteral("# an inspection\n"
                              "\n"
                              "set cmbAddress640 \"3\"   # 卡机地址\n"
                              "set Text1 \"a \\\"quoted\\\" \\\\ \\* star\\n\"\n"
                              "press InitBtn  # 初始化\n"
                              "    answer yes\n"
                              "    expect box information \"初始化\" \"序列号: *\"\n"
                              "    dialog ResetOptionForm\n"
                              "        set Option1 \"on\"\n"
                              "        press OKBtn\n"
                              "    end\n"
                              "    expect frame \"C0\\x30*\" positive \"0*\"\n"
                              "repeat 2\n"
                              "  press GetStatusBtn\n"
                              "    expect any\n"
                              "  pause 250\n"
                              "end\r\n"));
    ASSERT_EQ(sequence.steps.size(), 4u);
    const Step& address = sequence.steps[0];
    EXPECT_EQ(address.line, 3);
    // The comment after a step is kept as its caption and takes part in the comparison.
    EXPECT_EQ(address.what, StepKind(SetStep{QStringLiteral("cmbAddress640"), QStringLiteral("3"),
                                             QStringLiteral("卡机地址")}));
    ASSERT_TRUE(std::holds_alternative<SetStep>(sequence.steps[1].what));
    // The escapes for quote, backslash, star and newline are decoded. An escaped star is plain
    // text, which is why set accepts it here while a bare one is refused.
    EXPECT_EQ(std::get<SetStep>(sequence.steps[1].what).value,
              QStringLiteral("a \"quoted\" \\ * star\n"));

    ASSERT_TRUE(std::holds_alternative<PressStep>(sequence.steps[2].what));
    const PressStep& init = std::get<PressStep>(sequence.steps[2].what);
    EXPECT_EQ(init.answers, std::vector<PromptAnswer>{PromptAnswer::Yes});
    ASSERT_EQ(init.boxes.size(), 1u);
    EXPECT_TRUE(init.boxes[0].text.matches(QStringLiteral("序列号: 12345")));
    EXPECT_FALSE(init.boxes[0].text.matches(QStringLiteral("序列号 12345")));
    ASSERT_EQ(init.frames.size(), 1u);
    // \x30 is the character 0, so the pattern reads C00 followed by anything.
    EXPECT_TRUE(init.frames[0].text.matches(QStringLiteral("C00ABC")));
    EXPECT_EQ(init.frames[0].verdict, FrameVerdict::Positive);
    ASSERT_EQ(init.dialogs.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<DialogStep>(init.dialogs[0].what));
    const DialogStep& dialog = std::get<DialogStep>(init.dialogs[0].what);
    EXPECT_EQ(dialog.window, QStringLiteral("ResetOptionForm"));
    EXPECT_EQ(init.dialogs[0].line, 8);
    ASSERT_EQ(dialog.body.size(), 2u);
    EXPECT_EQ(ControlOf(dialog.body[1]), QStringLiteral("OKBtn"));
    EXPECT_EQ(dialog.body[1].line, 10);

    ASSERT_TRUE(std::holds_alternative<RepeatStep>(sequence.steps[3].what));
    const RepeatStep& block = std::get<RepeatStep>(sequence.steps[3].what);
    EXPECT_EQ(block.count, 2);
    ASSERT_EQ(block.body.size(), 2u);
    ASSERT_TRUE(std::holds_alternative<PressStep>(block.body[0].what));
    // "expect any" is stored as this flag being off, not as an expectation of its own.
    EXPECT_FALSE(std::get<PressStep>(block.body[0].what).checkOutcome);
    EXPECT_EQ(block.body[1].what, StepKind(PauseStep{250}));
    // Three single steps plus two passes over a body of two make 3 + 2 * 2 = 7. The dialog's own
    // steps are not among them, and the repeated entries carry the same lines, 14 and 16.
    EXPECT_EQ(Flatten(sequence).size(), 7u);
    EXPECT_EQ(Flatten(sequence)[3]->line, 14);
    EXPECT_EQ(Flatten(sequence)[6]->line, 16);
}

// Builds a sequence holding the characters and nestings that are hard to print, so that a missing
// escape or a lost block shows up as a difference after reading.
TEST(SequenceFile, PrintingThenReadingGivesTheSameSequence) {
    PressStep press{.control = QStringLiteral("ReadBtn"), .caption = QStringLiteral("读")};
    press.answers = {PromptAnswer::Cancel, PromptAnswer::No};
    // The parts of a Pattern are the texts between wildcards. The star inside the first part is
    // literal and must be printed escaped, or it would be read back as a second wildcard.
    press.boxes.push_back({PromptIcon::Warning, Pattern::literal(QStringLiteral("警告")),
                           Pattern({QStringLiteral("a*\"b\"\n"), QStringLiteral("\\\t")})});
    // The length is given explicitly. The bytes include a control character, values above the
    // printable range and a quote, all of which must survive as text.
    press.frames.push_back({Pattern::literal(BytesAsText(QByteArray("C\x01\xff\x7f\"", 5))),
                            FrameVerdict::Negative, Pattern::literal(QStringLiteral("10"))});
    // A timeout has no reply, so its third member, the reply text, stays empty.
    press.frames.push_back({Pattern::literal(QStringLiteral("C31")), FrameVerdict::Timeout, {}});
    PressStep inDialog{.control = QStringLiteral("OkBtn")};
    inDialog.boxes.push_back({PromptIcon::Question, Pattern::literal(QStringLiteral("q")),
                              Pattern::literal(QStringLiteral("sure?"))});
    press.dialogs.push_back(
        Step{0, DialogStep{QStringLiteral("ResetOptionForm"),
                           {Step{0, SetStep{QStringLiteral("Option2"), QStringLiteral("on")}},
                            Step{0, inDialog}}}});
    // Inside quotes, # must not start a comment and * must not become a wildcard.
    const Step set{0, SetStep{QStringLiteral("Text1"), QStringLiteral("中文 # not a comment *")}};
    // A press with a dialog inside a repeat, so printing has to close nested blocks in the right
    // order. A pause of 0 is the lowest value the parser accepts.
    const Step block{0, RepeatStep{3, {Step{0, press}, Step{0, PauseStep{0}}}}};
    // An empty last part means "starts with"; the wait step below uses an empty first part for
    // "ends with".
    const Step check{
        0, CheckStep{QStringLiteral("Label10"), Pattern({QStringLiteral("有卡"), QString()}),
                     QStringLiteral("PSS1")}};
    const Step wait{0, WaitStep{QStringLiteral("RunSummaryLabel"),
                                Pattern({QString(), QStringLiteral("达到设定次数")}), 90}};
    const Sequence written{{set, block, check, wait}};

    const QString text = PrintSequence(written);
    Sequence read = Parsed(text);
    // Lines are where the text put them; compare the rest.
    std::function<void(std::vector<Step>&)> clearLines = [&](std::vector<Step>& steps) {
        for (Step& step : steps) {
            step.line = 0;
            if (auto* repeat = std::get_if<RepeatStep>(&step.what)) clearLines(repeat->body);
            if (auto* inner = std::get_if<PressStep>(&step.what)) clearLines(inner->dialogs);
            if (auto* dialog = std::get_if<DialogStep>(&step.what)) clearLines(dialog->body);
        }
    };
    clearLines(read.steps);
    EXPECT_EQ(read, written) << text.toStdString();
}

struct BadLine {
    const char* text;
    // Counted from 1; 0 when the error belongs to no single line.
    int line;
    const char* message;  // a part of the message
};

class SequenceFileRefuses : public ::testing::TestWithParam<BadLine> {};

TEST_P(SequenceFileRefuses, NamingTheLine) {
    const BadLine& bad = GetParam();
    const auto result = ParseSequence(QString::fromUtf8(bad.text));
    const auto* error = std::get_if<ParseError>(&result);
    ASSERT_NE(error, nullptr) << bad.text;
    EXPECT_EQ(error->line, bad.line) << error->message.toStdString();
    EXPECT_TRUE(error->message.contains(QString::fromUtf8(bad.message)))
        << error->message.toStdString();
    EXPECT_EQ(error->describe(QStringLiteral("f.seq"))
                  .startsWith(bad.line ? QStringLiteral("f.seq:%1: ").arg(bad.line)
                                       : QStringLiteral("f.seq: ")),
              true);
}

INSTANTIATE_TEST_SUITE_P(
    BadLines, SequenceFileRefuses,
    ::testing::Values(
        BadLine{"", 0, "没有步骤"}, BadLine{"# only a comment\n\n", 0, "没有步骤"},
        BadLine{"press A\nfrobnicate B\n", 2, "未知的步骤 \"frobnicate\""},
        BadLine{"press\n", 1, "press NAME"}, BadLine{"press A B\n", 1, "press NAME"},
        BadLine{"press 9lives\n", 1, "不是控件名"}, BadLine{"press \"A\"\n", 1, "不是控件名"},
        BadLine{"set A\n", 1, "set NAME VALUE"}, BadLine{"set A \"x*y\"\n", 1, "通配符"},
        BadLine{"set A \"open\n", 1, "没有结束"}, BadLine{"set A \"\\q\"\n", 1, "未知的转义"},
        BadLine{"set A \"\\x4\"\n", 1, "两位十六进制数字"},
        BadLine{"answer yes\npress A\n", 1, "须写在 press 之下"},
        BadLine{"press A\n  answer maybe\n", 2, "ok, cancel, yes, no"},
        BadLine{"press A\npause 5\n  expect any\n", 3, "须写在 press 之下"},
        BadLine{"press A\n  expect box loud \"t\" \"x\"\n", 2, "图标"},
        BadLine{"press A\n  expect box warning t \"x\"\n", 2, "双引号"},
        BadLine{"press A\n  expect box warning \"t\"\n", 2, "expect box ICON"},
        BadLine{"press A\n  expect frame \"C0\" fine\n", 2, "结论"},
        BadLine{"press A\n  expect frame \"中\" positive\n", 2, "\\xHH"},
        BadLine{"press A\n  expect any\n  expect box warning \"t\" \"x\"\n", 3, "expect any"},
        BadLine{"press A\n  expect sound\n", 2, "expect box"},
        BadLine{"pause -1\n", 1, "0 到 3600000"}, BadLine{"pause soon\n", 1, "pause 的毫秒数"},
        BadLine{"repeat 0\npress A\nend\n", 1, "1 到 100000"},
        BadLine{"press A\nrepeat 2\n  press B\n", 2, "没有对应的 \"end\""},
        BadLine{"press A\nend\n", 2, "之前没有 \"repeat\""},
        BadLine{"dialog D\n", 1, "须写在 press 之下"},
        BadLine{"repeat 1\nrepeat 1\nrepeat 1\nrepeat 1\nrepeat 1\nrepeat 1\nrepeat 1\nrepeat 1\n"
                "repeat 1\nrepeat 1\nrepeat 1\nrepeat 1\nrepeat 1\nrepeat 1\nrepeat 1\nrepeat 1\n"
                "repeat 1\npress A\n",
                17, "最多嵌套 16 层"},
        BadLine{"check A x\n", 1, "双引号"},
        BadLine{"wait A \"x\" 0\n", 1, "wait 的秒数必须是 1 到 86400 的数字"},
        BadLine{"wait A\n", 1, "wait NAME \"TEXT\" [SECONDS]"},
        BadLine{"press A\n  dialog D\n    press B\n", 2, "\"dialog\" 没有对应的 \"end\""},
        BadLine{"press A\n  dialog D E\n", 2, "dialog NAME"},
        BadLine{"repeat 2\nend\n", 2, "没有步骤"},
        BadLine{"repeat 100000\nrepeat 100000\npress A\nend\nend\n", 1, "一次运行最多 100000 步"},
        // The steps of a dialog block count toward the limit like any other.
        BadLine{"press A\n  dialog D\n    repeat 100000\n      press B\n      press C\n    end\n"
                "  end\n",
                3, "一次运行最多 100000 步"},
        BadLine{"press A\npress B\n  dialog D\n    press C\n  end\nrepeat 99998\n  press E\nend\n",
                6, "一次运行最多"}));

// A run takes its steps one at a time from the file as it goes: the lines in order, each with
// the pass it belongs to; a press's dialog blocks go with their press.
TEST(SequenceCursor, WalksTheStepsInRunOrderWithTheirPass) {
    using Walk = std::vector<std::pair<int, int>>;  // line, pass
    const struct {
        const char* text;
        int times;
        Walk walk;
    } cases[] = {
        {"press A\npress B\n", 1, {{1, 1}, {2, 1}}},
        {"press A\nrepeat 2\n  press B\n  pause 1\nend\npress C\n",
         2,
         {{1, 1},
          {3, 1},
          {4, 1},
          {3, 1},
          {4, 1},
          {6, 1},
          {1, 2},
          {3, 2},
          {4, 2},
          {3, 2},
          {4, 2},
          {6, 2}}},
        {"repeat 2\n  repeat 3\n    press A\n  end\n  press B\nend\n",
         1,
         {{3, 1}, {3, 1}, {3, 1}, {5, 1}, {3, 1}, {3, 1}, {3, 1}, {5, 1}}},
        {"press A\n  dialog D\n    repeat 3\n      press B\n    end\n  end\npress C\n",
         3,
         {{1, 1}, {7, 1}, {1, 2}, {7, 2}, {1, 3}, {7, 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Sequence sequence = Parsed(QString::fromUtf8(c.text));
        // pass() is read after next(), so it gives the pass of the step just returned.
        StepCursor cursor(sequence.steps, c.times);
        Walk walk;
        while (const Step* step = cursor.next()) walk.emplace_back(step->line, cursor.pass());
        EXPECT_EQ(walk, c.walk);
        EXPECT_EQ(cursor.next(), nullptr) << "stays at the end";
        // RunSteps counts what the cursor hands out, so dialog steps are left out: the last case
        // gives 2 * 3 = 6. CheckRunSize differs, as it counts them toward the limit.
        EXPECT_EQ(RunSteps(sequence, c.times), qint64(c.walk.size()));
    }
}

// A billion steps cost nothing until they are taken.
TEST(SequenceCursor, TakesTheFirstStepsOfAHugeRunWithoutUnrollingIt) {
    // Built by hand because the parser refuses a repeat above 100000. Two steps times 10^9 repeats
    // times 10^6 passes is 2 * 10^15, so the count must not be held in 32 bits.
    const Step block{
        1, RepeatStep{1000000000,
                      {Step{2, PressStep{.control = QStringLiteral("A")}}, Step{3, PauseStep{}}}}};
    const Sequence huge{{block}};
    StepCursor cursor(huge.steps, 1000000);
    for (int i = 0; i < 6; ++i) {
        const Step* step = cursor.next();
        ASSERT_NE(step, nullptr);
        EXPECT_EQ(step->line, 2 + i % 2);
        EXPECT_EQ(cursor.pass(), 1);
    }
    EXPECT_GT(RunSteps(huge, 1000000), kMaxRunSteps);
}

// One limit for the whole run: the file's repeats times the run's own count.
TEST(SequenceFile, ARunOverTheStepLimitIsRefusedNamingTheLimit) {
    // The limit itself is allowed: 2 * 50000 = 100000 passes and 2 * 50001 = 100002 does not. The
    // dialog cases give the same totals because the press and the step inside its dialog both
    // count. The line is 0, as the excess comes from the run count and not from a line of the
    // file.
    const struct {
        const char* text;
        int times;
        bool refused;
        int line;
    } cases[] = {
        {"press A\npress B\n", 50000, false, 0},
        {"press A\npress B\n", 50001, true, 0},
        {"repeat 10\n  press A\nend\n", 1000000, true, 0},
        {"press A\n  dialog D\n    press B\n  end\n", 50000, false, 0},
        {"press A\n  dialog D\n    press B\n  end\n", 50001, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " x" + std::to_string(c.times));
        const std::optional<ParseError> error =
            CheckRunSize(Parsed(QString::fromUtf8(c.text)), c.times);
        ASSERT_EQ(error.has_value(), c.refused);
        if (!error) continue;
        EXPECT_EQ(error->line, c.line);
        EXPECT_TRUE(error->message.contains(QStringLiteral("一次运行最多 100000 步")))
            << error->message.toStdString();
    }
}

// A file or control name is quoted as it is, never read as a placeholder, and cut short.
TEST(SequenceFile, NamesInMessagesAreQuotedAsTheyAreAndCutShort) {
    // %1 and %2 are the markers QString::arg replaces. If describe filled in the name and then
    // substituted again, a name or message holding them would be altered.
    const ParseError atLine{3, QStringLiteral("bad %1")};
    const ParseError whole{0, QStringLiteral("bad")};
    EXPECT_EQ(atLine.describe(QStringLiteral("lot%1.seq")), QStringLiteral("lot%1.seq:3: bad %1"));
    EXPECT_EQ(whole.describe(QStringLiteral("lot%2%1.seq")), QStringLiteral("lot%2%1.seq: bad"));

    // The long word lands in three different messages: as an unknown step, as something that is
    // not a control name and as a bad number. Each must shorten it and mark the cut with dots.
    const QString longName(1000000, u'x');
    for (const QString& text : {QStringLiteral("press A\n") + longName + u'\n',
                                QStringLiteral("press \"") + longName + QStringLiteral("\"\n"),
                                QStringLiteral("pause ") + longName + u'\n'}) {
        const auto result = ParseSequence(text);
        const auto* error = std::get_if<ParseError>(&result);
        ASSERT_NE(error, nullptr);
        EXPECT_LT(error->message.size(), 200) << error->message.left(200).toStdString();
        EXPECT_TRUE(error->message.contains(QStringLiteral("xxxxxxxxxx...")))
            << error->message.left(200).toStdString();
    }
}

TEST(SequenceFile, AFileThatIsNotThereOrNotTextIsRefused) {
    QTemporaryDir dir;
    const auto missing = LoadSequence(dir.filePath(QStringLiteral("none.seq")));
    ASSERT_TRUE(std::holds_alternative<ParseError>(missing));
    EXPECT_EQ(std::get<ParseError>(missing).line, 0);

    QFile file(dir.filePath(QStringLiteral("latin1.seq")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("press A\nset B \"caf\xe9\"\n");
    file.close();
    const auto notUtf8 = LoadSequence(file.fileName());
    ASSERT_TRUE(std::holds_alternative<ParseError>(notUtf8));
    EXPECT_EQ(std::get<ParseError>(notUtf8).line, 2);
}

// The first part must sit at the start and the last at the end, with the others in order between
// them, and no character may serve two parts. So "ab*bc" does not match "abc", since both would
// need the same b, while "a*b*c" matches "aXbYbZc" because a wildcard can take in the second b. A
// single part has no wildcard and must equal the text.
TEST(SequencePattern, WildcardsMatchAnyRunIncludingNone) {
    const struct {
        QStringList parts;
        const char* text;
        bool match;
    } cases[] = {
        {{"abc"}, "abc", true},
        {{"abc"}, "abcd", false},
        {{"a", ""}, "abcd", true},
        {{"", "d"}, "abcd", true},
        {{"a", "d"}, "ad", true},
        {{"ab", "bc"}, "abc", false},
        {{"a", "b", "c"}, "aXbYbZc", true},
        {{"a", "b", "c"}, "acb", false},
        {{"", ""}, "", true},
        {{"x", "x"}, "x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Pattern(c.parts).matches(QString::fromUtf8(c.text)), c.match)
            << c.parts.join(u'*').toStdString() << " against " << c.text;
}

}  // namespace
}  // namespace qrd::seq
