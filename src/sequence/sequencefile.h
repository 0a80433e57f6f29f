#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <variant>
#include <vector>

#include "prompter.h"

namespace qrd::seq {

// What a file and a run keep within.
inline constexpr int kMaxRepeat = 100000;       // a repeat block's count, and --repeat's
inline constexpr int kMaxDepth = 16;            // repeat and dialog blocks within each other
inline constexpr qint64 kMaxRunSteps = 100000;  // steps in one run, every repeat counted
inline constexpr int kMaxPauseMs = 3600000;     // one pause
inline constexpr int kMaxWaitSeconds = 86400;   // one wait

// A text to compare with, where `*` stands for any run of characters (none included). Bytes
// are held one character per byte (Latin-1), so the same matching serves both.
class Pattern {
  public:
    Pattern() = default;
    static Pattern literal(const QString& text) { return Pattern(QStringList{text}); }
    explicit Pattern(QStringList parts) : parts_(std::move(parts)) {}

    bool matches(const QString& text) const;
    bool hasWildcard() const { return parts_.size() > 1; }
    // The literal text between wildcards, in order; one part when there is no wildcard.
    const QStringList& parts() const { return parts_; }
    bool operator==(const Pattern&) const = default;

  private:
    QStringList parts_{QString()};
};

struct BoxExpectation {
    PromptIcon icon = PromptIcon::Information;
    Pattern title;
    Pattern text;
    bool operator==(const BoxExpectation&) const = default;
};

// The exchange trace's verdicts, as a sequence file names them.
enum class FrameVerdict { Positive, Negative, Other, DataError, CommError, Timeout, LogFailed };

struct FrameExpectation {
    Pattern text;  // the TEXT sent: 'C', CM, PM, data
    FrameVerdict verdict = FrameVerdict::Positive;
    // The status bytes of a positive reply, the error code of a negative one.
    std::optional<Pattern> code{};
    bool operator==(const FrameExpectation&) const = default;
};

struct Step {
    enum class Kind { Set, Press, Pause, Repeat, Dialog, Check, Wait };
    Kind kind = Kind::Press;
    int line = 0;
    QString control{};  // Set, Press
    QString value{};    // Set
    Pattern shown{};    // Check, Wait: what the control shows
    QString caption{};  // written as a comment after the step, for the reader of the file
    // Press: answers to the questions it asks, in order.
    std::vector<PromptAnswer> answers{};
    // Press: false when the file says `expect any`.
    bool checkOutcome = true;
    std::vector<BoxExpectation> boxes{};
    std::vector<FrameExpectation> frames{};
    int pauseMs = 0;      // Pause
    int waitSeconds = 0;  // Wait: how long to wait for `shown` at most
    int count = 0;        // Repeat
    // The steps within, so that every pass walks one tree the same way. Repeat: the steps
    // repeated. Press: a Dialog step for each modal window it opens, in order. Dialog:
    // `control` names the window, `body` holds what is done in it.
    std::vector<Step> body{};
    bool operator==(const Step&) const = default;
};

struct Sequence {
    std::vector<Step> steps;
    bool operator==(const Sequence&) const = default;
};

struct ParseError {
    int line = 0;  // 1-based; 0 for the file as a whole
    QString message;
    // "FILE:LINE: message", as every caller shows it.
    QString describe(const QString& fileName) const;
};

std::variant<Sequence, ParseError> ParseSequence(const QString& text);
QString PrintSequence(const Sequence& sequence);

// The sequence with each step's line as its printed file would have it (a recording's steps
// have none until then).
Sequence WithPrintedLines(const Sequence& sequence);

// Reads a file as UTF-8 and parses it; a file that cannot be read is an error at line 0.
std::variant<Sequence, ParseError> LoadSequence(const QString& path);

// Quoting for the file: text as is, except `"`, `\`, `*` and control characters escaped.
QString QuoteText(const QString& text);
// A pattern in double quotes; `bytes` writes every character above 0x7E as \xHH.
QString PrintPattern(const Pattern& pattern, bool bytes);
// A TEXT or code as the file writes it: printable ASCII as is, other bytes as \xHH.
QString QuoteBytes(const QByteArray& bytes);
// Bytes held one per character, as a Pattern compares them.
QString BytesAsText(const QByteArray& bytes);

QString VerdictName(FrameVerdict verdict);
QString IconName(PromptIcon icon);
QString AnswerName(PromptAnswer answer);

// Walks steps in the order a run takes them, `times` over, one at a time (never a repeat block;
// a press's dialog blocks stay with their press). It holds only the path to the current step,
// so what a run keeps does not grow with its repeats.
class StepCursor {
  public:
    explicit StepCursor(const std::vector<Step>& steps, int times = 1);
    // The next step, or nullptr once every pass is done.
    const Step* next();
    // The pass (from 1) the step `next` returned last belongs to.
    int pass() const { return pass_; }

  private:
    struct Frame {
        const std::vector<Step>* steps;
        std::size_t index;
        int passesLeft;  // of a repeat block, after the one under way
    };
    const std::vector<Step>* top_;
    int times_;
    int pass_ = 0;
    std::vector<Frame> path_;
};

// Steps with every `repeat` unrolled, each carrying the line it came from (one pass, for a list
// of what the file does).
std::vector<const Step*> Flatten(const Sequence& sequence);

// The steps a StepCursor gives for `times` passes (a press with its dialog blocks is one),
// capped just above kMaxRunSteps.
qint64 RunSteps(const Sequence& sequence, int times);
// Refuses a run that would take more than kMaxRunSteps steps, the steps of dialog blocks
// counted, naming the limit (and the block that passes it when one pass alone does).
std::optional<ParseError> CheckRunSize(const Sequence& sequence, int times);

// A text from outside (a file or control name, a value) as a message quotes it: cut short
// when it is longer than a message line can hold.
QString Clipped(const QString& text);

}  // namespace qrd::seq
