// The service report's cost, for one reader with 50 endurance runs of 2 000 cycles each (every
// cycle's time kept), 20 sequence runs, 200 counter readings, 40 parameter writes and 2 000
// errors among 100 000 events of 200 other readers, in a temporary SQLite store.
// `ServiceReportToPdf`: the whole report as `--report` makes it, from opening the store to the
// PDF written (the goal is under 2 s). `ServiceReportRead`: the store's part alone (opened
// read-only, queried, the model made). `ServiceReportDraw`: the PDF alone from the model made
// once (the 50 plots drawn as pictures and the pages laid out). The PDF's size is a counter.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QTemporaryDir>

#include "historystore.h"
#include "servicereportpdf.h"
#include "servicereportquery.h"

namespace {

using namespace qrd;

// The other readers get QRD640-0000 to QRD640-0199, so no event of theirs carries this serial.
const QString kSerial = QStringLiteral("QRD640-BENCH");
constexpr int kRuns = 50;
constexpr int kCycles = 2000;

// Gives each event an id of its own and the same host and user. An empty `detail` leaves the
// event's own detail at its default instead of storing an empty JSON object.
HistoryEvent Event(HistoryKind kind, const QString& serial, std::int64_t atMs,
                   const QJsonObject& detail = {}) {
    HistoryEvent e;
    e.id = QUuid::createUuid();
    e.kind = kind;
    e.atMs = atMs;
    e.serial = serial;
    e.host = QStringLiteral("bench-1");
    e.osUser = QStringLiteral("tech");
    if (!detail.isEmpty())
        e.detail = QString::fromUtf8(QJsonDocument(detail).toJson(QJsonDocument::Compact));
    return e;
}

// Fills the database in its constructor and keeps the temporary directory alive with it: the file
// goes when the Store is destroyed. `now` is taken once, before the constructor's body, and serves
// both as the origin of the event times and as the report's date.
struct Store {
    QTemporaryDir dir;
    QString path;
    std::int64_t now = QDateTime::currentMSecsSinceEpoch();

    Store() {
        path = dir.filePath(QStringLiteral("h.sqlite"));
        // The connection is known by the name "fill"; the lookup below and the closing at the end
        // must use the same name.
        const history::Opened opened =
            history::OpenStore({history::Engine::Sqlite, path, {}}, QStringLiteral("fill"));
        // There is no benchmark state here to report to, so a store that can't be filled ends the
        // program.
        if (!opened.ok) qFatal("%s", qPrintable(opened.message));
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("fill"));
        std::vector<HistoryEvent> events;
        // Sixty days back leaves room for 50 runs a day apart: the last starts on day 49 and ends
        // an hour later, still before `now`.
        const std::int64_t start = now - 60LL * 24 * 3600 * 1000;
        std::int64_t at = start;
        for (int run = 0; run < kRuns; ++run) {
            std::vector<std::uint32_t> ms;
            // Scattered but repeatable times from 1500 to 1899 ms: cycle 0 gives 1500, cycle 1
            // gives 1500 + 7919 % 400 = 1819. As 7919 and 400 share no factor, every 400 cycles
            // take each value once.
            for (int c = 0; c < kCycles; ++c) ms.push_back(1500 + std::uint32_t((c * 7919) % 400));
            QJsonArray errors;
            // Runs 4, 9, ... 49 get one error, at cycle 1000; the other 40 keep an empty list.
            if (run % 5 == 4)
                errors.append(QJsonObject{{QStringLiteral("cycle"), kCycles / 2},
                                          {QStringLiteral("command"), QStringLiteral("32 30")},
                                          {QStringLiteral("code"), QStringLiteral("10")}});
            // The event is stamped with the run's end, an hour after its start, and so agrees with
            // `end_ms`. The casts to qint64 pick one QJsonValue constructor where std::int64_t is
            // a different type.
            HistoryEvent e =
                Event(HistoryKind::ContinuousRun, kSerial, at + 3600000,
                      {{QStringLiteral("start_ms"), qint64(at)},
                       {QStringLiteral("end_ms"), qint64(at + 3600000)},
                       {QStringLiteral("cycles"), kCycles},
                       {QStringLiteral("stop_reason"), QStringLiteral("target-reached")},
                       {QStringLiteral("errors"), errors}});
            // The stop reason and the cycle count stand in the event's own fields as well as in
            // the detail; the single cycle times are only in `data`, packed.
            e.code = QStringLiteral("target-reached");
            e.amount = kCycles;
            e.data = PackCycleDurations(ms);
            events.push_back(e);
            at += 24 * 3600 * 1000;
        }
        for (int i = 0; i < 20; ++i) {
            HistoryEvent e =
                Event(HistoryKind::SequenceRun, kSerial, start + i * 3600000LL,
                      {{QStringLiteral("file"), QStringLiteral("出厂检验-%1.seq").arg(i)},
                       {QStringLiteral("steps"), 40}});
            e.code = QStringLiteral("通过");
            events.push_back(e);
        }
        // The value is the number's decimal digits as hex bytes: 1000 becomes "31 30 30 30".
        for (int i = 0; i < 200; ++i) {
            HistoryEvent e = Event(HistoryKind::CountersRead, kSerial, start + i * 600000LL,
                                   {{QStringLiteral("value"),
                                     QString::fromLatin1(QByteArray::number(1000 + i).toHex(' '))},
                                    {QStringLiteral("selector"), QStringLiteral("0")}});
            e.command = QStringLiteral("A1 30");
            events.push_back(e);
        }
        // Addresses 0 to 31, then 0 to 7 a second time, so eight of them have two writes. The
        // value is i as two hex digits: 10 gives "0a".
        for (int i = 0; i < 40; ++i)
            events.push_back(Event(
                HistoryKind::EepromWritten, kSerial, start + i * 1000LL,
                {{QStringLiteral("start"), i % 32},
                 {QStringLiteral("after"), QStringLiteral("%1").arg(i, 2, 16, QLatin1Char('0'))}}));
        // Nine codes in turn, "10" to "18", one error a second.
        for (int i = 0; i < 2000; ++i) {
            HistoryEvent e = Event(HistoryKind::NegativeReply, kSerial, start + i * 1000LL);
            e.code = QString::number(10 + i % 9);
            events.push_back(e);
        }
        // 500 events for each of the 200 readers, a millisecond apart. As 200 is even, a reader's
        // events are all of one kind: even numbers have counter readings, odd ones negative
        // replies.
        for (int i = 0; i < 100000; ++i)
            events.push_back(Event(
                i % 2 ? HistoryKind::NegativeReply : HistoryKind::CountersRead,
                QStringLiteral("QRD640-%1").arg(i % 200, 4, 10, QLatin1Char('0')), start + i));
        // Batches of 5000, the end clamped to the list's size: 102 310 events make 20 full batches
        // and one of 2310.
        for (std::size_t i = 0; i < events.size(); i += 5000) {
            const std::vector<HistoryEvent> batch(
                events.begin() + std::ptrdiff_t(i),
                events.begin() + std::ptrdiff_t(std::min(events.size(), i + 5000)));
            const QString error = history::InsertEvents(db, batch);
            if (!error.isEmpty()) qFatal("%s", qPrintable(error));
        }
        // Qt wants no QSqlDatabase copy left when its connection is removed, so this one is
        // dropped before the store is closed.
        db = {};
        history::CloseStore(QStringLiteral("fill"));
    }

    fleet::ReportRequest request() const {
        return {.target = path,
                .serial = kSerial,
                .madeMs = now,
                .host = QStringLiteral("desk"),
                .user = QStringLiteral("tech")};
    }
};

// Filled on the first call and shared by the benchmarks, whichever of them a filter leaves. Being
// built on demand, it comes after main's QApplication, which Qt's SQL drivers need.
Store& TheStore() {
    static Store store;
    return store;
}

void ServiceReportToPdf(benchmark::State& state) {
    // Fetched before the loop, so that filling the store is not timed.
    Store& store = TheStore();
    const QString pdf = store.dir.filePath(QStringLiteral("report.pdf"));
    for (auto _ : state) {
        const fleet::LoadedReport loaded =
            fleet::LoadServiceReport(store.request(), QStringLiteral("bench"));
        if (!loaded.error.isEmpty()) state.SkipWithError(qPrintable(loaded.error));
        if (const auto failure = fleet::SaveServiceReport(loaded.report, pdf))
            state.SkipWithError(qPrintable(*failure));
        // A report lacking runs would be quicker to make, so its time must not pass for a result.
        if (loaded.report.enduranceRuns.size() != kRuns) state.SkipWithError("runs missing");
    }
    // Each iteration writes to the same path, so this is the size of the last PDF.
    state.counters["pdf_kib"] = double(QFileInfo(pdf).size()) / 1024.0;
}
BENCHMARK(ServiceReportToPdf)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Makes the same load call as ServiceReportToPdf, so the difference between their times is the
// drawing and saving.
void ServiceReportRead(benchmark::State& state) {
    Store& store = TheStore();
    for (auto _ : state) {
        const fleet::LoadedReport loaded =
            fleet::LoadServiceReport(store.request(), QStringLiteral("bench"));
        benchmark::DoNotOptimize(loaded.report.enduranceRuns.size());
    }
}
BENCHMARK(ServiceReportRead)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void ServiceReportDraw(benchmark::State& state) {
    // Loaded once, outside the timed loop, which then makes the PDF in memory and writes no file.
    const fleet::LoadedReport loaded =
        fleet::LoadServiceReport(TheStore().request(), QStringLiteral("bench"));
    for (auto _ : state) {
        const QByteArray bytes = fleet::ServiceReportPdf(loaded.report);
        benchmark::DoNotOptimize(bytes.size());
    }
}
BENCHMARK(ServiceReportDraw)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // QApplication chooses its platform when constructed, so this must come first; it lets the
    // benchmark run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
