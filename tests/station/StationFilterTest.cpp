// --station on the station's own records: a file that holds the runs of two stations (one copied
// from another, or a shared bench PC) gives one station's runs to each reader.
#include "records/RecordStore.h"

#include "tests/ProgramRun.h"
#include "tests/records/RecordFixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <string>

namespace {

using records_test::PassingRun;

// Four runs of three similarly named stations go into one file, which the program then reads
// through history, CSV export and report. Each reader must pick the same two runs, SN-1 and SN-3.
TEST(StationFilter, EachReaderGivesOnlyThatStationsRunsByItsExactName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("runs.sqlite"));
    {
        TRecordStore store;
        ASSERT_TRUE(store.Open(path).Ok);
        int n = 0;
        for (const char* station : {"Line 1", "Line 1 B", "Line 1", "line 1"}) {
            TRunRecord r = PassingRun();
            r.Uid = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
            r.Station = station;
            r.Serial = "SN-" + std::to_string(++n);
            r.StartUtc = r.StartUtc.addSecs(60 * n);
            store.Write(r);
        }
        // The records are flushed and the store goes out of scope here, before another process
        // opens the file.
        store.Flush();
    }
    const auto sim = [&](const QStringList& Args) {
        return RunProgram(QStringLiteral(SIM_PROGRAM),
                          QStringList{QStringLiteral("--records"), path} + Args, dir.path());
    };
    const QStringList line1{QStringLiteral("--station"), QStringLiteral("Line 1")};

    const TProgramResult history = sim(QStringList{QStringLiteral("--history")} + line1);
    ASSERT_EQ(history.Status, 0) << history.Err;
    EXPECT_NE(history.Out.find("  SN-1  "), std::string::npos) << history.Out;
    EXPECT_NE(history.Out.find("  SN-3  "), std::string::npos) << history.Out;
    for (const char* other : {"SN-2", "SN-4", "Line 1 B", "line 1"})
        EXPECT_EQ(history.Out.find(other), std::string::npos) << other << "\n" << history.Out;

    const TProgramResult csv = sim(QStringList{QStringLiteral("--export"), QStringLiteral("csv"),
                                               QStringLiteral("-")} + line1);
    ASSERT_EQ(csv.Status, 0) << csv.Err;
    // With "-" the CSV takes standard output, so the count is expected on standard error.
    EXPECT_EQ(csv.Err, "2 runs written to -\n");

    const QString report = dir.filePath(QStringLiteral("line1.html"));
    const TProgramResult reported =
        sim(QStringList{QStringLiteral("--report"), report} + line1);
    ASSERT_EQ(reported.Status, 0) << reported.Err;
    EXPECT_EQ(reported.Out, "Report of 2 runs written to " + report.toStdString() + "\n");

    // "Line" begins three of the four stored names yet equals none: an empty result with status 0,
    // not an error.
    const TProgramResult none = sim({QStringLiteral("--history"), QStringLiteral("--station"),
                                     QStringLiteral("Line")});
    EXPECT_EQ(none.Status, 0) << none.Err;
    EXPECT_EQ(none.Out, "No runs at station Line.\n");

    // The lambda still passes --records, so only the reader option is absent.
    const TProgramResult alone = sim(line1);
    EXPECT_EQ(alone.Status, 2);
    EXPECT_NE(alone.Err.find("--station needs --history, --export or --report"), std::string::npos)
        << alone.Err;
}

}  // namespace
