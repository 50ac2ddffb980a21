// A central selection read a page at a time and exported as it comes: a real cluster, runs
// stored in it as the server stores them, the paged reader and the program's --export.
#include "central/CentralDatabase.h"
#include "central/CentralRows.h"
#include "records/Export.h"
#include "tests/ProgramRun.h"
#include "tests/central/CentralFixture.h"
#include "tests/central/PgCluster.h"
#include "tests/records/RecordFixture.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using records_test::PassingRun;
using records_test::Setups;

// A run's start to the microsecond, as a DBA's import or another tool may store it: runs that
// share a millisecond, and two that share the instant itself.
struct TStart {
    const char* Second;  // UTC, to the second
    int Micros;
};

const std::vector<TStart>& Starts()
{
    // Position in this list matters as well as the time: StoreAtStarts stores in this order, so
    // the second and fourth entries, equal to the microsecond, differ only in which was stored
    // first. The third entry lies between the first two in time but is stored after both, so
    // reading by stored order alone gives a wrong sequence.
    static const std::vector<TStart> starts = {
        {"2026-06-01T10:00:00", 123001}, {"2026-06-01T10:00:00", 123003},
        {"2026-06-01T10:00:00", 123002}, {"2026-06-01T10:00:00", 123003},
        {"2026-06-01T09:00:00", 0},      {"2026-06-02T08:00:00", 0},
        {"2026-05-31T23:59:59", 999999},  // the month before
    };
    return starts;
}

// Opens its own connection to the fixture's cluster, so that a test can call the paged reader
// directly and also run the program against the same data.
class CentralPages : public TCentralFixture {
protected:
    void SetUp() override
    {
        MakeCentral();
        // The ASSERTs inside MakeCentral return only from MakeCentral. Without this check SetUp
        // would go on to connect to a cluster or database that was not made.
        if (HasFatalFailure())
            return;
        QString error;
        ASSERT_TRUE(OpenCentralDatabase(Target, Connection, 5, &Failure, &error))
            << error.toStdString();
    }
    // GoogleTest calls TearDown even after a fatal failure in SetUp, so this can run with a
    // connection name that was never opened.
    void TearDown() override { CloseCentralDatabase(Connection); }

    // With false, Qt returns the named connection as it stands and does not try to open it again.
    // Callers keep the handle in a local variable, so none is held when TearDown closes the
    // connection.
    QSqlDatabase Db() const { return QSqlDatabase::database(Connection, false); }

    // The bench set-ups, one per start of Starts(), each stored through brenlo.store_run in
    // that order (so with rising ids) with its start to the microsecond.
    std::vector<TRunRecord> StoreAtStarts()
    {
        std::vector<TRunRecord> sent;
        for (size_t i = 0; i < Starts().size(); ++i) {
            // The set-ups repeat from the first when there are more starts than set-ups, hence the
            // fresh uid below: the tests match runs by uid alone.
            TRunRecord r = Setups()[i % Setups().size()].Record;
            r.Uid = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
            QJsonObject run = CentralRunJson(r);
            // The start goes in through the JSON because a QDateTime holds only milliseconds. The
            // number is padded to six digits: 123001 gives "2026-06-01T10:00:00.123001Z" and 0
            // gives ".000000Z". The record returned to the test keeps the set-up's own StartUtc,
            // so it must not be compared with the stored start.
            run.insert(QStringLiteral("start_time"),
                       QStringLiteral("%1.%2Z")
                           .arg(QLatin1String(Starts()[i].Second))
                           .arg(Starts()[i].Micros, 6, 10, QLatin1Char('0')));
            QSqlDatabase db = Db();
            QSqlQuery store(db);
            EXPECT_TRUE(store.prepare(
                QStringLiteral("SELECT brenlo.store_run(NULL, CAST(? AS json))")));
            store.addBindValue(
                QString::fromUtf8(QJsonDocument(run).toJson(QJsonDocument::Compact)));
            // EXPECT and not ASSERT, since GoogleTest's fatal checks work only in functions that
            // return void. The same holds in ReadPages.
            EXPECT_TRUE(store.exec()) << store.lastError().text().toStdString();
            sent.push_back(r);
        }
        return sent;
    }

    // The uids of Sent in the order the history reads them: by start, then by the order they
    // were stored in.
    static std::vector<std::string> UidsInOrder(const std::vector<TRunRecord>& Sent,
                                                bool OldestFirst)
    {
        std::vector<size_t> order(Sent.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        // The key is microseconds since the epoch, then the index in Starts(), which stands for
        // the order of storing. The index decides only between equal instants.
        const auto key = [](size_t i) {
            const QDateTime second =
                QDateTime::fromString(QLatin1String(Starts()[i].Second), Qt::ISODate);
            // A string without an offset is parsed as local time, so its date and time are taken
            // over unchanged into a UTC value. Otherwise the key would depend on the time zone of
            // the machine.
            return std::make_pair(
                QDateTime(second.date(), second.time(), Qt::UTC).toMSecsSinceEpoch() * 1000 +
                    Starts()[i].Micros,
                i);
        };
        // Latest first swaps the two sides, which reverses the tie-break too: of two runs at one
        // instant the one stored later comes first. For Starts() the indices come out as 5, 3, 1,
        // 2, 0, 4, 6, and oldest first as the exact reverse.
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return OldestFirst ? key(a) < key(b) : key(b) < key(a);
        });
        std::vector<std::string> uids;
        for (size_t i : order)
            uids.push_back(Sent[i].Uid);
        return uids;
    }

    // The selection read in pages of PageSize; the pages' sizes in Sizes.
    std::vector<TRunRecord> ReadPages(const THistoryFilter& Filter, bool OldestFirst,
                                      int PageSize, std::vector<size_t>* Sizes = nullptr)
    {
        std::vector<TRunRecord> runs;
        QString error;
        QSqlDatabase db = Db();
        EXPECT_TRUE(SelectCentralRunPages(
            db, Filter, OldestFirst,
            [&](std::vector<TRunRecord>& Page, QString* Reason) {
                // Sizes gets an entry for each call, even for an empty page, so a test that
                // compares the sizes also notices a needless page at the end.
                if (Sizes)
                    Sizes->push_back(Page.size());
                runs.insert(runs.end(), Page.begin(), Page.end());
                // A reader that handed a run twice would go on for ever: stopped here.
                if (runs.size() > 2000)
                    *Reason = QStringLiteral("more runs than were stored");
                // Returning false ends the read, with the reason set above. The bound must stay
                // above the largest number of runs a test stores, now 1100.
                return runs.size() <= 2000;
            },
            &error, PageSize))
            << error.toStdString();
        return runs;
    }

    TCentralFailure Failure = cfNone;
    // GoogleTest builds a new fixture object for each test, so each test asks for its own
    // connection name.
    const QString Connection = NewCentralConnectionName();
};

TEST_F(CentralPages, EveryRunComesOnceInOrderWithItsOwnSectionsWhateverThePages)
{
    const std::vector<TRunRecord> sent = StoreAtStarts();
    // The pointers lead into sent, which is const and outlives the map, so they stay valid.
    std::map<std::string, const TRunRecord*> byUid;
    for (const auto& r : sent)
        byUid[r.Uid] = &r;
    // Latest first in twos, the pages hold indices 5 3, 1 2, 0 4 and 6. The first boundary falls
    // between 3 and 1, which share their instant, so the reader can go on correctly only by using
    // the stored order as well. Oldest first in threes gives 6 4 0, 2 1 3 and 5, where a boundary
    // falls between .123001 and .123002.
    const struct {
        const char* Name;
        bool OldestFirst;
        int PageSize;
        int Limit;
        std::vector<size_t> Pages;  // the runs each page holds
    } cases[] = {
        {"a page per run, the latest first", false, 1, 0, {1, 1, 1, 1, 1, 1, 1}},
        {"pages of two split the runs of one millisecond", false, 2, 0, {2, 2, 2, 1}},
        {"one page holds all", false, 500, 0, {7}},
        {"oldest first, pages of three", true, 3, 0, {3, 3, 1}},
        {"a limit that ends inside a page", false, 2, 5, {2, 2, 1}},
        {"oldest first with a limit of a whole page", true, 2, 4, {2, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        THistoryFilter filter;
        // A limit of 0 means no limit: those cases expect all seven runs.
        filter.Limit = c.Limit;
        std::vector<size_t> pages;
        const std::vector<TRunRecord> runs = ReadPages(filter, c.OldestFirst, c.PageSize, &pages);
        EXPECT_EQ(pages, c.Pages);
        std::vector<std::string> uids;
        for (const auto& r : runs) {
            uids.push_back(r.Uid);
            // Must come before the lookup below: for an unknown uid, operator[] would insert a
            // null pointer, which would then be dereferenced.
            ASSERT_EQ(byUid.count(r.Uid), 1u) << r.Uid;
            const TRunRecord& original = *byUid[r.Uid];
            EXPECT_EQ(r.Sections, original.Sections) << r.Uid;
            EXPECT_EQ(r.ResultLog, original.ResultLog) << r.Uid;
            EXPECT_EQ(r.DetailLines, original.DetailLines) << r.Uid;
        }
        std::vector<std::string> expected = UidsInOrder(sent, c.OldestFirst);
        // The limit counts from the front of the reading order: latest first with a limit of 5
        // leaves indices 5, 3, 1, 2, 0.
        if (c.Limit > 0)
            expected.resize(static_cast<size_t>(c.Limit));
        EXPECT_EQ(uids, expected);
    }
}

TEST_F(CentralPages, EachFormatReadsOnlyTheLogsItWrites)
{
    const std::vector<TRunRecord> sent = StoreAtStarts();
    // If the stored run had no logs, a reader that dropped them would pass the comparisons below
    // unnoticed.
    ASSERT_FALSE(sent.front().DetailLines.empty());
    ASSERT_FALSE(sent.front().ResultLog.empty());
    const struct {
        const char* Format;
        bool ResultLog;
        bool DetailLog;
    } cases[] = {{"json", true, true}, {"junit", true, false}, {"csv", false, false},
                 {"csv-sections", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Format);
        const QString format = QString::fromLatin1(c.Format);
        THistoryFilter filter;
        filter.WithLogs = ExportHasLogs(format);
        filter.WithDetailLog = ExportHasDetailLog(format);
        // Seven runs in pages of three take several pages, so the choice of logs is checked on
        // later pages too.
        const std::vector<TRunRecord> runs = ReadPages(filter, false, 3);
        ASSERT_EQ(runs.size(), sent.size());
        for (const auto& r : runs) {
            const auto original = std::find_if(sent.begin(), sent.end(),
                                               [&](const TRunRecord& s) { return s.Uid == r.Uid; });
            ASSERT_NE(original, sent.end());
            EXPECT_EQ(r.ResultLog, c.ResultLog ? original->ResultLog : std::vector<std::string>{});
            EXPECT_EQ(r.DetailLines,
                      c.DetailLog ? original->DetailLines : std::vector<std::string>{});
        }
    }
}

TEST_F(CentralPages, AnExportOfMoreRunsThanAPageIsTheWholeSelectionInEveryFormat)
{
    // More runs than a page of any format holds, a few to a second.
    std::vector<TRunRecord> many;
    const QDateTime day(QDate(2026, 6, 1), QTime(6, 0), Qt::UTC);
    for (int i = 0; i < 1100; ++i) {
        TRunRecord r = Setups()[static_cast<size_t>(i) % Setups().size()].Record;
        r.Uid = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        // The integer division comes first, so three runs share a second: runs 0 to 2 start at
        // 06:00:00, runs 3 to 5 at 06:00:01, and the last two, 1098 and 1099, at 06:06:06.
        r.StartUtc = day.addMSecs(i / 3 * 1000);
        r.EndUtc = r.StartUtc.addSecs(2);
        many.push_back(r);
    }
    QString error;
    {
        QSqlDatabase db = Db();
        ASSERT_EQ(InsertCentralRuns(db, many, &error), static_cast<int>(many.size()))
            << error.toStdString();
    }
    const struct {
        const char* Format;
        QStringList More;
        // For --since 06:05, the 300 seconds before it hold three runs each, so 900 runs drop out
        // and 200 remain.
        int Runs;
    } cases[] = {
        {"json", {}, 1100},
        {"csv", {}, 1100},
        {"csv-sections", {}, 1100},
        {"junit", {}, 1100},
        {"json", {QStringLiteral("--limit"), QStringLiteral("250")}, 250},
        {"csv", {QStringLiteral("--since"), QStringLiteral("2026-06-01T06:05")}, 1100 - 300 * 3},
    };
    for (const auto& c : cases) {
        const QString format = QString::fromLatin1(c.Format);
        SCOPED_TRACE(std::string(c.Format) + " " + c.More.join(QLatin1Char(' ')).toStdString());
        // The later json and csv cases write to the same file as the earlier ones, over a longer
        // export. Anything left of the old content would show in the comparison of bytes.
        const QString file = Folder.filePath(QStringLiteral("export.") + format);
        const TProgramResult exported = Sim(
            QStringList{QStringLiteral("--central"), Central, QStringLiteral("--export"), format,
                        file} +
            c.More);
        ASSERT_EQ(exported.Status, 0) << exported.Err;
        EXPECT_EQ(exported.Out, std::to_string(c.Runs) + " runs written to " +
                                    file.toStdString() + "\n");
        // What the station's own writers make of the same runs read in one go.
        THistoryFilter filter;
        filter.WithLogs = ExportHasLogs(format);
        filter.WithDetailLog = ExportHasDetailLog(format);
        // A page of 5000 is larger than the 1100 runs stored, so the expected selection comes in a
        // single page.
        std::vector<TRunRecord> whole = ReadPages(filter, false, 5000);
        // The limit and the start bound are applied here by hand and not through the filter, so
        // the expected runs do not depend on the reader's own handling of them. The runs are
        // latest first, so cutting the end keeps the latest 250.
        if (c.More.contains(QStringLiteral("--limit")))
            whole.resize(static_cast<size_t>(c.Runs));
        whole.erase(std::remove_if(whole.begin(), whole.end(),
                                   [&](const TRunRecord& r) {
                                       // A run that starts exactly at the bound stays in: runs 900
                                       // to 902 start at 06:05:00 and are exported.
                                       return c.More.contains(QStringLiteral("--since")) &&
                                              r.StartUtc < day.addSecs(300);
                                   }),
                    whole.end());
        ASSERT_EQ(whole.size(), static_cast<size_t>(c.Runs));
        QFile written(file);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_TRUE(written.readAll() == ExportBytes(format, whole));
    }

    // To standard output as it comes; the count goes to standard error.
    const TProgramResult piped =
        Sim({QStringLiteral("--central"), Central, QStringLiteral("--export"),
             QStringLiteral("junit"), QStringLiteral("-")});
    ASSERT_EQ(piped.Status, 0) << piped.Err;
    // The whole of standard error is compared, so any further message there fails the test.
    EXPECT_EQ(piped.Err, "1100 runs written to -\n");
    THistoryFilter junit;
    junit.WithDetailLog = false;
    EXPECT_TRUE(QByteArray::fromStdString(piped.Out) ==
                ExportBytes(QStringLiteral("junit"), ReadPages(junit, false, 5000)));
}

TEST_F(CentralPages, AnExportWhoseReadFailsAfterItBeganLeavesTheOldFileAndSaysWhy)
{
    // The runs must be there first: the export has to get as far as reading a page for the refusal
    // to come in the middle of its work.
    StoreAtStarts();
    // An analyst's login that the DBA granted the runs and their sections but not yet the
    // measurements: the server refuses the first page's third statement.
    QString out;
    QString error;
    ASSERT_TRUE(Cluster.Psql(QStringLiteral("brenlo"),
                             QStringLiteral("CREATE ROLE analyst LOGIN PASSWORD 'an-pw';"
                                            " GRANT USAGE ON SCHEMA brenlo TO analyst;"
                                            " GRANT SELECT ON brenlo.schema_version, brenlo.runs,"
                                            " brenlo.sections TO analyst"),
                             &out, &error))
        << error.toStdString();
    ASSERT_TRUE(Cluster.AddPassword(QStringLiteral("analyst"), QStringLiteral("an-pw"), &error));
    const QString file = Folder.filePath(QStringLiteral("runs.json"));
    QFile old(file);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("yesterday's export\n");
    old.close();
    // Listed after the old file is written and with hidden files included, so that a temporary
    // file left by the failed export would show as a difference at the end.
    const QStringList before = QDir(Folder.path()).entryList(QDir::Files | QDir::Hidden);

    const TProgramResult exported =
        Sim({QStringLiteral("--central"), Cluster.Uri(QStringLiteral("analyst"), QStringLiteral("brenlo")),
             QStringLiteral("--export"), QStringLiteral("json"), file});
    EXPECT_EQ(exported.Status, 7) << exported.Err;  // ExitCentralUnreachable
    EXPECT_NE(exported.Err.find("central database: "), std::string::npos) << exported.Err;
    // The message has to name measurements. A refusal on another table would mean that the read
    // stopped at an earlier statement than the one meant here.
    EXPECT_NE(exported.Err.find("permission denied for table measurements"), std::string::npos)
        << exported.Err;
    EXPECT_EQ(exported.Out, "");
    QFile kept(file);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll().toStdString(), "yesterday's export\n");
    EXPECT_EQ(QDir(Folder.path()).entryList(QDir::Files | QDir::Hidden), before);
}

}  // namespace
