/*
 * Writes a schema 1 database with plain SQL, opens it through TRecordStore and checks that the old
 * run is still there and that a new run can be stored beside it. The fixture builds the file
 * first; opening the store then has to make it fit for Write, Flush and Query. A last look through
 * a separate connection reads the schema number from the file itself.
 */
#include "records/RecordSchema.h"
#include "records/RecordStore.h"

#include "RecordFixture.h"

#include <QSqlQuery>

#include <gtest/gtest.h>

namespace records_test {
namespace {

// The first release's file, written as that release wrote it, with one failed run in it.
const char* const FirstReleaseFile[] = {
    "CREATE TABLE runs (id INTEGER PRIMARY KEY, uid TEXT NOT NULL UNIQUE, station TEXT NOT NULL,"
    " serial TEXT, tool_version TEXT NOT NULL, start_utc TEXT NOT NULL, end_utc TEXT NOT NULL,"
    " ref_index INTEGER NOT NULL, ref_pid INTEGER NOT NULL, uut_index INTEGER NOT NULL,"
    " uut_pid INTEGER NOT NULL, clock_hz INTEGER NOT NULL, check_dio_config INTEGER NOT NULL,"
    " check_slow_dio INTEGER NOT NULL, check_fifo_size INTEGER NOT NULL, single_test INTEGER,"
    " run_order TEXT NOT NULL, verdict TEXT NOT NULL, reason TEXT NOT NULL,"
    " result_log TEXT NOT NULL, detail_lines TEXT NOT NULL)",
    "CREATE INDEX runs_by_start ON runs (start_utc)",
    "CREATE TABLE sections (run_id INTEGER NOT NULL REFERENCES runs (id) ON DELETE CASCADE,"
    " position INTEGER NOT NULL, name TEXT NOT NULL, verdict TEXT NOT NULL,"
    " mismatches INTEGER NOT NULL, stuck_high INTEGER NOT NULL, stuck_low INTEGER NOT NULL,"
    " bytes_short INTEGER NOT NULL, fifo_measured INTEGER, fifo_expected INTEGER,"
    " notice_given INTEGER NOT NULL, lock_up INTEGER NOT NULL, PRIMARY KEY (run_id, position))",
    "INSERT INTO runs VALUES (7, 'c0ffee00-0000-4000-8000-000000000007', 'Bench 1', 'OLD-1',"
    " '0.9.0', '2024-04-30T16:00:00.000Z', '2024-04-30T16:00:03.500Z', 0, 32783, 1, 32780,"
    " 5242880, 0, 1, 0, NULL, '3,1', 'FAIL', '', '[\"Overall: FAIL\"]', '[\"Running Test 3.\"]')",
    "INSERT INTO sections VALUES (7, 0, 'Write ABC, Read D', 'FAIL', 2, 1, 0, 0, NULL, NULL, 0, 0)",
    "INSERT INTO sections VALUES (7, 1, 'Write D, Read ABC', 'PASS', 0, 0, 0, 0, NULL, NULL, 0, 0)",
    "PRAGMA user_version=1",
};

class MigrationTest : public TRecordsFolder {
protected:
    // Returns void because ASSERT_TRUE can only be used in such a function. The file must be
    // complete and its connection gone before the store opens it.
    void WriteFirstReleaseFile()
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("v1"));
        db.setDatabaseName(DatabasePath());
        ASSERT_TRUE(db.open());
        for (const char* statement : FirstReleaseFile) {
            QSqlQuery query(db);
            ASSERT_TRUE(query.exec(QString::fromLatin1(statement))) << statement;
        }
        db.close();
        // The handle is emptied first, as removeDatabase warns of a connection still in use while
        // a QSqlDatabase copy refers to it. The queries have ended with their loop passes.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("v1"));
    }
};

TEST_F(MigrationTest, AFirstReleaseFileKeepsItsRunsAndTakesNewOnes)
{
    WriteFirstReleaseFile();
    TRecordStore store;
    const auto open = store.Open(DatabasePath());
    ASSERT_TRUE(open.Ok) << open.Error.toStdString();

    TRunRecord fresh = PassingRun();
    fresh.Sections[1].Verdict = svFail;
    fresh.Sections[1].ComplexBits = 0x80000000u;  // kept only from schema 2 on
    // PassingRun already built the measurements, but from the figures before these two changes, so
    // they are built again.
    fresh = Measured(fresh);
    store.Write(fresh);
    // The query below expects the new row, so the write is flushed first.
    store.Flush();

    std::vector<TRunRecord> records;
    QString error;
    ASSERT_TRUE(store.Query({}, &records, &error)) << error.toStdString();
    // Most recent first: the new run of 1 May is records[0], the old one of 30 April is
    // records[1].
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].Sections[1].ComplexBits, 0x80000000u);

    const TRunRecord& old = records[1];
    // The old row keeps the id it was inserted with.
    EXPECT_EQ(old.Id, 7);
    EXPECT_EQ(old.Serial, std::optional<std::string>("OLD-1"));
    EXPECT_EQ(old.StartUtc, QDateTime(QDate(2024, 4, 30), QTime(16, 0), QTimeZone::utc()));
    // run_order holds the text 3,1 and comes back as numbers; the NULL in single_test comes back
    // as no value.
    EXPECT_EQ(old.RunOrder, (std::vector<int32_t>{3, 1}));
    EXPECT_FALSE(old.SingleTest.has_value());
    EXPECT_EQ(old.ClockHz, 5242880);
    EXPECT_EQ(old.Verdict, rvFail);
    EXPECT_EQ(old.ResultLog, std::vector<std::string>{"Overall: FAIL"});
    ASSERT_EQ(old.Sections.size(), 2u);
    EXPECT_EQ(old.Sections[0].Name, "Write ABC, Read D");
    EXPECT_EQ(old.Sections[0].Mismatches, 2);
    EXPECT_EQ(old.Sections[0].StuckHigh, 1u);
    EXPECT_EQ(old.Sections[0].ComplexBits, 0u);
    EXPECT_FALSE(old.Sections[0].FifoMeasured.has_value());
    // What schema 3 added: empty for the old run, its measurements built from its figures.
    EXPECT_EQ(old.Reference.ProductId, 0x800Fu);
    // The old file holds product ids in decimal: 32783 is 0x800F and 32780 is 0x800C.
    EXPECT_EQ(old.UnderTest.ProductId, 0x800Cu);
    EXPECT_FALSE(old.Operator.has_value());
    EXPECT_EQ(old.Host, "");
    EXPECT_FALSE(old.Sections[0].StartUtc.isValid());
    EXPECT_FALSE(old.Sections[0].FirstMismatch.has_value());
    EXPECT_EQ(old.DetailLines, std::vector<std::string>{"Running Test 3."});
    ASSERT_EQ(old.Sections[0].Measurements.size(), 4u);
    // Two mismatched steps against an upper limit of 0 make this measurement fail.
    EXPECT_EQ(old.Sections[0].Measurements[0],
              (TMeasurement{"mismatchedSteps", 2, "steps", std::nullopt, 0.0, moFail}));
    // The text names just the measurements over their limit, two of the four, and writes the mask
    // in hexadecimal.
    EXPECT_EQ(SectionFailureText(old.Sections[0]),
              "mismatchedSteps 2 steps > 0; stuckHighMask 0x00000001 > 0x00000000");
    // The new run comes back as it went in.
    TRunRecord stored = records[0];
    // The store gave the run an id and a uid, which fresh does not have, so both are cleared
    // before the comparison.
    stored.Id = 0;
    stored.Uid.clear();
    EXPECT_EQ(stored, Measured(fresh));

    QString lookError;
    ASSERT_TRUE(OpenRecordsDatabase(DatabasePath(), QStringLiteral("look"), 1000, &lookError));
    {
        // The handle lives in this block only, so that it is gone when the connection is closed by
        // its name.
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("look"));
        EXPECT_EQ(RecordsSchemaOf(db), RecordsSchemaVersion);
    }
    CloseRecordsDatabase(QStringLiteral("look"));
}

}  // namespace
}  // namespace records_test
