// The demonstration fleet shows what it is for: every status of the overview, a rule beside
// each reader in trouble, the connection without a serial number apart, and a Pareto.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <map>

#include "demofleet.h"
#include "fleetoverview.h"
#include "fleetstore.h"
#include "historystore.h"

using namespace qrd;
using namespace qrd::history;

TEST(DemoFleet, ShowsEveryStatusWithItsRule) {
    QTemporaryDir dir;
    const std::int64_t now = 1'760'000'000'000;
    const Target target{Engine::Sqlite, dir.filePath(QStringLiteral("demo.sqlite")), {}};
    ASSERT_TRUE(OpenStore(target, QStringLiteral("demo")).ok);
    {
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("demo"));
        const std::vector<HistoryEvent> events = demo::DemoFleetEvents(now);
        ASSERT_EQ(InsertEvents(db, events), QString());

        FleetTotals totals;
        ASSERT_EQ(LoadFleetTotals(db, 0, 10, totals), QString());
        const fleet::Overview overview = fleet::MakeOverview(totals, fleet::Thresholds{}, now);
        EXPECT_EQ(overview.rows.size(), 36u);
        EXPECT_EQ(overview.unidentifiedConnections, 1);
        std::map<fleet::Status, int> statuses;
        std::map<QString, int> rules;
        for (const fleet::FleetRow& row : overview.rows) {
            ++statuses[row.status];
            EXPECT_EQ(row.rule.isEmpty(), row.status == fleet::Status::Normal)
                << row.totals.serial.toStdString();
            if (!row.rule.isEmpty()) ++rules[row.rule];
        }
        EXPECT_GT(statuses[fleet::Status::Normal], 18);
        EXPECT_EQ(statuses[fleet::Status::Fault], 3);
        EXPECT_EQ(statuses[fleet::Status::Attention], 12);
        // Each kind of trouble is a rule of its own: wear, errors, the service interval, gone.
        EXPECT_GE(rules.size(), 4u);

        std::vector<ParetoEntry> pareto;
        ASSERT_EQ(LoadErrorPareto(db, 0, pareto), QString());
        ASSERT_FALSE(pareto.empty());
        EXPECT_EQ(pareto.front().kind, QStringLiteral("negative-reply"));
        EXPECT_EQ(pareto.front().code, QStringLiteral("45"));
        EXPECT_TRUE(std::any_of(pareto.begin(), pareto.end(), [](const ParetoEntry& p) {
            return p.kind == QStringLiteral("line-fault") && p.code == QStringLiteral("timeout");
        }));
    }
    CloseStore(QStringLiteral("demo"));
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
