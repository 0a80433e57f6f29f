// Fills a history store with a small demonstration fleet (scripts/demo --shared runs it on its
// throwaway PostgreSQL): qrd_demofleet TARGET, the target as "历史数据库" takes it.
#include <QCoreApplication>
#include <QDateTime>
#include <QTextStream>

#include "demofleet.h"
#include "historystore.h"

// Opens the target under one named connection, generates the events relative to the current time
// and inserts them in order. The first error text stops the inserts and is printed once the
// connection is closed. Bad usage, a failed open and a failed insert return 2, success 0.
int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList args = app.arguments();
    // The program's own name counts as the first argument.
    if (args.size() != 2) {
        err << "usage: qrd_demofleet TARGET (a PostgreSQL connection string or an SQLite file)\n";
        return 2;
    }
    using namespace qrd;
    using namespace qrd::history;
    const Target target = ParseTarget(args[1], DefaultSqlitePath());
    const QString name = QStringLiteral("demo");
    const Opened opened = OpenStore(target, name);
    if (!opened.ok) {
        err << opened.message << '\n';
        CloseStore(name);
        return 2;
    }
    QString error;
    {
        // The handle lives in this block so that it is gone before CloseStore; Qt wants no handle
        // left when a connection is removed.
        QSqlDatabase db = QSqlDatabase::database(name, false);
        const std::vector<HistoryEvent> events =
            qrd::demo::DemoFleetEvents(QDateTime::currentMSecsSinceEpoch());
        // 2500 events go as 1000, 1000 and 500.
        for (std::size_t at = 0; at < events.size() && error.isEmpty(); at += 1000) {
            const std::vector<HistoryEvent> batch(
                events.begin() + std::ptrdiff_t(at),
                events.begin() + std::ptrdiff_t(std::min(events.size(), at + 1000)));
            error = InsertEvents(db, batch);
        }
        if (error.isEmpty())
            QTextStream(stdout) << events.size() << " events of a demonstration fleet written\n";
    }
    CloseStore(name);
    if (!error.isEmpty()) {
        err << error << '\n';
        return 2;
    }
    return 0;
}
