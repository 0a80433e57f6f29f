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

struct Step;

// The blocks' step lists start empty. gcc wants them initialised here, so that a designated
// initializer may leave them out; clang 14 would then build an empty list of Step while Step is
// still incomplete, and leaves them out unasked.
#if defined(__clang__)
#define QRD_EMPTY_STEPS
#else
#define QRD_EMPTY_STEPS \
    {}
#endif

// Each kind of step holds only what it needs; a pass over the sequence visits every kind (a
// visitor that misses one does not compile). The blocks' steps are Steps again: the file is
// one tree, and a press's dialog blocks are steps within it like a repeat's.
struct SetStep {
    QString control;
    QString value;
    QString caption{};  // written as a comment after the step, for the reader of the file
    bool operator==(const SetStep&) const = default;
};

struct PressStep {
    QString control;
    QString caption{};
    // Answers to the questions it asks, in order.
    std::vector<PromptAnswer> answers{};
    // False when the file says `expect any`.
    bool checkOutcome = true;
    std::vector<BoxExpectation> boxes{};
    std::vector<FrameExpectation> frames{};
    // A DialogStep for each modal window it opens, in order.
    std::vector<Step> dialogs QRD_EMPTY_STEPS;
    bool operator==(const PressStep&) const;
};

struct DialogStep {
    QString window;
    std::vector<Step> body QRD_EMPTY_STEPS;  // what is done in it
    bool operator==(const DialogStep&) const;
};

// What a control shows, at once (check) or within `seconds` (wait).
struct CheckStep {
    QString control;
    Pattern shown;
    QString caption{};
    bool operator==(const CheckStep&) const = default;
};

struct WaitStep {
    QString control;
    Pattern shown;
    int seconds = 60;
    QString caption{};
    bool operator==(const WaitStep&) const = default;
};

struct PauseStep {
    int ms = 0;
    bool operator==(const PauseStep&) const = default;
};

struct RepeatStep {
    int count = 1;
    std::vector<Step> body QRD_EMPTY_STEPS;
    bool operator==(const RepeatStep&) const;
};

using StepKind =
    std::variant<SetStep, PressStep, DialogStep, CheckStep, WaitStep, PauseStep, RepeatStep>;

struct Step {
    int line = 0;
    StepKind what;
    bool operator==(const Step&) const;
};

// Defaulted only here, where every kind is complete: comparing the kinds compares their steps.
inline bool Step::operator==(const Step&) const = default;
inline bool PressStep::operator==(const PressStep&) const = default;
inline bool DialogStep::operator==(const DialogStep&) const = default;
inline bool RepeatStep::operator==(const RepeatStep&) const = default;

// The kinds a visitor takes, each with its own handler.
template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

// The control a set, press, check or wait step names; empty for the others.
QString ControlOf(const Step& step);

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
// `bytes`, when given, gets the file's bytes as read.
std::variant<Sequence, ParseError> LoadSequence(const QString& path, QByteArray* bytes = nullptr);
// The same for a file's bytes already read.
std::variant<Sequence, ParseError> ParseSequenceFile(const QByteArray& bytes);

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
// a press's dialog blocks stay with their press: the press runs them). It holds only the path to
// the current step, so what a run keeps does not grow with its repeats.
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
