// Another program writing to the same store, for the tests of two writers at once:
//   history_writer_process TARGET LOCAL TAG COUNT COMMON
// records COUNT events of its own and COMMON events that every such process records with the
// same ids, then waits until they are written. Exit code 0 when they are, 1 when not.
#include <QCoreApplication>
#include <cstdio>

#include "historywriter.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6) {
        std::fprintf(stderr, "usage: TARGET LOCAL TAG COUNT COMMON\n");
        return 2;
    }
    qrd::history::HistoryWriter writer({.target = args[1], .localPath = args[2]});
    const QUuid space = QUuid::fromString(QStringLiteral("{6f1c0e4a-2b1d-4c55-9a31-6d8f2c1b0a77}"));
    const auto event = [&](const QString& key, int i) {
        qrd::HistoryEvent e;
        e.id = QUuid::createUuidV5(space, key);
        e.kind = qrd::HistoryKind::CountersRead;
        e.atMs = i;
        e.serial = QStringLiteral("QRD-RACK");
        e.host = args[3];
        return e;
    };
    const int count = args[4].toInt();
    const int common = args[5].toInt();
    for (int i = 0; i < count || i < common; ++i) {
        if (i < count) writer.record(event(args[3] + QString::number(i), i));
        if (i < common) writer.record(event(QStringLiteral("common") + QString::number(i), i));
    }
    if (!writer.flush(120000)) return 1;
    if (!writer.warning().isEmpty()) {
        std::fprintf(stderr, "%s\n", writer.warning().toUtf8().constData());
        return 1;
    }
    return 0;
}
