// What a history store hands back: a shared store is written by other workstations, other
// versions of the program, or anyone with the database's password, so every column of an event
// is outside input. The input is up to 16 events (separated by 0x1E), each of fields separated
// by 0x1F: the kind (its first byte), serial, command, code, detail and data. They go through
// an SQLite store and back, then into every model of a reader's page and the CSV export.
// What went in comes back (a NUL as the replacement character), the packed cycle times and
// step results read back as they were packed, and every model accounts for every event. The
// fleet's summaries, kept by the same write, agree with the events summed in memory, count
// nothing twice when the events come again, and the overview, its CSV and the Pareto account
// for every reader and error with text from outside shown inert; so does each reader's
// service report, its document included.
#include <QCoreApplication>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <set>

#include "fleetoverview.h"
#include "fleetstore.h"
#include "fuzzcheck.h"
#include "historyplots.h"
#include "historystore.h"
#include "servicereport.h"
#include "servicereportpdf.h"
#include "servicereportquery.h"

using namespace qrd;
using namespace qrd::history;

namespace {

constexpr int kMaxEvents = 16;

QString Clean(QString s) {
    return s.replace(QChar(0), QChar(QChar::ReplacementCharacter));
}

QSqlDatabase& Store() {
    static QSqlDatabase* db = [] {
        static int argc = 1;
        static char arg0[] = "fuzz_history_events";
        static char* argv[] = {arg0, nullptr};
        new QCoreApplication(argc, argv);
        static QTemporaryDir dir;
        const Opened opened = OpenStore(
            {Engine::Sqlite, dir.filePath(QStringLiteral("h.sqlite")), {}}, QStringLiteral("f"));
        FUZZ_CHECK_AT(opened.ok, qPrintable(opened.message));
        return new QSqlDatabase(QSqlDatabase::database(QStringLiteral("f")));
    }();
    return *db;
}

bool Finite(const std::vector<double>& values) {
    for (const double v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray content(reinterpret_cast<const char*>(data), qsizetype(size));
    std::vector<HistoryEvent> events;
    const QUuid connection = QUuid::createUuid();
    for (const QByteArray& record : content.split('\x1E')) {
        if (int(events.size()) == kMaxEvents) break;
        const QList<QByteArray> f = record.split('\x1F');
        const auto field = [&](int i) { return i < f.size() ? f[i] : QByteArray(); };
        HistoryEvent e;
        e.id = QUuid::createUuid();
        const QByteArray kind = field(0);
        e.kind = static_cast<HistoryKind>((kind.isEmpty() ? 0 : std::uint8_t(kind[0])) %
                                          kHistoryKindCount);
        e.atMs = qint64(events.size()) * 1000;
        e.connection = connection;
        e.serial = QString::fromUtf8(field(1));
        e.command = QString::fromUtf8(field(2));
        e.code = QString::fromUtf8(field(3));
        e.detail = QString::fromUtf8(field(4));
        e.amount = field(5).size();
        e.data = field(5);
        events.push_back(e);
    }

    // Through the store and back, each event whole.
    QSqlDatabase& db = Store();
    QSqlQuery(db).exec(QStringLiteral("DELETE FROM events"));
    for (const char* table : kFleetTables)
        QSqlQuery(db).exec(QStringLiteral("DELETE FROM ") + QLatin1StringView(table));
    const QString error = InsertEvents(db, events);
    FUZZ_CHECK_AT(error.isEmpty(), qPrintable(error));
    // A serial number read names the earlier events of its connection that had none.
    std::vector<QString> expected(events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        expected[i] = Clean(events[i].serial);
        for (std::size_t j = i + 1; expected[i].isEmpty() && j < events.size(); ++j)
            if (events[j].kind == HistoryKind::SerialRead) expected[i] = Clean(events[j].serial);
    }
    std::set<QString> serials(expected.begin(), expected.end());
    serials.erase(QString());
    std::vector<HistoryEvent> back;
    for (const QString& serial : serials) {
        const std::vector<HistoryEvent> one = Timeline(db, serial);
        back.insert(back.end(), one.begin(), one.end());
    }
    std::size_t named = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const HistoryEvent& e = events[i];
        if (expected[i].isEmpty()) continue;
        ++named;
        const auto it = std::find_if(back.begin(), back.end(),
                                     [&](const HistoryEvent& b) { return b.id == e.id; });
        FUZZ_CHECK(it != back.end());
        FUZZ_CHECK(it->kind == e.kind);
        FUZZ_CHECK(it->serial == expected[i]);
        FUZZ_CHECK(it->command == Clean(e.command));
        FUZZ_CHECK(it->code == Clean(e.code));
        FUZZ_CHECK(it->detail == Clean(e.detail));
        FUZZ_CHECK(it->data == e.data);
        FUZZ_CHECK(it->amount == e.amount);
    }
    FUZZ_CHECK(back.size() == named);

    // Every model of a reader's page, from what came back.
    const CounterHistory counters = CountersOverTime(back);
    std::size_t counterReads = 0;
    for (const HistoryEvent& e : back) counterReads += e.kind == HistoryKind::CountersRead;
    std::size_t points = std::size_t(counters.unreadable);
    for (const CounterSeries& s : counters.series) {
        FUZZ_CHECK(s.atSeconds.size() == s.values.size());
        FUZZ_CHECK(Finite(s.values));
        points += s.values.size();
    }
    FUZZ_CHECK(points == counterReads);

    const std::vector<EnduranceRun> runs = EnduranceRuns(back);
    std::size_t runEvents = 0;
    for (const HistoryEvent& e : back) {
        if (e.kind != HistoryKind::ContinuousRun) continue;
        const std::vector<std::uint32_t> durations = UnpackCycleDurations(e.data);
        FUZZ_CHECK(runEvents < runs.size());
        FUZZ_CHECK(runs[runEvents].durations == durations);
        FUZZ_CHECK(UnpackCycleDurations(PackCycleDurations(durations)) == durations);
        const RunPlotData plot = RunPlot(runs[runEvents]);
        FUZZ_CHECK(plot.durations.size() == durations.size());
        FUZZ_CHECK(plot.errors.size() == runs[runEvents].errors.size());
        ++runEvents;
    }
    FUZZ_CHECK(runEvents == runs.size());
    const MediansData medians = RunMedians(runs);
    FUZZ_CHECK(medians.runs.size() == medians.mediansMs.size());
    FUZZ_CHECK(medians.runs.size() <= runs.size());

    for (const HistoryEvent& e : back) {
        const std::vector<RunStepResult> steps = UnpackStepResults(e.data);
        const std::vector<RunStepResult> again = UnpackStepResults(PackStepResults(steps));
        FUZZ_CHECK(again.size() == steps.size());
        for (std::size_t i = 0; i < steps.size(); ++i)
            FUZZ_CHECK(again[i].verdict == steps[i].verdict && again[i].ms == steps[i].ms);
    }

    // The codes count every failure of the reader once.
    for (const QString& serial : serials) {
        const auto codes = ErrorCodes(db, serial);
        std::size_t failures = 0;
        for (const auto& [code, count] : codes) {
            FUZZ_CHECK(count > 0);
            failures += std::size_t(count);
        }
        std::size_t expectedFailures = 0;
        for (std::size_t i = 0; i < events.size(); ++i)
            expectedFailures +=
                expected[i] == serial && (events[i].kind == HistoryKind::NegativeReply ||
                                          events[i].kind == HistoryKind::LineFault);
        FUZZ_CHECK(failures == expectedFailures);
        const ErrorBars bars = ErrorCodeBars(codes);
        FUZZ_CHECK(bars.x.size() == codes.size() && bars.counts.size() == codes.size() &&
                   bars.codes.size() == codes.size());
    }

    // The service report of each reader, read through its own queries: every run and failure
    // of the reader accounted for, and every text in its document printable.
    for (const QString& serial : serials) {
        fleet::ServiceReportInput input;
        input.serial = serial;
        bool known = false;
        const QString reportError = fleet::ReadReportRows(db, input, known);
        FUZZ_CHECK_AT(reportError.isEmpty(), qPrintable(reportError));
        FUZZ_CHECK(known);
        std::size_t endurance = 0;
        std::size_t sequences = 0;
        std::int64_t failures = 0;
        for (const HistoryEvent& e : back) {
            if (e.serial != serial) continue;
            endurance += e.kind == HistoryKind::ContinuousRun;
            sequences += e.kind == HistoryKind::SequenceRun;
            failures += e.kind == HistoryKind::NegativeReply || e.kind == HistoryKind::LineFault;
        }
        const fleet::ServiceReport report = fleet::MakeServiceReport(input);
        FUZZ_CHECK(report.enduranceRuns.size() == endurance);
        FUZZ_CHECK(report.sequenceRuns.size() == sequences);
        FUZZ_CHECK(report.errorTotal == failures);
        FUZZ_CHECK(!report.reasons.isEmpty());
        for (const fleet::ParameterChange& c : report.changes)
            FUZZ_CHECK(c.address >= 0 && c.address < fleet::kParameterBytes);
        for (const char32_t c : fleet::ServiceReportHtml(report).toUcs4())
            FUZZ_CHECK(c == U'\n' || (QChar::isPrint(c) && c != 0xFFFD));
    }

    // The fleet: the store's summaries as the same events summed here, and the same after the
    // events came again.
    FleetFacts facts;
    for (const HistoryEvent& e : events) AddEvent(facts, e);
    const FleetTotals mine = TotalsFromFacts(facts, 0, 10);
    for (int round = 0; round < 2; ++round) {
        FleetTotals totals;
        const QString loaded = LoadFleetTotals(db, 0, 10, totals);
        FUZZ_CHECK_AT(loaded.isEmpty(), qPrintable(loaded));
        FUZZ_CHECK(totals.viewsMissing.isEmpty());
        FUZZ_CHECK(totals.readers.size() == mine.readers.size());
        FUZZ_CHECK(totals.unidentifiedConnections == mine.unidentifiedConnections);
        std::int64_t errors = 0;
        for (std::size_t i = 0; i < totals.readers.size(); ++i) {
            const ReaderTotals& a = totals.readers[i];
            const ReaderTotals& b = mine.readers[i];
            FUZZ_CHECK(a.serial == b.serial && a.range.errors == b.range.errors &&
                       a.range.exchanges == b.range.exchanges &&
                       a.range.failures == b.range.failures && a.range.runs == b.range.runs &&
                       a.range.cycles == b.range.cycles && a.lastVerdict == b.lastVerdict &&
                       a.recentMediansMs == b.recentMediansMs);
            FUZZ_CHECK(a.range.failures <= a.range.exchanges);
            for (int c = 0; c < kCounterKeyCount; ++c) FUZZ_CHECK(a.counters[c] == b.counters[c]);
            errors += a.range.errors;
        }
        std::vector<ParetoEntry> pareto;
        const QString paretoError = LoadErrorPareto(db, 0, pareto);
        FUZZ_CHECK_AT(paretoError.isEmpty(), qPrintable(paretoError));
        std::int64_t counted = 0;
        for (const ParetoEntry& p : pareto) {
            FUZZ_CHECK(p.count > 0 && p.readers == 1);
            counted += p.count;
        }
        FUZZ_CHECK(counted == errors);

        const fleet::Overview overview = fleet::MakeOverview(totals, fleet::Thresholds{}, 0);
        FUZZ_CHECK(overview.rows.size() == totals.readers.size());
        for (const fleet::FleetRow& row : overview.rows) {
            FUZZ_CHECK(!row.ratePerMille || (*row.ratePerMille >= 0 && *row.ratePerMille <= 1000));
            FUZZ_CHECK(!row.trendPercent || std::isfinite(*row.trendPercent));
            for (const QString& cell : fleet::OverviewCells(row))
                for (const char32_t c : cell.toUcs4()) FUZZ_CHECK(QChar::isPrint(c));
        }
        const QByteArray fleetCsv = fleet::OverviewCsv(overview);
        FUZZ_CHECK(fleetCsv.startsWith("\xEF\xBB\xBF"));
        FUZZ_CHECK(fleetCsv.count("\r\n") == qsizetype(overview.rows.size()) + 1);
        const QString again = InsertEvents(db, events);
        FUZZ_CHECK_AT(again.isEmpty(), qPrintable(again));
    }

    const QByteArray csv = EventsCsv(back);
    FUZZ_CHECK(csv.startsWith("\xEF\xBB\xBF"));
    FUZZ_CHECK(QString::fromUtf8(csv.mid(3)).toUtf8() == csv.mid(3));
    return 0;
}
