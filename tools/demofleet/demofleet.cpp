/*
 * Makes up the history of a fleet of 36 readers, so that reports have something to show.
 * DemoFleetEvents gives a reader its kind of health by its number, then calls Maker::connection
 * once for a visit, which appends that visit's events in order of time. The health kind steers the
 * durations, error rates, counters and dates. All random draws come from one generator, so their
 * order matters: one more draw changes what follows it. The events are in order of time for one
 * reader, not across the fleet.
 */
#include "demofleet.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <cmath>
#include <random>

namespace qrd::demo {

namespace {

constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kHourMs = 3'600'000;

// What sets a reader apart from Good: Wearing gets slower from visit to visit, Failing jams on odd
// visits and fails its sequence, Flaky has more failed exchanges, Worn is slow throughout with
// high counters, and Gone was last seen 45 days ago.
enum class Health { Good, Wearing, Failing, Flaky, Worn, Gone };

QString Json(const QJsonObject& o) {
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// A counter's reply as the recorder keeps it: the reader's decimal digits, as hex bytes.
QString CounterReply(std::int64_t value, int digits) {
    // 20000 in 8 digits is padded to 00020000 and gives "30 30 30 32 30 30 30 30". A value with
    // more digits is not cut.
    return QString::fromLatin1(
        QByteArray::number(qint64(value)).rightJustified(digits, '0').toHex(' ').toUpper());
}

struct Maker {
    std::mt19937 random;
    std::vector<HistoryEvent> events;

    // Appends an event with the common fields filled in and returns it for the rest. The reference
    // points into the vector, so it is valid only until the next add, which may move the events;
    // finish one event before adding another.
    HistoryEvent& add(HistoryKind kind, const QUuid& connection, const QString& serial,
                      const QString& host, std::int64_t atMs) {
        HistoryEvent e;
        e.id = TimeOrderedUuid(atMs);
        e.kind = kind;
        e.atMs = atMs;
        e.host = host;
        e.osUser = QStringLiteral("tech");
        e.version = QStringLiteral("demo");
        e.port = QStringLiteral("COM1");
        e.connection = connection;
        e.serial = serial;
        events.push_back(e);
        return events.back();
    }

    // One connection of a reader at `atMs`: its serial number read, the counters, an
    // endurance run, a sequence, the exchanges' statistics and the errors they met.
    void connection(const QString& serial, const QString& host, std::int64_t atMs, Health health,
                    int visit, std::int64_t usage) {
        // One id for the whole visit, which ties together its events, including the opening and
        // closing ones that carry no serial number.
        const QUuid id = TimeOrderedUuid(atMs);
        std::int64_t at = atMs;
        add(HistoryKind::ConnectionOpened, id, {}, host, at);
        // The clock of the visit is moved on inside the argument, here by 400 ms, so later events
        // get later times.
        add(HistoryKind::SerialRead, id, serial, host, at += 400).command = QStringLiteral("A3 30");
        for (int selector = 0; selector < 3; ++selector) {
            HistoryEvent& e = add(HistoryKind::CountersRead, id, serial, host, at += 300);
            e.command = QStringLiteral("A1 30");
            // The three counters differ so they can be told apart: a usage of 40000 gives 40000,
            // 20000 and 13333.
            e.detail = Json({{QStringLiteral("selector"), QString::number(selector)},
                             {QStringLiteral("value"), CounterReply(usage / (selector + 1), 8)}});
        }
        // The endurance run: some 300 cycles around 3.5 s; a wearing reader's climb 4 % a
        // visit, a worn one's stays high.
        const double base = 3400 + 200 * std::uniform_real_distribution<double>(0, 1)(random);
        double median = base;
        // The first visit has number 0 and keeps the base. By the eighth the factor is 1.04 to the
        // power of 7, about 1.32, so 3500 ms has become some 4600 ms.
        if (health == Health::Wearing) median = base * std::pow(1.04, visit);
        if (health == Health::Worn) median = base * 1.3;
        std::normal_distribution<double> cycle(median, 35);
        std::vector<std::uint32_t> cycles(300);
        // The lower bound keeps a stray draw from going negative, which could not be converted to
        // an unsigned number.
        for (std::uint32_t& c : cycles) c = std::uint32_t(std::max(1000.0, cycle(random)));
        std::int64_t runMs = 0;
        for (std::uint32_t c : cycles) runMs += c;
        // A failing reader has 5 visits, so it jams on the second and the fourth, after 140 of 300
        // cycles, and reaches its target on the others.
        const bool jammed = health == Health::Failing && visit % 2 == 1;
        if (jammed) cycles.resize(140);
        const std::int64_t start = at += 1000;
        at += runMs;
        QJsonArray errors;
        if (jammed)
            errors.append(QJsonObject{{QStringLiteral("cycle"), 140},
                                      {QStringLiteral("command"), QStringLiteral("32 30")},
                                      {QStringLiteral("code"), QStringLiteral("45")}});
        // Stamped with the end of the run; the start is kept in the detail. The amount, the cycle
        // count and the packed durations are all taken from the list after it was shortened, so
        // they agree.
        HistoryEvent& run = add(HistoryKind::ContinuousRun, id, serial, host, at);
        run.amount = std::int64_t(cycles.size());
        run.code = jammed ? QStringLiteral("error") : QStringLiteral("target-reached");
        run.detail = Json({{QStringLiteral("start_ms"), qint64(start)},
                           {QStringLiteral("end_ms"), qint64(at)},
                           {QStringLiteral("cycles"), qint64(cycles.size())},
                           {QStringLiteral("stop_reason"), run.code},
                           {QStringLiteral("errors"), errors}});
        run.data = PackCycleDurations(cycles);

        // The exchanges of the visit and how many failed: per 1 000, under 1 for a good
        // reader, 10 for a flaky one, 40 for a failing one.
        const int exchanges = 1200;
        const double perMille = health == Health::Failing ? 40 : health == Health::Flaky ? 10 : 0.5;
        // The mean number of failures in 1200 exchanges: 48 for a failing reader, 12 for a flaky
        // one and 0.6 for the others, so many visits of a good reader have none.
        std::poisson_distribution<int> failuresOf(exchanges * perMille / 1000);
        const int failures = std::min(exchanges, failuresOf(random));
        static const char* const kCodes[] = {"45", "46", "43", "4A"};
        int negative = 0;
        for (int i = 0; i < failures; ++i) {
            // The fifth of every five failures is a timeout on the line. Of 12 failures, numbers 4
            // and 9 are, which leaves 10 negative replies.
            const bool fault = i % 5 == 4;
            HistoryEvent& e = add(fault ? HistoryKind::LineFault : HistoryKind::NegativeReply, id,
                                  serial, host, at += 50);
            e.command = fault ? QStringLiteral("31 30") : QStringLiteral("32 30");
            // The counter moves only for a negative reply, so the four codes take turns without
            // gaps where a timeout falls in between.
            e.code =
                fault ? QStringLiteral("timeout") : QString::fromLatin1(kCodes[negative++ % 4]);
        }
        HistoryEvent& stats = add(HistoryKind::ExchangeStatistics, id, serial, host, at += 500);
        // The two counts, 900 and 300, add up to the 1200 exchanges the failures were drawn for.
        stats.detail = Json(
            {{QStringLiteral("commands"),
              QJsonObject{
                  {QStringLiteral("32 30"), QJsonObject{{QStringLiteral("count"), exchanges - 300},
                                                        {QStringLiteral("failures"), failures},
                                                        {QStringLiteral("median_ms"), 410},
                                                        {QStringLiteral("p95_ms"), 455}}},
                  {QStringLiteral("31 30"), QJsonObject{{QStringLiteral("count"), 300},
                                                        {QStringLiteral("failures"), 0},
                                                        {QStringLiteral("median_ms"), 12},
                                                        {QStringLiteral("p95_ms"), 19}}}}}});
        HistoryEvent& sequence = add(HistoryKind::SequenceRun, id, serial, host, at += 2000);
        const bool passed = health != Health::Failing;
        sequence.code = passed ? QStringLiteral("通过") : QStringLiteral("失败");
        sequence.detail = QStringLiteral("{\"file\":\"inspection.seq\",\"steps\":24,\"failed\":%1}")
                              .arg(passed ? 0 : 2);
        add(HistoryKind::ConnectionClosed, id, {}, host, at += 500);
    }
};

}  // namespace

std::vector<HistoryEvent> DemoFleetEvents(std::int64_t nowMs, unsigned seed) {
    // The seed fixes the random draws, so with the same seed and time the same durations and
    // failure counts come out again on the same standard library.
    Maker m{std::mt19937(seed), {}};
    constexpr int kReaders = 36;
    for (int r = 0; r < kReaders; ++r) {
        // Six of each kind of trouble would be too many: a few of each, most readers good.
        const Health health = r % 12 == 1    ? Health::Wearing
                              : r % 12 == 4  ? Health::Failing
                              : r % 12 == 7  ? Health::Flaky
                              : r % 12 == 9  ? Health::Worn
                              : r % 12 == 11 ? Health::Gone
                                             : Health::Good;
        const QString serial = QStringLiteral("QRD640-%1").arg(1001 + r);
        const QString host = QStringLiteral("bench-%1").arg(r % 6 + 1);
        // A worn reader's counters are past the service interval.
        std::int64_t usage = (health == Health::Worn ? 520'000 : 40'000) + 3'100 * r;
        // More visits for a wearing reader, so that its slow climb shows; the others get 4 to 6.
        const int visits = health == Health::Wearing ? 8 : 4 + r % 3;
        // Visits every few days over the last two months; a reader gone was last seen 45
        // days ago.
        const std::int64_t last = nowMs - (health == Health::Gone ? 45 * kDayMs : (r % 5) * kDayMs);
        for (int v = 0; v < visits; ++v) {
            // Oldest visit first, three days apart, with the last one at the reader's own last
            // date. Reader 1 has 8 visits, the last a day ago and the first 21 days before that.
            // The hours keep readers from all connecting at the same time of day.
            const std::int64_t at =
                last - std::int64_t(visits - 1 - v) * 3 * kDayMs - std::int64_t(r % 8) * kHourMs;
            m.connection(serial, host, at, health, v, usage);
            usage += 2'500;
        }
    }
    // A reader whose serial number was never read (the option was off): no reader of its own.
    const std::int64_t at = nowMs - 2 * kDayMs;
    // Without a serial number the connection id is all that holds these three events together.
    const QUuid anonymous = TimeOrderedUuid(at);
    m.add(HistoryKind::ConnectionOpened, anonymous, {}, QStringLiteral("bench-3"), at);
    HistoryEvent& e =
        m.add(HistoryKind::NegativeReply, anonymous, {}, QStringLiteral("bench-3"), at + 800);
    e.command = QStringLiteral("32 30");
    e.code = QStringLiteral("45");
    m.add(HistoryKind::ConnectionClosed, anonymous, {}, QStringLiteral("bench-3"), at + 5000);
    // A member of a local variable is not moved by a plain return, so without the move the whole
    // list would be copied.
    return std::move(m.events);
}

}  // namespace qrd::demo
