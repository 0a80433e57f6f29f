/*
 * Runs one RackReader per port, counts how they stand and writes their results as JUnit XML.
 * startAll() queues reader indexes in toStart_, and startNext() takes one per turn of the event
 * loop through the zero-length starter_ timer. The readers' signals are passed on with their
 * index, and allFinished follows once the queue is empty and no reader is active. SummaryText and
 * RackJUnitXml only read the results; the report takes its figures from each reader's status at
 * the moment of the call.
 */
#include "rack.h"

#include <QXmlStreamWriter>
#include <algorithm>

namespace qrd::rack {

QString SummaryText(const RackCounts& counts) {
    // With 2 passed, 1 failed, 1 running and 3 waiting this gives "2 通过, 1 失败, 1 运行, 3 等待"; the
    // stopped part is left out at 0.
    QString text = QStringLiteral("%1 通过, %2 失败, %3 运行")
                       .arg(counts.passed)
                       .arg(counts.failed)
                       .arg(counts.running);
    if (counts.stopped > 0) text += QStringLiteral(", %1 已停止").arg(counts.stopped);
    if (counts.waiting > 0) text += QStringLiteral(", %1 等待").arg(counts.waiting);
    return text;
}

Rack::Rack(RackJob job, QObject* parent) : QObject(parent), job_(std::move(job)) {
    starter_.setSingleShot(true);
    connect(&starter_, &QTimer::timeout, this, &Rack::startNext);
    for (const RackPort& port : job_.ports) {
        // The reader's place in readers_, equal to its port's place in job_.ports. The lambdas
        // capture it by value, and it stays right because readers_ only grows here and is never
        // reordered.
        const int index = int(readers_.size());
        auto reader =
            std::make_unique<RackReader>(job_.program, job_.arguments, port, job_.times, this);
        connect(reader.get(), &RackReader::changed, this, [this, index] {
            RackReader& r = *readers_[std::size_t(index)];
            // The stop comes before the signal, so a listener to readerChanged looks at the reader
            // after stop() was called.
            if (job_.stopUnresponsive && r.status().state == ReaderState::Unresponsive) r.stop();
            emit readerChanged(index);
        });
        connect(reader.get(), &RackReader::finished, this, [this, index] {
            // The reader's own end is told first, so a listener has handled the last reader before
            // it hears allFinished.
            emit readerFinished(index);
            if (!active()) emit allFinished();
        });
        readers_.push_back(std::move(reader));
    }
}

Rack::~Rack() = default;

void Rack::startAll() {
    // Pushed from last to first because startNext() takes from the back: three readers queue as 2,
    // 1, 0 and start as 0, 1, 2. A reader running or already queued is passed over, so a second
    // call starts nothing twice.
    for (std::size_t i = readers_.size(); i-- > 0;)
        if (!readers_[i]->active() &&
            std::find(toStart_.begin(), toStart_.end(), i) == toStart_.end())
            toStart_.push_back(i);
    startNext();
}

void Rack::startNext() {
    if (toStart_.empty()) return;
    const std::size_t index = toStart_.back();
    // Taken off the queue before start(): from here on only the reader's own active() keeps the
    // rack active.
    toStart_.pop_back();
    readers_[index]->start();
    // A zero time-out fires on the next turn of the event loop, so windows and signals get their
    // turn between two starts.
    if (!toStart_.empty()) starter_.start(0);
}

void Rack::stopAll() {
    const bool pending = !toStart_.empty();
    // The queue is emptied before the readers are stopped. Otherwise active() would stay true when
    // the last child ends, and allFinished would not be sent.
    toStart_.clear();
    starter_.stop();
    for (auto& reader : readers_) reader->stop();
    // Nothing running any more: the end is told as when the last child ends.
    if (pending && !active())
        QTimer::singleShot(0, this, [this] {
            if (!active()) emit allFinished();
        });
}

bool Rack::active() const {
    if (!toStart_.empty()) return true;
    for (const auto& reader : readers_)
        if (reader->active()) return true;
    return false;
}

RackCounts Rack::counts() const {
    RackCounts counts;
    for (const auto& reader : readers_) {
        switch (reader->status().state) {
            case ReaderState::Waiting:
                ++counts.waiting;
                break;
            case ReaderState::Running:
                ++counts.running;
                break;
            case ReaderState::Passed:
                ++counts.passed;
                break;
            case ReaderState::Stopped:
                ++counts.stopped;
                break;
            case ReaderState::Unresponsive:
                // A silent reader counts as running while its child lives and as failed once it
                // has ended, so it is in one count at a time.
                ++(reader->active() ? counts.running : counts.failed);
                break;
            case ReaderState::Failed:
            case ReaderState::Crashed:
                ++counts.failed;
                break;
        }
    }
    return counts;
}

namespace {

QString Seconds(std::int64_t ms) {
    // 1234 ms gives "1.234"; QString::number writes a point in any locale.
    return QString::number(double(ms) / 1000.0, 'f', 3);
}

QString StepName(const StepDone& step) {
    QString name = QString::number(step.step).rightJustified(3, u'0');
    if (step.run > 1) name += QStringLiteral(" run ") + QString::number(step.run);
    return name + QStringLiteral(" line ") + QString::number(step.line) + QStringLiteral(": ") +
           step.action;
}

}  // namespace

QByteArray RackJUnitXml(const Rack& rack, const QString& name) {
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    int tests = 0;
    int failures = 0;
    int errors = 0;
    int skipped = 0;
    std::int64_t total = 0;
    // A first pass for the totals, since the root element's attributes must be written before any
    // suite. Its rules must match those of the second pass, or the root and the suites disagree.
    for (std::size_t i = 0; i < rack.size(); ++i) {
        const RackReader& reader = rack.reader(i);
        const ReaderStatus& s = reader.status();
        // A reader that ended with its report shows its failures as steps; one that neither passed
        // nor reported its end needs a case of its own.
        const bool errorCase = s.state != ReaderState::Passed && !s.ended;
        // Ten steps with four reported, one of them failed, and then a crash: 4 + 1 here and 1
        // skipped make 6 tests, with 1 failure and 1 error.
        tests += int(s.stepResults.size()) + (errorCase ? 1 : 0);
        for (const StepDone& step : s.stepResults) failures += step.passed ? 0 : 1;
        errors += errorCase ? 1 : 0;
        skipped += s.steps > int(s.stepResults.size()) ? 1 : 0;
        // The readers' times are added up though they run side by side: two of 10 s give 20 s.
        total += reader.elapsedMs();
    }
    xml.writeStartElement(QStringLiteral("testsuites"));
    xml.writeAttribute(QStringLiteral("name"), name);
    xml.writeAttribute(QStringLiteral("tests"), QString::number(tests + skipped));
    // The steps a reader did not reach are one skipped case, however many there are.
    xml.writeAttribute(QStringLiteral("failures"), QString::number(failures));
    xml.writeAttribute(QStringLiteral("errors"), QString::number(errors));
    xml.writeAttribute(QStringLiteral("skipped"), QString::number(skipped));
    xml.writeAttribute(QStringLiteral("time"), Seconds(total));
    for (std::size_t i = 0; i < rack.size(); ++i) {
        const RackReader& reader = rack.reader(i);
        const ReaderStatus& s = reader.status();
        const bool errorCase = s.state != ReaderState::Passed && !s.ended;
        // In the same example this is 6, written as one case "6 steps not run". More results than
        // announced steps count as 0, not as a negative number.
        const int notReached = std::max(0, s.steps - int(s.stepResults.size()));
        int failed = 0;
        for (const StepDone& step : s.stepResults) failed += step.passed ? 0 : 1;
        xml.writeStartElement(QStringLiteral("testsuite"));
        xml.writeAttribute(QStringLiteral("name"),
                           (s.serial.isEmpty() ? QStringLiteral("?") : s.serial) +
                               QStringLiteral(" @ ") + reader.port().port);
        xml.writeAttribute(QStringLiteral("tests"),
                           QString::number(int(s.stepResults.size()) + (notReached > 0 ? 1 : 0) +
                                           (errorCase ? 1 : 0)));
        xml.writeAttribute(QStringLiteral("failures"), QString::number(failed));
        xml.writeAttribute(QStringLiteral("errors"),
                           errorCase ? QStringLiteral("1") : QStringLiteral("0"));
        xml.writeAttribute(QStringLiteral("skipped"),
                           notReached > 0 ? QStringLiteral("1") : QStringLiteral("0"));
        xml.writeAttribute(QStringLiteral("time"), Seconds(reader.elapsedMs()));
        // Without a valid start time the attribute is left out rather than written empty.
        if (s.started.isValid())
            xml.writeAttribute(QStringLiteral("timestamp"), s.started.toString(Qt::ISODate));
        xml.writeStartElement(QStringLiteral("properties"));
        const std::pair<const char*, QString> properties[] = {
            {"port", reader.port().port},
            {"serialNumber", s.serial},
            {"sequence", s.sequence},
            {"state", StateText(s.state)},
            {"junit", s.ended ? s.ended->junit : QString()},
            {"csv", s.ended ? s.ended->csv : QString()},
        };
        for (const auto& [key, value] : properties) {
            xml.writeStartElement(QStringLiteral("property"));
            xml.writeAttribute(QStringLiteral("name"), QString::fromLatin1(key));
            xml.writeAttribute(QStringLiteral("value"), value);
            xml.writeEndElement();
        }
        xml.writeEndElement();
        for (const StepDone& step : s.stepResults) {
            xml.writeStartElement(QStringLiteral("testcase"));
            xml.writeAttribute(QStringLiteral("name"), StepName(step));
            xml.writeAttribute(QStringLiteral("time"), Seconds(step.ms));
            if (!step.passed) {
                xml.writeStartElement(QStringLiteral("failure"));
                // The writer escapes "<", "&" and quotes, so the child's text goes in as it is.
                xml.writeAttribute(QStringLiteral("message"), step.difference);
                xml.writeEndElement();
            }
            xml.writeEndElement();
        }
        if (notReached > 0) {
            xml.writeStartElement(QStringLiteral("testcase"));
            xml.writeAttribute(QStringLiteral("name"),
                               QStringLiteral("%1 steps not run").arg(notReached));
            xml.writeEmptyElement(QStringLiteral("skipped"));
            xml.writeEndElement();
        }
        // The message tells the state and the last failure; the kept end of the child's error
        // output becomes the element's text.
        if (errorCase) {
            xml.writeStartElement(QStringLiteral("testcase"));
            xml.writeAttribute(QStringLiteral("name"), QStringLiteral("run"));
            xml.writeStartElement(QStringLiteral("error"));
            xml.writeAttribute(QStringLiteral("message"),
                               StateText(s.state) + QStringLiteral(": ") + s.lastFailure);
            xml.writeCharacters(s.stderrTail);
            xml.writeEndElement();
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return bytes;
}

}  // namespace qrd::rack
