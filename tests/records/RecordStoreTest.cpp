/*
 * Drives a TRecordStore against a real SQLite file in a folder made for each test. Where runs are
 * stored, the path is Open, Write for each run, Flush, then Query, since the checks count on rows
 * that have been flushed. They cover whether records come back unchanged, whether a uid is stored
 * once, how the filter narrows and orders the result, and the state of a new file.
 */
#include "records/RecordStore.h"
#include "records/RecordSchema.h"

#include "RecordFixture.h"

#include <QSqlQuery>

#include <gtest/gtest.h>

namespace records_test {
namespace {

class RecordStoreTest : public TRecordsFolder {
protected:
    // Uses EXPECT_TRUE because ASSERT_TRUE cannot be used in a function that returns a value. The
    // list is returned after a failed query too, so callers that index it check its size first or
    // use at().
    std::vector<TRunRecord> QueryAll(TRecordStore& Store, THistoryFilter Filter = {})
    {
        std::vector<TRunRecord> records;
        QString error;
        EXPECT_TRUE(Store.Query(Filter, &records, &error)) << error.toStdString();
        return records;
    }
};

TEST_F(RecordStoreTest, EverySetUpComesBackAsItWasWritten)
{
    const auto setups = Setups();
    {
        // The first store ends with this block, so the second one has just the files to read from.
        TRecordStore store;
        const auto open = store.Open(DatabasePath());
        ASSERT_TRUE(open.Ok) << open.Error.toStdString();
        EXPECT_TRUE(open.ImportMessage.isEmpty());
        QStringList notStored;
        // Connected before the first write, so that a record reported as not stored is caught.
        QObject::connect(&store, &TRecordStore::RecordNotStored,
                         [&](const QString& line) { notStored << line; });
        for (const auto& setup : setups)
            store.Write(setup.Record);
        store.Flush();
        EXPECT_TRUE(notStored.isEmpty()) << notStored.join('\n').toStdString();
    }
    // A later start reads what the first one wrote.
    TRecordStore store;
    ASSERT_TRUE(store.Open(DatabasePath()).Ok);
    auto stored = QueryAll(store);
    ASSERT_EQ(stored.size(), setups.size());
    // Most recent first; these all started at the same moment, so the later row comes first.
    std::reverse(stored.begin(), stored.end());
    for (size_t i = 0; i < setups.size(); ++i) {
        SCOPED_TRACE(setups[i].Name);
        EXPECT_GT(stored[i].Id, 0);
        EXPECT_FALSE(stored[i].Uid.empty());
        // The set-ups carry no id or uid; the stored ones are copied over so that the other fields
        // can be compared at once.
        TRunRecord expected = setups[i].Record;
        expected.Id = stored[i].Id;
        expected.Uid = stored[i].Uid;
        EXPECT_EQ(stored[i], expected);
        // Sections and detail lines are compared again on their own, so that a failure shows which
        // part differs.
        EXPECT_EQ(stored[i].Sections, expected.Sections);
        EXPECT_EQ(stored[i].DetailLines, expected.DetailLines);
    }
    EXPECT_FALSE(QFile::exists(store.FallbackPath()));
}

TEST_F(RecordStoreTest, ARecordWrittenTwiceIsKeptOnce)
{
    TRecordStore store;
    ASSERT_TRUE(store.Open(DatabasePath()).Ok);
    TRunRecord record = PassingRun();
    // The same uid in both writes makes them one run. Its 7 sections must not be doubled either.
    record.Uid = "4d1f0b86-0b5e-4c1e-9d4e-2f5a8c2a9e11";
    store.Write(record);
    store.Write(record);
    store.Flush();
    const auto stored = QueryAll(store);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].Sections.size(), record.Sections.size());
}

TEST_F(RecordStoreTest, HistoryFiltersBySinceSerialAndLimit)
{
    TRecordStore store;
    ASSERT_TRUE(store.Open(DatabasePath()).Ok);
    // Five runs on four days, oldest first. The one on day 3 has no serial, so a serial filter
    // leaves it out.
    const struct {
        int Day, Hour;
        const char* Serial;
    } runs[] = {{1, 8, "A"}, {1, 9, "B"}, {2, 8, "A"}, {3, 23, nullptr}, {4, 0, "A"}};
    for (const auto& run : runs) {
        TRunRecord r = PassingRun();
        r.StartUtc = Utc(run.Day, run.Hour, 0);
        r.EndUtc = r.StartUtc.addSecs(2);
        r.Serial = run.Serial ? std::optional<std::string>(run.Serial) : std::nullopt;
        store.Write(r);
    }
    store.Flush();

    // Gives each hit as day/hour without leading zeros, so the run of Utc(3, 23, 0) is 3/23. Logs
    // are switched off, and DetailLines must then be empty.
    const auto startHours = [&](THistoryFilter filter) {
        filter.WithLogs = false;
        std::vector<std::string> out;
        for (const auto& r : QueryAll(store, filter)) {
            EXPECT_TRUE(r.DetailLines.empty());
            out.push_back(r.StartUtc.toString(QStringLiteral("d/H")).toStdString());
        }
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(startHours({}), (V{"4/0", "3/23", "2/8", "1/9", "1/8"}));
    // The since time is inclusive: 2/8 is found at exactly 08:00 and lost when since is one
    // millisecond later. A limit of 0 means no limit.
    EXPECT_EQ(startHours({Utc(2, 8, 0), {}, 0}), (V{"4/0", "3/23", "2/8"}));
    EXPECT_EQ(startHours({Utc(2, 8, 0, 1), {}, 0}), (V{"4/0", "3/23"}));
    EXPECT_EQ(startHours({{}, "A", 0}), (V{"4/0", "2/8", "1/8"}));
    // The limit keeps the newest runs, here two of the three with serial A.
    EXPECT_EQ(startHours({{}, "A", 2}), (V{"4/0", "2/8"}));
    // Both conditions must hold: 1/9 is in time but has serial B, 1/8 has serial A but is too
    // early.
    EXPECT_EQ(startHours({Utc(1, 9, 0), "A", 0}), (V{"4/0", "2/8"}));
    // A serial that looks like SQL is only a value.
    EXPECT_EQ(startHours({{}, "A' OR '1'='1", 0}), V{});
    // Sections come with the runs even without the logs.
    THistoryFilter one;
    one.Limit = 1;
    one.WithLogs = false;
    EXPECT_EQ(QueryAll(store, one).at(0).Sections.size(), PassingRun().Sections.size());
}

TEST_F(RecordStoreTest, ANewFileIsInWriteAheadModeAtTheCurrentSchema)
{
    TRecordStore store;
    ASSERT_TRUE(store.Open(DatabasePath()).Ok);
    QString error;
    // SQLite keeps write-ahead mode in the file, so a second connection can see what the store set
    // up.
    ASSERT_TRUE(OpenRecordsDatabase(DatabasePath(), QStringLiteral("look"), 1000, &error));
    {
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("look"));
        EXPECT_EQ(RecordsSchemaOf(db), RecordsSchemaVersion);
        QSqlQuery mode(db);
        ASSERT_TRUE(mode.exec(QStringLiteral("PRAGMA journal_mode")) && mode.next());
        EXPECT_EQ(mode.value(0).toString(), QStringLiteral("wal"));
    }
    CloseRecordsDatabase(QStringLiteral("look"));
}

}  // namespace
}  // namespace records_test
