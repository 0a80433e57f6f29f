#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace qrd {

// What the command line says of the history: `--db DB` and `--no-history`, taken out of the
// arguments so that the rest is the sequence options'.
struct HistoryOptions {
    std::optional<QString> db;
    bool off = false;
};
// nullopt with `error` set on a misuse (--db without its value, given twice).
std::optional<HistoryOptions> TakeHistoryOptions(QStringList& arguments, QString& error);

// `--history SERIAL [--db DB] [--csv PATH]`: prints a reader's history to stdout, or writes it
// as CSV. Exit code 0 when it did, 1 when the store knows no such reader, 2 for a usage, store
// or file error.
bool IsHistoryCommand(const QStringList& arguments);
int RunHistoryCommand(const QStringList& arguments, const QString& target);

}  // namespace qrd
