#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdio>
#include <optional>

namespace qrd::fleet {

// `--report SERIAL --pdf PATH [--since DATE]` (`--db DB` is taken out before, as for
// `--history`): the reader's service report written as a PDF, the store opened read-only.
// Exit code 0 when written; 2 for a usage error, a store that cannot be opened or read, a
// reader the store does not know, or a file that cannot be written.
bool IsReportCommand(const QStringList& arguments);
int RunReportCommand(const QStringList& arguments, const QString& target, std::FILE* out = stdout,
                     std::FILE* err = stderr);

// The start of a report's range: a date (from its local midnight) or a date and time in ISO
// 8601; nullopt for anything else.
std::optional<std::int64_t> ParseSince(const QString& text);

}  // namespace qrd::fleet
