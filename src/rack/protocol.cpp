/*
 * Turns the bytes a child process writes into typed progress events. feed() gathers the pieces of
 * a line in partial_ and hands the whole line to ParseProgressLine, which checks encoding, JSON,
 * protocol version and then the fields of the named event. A bad line becomes an Unreadable in its
 * place among the events, so reading goes on with the next line. finish() belongs after the last
 * feed() and leaves the reader empty for another stream.
 */
#include "protocol.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <limits>

#include "progress.h"

namespace qrd::rack {

namespace {

// Below 2^53, so a double holds each whole number up to this limit exactly and number() compares
// without rounding.
constexpr std::int64_t kMaxMs = std::int64_t(1) << 50;

// Shown in tiles and terminals and written to XML: no control character and no half of a
// surrogate pair (a JSON escape can make one) survives.
QString Neutralised(QString text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A proper pair is stepped over whole; a lone half falls through to the "?" below.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        // Format characters go too: one such as U+202E would reverse the text shown after it. One
        // "?" replaces one unit, so the length stays.
        if (c.isSurrogate() || c.category() == QChar::Other_Control ||
            c.category() == QChar::Other_Format)
            text[i] = u'?';
    }
    return text;
}

// Field access that says which field was wrong rather than take a default.
class Fields {
  public:
    // Keeps a reference, so the object must outlive this one.
    explicit Fields(const QJsonObject& object) : object_(object) {}

    QString text(const char* name) {
        const QJsonValue value = object_.value(QLatin1String(name));
        if (!value.isString()) return fail(name), QString();
        // The cut comes first: it may split a surrogate pair, and Neutralised then turns the half
        // left over into "?".
        return Neutralised(value.toString().left(kMaxTextChars));
    }
    std::int64_t number(const char* name, std::int64_t max = std::numeric_limits<int>::max()) {
        const QJsonValue value = object_.value(QLatin1String(name));
        const double d = value.toDouble(-1);
        // Whole numbers from 0 to max pass: 3 and 3.0 do, 3.5 and -1 do not. The range is tested
        // before the cast, because casting a double too large for int64 is undefined.
        if (!value.isDouble() || d < 0 || d > double(max) || d != double(std::int64_t(d)))
            return fail(name), 0;
        return std::int64_t(d);
    }
    int count(const char* name) { return int(number(name)); }
    bool flag(const char* name) {
        const QJsonValue value = object_.value(QLatin1String(name));
        if (!value.isBool()) return fail(name), false;
        return value.toBool();
    }
    bool verdict(const char* name) {
        const QString word = text(name);
        if (word == seq::ProgressVerdictName(true)) return true;
        if (word != seq::ProgressVerdictName(false)) fail(name);
        return false;
    }
    // Optional text: absent is empty.
    QString maybeText(const char* name) {
        // A field present as null is not absent: text() marks it wrong.
        return object_.contains(QLatin1String(name)) ? text(name) : QString();
    }

    const QString& wrong() const { return wrong_; }

  private:
    void fail(const char* name) {
        // The first wrong field is kept. The getters carry on with empty values, so a caller reads
        // all its fields and asks wrong() once before using them.
        if (wrong_.isEmpty()) wrong_ = QString::fromLatin1(name);
    }
    const QJsonObject& object_;
    QString wrong_;
};

}  // namespace

ProgressEvent ParseProgressLine(QByteArrayView line) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() does its work only when its result becomes a QString, so this otherwise unused text
    // is what lets hasError() answer.
    [[maybe_unused]] const QString text = utf8.decode(line);
    if (utf8.hasError()) return Unreadable{QStringLiteral("进度行不是 UTF-8 文本")};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return Unreadable{QStringLiteral("进度行不是 JSON 对象")};
    const QJsonObject object = document.object();
    const QJsonValue version = object.value(QStringLiteral("v"));
    if (!version.isDouble() || version.toDouble() != seq::kProgressVersion) {
        const QString shown =
            version.isDouble() ? QString::number(version.toDouble()) : QStringLiteral("(无)");
        return Unreadable{QStringLiteral("进度协议版本 ") + shown.left(20) +
                              QStringLiteral(" 不是本程序的 ") +
                              QString::number(seq::kProgressVersion),
                          true};
    }
    Fields f(object);
    const QString event = f.text("event");
    ProgressEvent parsed = Unreadable{};
    if (event == u"started") {
        // Braces evaluate left to right, so the field reported is the first wrong one in this
        // order.
        RunStarted started{
            f.text("sequence"), f.text("port"), f.text("serial"), f.count("steps"), {}};
        // Text that is no ISO time gives an invalid QDateTime, not an unreadable line.
        started.time = QDateTime::fromString(f.text("time"), Qt::ISODateWithMs);
        parsed = started;
    } else if (event == u"step") {
        StepDone step;
        step.step = f.count("step");
        step.steps = f.count("steps");
        step.run = f.count("run");
        step.line = f.count("line");
        step.action = f.text("action");
        step.passed = f.verdict("verdict");
        step.ms = f.number("ms", kMaxMs);
        step.difference = f.maybeText("difference");
        // Asked only when the fields were good: a missing one reads as 0 and would be blamed on
        // the range. Step 0 or step 6 of 5 ends here.
        if (f.wrong().isEmpty() && (step.step < 1 || step.step > step.steps))
            return Unreadable{QStringLiteral("进度行的步骤号超出总步数")};
        parsed = step;
    } else if (event == u"cycle") {
        parsed = CycleDone{f.count("cycles"), f.count("target"), f.number("ms", kMaxMs)};
    } else if (event == u"ended") {
        RunEnded ended;
        ended.passed = f.verdict("verdict");
        ended.serial = f.text("serial");
        ended.passedSteps = f.count("passed");
        ended.failedSteps = f.count("failed");
        ended.notRun = f.count("notRun");
        ended.stopped = f.flag("stopped");
        ended.ms = f.number("ms", kMaxMs);
        ended.junit = f.maybeText("junit");
        ended.csv = f.maybeText("csv");
        parsed = ended;
    } else if (f.wrong().isEmpty()) {
        return Unreadable{QStringLiteral("未知的进度事件 ") + event.left(40)};
    }
    if (!f.wrong().isEmpty())
        return Unreadable{QStringLiteral("进度行的字段 ") + f.wrong() +
                          QStringLiteral(" 缺少或类型不对")};
    return parsed;
}

std::vector<ProgressEvent> ProgressReader::feed(QByteArrayView bytes) {
    std::vector<ProgressEvent> events;
    while (!bytes.isEmpty()) {
        const qsizetype end = bytes.indexOf('\n');
        const QByteArrayView piece = end < 0 ? bytes : bytes.first(end);
        if (!overlong_) {
            // Measured before appending, so partial_ never grows past the limit. overlong_ then
            // skips the rest of that line, which is reported once however many pieces follow.
            if (partial_.size() + piece.size() > kMaxLineBytes) {
                overlong_ = true;
                partial_.clear();
                events.emplace_back(Unreadable{QStringLiteral("进度行超过 ") +
                                               QString::number(kMaxLineBytes / 1024) +
                                               QStringLiteral(" KiB, 已丢弃")});
            } else {
                partial_.append(piece);
            }
        }
        // No line end yet: what was gathered waits for the next call.
        if (end < 0) break;
        if (!overlong_) {
            // A "\r\n" line end leaves its "\r" here; a blank line gives no event.
            if (partial_.endsWith('\r')) partial_.chop(1);
            if (!partial_.isEmpty()) events.push_back(ParseProgressLine(partial_));
        }
        partial_.clear();
        overlong_ = false;
        bytes = bytes.sliced(end + 1);
    }
    return events;
}

std::vector<ProgressEvent> ProgressReader::finish() {
    std::vector<ProgressEvent> events;
    // An overlong line has emptied partial_ and was already reported, so it is not told twice.
    if (!partial_.isEmpty()) events.emplace_back(Unreadable{QStringLiteral("最后一行进度不完整")});
    partial_.clear();
    overlong_ = false;
    return events;
}

}  // namespace qrd::rack
