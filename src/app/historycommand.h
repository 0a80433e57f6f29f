#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "historysink.h"

namespace qrd {

// What the command line says of the history: `--db DB` and `--no-history`, taken out of the
// arguments so that the rest is the sequence options'.
struct HistoryOptions {
    std::optional<QString> db;
    bool off = false;
};
// nullopt with `error` set on a misuse (--db without its value, given twice).
std::optional<HistoryOptions> TakeHistoryOptions(QStringList& arguments, QString& error);

// `--history SERIAL [--db DB] [--csv PATH]`: prints a reader's history to `out`, or writes it
// as CSV, having opened the store read-only. Exit code 0 when it did, 1 when the store knows
// no such reader, 2 for a usage, store, query or file error (a file that is no store, a store
// of a newer version, a folder or file that is not there).
bool IsHistoryCommand(const QStringList& arguments);
int RunHistoryCommand(const QStringList& arguments, const QString& target, std::FILE* out = stdout,
                      std::FILE* err = stderr);

// An event as `--history` prints it: the time in ISO 8601 with its UTC offset, the kind, and
// what the store holds with control characters and other text a terminal would act on
// escaped (\xNN, \u{NNNN}).
QString HistoryLine(const HistoryEvent& event);
QString HistoryTime(std::int64_t ms);

}  // namespace qrd
