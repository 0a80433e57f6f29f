#pragma once

#include <QSqlDatabase>
#include <QString>
#include <cstdint>
#include <optional>

#include "servicereport.h"

namespace qrd::fleet {

// The store's rows a service report is made of, read without changing anything: the events of
// ReportStateKinds whatever their time, those of ReportRunKinds in the range, the negative
// replies and line faults of the range counted by code, and the connections of the range by
// workstation. `input`'s serial and range are the question; what the report adds of its own
// (when, where) is left as it is. Returns the store's error, empty when answered; `known` says
// whether the store has any event of the reader at all.
QString ReadReportRows(QSqlDatabase& db, ServiceReportInput& input, bool& known);

// Where, when and for what the report is asked.
struct ReportRequest {
    QString target{};  // the store, as `--db` gives it (empty: the default file)
    QString serial{};
    std::optional<std::int64_t> sinceMs{};
    std::int64_t madeMs = 0;
    QString host{};
    QString user{};
};
struct LoadedReport {
    // Why there is no report, for the user: the store could not be opened or read, or it knows
    // no such reader. Empty when `report` is made.
    QString error;
    ServiceReport report;
};
// Opens the store read-only on the calling thread under `connection`, reads and closes it.
LoadedReport LoadServiceReport(const ReportRequest& request, const QString& connection);

}  // namespace qrd::fleet
