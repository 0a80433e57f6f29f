#pragma once

#include <QStringList>
#include <cstdint>
#include <cstdio>

namespace qrd::fleet {

// `--fleet [--db DB] [--since DAYS] [--csv PATH]`: the overview of every reader the store knows
// (seen in the last DAYS days, or all), printed or written as CSV, the store opened read-only
// as `--history` opens it and the rules as the window's settings hold them. Exit code 0 when it
// did, 2 for a usage, store, query or file error.
bool IsFleetCommand(const QStringList& arguments);
int RunFleetCommand(const QStringList& arguments, const QString& target, std::int64_t nowMs,
                    std::FILE* out = stdout, std::FILE* err = stderr);

}  // namespace qrd::fleet
