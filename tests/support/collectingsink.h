#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <vector>

#include "historysink.h"

namespace qrd::test {

// A history sink that keeps every event, for the tests of what is recorded.
class CollectingSink final : public HistorySink {
  public:
    void record(const HistoryEvent& event) noexcept override { events.push_back(event); }

    std::vector<HistoryEvent> of(HistoryKind kind) const {
        std::vector<HistoryEvent> found;
        for (const HistoryEvent& e : events)
            if (e.kind == kind) found.push_back(e);
        return found;
    }

    std::vector<HistoryEvent> events;
};

// An event's own values.
inline QJsonObject EventDetail(const HistoryEvent& e) {
    return QJsonDocument::fromJson(e.detail.toUtf8()).object();
}

}  // namespace qrd::test
