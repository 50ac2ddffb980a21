// The central store partitioned by month: a store of the last unpartitioned schema migrated in
// place, a run sent again stored once whatever month it names, the months made ahead and an old
// month taken out whole. A real cluster; the program as an engineer starts it.
#include "central/CentralDatabase.h"
#include "central/CentralRows.h"
#include "central/CentralSchema.h"

#include "tests/ProgramRun.h"
#include "tests/central/CentralFixture.h"
#include "tests/central/PgCluster.h"
#include "tests/records/RecordFixture.h"

#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using records_test::Setups;

QDateTime At(int Year, int Month, int Day, int Hour = 9)
{
    return QDateTime(QDate(Year, Month, Day), QTime(Hour, 0), QTimeZone::utc());
}

class CentralPartitions : public TCentralFixture {
protected:
    void SetUp() override { MakeCentral(/*Migrate=*/false); }

    // Runs Body on a connection of the owner's.
    void OnCentral(const std::function<void(QSqlDatabase&)>& Body) const
    {
        const QString name = NewCentralConnectionName();
        TCentralFailure failure = cfNone;
        QString error;
        ASSERT_TRUE(OpenCentralDatabase(Target, name, 10, &failure, &error)) << error.toStdString();
        {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            Body(db);
        }
        CloseCentralDatabase(name);
    }

    void MigrateTo(int Version) const
    {
        OnCentral([&](QSqlDatabase& Db) {
            int version = 0;
            QString error;
            EXPECT_TRUE(MigrateCentralDatabase(Db, &version, &error, Version)) << error.toStdString();
            EXPECT_EQ(version, Version);
        });
    }

    int Store(const std::vector<TRunRecord>& Records) const
    {
        int stored = -1;
        OnCentral([&](QSqlDatabase& Db) {
            QString error;
            stored = InsertCentralRuns(Db, Records, &error);
            EXPECT_GE(stored, 0) << error.toStdString();
        });
        return stored;
    }

    // Every central run, its sections and measurements, the latest first.
    std::vector<TRunRecord> Runs(THistoryFilter Filter = {}) const
    {
        std::vector<TRunRecord> runs;
        Filter.WithLogs = true;
        OnCentral([&](QSqlDatabase& Db) {
            QString error;
            EXPECT_TRUE(SelectCentralRuns(Db, Filter, false, &runs, &error)) << error.toStdString();
        });
        return runs;
    }

    std::string Sql(const QString& Statement) const
    {
        QString out;
        QString error;
        EXPECT_TRUE(Cluster.Psql(QStringLiteral("brenlo"), Statement, &out, &error))
            << error.toStdString();
        return out.trimmed().toStdString();
    }

    // "runs_2024_05:2" per partition holding runs, in name order.
    std::string WhereTheRunsAre(const QString& Table = QStringLiteral("brenlo.runs")) const
    {
        return Sql(QStringLiteral("SELECT string_agg(p || ':' || n, ' ' ORDER BY p) FROM (SELECT"
                                  " tableoid::regclass::text AS p, count(*) AS n FROM %1"
                                  " GROUP BY 1) x")
                       .arg(Table));
    }

};

// Every kind of run the bench makes, each in a month of its own, one of them in a month years
// ahead (a station's clock far off), which no partition is made for.
std::vector<TRunRecord> RunsOverTheMonths()
{
    std::vector<TRunRecord> runs;
    int month = 0;
    for (auto& setup : Setups()) {
        TRunRecord r = setup.Record;
        r.Uid = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        r.Station = "Line 1";
        r.StartUtc = At(2024, 1 + month % 12, 3 + month);
        r.EndUtc = r.StartUtc.addSecs(20);
        ++month;
        runs.push_back(r);
    }
    runs.back().StartUtc = At(2031, 2, 10);
    runs.back().EndUtc = runs.back().StartUtc.addSecs(20);
    return runs;
}

// Where RunsOverTheMonths' runs belong, in WhereTheRunsAre's form: each in its month, the one
// years ahead in the default partition unless its month was made.
std::string EachInItsMonth(const std::vector<TRunRecord>& Runs, bool FarMonthMade)
{
    QStringList months;
    for (size_t i = 0; i < Runs.size(); ++i)
        months << (i + 1 < Runs.size() || FarMonthMade
                       ? QStringLiteral("brenlo.runs_%1:1").arg(Runs[i].StartUtc.toString(u"yyyy_MM"))
                       : QStringLiteral("brenlo.runs_default:1"));
    months.sort();
    return months.join(QLatin1Char(' ')).toStdString();
}

TEST_F(CentralPartitions, AStoreOfTheLastSchemaMigratesInPlaceWithEveryRunKeptOnce)
{
    MigrateTo(4);
    const std::vector<TRunRecord> sent = RunsOverTheMonths();
    ASSERT_EQ(Store(sent), static_cast<int>(sent.size()));
    const std::vector<TRunRecord> before = Runs();
    const std::string rows = Sql(QStringLiteral("SELECT (SELECT count(*) FROM brenlo.sections) || ' ' ||"
                                            " (SELECT count(*) FROM brenlo.measurements)"));

    const TProgramResult migrated = Sim({QStringLiteral("--central"), Central,
                                         QStringLiteral("--central-migrate")});
    ASSERT_EQ(migrated.Status, 0) << migrated.Err;
    EXPECT_EQ(migrated.Out.rfind("Central schema " + std::to_string(CentralSchemaVersion) +
                                     " ready on postgres@127.0.0.1:",
                                 0),
              0u)
        << migrated.Out;

    // The same runs with the same ids, sections and measurements, each in its month: the
    // migration made a partition for every month that held runs.
    EXPECT_EQ(Runs(), before);
    EXPECT_EQ(Sql(QStringLiteral("SELECT (SELECT count(*) FROM brenlo.sections) || ' ' ||"
                                 " (SELECT count(*) FROM brenlo.measurements)")),
              rows);
    EXPECT_EQ(WhereTheRunsAre(), EachInItsMonth(sent, true));
    EXPECT_EQ(Sql(QStringLiteral("SELECT count(*) FROM brenlo.sections s LEFT JOIN brenlo.runs r"
                                 " ON r.id = s.run_id AND r.start_time = s.run_start"
                                 " WHERE r.id IS NULL OR s.tableoid::regclass::text <>"
                                 "  replace(r.tableoid::regclass::text, 'runs', 'sections')")),
              "0")
        << "each section in its run's month";

    // Sent again after the migration, nothing is stored twice; a new run numbers on.
    EXPECT_EQ(Store(sent), 0);
    TRunRecord next = sent.front();
    next.Uid = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    ASSERT_EQ(Store({next}), 1);
    const std::vector<TRunRecord> after = Runs();
    ASSERT_EQ(after.size(), sent.size() + 1);
    const qlonglong highest =
        std::max_element(before.begin(), before.end(), [](const auto& A, const auto& B) {
            return A.Id < B.Id;
        })->Id;
    const auto stored = std::find_if(after.begin(), after.end(),
                                     [&](const TRunRecord& r) { return r.Uid == next.Uid; });
    ASSERT_NE(stored, after.end());
    EXPECT_GT(stored->Id, highest);

    // Migrating again finds the work done.
    const TProgramResult again = Sim({QStringLiteral("--central"), Central,
                                      QStringLiteral("--central-migrate")});
    EXPECT_EQ(again.Status, 0) << again.Err;
    EXPECT_EQ(Runs().size(), after.size());
}

TEST_F(CentralPartitions, ARunSentAgainIsStoredOnceWhateverMonthItNames)
{
    MigrateTo(CentralSchemaVersion);
    TRunRecord run = Setups().front().Record;
    run.Uid = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    run.Station = "Line 1";
    run.StartUtc = At(2024, 5, 1);
    ASSERT_EQ(Store({run}), 1);
    EXPECT_EQ(Store({run}), 0);
    TRunRecord moved = run;  // the same uid with another start, in another month
    moved.StartUtc = At(2024, 9, 1);
    EXPECT_EQ(Store({moved}), 0);
    moved.StartUtc = At(2035, 1, 1);
    EXPECT_EQ(Store({moved}), 0);
    EXPECT_EQ(Sql(QStringLiteral("SELECT count(*) || ' ' || min(start_time)::date FROM brenlo.runs")),
              "1 2024-05-01");
}

TEST_F(CentralPartitions, AMonthMadeLaterTakesItsRunsFromTheDefaultPartition)
{
    MigrateTo(CentralSchemaVersion);
    std::vector<TRunRecord> sent = RunsOverTheMonths();
    ASSERT_EQ(Store(sent), static_cast<int>(sent.size()));
    const std::vector<TRunRecord> before = Runs();
    ASSERT_EQ(WhereTheRunsAre(), "brenlo.runs_default:" + std::to_string(sent.size()));

    // The months already made are left as they are; the coming ones exist after the migration.
    const TProgramResult made = Sim({QStringLiteral("--central"), Central,
                                     QStringLiteral("--central-partitions")});
    ASSERT_EQ(made.Status, 0) << made.Err;
    EXPECT_EQ(made.Out.rfind("Central partitions ready through ", 0), 0u) << made.Out;
    EXPECT_NE(made.Out.find(" (0 months made).\n"), std::string::npos) << made.Out;

    // A DBA makes the months of the old runs: they move out of the default partition with their
    // ids, sections and measurements.
    EXPECT_EQ(Sql(QStringLiteral("SELECT brenlo.make_partitions('2024-01-01', '2024-12-31')")),
              "12");
    EXPECT_EQ(WhereTheRunsAre(), EachInItsMonth(sent, false));
    EXPECT_EQ(Sql(QStringLiteral("SELECT count(*) FROM brenlo.sections_default")),
              std::to_string(sent.back().Sections.size()));
    EXPECT_EQ(Runs(), before);
    EXPECT_EQ(Store(sent), 0);
}

TEST_F(CentralPartitions, AnOldMonthIsDetachedWholeAndTheOtherMonthsReadOn)
{
    MigrateTo(CentralSchemaVersion);
    ASSERT_EQ(Sql(QStringLiteral("SELECT brenlo.make_partitions('2024-01-01', '2024-12-31')")),
              "12");
    const std::vector<TRunRecord> sent = RunsOverTheMonths();
    ASSERT_EQ(Store(sent), static_cast<int>(sent.size()));
    const QString month = sent.front().StartUtc.toString(u"yyyy_MM");
    const QString counts = QStringLiteral(
        "SELECT (SELECT count(*) FROM brenlo.%1) || ' ' || (SELECT count(*) FROM brenlo.%2) || ' ' ||"
        " (SELECT count(*) FROM brenlo.%3)");
    const std::string ofTheMonth = Sql(counts.arg(QStringLiteral("runs_") + month,
                                              QStringLiteral("sections_") + month,
                                              QStringLiteral("measurements_") + month));
    ASSERT_EQ(ofTheMonth.substr(0, 2), "1 ");

    EXPECT_EQ(Sql(QStringLiteral("SELECT brenlo.detach_month('%1')")
                      .arg(sent.front().StartUtc.date().toString(Qt::ISODate))),
              QStringLiteral("brenlo_archive.runs_%1, brenlo_archive.sections_%1, "
                             "brenlo_archive.measurements_%1")
                  .arg(month)
                  .toStdString());
    // The archive holds the month whole; the live store has every other run.
    EXPECT_EQ(Sql(QStringLiteral("SELECT (SELECT count(*) FROM brenlo_archive.runs_%1) || ' ' ||"
                                 " (SELECT count(*) FROM brenlo_archive.sections_%1) || ' ' ||"
                                 " (SELECT count(*) FROM brenlo_archive.measurements_%1)")
                      .arg(month)),
              ofTheMonth);
    const std::vector<TRunRecord> left = Runs();
    EXPECT_EQ(left.size(), sent.size() - 1);
    EXPECT_TRUE(std::none_of(left.begin(), left.end(),
                             [&](const TRunRecord& r) { return r.Uid == sent.front().Uid; }));
    // The archived tables stand alone: dropping them touches nothing live.
    Sql(QStringLiteral("DROP TABLE brenlo_archive.measurements_%1, brenlo_archive.sections_%1,"
                       " brenlo_archive.runs_%1")
            .arg(month));
    EXPECT_EQ(Runs().size(), left.size());
}

}  // namespace
