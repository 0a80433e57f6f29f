/*
 * Turns the text of a sequence file into a tree of steps and back, and walks that tree in the
 * order a run takes it. Reading goes from bytes through a UTF-8 check to lines; each line is split
 * into tokens, and a parser that remembers the open blocks and the latest press hangs the
 * resulting step in the tree. A problem in a line is thrown as LineError and leaves as a
 * ParseError naming the line. The printer shares the word tables with the parser and undoes its
 * escaping, so a syntax change has to be made on both sides. Step counts are capped just above the
 * run limit, enough to tell that a run is too long.
 */
#include "sequencefile.h"

#include <QFile>
#include <algorithm>
#include <array>
#include <utility>

namespace qrd::seq {

namespace {

constexpr int kIndent = 4;
constexpr int kDefaultWaitSeconds = 60;
// A name or value quoted in a message: enough to recognise it, never a page of text.
constexpr qsizetype kMaxQuoted = 80;

// The enum value is held as an int so that the same templates serve the verdict, icon and answer
// tables; callers cast it back to their enum.
struct Named {
    const char* name;
    int value;
};

// The words serve both directions, Lookup when reading and NameOf when printing, so renaming one
// changes which files can still be read.
constexpr std::array<Named, 7> kVerdicts{{
    {"positive", int(FrameVerdict::Positive)},
    {"negative", int(FrameVerdict::Negative)},
    {"other", int(FrameVerdict::Other)},
    {"dataerror", int(FrameVerdict::DataError)},
    {"commerror", int(FrameVerdict::CommError)},
    {"timeout", int(FrameVerdict::Timeout)},
    {"logfailed", int(FrameVerdict::LogFailed)},
}};
constexpr std::array<Named, 4> kIcons{{
    {"information", int(PromptIcon::Information)},
    {"warning", int(PromptIcon::Warning)},
    {"question", int(PromptIcon::Question)},
    {"plain", int(PromptIcon::None)},
}};
constexpr std::array<Named, 4> kAnswers{{
    {"ok", int(PromptAnswer::Ok)},
    {"cancel", int(PromptAnswer::Cancel)},
    {"yes", int(PromptAnswer::Yes)},
    {"no", int(PromptAnswer::No)},
}};

// The comparison is exact, so `OK` is not found where the table has `ok`. Callers turn the empty
// result into a message listing the Choices.
template <std::size_t N>
std::optional<int> Lookup(const std::array<Named, N>& table, const QString& word) {
    for (const Named& entry : table)
        if (word == QLatin1String(entry.name)) return entry.value;
    return std::nullopt;
}

template <std::size_t N>
QString NameOf(const std::array<Named, N>& table, int value) {
    for (const Named& entry : table)
        if (entry.value == value) return QString::fromLatin1(entry.name);
    // No table holds this word, so a file printed with it would be refused when read back.
    return QStringLiteral("?");
}

template <std::size_t N>
QString Choices(const std::array<Named, N>& table) {
    QStringList names;
    for (const Named& entry : table) names << QString::fromLatin1(entry.name);
    return names.join(QStringLiteral(", "));
}

struct Token {
    // Tells `"5"` from `5`: a number, name or keyword must be bare, a pattern must be quoted.
    bool quoted = false;
    QStringList parts;  // split at unescaped `*`; one part for a bare word
    // For a quoted text with wildcards this is just the part before the first `*`, so callers that
    // need the whole text look at `parts`.
    QString word() const { return parts.value(0); }
};

struct Line {
    std::vector<Token> tokens;
    QString comment;
};

// Throws a message (the line number is added by the caller).
struct LineError {
    QString message;
};

int HexDigit(QChar c) {
    if (c >= u'0' && c <= u'9') return c.unicode() - '0';
    if (c >= u'A' && c <= u'F') return c.unicode() - 'A' + 10;
    if (c >= u'a' && c <= u'f') return c.unicode() - 'a' + 10;
    return -1;
}

// Walks the line once, with `i` at the next unread character. `check A "x*y" # z` gives the bare
// words check and A, a quoted token with the parts x and y, and the comment z. A blank or
// comment-only line gives no tokens.
Line Tokenise(const QString& text) {
    Line line;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const QChar c = text[i];
        if (c.isSpace()) {
            ++i;
        } else if (c == u'#') {
            // A `#` inside quotes never gets here, as the quoted branch consumes it. The rest of
            // the line is taken unscanned, so a comment may hold an unclosed quote.
            line.comment = text.mid(i + 1).trimmed();
            break;
        } else if (c == u'"') {
            // Starting with one empty part makes `""` an empty text instead of a token without
            // parts, and gives the code below a last part to append to.
            Token token{.quoted = true, .parts = {QString()}};
            ++i;
            bool closed = false;
            while (i < n) {
                const QChar q = text[i++];
                if (q == u'"') {
                    closed = true;
                    break;
                }
                if (q == u'*') {
                    // An unescaped star ends the current part and starts the next: `"a*"` becomes
                    // a and an empty part, `"*"` two empty parts.
                    token.parts << QString();
                    continue;
                }
                if (q != u'\\') {
                    token.parts.last() += q;
                    continue;
                }
                // A backslash as the last character of the line leaves `closed` false, so it is
                // reported as an unfinished quote.
                if (i >= n) break;
                const QChar e = text[i++];
                switch (e.unicode()) {
                    case '\\':
                        token.parts.last() += u'\\';
                        break;
                    case '"':
                        token.parts.last() += u'"';
                        break;
                    case '*':
                        token.parts.last() += u'*';
                        break;
                    case 'n':
                        token.parts.last() += u'\n';
                        break;
                    case 'r':
                        token.parts.last() += u'\r';
                        break;
                    case 't':
                        token.parts.last() += u'\t';
                        break;
                    case 'x': {
                        // The bounds are tested before either digit is read, and exactly two are
                        // taken: `\x4A1` is 4 * 16 + 10 = 74, the letter J, followed by an
                        // ordinary 1.
                        const int high = i < n ? HexDigit(text[i]) : -1;
                        const int low = i + 1 < n ? HexDigit(text[i + 1]) : -1;
                        if (high < 0 || low < 0)
                            throw LineError{QStringLiteral("\\x 后须是两位十六进制数字")};
                        token.parts.last() += QChar(high * 16 + low);
                        i += 2;
                        break;
                    }
                    default:
                        throw LineError{QStringLiteral("未知的转义 \\%1").arg(e)};
                }
            }
            // Quoted text cannot run on into the next line; a line break in it is written `\n`.
            if (!closed) throw LineError{QStringLiteral("引号中的文字没有结束")};
            line.tokens.push_back(std::move(token));
        } else {
            // A bare word also ends at a quote or `#`, so `check A"x"` still gives three tokens.
            // Stars and backslashes in it are ordinary characters.
            const qsizetype start = i;
            while (i < n && !text[i].isSpace() && text[i] != u'"' && text[i] != u'#') ++i;
            line.tokens.push_back(Token{.quoted = false, .parts = {text.mid(start, i - start)}});
        }
    }
    return line;
}

bool IsName(const QString& word) {
    // isLetter accepts letters outside ASCII too; the loop refuses those, as it tests the first
    // character again.
    if (word.isEmpty() || !(word[0].isLetter() || word[0] == u'_')) return false;
    for (const QChar c : word)
        if (!(c.unicode() < 128 && (c.isLetterOrNumber() || c == u'_'))) return false;
    return true;
}

// `ok` stays false for a quoted token, and toInt leaves it false for text that is no number or
// does not fit an int, so all of these end in the same message as a value out of range. Both
// bounds are inclusive.
int Number(const Token& token, const char* what, int min, int max) {
    bool ok = false;
    const int value = token.quoted ? 0 : token.word().toInt(&ok);
    if (!ok || value < min || value > max)
        throw LineError{QStringLiteral("%1必须是 %2 到 %3 的数字, 不是 \"%4\"")
                            .arg(QString::fromUtf8(what))
                            .arg(min)
                            .arg(max)
                            .arg(Clipped(token.parts.join(u'*')))};
    return value;
}

// Refusing bare words means the parts come from the quoted branch of Tokenise, which yields at
// least one, as Pattern::matches needs.
Pattern QuotedPattern(const Token& token, const char* what) {
    if (!token.quoted)
        throw LineError{QStringLiteral("%1须放在双引号中: \"%2\"")
                            .arg(QString::fromUtf8(what), Clipped(token.word()))};
    return Pattern(token.parts);
}

// One character stands for one byte, so anything above 0xFF has no byte to stand for. U+00E9
// passes as the byte E9, while U+4E2D is refused and the message asks for \xHH instead.
Pattern BytePattern(const Token& token, const char* what) {
    Pattern pattern = QuotedPattern(token, what);
    for (const QString& part : pattern.parts())
        for (const QChar c : part)
            if (c.unicode() > 0xFF)
                throw LineError{QStringLiteral("%1是字节: 请把 \"%2\" 写成 \\xHH")
                                    .arg(QString::fromUtf8(what), QString(c))};
    return pattern;
}

// `count` includes the keyword itself. `usage` is read as Latin-1 and has to stay ASCII, unlike
// the UTF-8 `what` texts of the other helpers.
void ExpectCount(const Line& line, std::size_t count, const char* usage) {
    if (line.tokens.size() != count)
        throw LineError{QStringLiteral("应为: %1").arg(QLatin1String(usage))};
}

// A quoted token is refused even when its text would make a valid name.
QString Name(const Token& token) {
    if (token.quoted || !IsName(token.word()))
        throw LineError{QStringLiteral("\"%1\" 不是控件名").arg(Clipped(token.parts.join(u'*')))};
    return token.word();
}

// Holds the state that outlives a line. A block is built inside `open` and joins the tree at its
// `end`, so `sequence` is complete once `open` is empty again.
struct Parser {
    Sequence sequence;
    struct Block {
        Step step;                   // a repeat or a dialog block
        PressStep* owner = nullptr;  // a dialog block's: the press that opens it
    };
    // The open blocks, innermost last.
    std::vector<Block> open;
    // The press that a following `answer`, `expect` or `dialog` belongs to, or null when there is
    // none. It points into the vector target() returns, so it must be replaced whenever that
    // vector grows; add() and `end` do so.
    PressStep* lastPress = nullptr;

    // The list the next step goes into: the body of the innermost open block, or the top level.
    // The reference holds until `open` changes.
    std::vector<Step>& target() {
        if (open.empty()) return sequence.steps;
        StepKind& block = open.back().step.what;
        if (auto* dialog = std::get_if<DialogStep>(&block)) return dialog->body;
        return std::get<RepeatStep>(block).body;
    }

    void add(int line, StepKind what) {
        target().push_back(Step{line, std::move(what)});
        // Taken after the push, which may have moved the earlier steps. Any other kind of step
        // gives null, so an `expect` cannot reach back past it to an earlier press.
        lastPress = std::get_if<PressStep>(&target().back().what);
    }

    PressStep& press(const char* what) {
        if (!lastPress)
            throw LineError{
                QStringLiteral("\"%1\" 须写在 press 之下").arg(QString::fromUtf8(what))};
        return *lastPress;
    }

    void line(const Line& line, int number) {
        // Returns without touching lastPress, so blank and comment lines may stand between a press
        // and its `expect` lines.
        if (line.tokens.empty()) return;
        const Token& head = line.tokens[0];
        // A quoted first token leaves the keyword empty and ends in the unknown step error, so
        // `"press" A` is not a press.
        const QString keyword = head.quoted ? QString() : head.word();
        if (keyword == u"set") {
            ExpectCount(line, 3, "set NAME VALUE");
            const Token& value = line.tokens[2];
            // word() would silently drop everything after the first star, so a wildcard is refused
            // here. `"a\*b"` is one part and sets the text a*b.
            if (value.parts.size() > 1)
                throw LineError{QStringLiteral("set 的值不能含通配符 (请写 \\*)")};
            add(number, SetStep{Name(line.tokens[1]), value.word(), line.comment});
        } else if (keyword == u"press") {
            ExpectCount(line, 2, "press NAME");
            add(number, PressStep{.control = Name(line.tokens[1]), .caption = line.comment});
        } else if (keyword == u"check") {
            ExpectCount(line, 3, "check NAME \"TEXT\"");
            add(number, CheckStep{Name(line.tokens[1]), QuotedPattern(line.tokens[2], "显示的文字"),
                                  line.comment});
        } else if (keyword == u"wait") {
            // Four tokens mean that the seconds are given; with three the default applies.
            if (line.tokens.size() != 3 && line.tokens.size() != 4)
                throw LineError{QStringLiteral("应为: wait NAME \"TEXT\" [SECONDS]")};
            add(number, WaitStep{Name(line.tokens[1]), QuotedPattern(line.tokens[2], "显示的文字"),
                                 line.tokens.size() == 4
                                     ? Number(line.tokens[3], "wait 的秒数", 1, kMaxWaitSeconds)
                                     : kDefaultWaitSeconds,
                                 line.comment});
        } else if (keyword == u"answer") {
            ExpectCount(line, 2, "answer ok|cancel|yes|no");
            const auto answer = Lookup(kAnswers, line.tokens[1].word());
            if (!answer || line.tokens[1].quoted)
                throw LineError{QStringLiteral("answer 只能是 %1 之一").arg(Choices(kAnswers))};
            // Appended to the press already in the tree, not added as a step of its own, so
            // lastPress stays and more lines can follow for the same press.
            press("answer").answers.push_back(PromptAnswer(*answer));
        } else if (keyword == u"expect") {
            expect(line);
        } else if (keyword == u"pause") {
            ExpectCount(line, 2, "pause MILLISECONDS");
            add(number, PauseStep{Number(line.tokens[1], "pause 的毫秒数", 0, kMaxPauseMs)});
        } else if (keyword == u"repeat") {
            ExpectCount(line, 2, "repeat COUNT");
            // With 16 blocks open a 17th is refused, repeats and dialogs counted together. This
            // also bounds the recursion of the functions that print and count a parsed tree.
            if (open.size() >= std::size_t(kMaxDepth))
                throw LineError{QStringLiteral("块最多嵌套 %1 层").arg(kMaxDepth)};
            open.push_back(
                {Step{number,
                      RepeatStep{Number(line.tokens[1], "repeat 的次数", 1, kMaxRepeat), {}}},
                 nullptr});
            // Inside the new block there is no press yet, so an `expect` as its first line is an
            // error.
            lastPress = nullptr;
        } else if (keyword == u"dialog") {
            ExpectCount(line, 2, "dialog NAME");
            // Fetched before the block opens, since lastPress is cleared below. The address stays
            // good while the block is open: new steps go into the dialog's own body, and when
            // `open` grows, moving a block keeps the buffer its steps live in.
            PressStep& owner = press("dialog");
            if (open.size() >= std::size_t(kMaxDepth))
                throw LineError{QStringLiteral("块最多嵌套 %1 层").arg(kMaxDepth)};
            open.push_back({Step{number, DialogStep{Name(line.tokens[1]), {}}}, &owner});
            lastPress = nullptr;
        } else if (keyword == u"end") {
            ExpectCount(line, 1, "end");
            if (open.empty())
                throw LineError{QStringLiteral("\"end\" 之前没有 \"repeat\" 或 \"dialog\"")};
            // Moved out before the pop, which destroys the entry. After the pop target() is the
            // enclosing list, where a finished repeat belongs.
            Block block = std::move(open.back());
            open.pop_back();
            if (block.owner) {
                block.owner->dialogs.push_back(std::move(block.step));
                // Makes the press current again, so after the `end` of its dialog it can take
                // further answers, expectations and dialogs.
                lastPress = block.owner;
                return;
            }
            // Reached by repeats alone, as a dialog has returned above; a dialog block may
            // therefore be empty.
            if (std::get<RepeatStep>(block.step.what).body.empty())
                throw LineError{QStringLiteral("repeat 块中没有步骤")};
            target().push_back(std::move(block.step));
            // The push may have moved the steps of the enclosing list, and an `expect` after a
            // repeat has no press to belong to.
            lastPress = nullptr;
        } else {
            throw LineError{
                QStringLiteral("未知的步骤 \"%1\"").arg(Clipped(head.parts.join(u'*')))};
        }
    }

    // Adds to the current press. `box` and `frame` lines may be repeated and keep their order
    // within their own list; how the two kinds were interleaved is not recorded.
    void expect(const Line& line) {
        PressStep& step = press("expect");
        if (line.tokens.size() < 2)
            throw LineError{QStringLiteral("应为: expect box|frame|any ...")};
        const QString what = line.tokens[1].quoted ? QString() : line.tokens[1].word();
        if (what == u"any") {
            ExpectCount(line, 2, "expect any");
            step.checkOutcome = false;
        } else if (what == u"box") {
            ExpectCount(line, 5, "expect box ICON \"TITLE\" \"TEXT\"");
            const auto icon = Lookup(kIcons, line.tokens[2].word());
            if (!icon || line.tokens[2].quoted)
                throw LineError{QStringLiteral("消息框的图标只能是 %1 之一").arg(Choices(kIcons))};
            step.boxes.push_back({PromptIcon(*icon), QuotedPattern(line.tokens[3], "标题"),
                                  QuotedPattern(line.tokens[4], "文字")});
        } else if (what == u"frame") {
            if (line.tokens.size() != 4 && line.tokens.size() != 5)
                throw LineError{QStringLiteral("应为: expect frame \"TEXT\" VERDICT [\"CODE\"]")};
            const auto verdict = Lookup(kVerdicts, line.tokens[3].word());
            if (!verdict || line.tokens[3].quoted)
                throw LineError{QStringLiteral("结论只能是 %1 之一").arg(Choices(kVerdicts))};
            FrameExpectation frame{.text = BytePattern(line.tokens[2], "TEXT "),
                                   .verdict = FrameVerdict(*verdict)};
            // Without a fifth token `code` stays unset, which is different from `""`, a pattern
            // that matches the empty text alone.
            if (line.tokens.size() == 5) frame.code = BytePattern(line.tokens[4], "代码");
            step.frames.push_back(std::move(frame));
        } else {
            throw LineError{QStringLiteral("应为 expect box, expect frame 或 expect any")};
        }
        // Tested after each `expect` line, so the conflict is found whichever of the two comes
        // first, and it is reported at the later one.
        if (!step.checkOutcome && (!step.boxes.empty() || !step.frames.empty()))
            throw LineError{QStringLiteral("\"expect any\" 不能与其他 expect 同用")};
    }
};

// The inverse of the escapes Tokenise reads, without the surrounding quotes. Characters above 0x7E
// stay readable in ordinary text and become \xHH when `bytes` is set.
QString Quote(const QString& text, bool bytes) {
    QString out;
    out.reserve(text.size() + 2);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
            case '\\':
                out += QStringLiteral("\\\\");
                continue;
            case '"':
                out += QStringLiteral("\\\"");
                continue;
            case '*':
                out += QStringLiteral("\\*");
                continue;
            case '\n':
                out += QStringLiteral("\\n");
                continue;
            case '\r':
                out += QStringLiteral("\\r");
                continue;
            case '\t':
                out += QStringLiteral("\\t");
                continue;
            default:
                break;
        }
        // Padding to two digits matters because Tokenise takes exactly two: 0x0B has to become
        // `\x0B`, as `\xB` would be an error.
        if (u < 0x20 || u == 0x7F || (bytes && u > 0x7E))
            out += QStringLiteral("\\x") +
                   QString::number(u, 16).toUpper().rightJustified(2, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString WithComment(QString text, const QString& comment) {
    if (comment.isEmpty()) return text;
    constexpr int kCommentColumn = 40;
    // Short steps are padded to 40 characters and two spaces follow, so their `#` signs line up; a
    // longer step pushes its comment to the right.
    if (text.size() < kCommentColumn) text = text.leftJustified(kCommentColumn);
    return text + QStringLiteral("  # ") + comment;
}

// A one-line caption keeps the comment on the line.
QString OneLine(const QString& caption) {
    // A line break left in a caption would put the rest of it on a line of its own, where it would
    // be read as a step.
    return QString(caption).replace(u'\n', u' ');
}

// Appends to `out` and recurses for blocks. There is no catch-all handler, so a new kind of step
// does not compile until it is printed here.
void PrintSteps(const std::vector<Step>& steps, int depth, QString& out) {
    const QString pad(depth * kIndent, u' ');
    const QString inner((depth + 1) * kIndent, u' ');
    for (const Step& step : steps) {
        std::visit(
            Overloaded{
                [&](const SetStep& set) {
                    out += WithComment(pad + QStringLiteral("set ") + set.control +
                                           QStringLiteral(" \"") + Quote(set.value, false) + u'"',
                                       OneLine(set.caption)) +
                           u'\n';
                },
                [&](const PressStep& press) {
                    out += WithComment(pad + QStringLiteral("press ") + press.control,
                                       OneLine(press.caption)) +
                           u'\n';
                    for (const PromptAnswer answer : press.answers)
                        out += inner + QStringLiteral("answer ") + AnswerName(answer) + u'\n';
                    // The dialogs are themselves steps, printed one level deeper as `dialog` ...
                    // `end`. The `expect` lines may follow them because the parser returns to the
                    // press at `end`.
                    PrintSteps(press.dialogs, depth + 1, out);
                    if (!press.checkOutcome) out += inner + QStringLiteral("expect any\n");
                    for (const BoxExpectation& box : press.boxes)
                        out += inner + QStringLiteral("expect box %1 %2 %3\n")
                                           .arg(IconName(box.icon), PrintPattern(box.title, false),
                                                PrintPattern(box.text, false));
                    for (const FrameExpectation& frame : press.frames) {
                        out += inner +
                               QStringLiteral("expect frame %1 %2")
                                   .arg(PrintPattern(frame.text, true), VerdictName(frame.verdict));
                        if (frame.code) out += u' ' + PrintPattern(*frame.code, true);
                        out += u'\n';
                    }
                },
                [&](const DialogStep& dialog) {
                    out += pad + QStringLiteral("dialog ") + dialog.window + u'\n';
                    PrintSteps(dialog.body, depth + 1, out);
                    out += pad + QStringLiteral("end\n");
                },
                [&](const CheckStep& check) {
                    out += WithComment(pad + QStringLiteral("check ") + check.control + u' ' +
                                           PrintPattern(check.shown, false),
                                       OneLine(check.caption)) +
                           u'\n';
                },
                [&](const WaitStep& wait) {
                    // The seconds are written even when the file left them out, so `wait A "x"`
                    // comes back with 60.
                    out += WithComment(pad + QStringLiteral("wait ") + wait.control + u' ' +
                                           PrintPattern(wait.shown, false) + u' ' +
                                           QString::number(wait.seconds),
                                       OneLine(wait.caption)) +
                           u'\n';
                },
                [&](const PauseStep& pause) {
                    out += pad + QStringLiteral("pause ") + QString::number(pause.ms) + u'\n';
                },
                [&](const RepeatStep& repeat) {
                    out += pad + QStringLiteral("repeat ") + QString::number(repeat.count) + u'\n';
                    PrintSteps(repeat.body, depth + 1, out);
                    out += pad + QStringLiteral("end\n");
                },
            },
            step.what);
    }
}

// Steps one pass of `steps` takes (with the steps of dialog blocks or without); capped.
qint64 Count(const std::vector<Step>& steps, bool dialogs = true) {
    // Capping at one above the limit still shows that a count is too large and keeps the products
    // small: at most 100001 * 100000 for a repeat, which fits a qint64. A repeat of 1000 around a
    // repeat of 1000 around one step gives 100001, not a million.
    constexpr qint64 cap = kMaxRunSteps + 1;
    qint64 total = 0;
    for (const Step& step : steps) {
        total += std::visit(
            Overloaded{
                [&](const RepeatStep& repeat) {
                    return std::min<qint64>(Count(repeat.body, dialogs) * repeat.count, cap);
                },
                [&](const PressStep& press) { return 1 + (dialogs ? Count(press.dialogs) : 0); },
                [&](const DialogStep& dialog) { return dialogs ? Count(dialog.body) : 0; },
                [](const auto&) { return qint64(1); },
            },
            step.what);
        total = std::min(total, cap);
    }
    return total;
}

// The line of the block whose steps take `steps` past the limit (the outermost one), or 0.
int FirstTooLong(const std::vector<Step>& steps, qint64 total = 0) {
    for (const Step& step : steps) {
        if (const auto* repeat = std::get_if<RepeatStep>(&step.what)) {
            // A repeat counts as a whole and is not searched further. With `repeat 60000` and then
            // `repeat 50000`, each around one step, the total reaches 110000 at the second, whose
            // line is returned.
            total += std::min<qint64>(Count(repeat->body) * repeat->count, kMaxRunSteps + 1);
            if (total > kMaxRunSteps) return std::max(step.line, 1);
            continue;
        }
        ++total;
        if (total > kMaxRunSteps) return std::max(step.line, 1);
        const auto* press = std::get_if<PressStep>(&step.what);
        if (!press) continue;
        for (const Step& dialog : press->dialogs) {
            const std::vector<Step>& body = std::get<DialogStep>(dialog.what).body;
            const qint64 inside = Count(body);
            if (total + inside > kMaxRunSteps) {
                // Searches the dialog with the steps counted so far, so the result points at the
                // step inside it that passes the limit.
                const int line = FirstTooLong(body, total);
                return std::max(line > 0 ? line : dialog.line, 1);
            }
            total += inside;
        }
    }
    return 0;
}

QString TooManySteps() {
    return QStringLiteral("一次运行最多 ") + QString::number(kMaxRunSteps) + QStringLiteral(" 步");
}

}  // namespace

QString PrintPattern(const Pattern& pattern, bool bytes) {
    QStringList parts;
    for (const QString& part : pattern.parts()) parts << Quote(part, bytes);
    // The joining stars are the wildcards; stars within a part were escaped above, so reading the
    // text back splits it into the same parts.
    return u'"' + parts.join(u'*') + u'"';
}

bool Pattern::matches(const QString& text) const {
    // Without a wildcard the whole text must be equal, case included. The pattern needs at least
    // one part, or first() below has nothing to return.
    if (parts_.size() == 1) return text == parts_[0];
    // The first part anchors the start, the last the end; the ones between are taken at their
    // first occurrence, which never loses a match a later one would find.
    if (!text.startsWith(parts_.first())) return false;
    qsizetype at = parts_.first().size();
    for (qsizetype i = 1; i + 1 < parts_.size(); ++i) {
        const qsizetype found = text.indexOf(parts_[i], at);
        if (found < 0) return false;
        at = found + parts_[i].size();
    }
    // The length test keeps the last part from reusing characters already matched: `"ab*b"`
    // against ab has at = 2 and nothing left, so it fails although the text ends in b.
    return text.size() - at >= parts_.last().size() && text.endsWith(parts_.last());
}

QString ParseError::describe(const QString& fileName) const {
    if (line <= 0) return fileName + QStringLiteral(": ") + message;
    return fileName + u':' + QString::number(line) + QStringLiteral(": ") + message;
}

// Stops at the first error. LineError is caught here and paired with the line it came from, so it
// does not reach the caller.
std::variant<Sequence, ParseError> ParseSequence(const QString& text) {
    Parser parser;
    // Empty lines are kept by the split, so index + 1 is the line as an editor counts it.
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int number = int(i + 1);
        QString line = lines[i];
        if (line.endsWith(u'\r')) line.chop(1);
        try {
            parser.line(Tokenise(line), number);
        } catch (const LineError& error) {
            return ParseError{number, error.message};
        }
    }
    if (!parser.open.empty())
        return ParseError{parser.open.back().step.line,
                          QStringLiteral("\"%1\" 没有对应的 \"end\"")
                              .arg(parser.open.back().owner ? u"dialog" : u"repeat")};
    if (parser.sequence.steps.empty()) return ParseError{0, QStringLiteral("文件中没有步骤")};
    // Checks a single pass. A caller that runs the sequence several times has to call CheckRunSize
    // with its own count.
    if (std::optional<ParseError> error = CheckRunSize(parser.sequence, 1)) return *error;
    return std::move(parser.sequence);
}

QString PrintSequence(const Sequence& sequence) {
    QString out = QStringLiteral("# qrdtool sequence\n");
    PrintSteps(sequence.steps, 0, out);
    return out;
}

// Prints and parses again, so the numbers come from the real layout, with the answers, dialogs and
// expectations of a press counted in. If the printed text is refused, as for a sequence without
// steps, the original comes back unchanged.
Sequence WithPrintedLines(const Sequence& sequence) {
    auto reread = ParseSequence(PrintSequence(sequence));
    if (auto* numbered = std::get_if<Sequence>(&reread)) return std::move(*numbered);
    return sequence;
}

std::variant<Sequence, ParseError> LoadSequence(const QString& path, QByteArray* bytes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return ParseError{0, QStringLiteral("无法读取文件: %1").arg(file.errorString())};
    const QByteArray read = file.readAll();
    // Set before parsing, so the caller has the bytes even when the text is refused; if the file
    // cannot be opened, `bytes` is left as it was.
    if (bytes) *bytes = read;
    return ParseSequenceFile(read);
}

std::variant<Sequence, ParseError> ParseSequenceFile(const QByteArray& bytes) {
    const QString text = QString::fromUtf8(bytes);
    // Decoding puts U+FFFD in place of invalid bytes, but a file may also hold that character
    // itself, as EF BF BD. When those bytes occur, the text goes on to the parser as decoded.
    if (text.contains(QChar::ReplacementCharacter) && !bytes.contains("\xEF\xBF\xBD")) {
        // Name the first line that is not UTF-8, so the user can find it.
        const QList<QByteArray> lines = bytes.split('\n');
        for (qsizetype i = 0; i < lines.size(); ++i)
            if (QString::fromUtf8(lines[i]).contains(QChar::ReplacementCharacter))
                return ParseError{int(i + 1), QStringLiteral("该行不是 UTF-8 文本")};
    }
    return ParseSequence(text);
}

// Escapes without adding the double quotes; PrintPattern is the one that adds them.
QString QuoteText(const QString& text) {
    return Quote(text, false);
}

QString QuoteBytes(const QByteArray& bytes) {
    return Quote(BytesAsText(bytes), true);
}

QString BytesAsText(const QByteArray& bytes) {
    return QString::fromLatin1(bytes);
}

QString VerdictName(FrameVerdict verdict) {
    return NameOf(kVerdicts, int(verdict));
}
QString IconName(PromptIcon icon) {
    return NameOf(kIcons, int(icon));
}
QString AnswerName(PromptAnswer answer) {
    return NameOf(kAnswers, int(answer));
}

// Keeps a pointer to `steps`, so the list must outlive the cursor and stay unchanged. A `times`
// below 1 counts as one pass.
StepCursor::StepCursor(const std::vector<Step>& steps, int times)
    : top_(&steps), times_(std::max(times, 1)) {
    // Room for the top level and 16 nested repeats, so walking a parsed sequence does not allocate
    // again.
    path_.reserve(std::size_t(kMaxDepth) + 1);
}

const Step* StepCursor::next() {
    // An empty list ends at once, with pass() still 0.
    if (top_->empty()) return nullptr;
    for (;;) {
        if (path_.empty()) {
            // `pass_` stays at the last pass, so further calls keep returning nullptr.
            if (pass_ >= times_) return nullptr;
            ++pass_;
            path_.push_back({top_, 0, 0});
        }
        Frame& frame = path_.back();
        if (frame.index >= frame.steps->size()) {
            // The body starts over while passes remain; otherwise the frame is dropped and its
            // parent goes on. A repeat of 3 is pushed with 2 passes left and so runs three times.
            if (frame.passesLeft > 0) {
                --frame.passesLeft;
                frame.index = 0;
            } else {
                path_.pop_back();
            }
            continue;
        }
        // The index moves on before a repeat is entered, so when its body is done the parent
        // continues with the step after it.
        const Step& step = (*frame.steps)[frame.index++];
        const auto* repeat = std::get_if<RepeatStep>(&step.what);
        if (!repeat) return &step;
        // Skipping a count of 0 is necessary: it would be pushed with -1 passes left and still run
        // once.
        if (!repeat->body.empty() && repeat->count > 0)
            path_.push_back({&repeat->body, 0, repeat->count - 1});
    }
}

// The pointers lead into `sequence`, which must outlive the list. A repeated step appears once per
// pass with the same pointer.
std::vector<const Step*> Flatten(const Sequence& sequence) {
    std::vector<const Step*> out;
    StepCursor cursor(sequence.steps);
    while (const Step* step = cursor.next()) out.push_back(step);
    return out;
}

qint64 RunSteps(const Sequence& sequence, int times) {
    // The count is at most 100001, so multiplying it by any int fits a qint64.
    return std::min<qint64>(Count(sequence.steps, false) * std::max(times, 1), kMaxRunSteps + 1);
}

std::optional<ParseError> CheckRunSize(const Sequence& sequence, int times) {
    // A single pass that is too long is reported first, at the line responsible. What remains is
    // due to `times`: 30000 steps run 4 times make 120000, and no line is to blame.
    if (const int line = FirstTooLong(sequence.steps); line > 0)
        return ParseError{line, QStringLiteral("这些重复超过了") + TooManySteps()};
    if (Count(sequence.steps) * std::max(times, 1) > kMaxRunSteps)
        return ParseError{0, QStringLiteral("运行 ") + QString::number(times) +
                                 QStringLiteral(" 次超过了") + TooManySteps()};
    return std::nullopt;
}

// The last handler takes any kind not named above, so a new kind that names a control compiles
// without being listed but gives an empty name.
QString ControlOf(const Step& step) {
    return std::visit(Overloaded{
                          [](const SetStep& set) { return set.control; },
                          [](const PressStep& press) { return press.control; },
                          [](const CheckStep& check) { return check.control; },
                          [](const WaitStep& wait) { return wait.control; },
                          [](const auto&) { return QString(); },
                      },
                      step.what);
}

// Text of exactly 80 characters stays whole; longer text keeps its first 80 and gains three dots.
QString Clipped(const QString& text) {
    if (text.size() <= kMaxQuoted) return text;
    return text.left(kMaxQuoted) + QStringLiteral("...");
}

}  // namespace qrd::seq
