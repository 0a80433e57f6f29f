/*
 * Turns the results of a run into a RunReport, renders that as JUnit XML or CSV bytes, and writes
 * bytes to a path. MakeReport comes first: it pairs each result with its step, and both renderers
 * then read the RunReport alone and build their output in memory, so a failed write never leaves
 * them half done. CheckReportPath and WriteFile both ask IsStream how to treat a path, which keeps
 * the check and the write in agreement. Both return nothing on success and a message for the user
 * otherwise.
 */
#include "report.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QXmlStreamWriter>
#include <cstdio>

#include "csv.h"
#include "dumpfiles.h"
#include "sequencerun.h"

namespace qrd::seq {

namespace {

// Three decimals keep every millisecond: 1234 becomes "1.234". QString::number ignores the user's
// locale, so the separator is a point everywhere.
QString Seconds(std::int64_t ms) {
    return QString::number(double(ms) / 1000.0, 'f', 3);
}

// Standard output, or something there already that is no regular file (or a file of /dev or
// /proc): written to, never replaced. A name not there is a file to make, wherever it is.
bool IsStream(const QString& path) {
    if (path == u"-") return true;
    const QFileInfo info(path);
    if (!info.exists()) return false;
    // With /dev/stdout redirected to a file, isFile() is true because links are followed. The
    // prefix tests still class it as a stream, so the redirect target is not replaced.
    return (!info.isFile() && !info.isDir()) || path.startsWith(QLatin1String("/dev/")) ||
           path.startsWith(QLatin1String("/proc/"));
}

}  // namespace

// RunReport::passed() compares this count with the number of steps, so a single step not run is
// enough to keep a run from passing.
int RunReport::count(Verdict verdict) const {
    return int(std::count_if(steps.begin(), steps.end(), [verdict](const ReportStep& s) {
        return s.result.verdict == verdict;
    }));
}

QString ActionText(const Step& step) {
    const auto withCaption = [](QString text, const QString& caption) {
        if (!caption.isEmpty()) text += QStringLiteral(" (") + caption + u')';
        return text;
    };
    // Each kind of step has its own lambda, so a kind added to the variant needs one here too. A
    // dialog or repeat gives only its own heading, not the steps inside it.
    return std::visit(
        Overloaded{
            [&](const SetStep& set) {
                return withCaption(QStringLiteral("set ") + set.control + QStringLiteral(" \"") +
                                       QuoteText(set.value) + u'"',
                                   set.caption);
            },
            [&](const PressStep& press) {
                return withCaption(QStringLiteral("press ") + press.control, press.caption);
            },
            [&](const CheckStep& check) {
                return withCaption(QStringLiteral("check ") + check.control + u' ' +
                                       PrintPattern(check.shown, false),
                                   check.caption);
            },
            [&](const WaitStep& wait) {
                return withCaption(
                    QStringLiteral("wait ") + wait.control + u' ' + PrintPattern(wait.shown, false),
                    wait.caption);
            },
            [](const PauseStep& pause) {
                return QStringLiteral("pause ") + QString::number(pause.ms);
            },
            [](const DialogStep& dialog) { return QStringLiteral("dialog ") + dialog.window; },
            [](const RepeatStep& repeat) {
                return QStringLiteral("repeat ") + QString::number(repeat.count);
            },
        },
        step.what);
}

RunReport MakeReport(const SequenceRun& run, const QString& sequence, const QString& version,
                     const QString& port, const QString& serialNumber) {
    // Filled by position: the order must match the fields of RunReport. Several neighbours are
    // QStrings, so a swap would compile and mislabel the report.
    RunReport report{sequence,     run.started(), version,     port,
                     serialNumber, run.stopped(), run.times(), {}};
    // The steps not reached are listed too: the cursor walks the whole run again.
    StepCursor cursor(run.sequence().steps, run.times());
    report.steps.reserve(run.results().size());
    for (std::size_t i = 0; i < run.results().size(); ++i) {
        // The cursor moves once per result, so the i-th step it gives belongs to results()[i].
        // pass() is read after next() and so refers to this step.
        const Step* step = cursor.next();
        if (!step) break;
        // The number runs on across repeats: with three plain steps run twice, the first step of
        // the second run is number 4, run 2.
        report.steps.push_back(
            {int(i + 1), cursor.pass(), step->line, ActionText(*step), run.results()[i]});
    }
    return report;
}

QByteArray JUnitXml(const RunReport& report) {
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    // Summed in whole milliseconds and converted once, so no rounding adds up. The totals are
    // needed before the first step is written, because they are attributes of the opening
    // elements.
    std::int64_t total = 0;
    for (const ReportStep& step : report.steps) total += step.result.ms;
    const QString tests = QString::number(report.steps.size());
    const QString failures = QString::number(report.count(Verdict::Failed));
    const QString skipped = QString::number(report.count(Verdict::NotRun));

    xml.writeStartElement(QStringLiteral("testsuites"));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("qrdtool"));
    xml.writeAttribute(QStringLiteral("tests"), tests);
    xml.writeAttribute(QStringLiteral("failures"), failures);
    // A step ended by a defect in the program also has the verdict Failed, so it is counted under
    // failures and nothing is left for errors.
    xml.writeAttribute(QStringLiteral("errors"), QStringLiteral("0"));
    xml.writeAttribute(QStringLiteral("skipped"), skipped);
    xml.writeAttribute(QStringLiteral("time"), Seconds(total));

    xml.writeStartElement(QStringLiteral("testsuite"));
    xml.writeAttribute(QStringLiteral("name"), report.sequence);
    xml.writeAttribute(QStringLiteral("tests"), tests);
    xml.writeAttribute(QStringLiteral("failures"), failures);
    xml.writeAttribute(QStringLiteral("errors"), QStringLiteral("0"));
    xml.writeAttribute(QStringLiteral("skipped"), skipped);
    xml.writeAttribute(QStringLiteral("time"), Seconds(total));
    xml.writeAttribute(QStringLiteral("timestamp"), report.started.toString(Qt::ISODate));

    xml.writeStartElement(QStringLiteral("properties"));
    // Facts about the whole run that the suite's own attributes do not hold. "stopped" matters
    // here: the counts alone do not tell that the run was cut short.
    const std::pair<const char*, QString> properties[] = {
        {"version", report.version},
        {"port", report.port},
        {"serialNumber", report.serialNumber},
        {"stopped", report.stopped ? QStringLiteral("true") : QStringLiteral("false")},
    };
    for (const auto& [name, value] : properties) {
        xml.writeStartElement(QStringLiteral("property"));
        xml.writeAttribute(QStringLiteral("name"), QString::fromLatin1(name));
        xml.writeAttribute(QStringLiteral("value"), value);
        xml.writeEndElement();
    }
    xml.writeEndElement();

    for (const ReportStep& step : report.steps) {
        xml.writeStartElement(QStringLiteral("testcase"));
        xml.writeAttribute(QStringLiteral("classname"), report.sequence);

        QString name = QString::number(step.number).rightJustified(3, u'0');
        if (report.runs > 1) name += QStringLiteral(" run ") + QString::number(step.run);
        name += QStringLiteral(" line ") + QString::number(step.line) + QStringLiteral(": ") +
                step.action;
        xml.writeAttribute(QStringLiteral("name"), name);
        xml.writeAttribute(QStringLiteral("time"), Seconds(step.result.ms));
        if (step.result.verdict == Verdict::Failed) {
            xml.writeStartElement(QStringLiteral("failure"));
            xml.writeAttribute(QStringLiteral("message"), step.result.difference);
            xml.writeAttribute(QStringLiteral("type"), QStringLiteral("mismatch"));
            // Both texts go into one arg() call, which fills the places in a single pass. With
            // chained calls, a "%2" inside the expected text would be replaced as well.
            xml.writeCharacters(QStringLiteral("expected:\n  %1\ngot:\n  %2\n")
                                    .arg(step.result.expected.join(QStringLiteral("\n  ")),
                                         step.result.got.join(QStringLiteral("\n  "))));
            xml.writeEndElement();
        } else if (step.result.verdict == Verdict::NotRun) {
            // An empty element still takes attributes until the next thing is written, and it
            // needs no writeEndElement. A passed step gets neither child, only its time.
            xml.writeEmptyElement(QStringLiteral("skipped"));
            xml.writeAttribute(QStringLiteral("message"), step.result.difference.isEmpty()
                                                              ? VerdictText(Verdict::NotRun)
                                                              : step.result.difference);
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return bytes;
}

QByteArray ReportCsv(const RunReport& report) {
    // The column order is fixed here and must match the rows below: five columns from head, then
    // seven for the step. Times stay in milliseconds, unlike the seconds in the XML.
    QString csv = QStringLiteral(
        "\uFEFFsequence,started,version,port,serial_number,run,step,line,action,verdict,time_ms,"
        "difference\r\n");
    // The same for every row, so built once. Free text goes through CsvField, as a comma in a file
    // name would otherwise shift the columns.
    const QString head =
        QStringList{CsvField(report.sequence), report.started.toString(Qt::ISODate),
                    CsvField(report.version), CsvField(report.port), CsvField(report.serialNumber)}
            .join(u',');
    for (const ReportStep& step : report.steps)
        csv += QStringList{head,
                           QString::number(step.run),
                           QString::number(step.number),
                           QString::number(step.line),
                           CsvField(step.action),
                           VerdictText(step.result.verdict),
                           QString::number(step.result.ms),
                           CsvField(step.result.difference)}
                   .join(u',') +
               QStringLiteral("\r\n");
    return csv.toUtf8();
}

std::optional<QString> WriteFile(const QString& path, const QByteArray& bytes) {
    if (path == u"-") {
        // fwrite may only fill the buffer, so a full disk or closed pipe can show up as late as
        // the flush. Both results are tested.
        if (std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout) !=
                std::size_t(bytes.size()) ||
            std::fflush(stdout) != 0)
            return QStringLiteral("-: 无法写到标准输出");
        return std::nullopt;
    }
    const QString shown = Clipped(path);
    if (IsStream(path)) {
        QFile stream(path);
        // WriteOnly alone would truncate a regular file reached through /dev/stdout; Append adds
        // to what is there. The explicit flush brings out an error that closing in the destructor
        // would lose.
        if (!stream.open(QIODevice::WriteOnly | QIODevice::Append) ||
            stream.write(bytes) != bytes.size() || !stream.flush())
            return shown + QStringLiteral(": ") + stream.errorString();
        return std::nullopt;
    }
    if (const auto failure = SaveWholeFile(path, bytes))
        return shown + QStringLiteral(": ") + failure->reason;
    return std::nullopt;
}

std::optional<QString> CheckReportPath(const QString& path) {
    if (path == u"-") return std::nullopt;
    const QString shown = Clipped(path);
    const QFileInfo info(path);
    // Must come before the stream test: IsStream also says yes to a folder under /dev.
    if (info.isDir()) return shown + QStringLiteral(": 是一个文件夹");
    if (IsStream(path)) {
        // Only the permission is looked at. Opening a FIFO for writing could block until something
        // reads from it.
        if (info.exists() && !info.isWritable()) return shown + QStringLiteral(": 不可写");
        return std::nullopt;
    }
    // What the write will do, undone: a file beside the report, made and removed.
    QSaveFile file(path);
    // An existing report stays untouched, since QSaveFile replaces the target only on commit().
    if (!file.open(QIODevice::WriteOnly)) return shown + QStringLiteral(": ") + file.errorString();
    file.cancelWriting();
    return std::nullopt;
}

}  // namespace qrd::seq
