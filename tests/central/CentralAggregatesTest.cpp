// The central history's and report's figures as the server counts them, against the station's
// own counting (YieldBy, FailurePareto, ReportHtml) over the same runs read back as records: a
// real cluster, runs stored into it, the program started as a user starts it.
#include "central/CentralAggregates.h"
#include "central/CentralDatabase.h"
#include "central/CentralHistory.h"
#include "central/CentralRows.h"
#include "central/CentralSchema.h"
#include "records/RecordStore.h"

#include "tests/ProgramRun.h"
#include "tests/central/CentralFixture.h"
#include "tests/central/PgCluster.h"
#include "tests/records/RecordFixture.h"

#include <QFile>
#include <QRegularExpression>
#include <QUuid>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using records_test::PassingRun;
using records_test::Utc;

// The runs a quality engineer would check the figures on, one row each, in the order stored.
struct TRunRow {
    const char* Name;
    std::string Station;
    std::optional<std::string> Serial;
    QDateTime Start;
    TRunVerdict Verdict;
    std::vector<std::string> Failed;  // failing sections
    std::optional<std::string> ReferenceBoard;
};

const std::vector<TRunRow>& RunRows()
{
    static const std::vector<TRunRow> rows = {
        {"first run fails", "Line A", "SN-1", Utc(1, 9, 0), rvFail, {"Test 2", "Fast DIO"}, "REF-A"},
        {"retest passes the next day", "Line A", "SN-1", Utc(2, 9, 10), rvPass, {}, "REF-A"},
        {"retest elsewhere fails again", "line b", "SN-1", Utc(3, 11, 0), rvFail,
         {"Test 0", "Fast DIO", "FIFO sizes"}, std::nullopt},
        {"aborted first run judges no board", "Line A", "SN-2", Utc(1, 23, 59, 59, 999),
         rvAborted, {"Test 0"}, "REF-A"},
        {"first judged run just after midnight", "line b", "SN-2", Utc(2, 0, 0), rvPass, {},
         std::nullopt},
        {"no serial is a board of its own", "line b", std::nullopt, Utc(1, 10, 5), rvFail,
         {"Basic Config"}, std::nullopt},
        {"another without a serial", "line b", std::nullopt, Utc(1, 10, 6), rvPass, {},
         std::nullopt},
        {"several failing sections", "Ünit 3", "SN-3", Utc(2, 12, 0), rvFail,
         {"Write ABC, Read D", "Write D, Read ABC", "Basic Config"}, "Ref \"Ω\" 7"},
        {"same start, stored first, passes", "Ünit 3", "SN-4", Utc(2, 13, 0), rvPass, {},
         "Ref \"Ω\" 7"},
        {"same start, stored second, fails", "Ünit 3", "SN-4", Utc(2, 13, 0), rvFail,
         {"Test 2"}, "Ref \"Ω\" 7"},
        {"a NUL and the escape marker in names", "\\0:odd\tstation", "SN\0-5"s, Utc(3, 8, 0),
         rvFail, {"Test 2"}, "\\0:ref\0"s},
        {"only aborted", "Line 10", "SN-6", Utc(3, 9, 0), rvAborted, {}, std::nullopt},
        {"a serial that looks like a uid", "Line 10", "00000000-0000-0000-0000-000000000001",
         Utc(3, 9, 30), rvPass, {}, std::nullopt},
    };
    return rows;
}

TRunRecord RecordOf(const TRunRow& Row)
{
    TRunRecord r = PassingRun();
    r.Uid = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    r.Station = Row.Station;
    r.Serial = Row.Serial;
    r.StartUtc = Row.Start;
    r.EndUtc = Row.Start.addSecs(2);
    r.Verdict = Row.Verdict;
    r.Reason = Row.Verdict == rvAborted ? "stopped by the operator" : "";
    r.ReferenceBoard = Row.ReferenceBoard;
    for (auto& s : r.Sections)
        if (std::find(Row.Failed.begin(), Row.Failed.end(), s.Name) != Row.Failed.end()) {
            s.Verdict = svFail;
            s.StuckHigh = 0x0200;
            s.Measurements = SectionMeasurements(s);
        }
    return r;
}

std::vector<TRunRecord> FixtureRecords()
{
    std::vector<TRunRecord> records;
    for (const TRunRow& row : RunRows())
        records.push_back(RecordOf(row));
    return records;
}

std::string Text(const std::vector<TYieldRow>& Rows)
{
    std::string out;
    for (const auto& r : Rows)
        out += QString(r.Key).replace(QChar(1), QLatin1Char('|')).toStdString() + ": " +
               std::to_string(r.Runs) + " " + std::to_string(r.Passes) + " " +
               std::to_string(r.Failures) + " " + std::to_string(r.Aborted) + " " +
               std::to_string(r.Boards) + " " + std::to_string(r.FirstPass) + " " +
               std::to_string(r.FinalPass) + "\n";
    return out;
}

std::string Text(const std::vector<TParetoRow>& Rows)
{
    std::string out;
    for (const auto& r : Rows)
        out += r.Section.toStdString() + ": " + std::to_string(r.Failures) + "\n";
    return out;
}

class CentralAggregates : public TCentralFixture {
protected:
    void SetUp() override
    {
        MakeCentral();
        if (HasFatalFailure())
            return;
        Connection = NewCentralConnectionName();
        TCentralFailure failure = cfNone;
        QString error;
        ASSERT_TRUE(OpenCentralDatabase(Target, Connection, 5, &failure, &error))
            << error.toStdString();
    }

    void TearDown() override { CloseCentralDatabase(Connection); }

    QSqlDatabase Db() const { return QSqlDatabase::database(Connection, false); }

    void Store(const std::vector<TRunRecord>& Records)
    {
        QSqlDatabase db = Db();
        QString error;
        ASSERT_EQ(InsertCentralRuns(db, Records, &error), static_cast<int>(Records.size()))
            << error.toStdString();
    }

    std::vector<TRunRecord> Records(const THistoryFilter& Filter)
    {
        std::vector<TRunRecord> records;
        QSqlDatabase db = Db();
        QString error;
        EXPECT_TRUE(SelectCentralRuns(db, Filter, Filter.Serial.has_value(), &records, &error))
            << error.toStdString();
        return records;
    }

    QString Connection;
};

// The selections an operator or analyst asks for, as filters and as the program's options.
struct TSelection {
    const char* Name;
    THistoryFilter Filter;
    QStringList Options;
};

std::vector<TSelection> Selections()
{
    THistoryFilter day;
    day.Since = Utc(2, 0, 0);
    day.Until = Utc(3, 0, 0);
    THistoryFilter since;
    since.Since = Utc(1, 23, 59, 59, 999);
    THistoryFilter serial;
    serial.Serial = "SN-1";
    THistoryFilter station;
    station.Station = "line b";
    THistoryFilter stationDay = day;
    stationDay.Station = "Ünit 3";
    THistoryFilter none;
    none.Station = "Line A";
    none.Since = Utc(4, 0, 0);
    return {
        {"whole range", {}, {}},
        {"one day", day, {"--since", "2024-05-02", "--until", "2024-05-02"}},
        {"since only, from the last millisecond of a day", since,
         {"--since", "2024-05-01T23:59:59.999Z"}},
        {"one serial across stations", serial, {"--serial", "SN-1"}},
        {"one station, exactly as named", station, {"--station", "line b"}},
        {"one station's day", stationDay,
         {"--station", "Ünit 3", "--since", "2024-05-02", "--until", "2024-05-02"}},
        {"nothing selected", none, {"--station", "Line A", "--since", "2024-05-04"}},
    };
}

// Every table and the Pareto, as the server counts them, equal the station's own counting of
// the same runs read back, for each selection.
TEST_F(CentralAggregates, TheServersFiguresAreTheStationsOwnForEverySelection)
{
    Store(FixtureRecords());
    for (const TSelection& s : Selections()) {
        SCOPED_TRACE(s.Name);
        const std::vector<TRunRecord> records = Records(s.Filter);
        const TCentralYields expected = CentralYieldsOf(records);
        TCentralYields yields;
        std::vector<TParetoRow> pareto;
        QSqlDatabase db = Db();
        QString error;
        ASSERT_TRUE(SelectCentralYields(db, s.Filter, &yields, &error)) << error.toStdString();
        ASSERT_TRUE(SelectCentralPareto(db, s.Filter, &pareto, &error)) << error.toStdString();
        EXPECT_EQ(Text(yields.StationDays), Text(expected.StationDays));
        EXPECT_EQ(Text(yields.Stations), Text(expected.Stations));
        EXPECT_EQ(Text(yields.Days), Text(expected.Days));
        EXPECT_EQ(Text(yields.ReferenceBoards), Text(expected.ReferenceBoards));
        EXPECT_EQ(Text({yields.All}), Text({expected.All}));
        EXPECT_EQ(yields.AnyReferenceBoard, expected.AnyReferenceBoard);
        EXPECT_EQ(Text(pareto), Text(FailurePareto(records)));
    }
    // The fixture is varied enough to tell the definitions apart: SN-1 counts at Line A on
    // day 1 and fails last at line b; the aborted run leaves SN-2 to day 2.
    TCentralYields whole;
    QSqlDatabase db = Db();
    QString error;
    ASSERT_TRUE(SelectCentralYields(db, {}, &whole, &error));
    // Day 2: SN-4's two runs start together; the first stored passes, the second fails last.
    EXPECT_EQ(Text(whole.Days), "2024-05-01: 4 1 2 1 3 1 1\n"
                                "2024-05-02: 5 3 2 0 3 2 1\n"
                                "2024-05-03: 4 1 2 1 2 1 1\n");
}

// The program's central history of a selection: its listing and tables are those the station's
// own counting gives for the same runs, option by option.
TEST_F(CentralAggregates, TheHistoryOfEachSelectionIsTheHistoryOfItsRecords)
{
    Store(FixtureRecords());
    for (const TSelection& s : Selections()) {
        SCOPED_TRACE(s.Name);
        const TProgramResult history =
            Sim(QStringList{QStringLiteral("--central"), Central, QStringLiteral("--history")} +
                s.Options);
        ASSERT_EQ(history.Status, 0) << history.Err;
        EXPECT_EQ(history.Out, FormatCentralHistory(Records(s.Filter)).toStdString());
    }
}

// The rows of the listing, before the first blank line, without its title.
std::vector<std::string> ListedRows(const std::string& History)
{
    std::vector<std::string> rows;
    const QStringList lines = QString::fromStdString(History.substr(0, History.find("\n\n")))
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (qsizetype i = 1; i < lines.size(); ++i)
        rows.push_back(lines[i].toStdString());
    return rows;
}

std::string Cell(const std::string& Row, int Column)
{
    return QString::fromStdString(Row)
        .split(QRegularExpression(QStringLiteral(" {2,}")))
        .value(Column)
        .toStdString();
}

// A factory's worth of runs in small: without a range the history lists the most recent and
// says so under its table, while its tables count them all; a range lists every run of it,
// across pages, each once and in order, even where runs share a start; --limit caps the
// listing, and says so.
TEST_F(CentralAggregates, TheListingIsCutWhereItSaysSoAndTheTablesCountTheWholeRange)
{
    std::vector<TRunRecord> runs;
    for (int i = 0; i < 1203; ++i) {
        TRunRecord r = PassingRun();
        r.Uid = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        r.Station = i % 2 ? "Line A" : "Line B";
        r.Serial = "SN-" + std::to_string(10000 + i);
        // Three runs a second: pages end inside a second as well as at its edge.
        r.StartUtc = Utc(1, 8, 0).addMSecs(1000LL * (i / 3));
        r.EndUtc = r.StartUtc.addSecs(1);
        runs.push_back(r);
    }
    Store(runs);

    const TProgramResult recent =
        Sim({QStringLiteral("--central"), Central, QStringLiteral("--history")});
    ASSERT_EQ(recent.Status, 0) << recent.Err;
    const std::vector<std::string> listed = ListedRows(recent.Out);
    ASSERT_EQ(listed.size(), static_cast<size_t>(CentralHistoryRecentRuns) + 1) << recent.Out;
    EXPECT_EQ(listed.back(), "The 100 most recent of 1,203 runs are listed; the tables count "
                             "them all. --limit N or --since/--until lists others.");
    EXPECT_EQ(Cell(listed.front(), 2), "SN-11202");
    EXPECT_EQ(Cell(listed[99], 2), "SN-11103");
    EXPECT_NE(recent.Out.find("\nYield per station\nStation  Runs  Pass  Fail  Aborted  Boards  "
                              "First-pass yield  Final yield\nLine A    601   601"),
              std::string::npos)
        << recent.Out;
    EXPECT_NE(recent.Out.find("\nBoards, every station\nBoards  First-pass yield  Final yield\n"
                              "  1203            100.0%       100.0%\n"),
              std::string::npos)
        << recent.Out;

    const TProgramResult range = Sim({QStringLiteral("--central"), Central,
                                      QStringLiteral("--history"), QStringLiteral("--since"),
                                      QStringLiteral("2024-05-01")});
    ASSERT_EQ(range.Status, 0) << range.Err;
    const std::vector<std::string> all = ListedRows(range.Out);
    ASSERT_EQ(all.size(), runs.size());
    for (size_t i = 0; i < all.size(); ++i)
        ASSERT_EQ(Cell(all[i], 2), *runs[runs.size() - 1 - i].Serial) << "row " << i;

    const TProgramResult limited =
        Sim({QStringLiteral("--central"), Central, QStringLiteral("--history"),
             QStringLiteral("--since"), QStringLiteral("2024-05-01"), QStringLiteral("--limit"),
             QStringLiteral("1001")});
    ASSERT_EQ(limited.Status, 0) << limited.Err;
    const std::vector<std::string> capped = ListedRows(limited.Out);
    ASSERT_EQ(capped.size(), 1002u);
    EXPECT_EQ(Cell(capped[1000], 2), *runs[runs.size() - 1001].Serial);
    EXPECT_EQ(capped.back(),
              "The 1,001 most recent of 1,203 runs are listed (--limit 1001); the tables count "
              "them all.");
}

// The factory's report from the central database is the station's report of the same runs:
// the figures counted on the server, the failed runs read back, the same page.
TEST_F(CentralAggregates, TheCentralReportIsTheReportOfTheSameRunsInAStationsFile)
{
    // Equal ids on both sides: the file and the database number the runs as they are stored.
    std::vector<TRunRecord> records = FixtureRecords();
    // SQLite keeps no NUL in a text: the file's runs are named without.
    for (auto& r : records)
        for (std::optional<std::string>* text : {&r.Serial, &r.ReferenceBoard})
            if (*text)
                std::replace((*text)->begin(), (*text)->end(), '\0', '0');
    Store(records);
    const QString file = Folder.filePath(QStringLiteral("runs.sqlite"));
    {
        TRecordStore store;
        ASSERT_TRUE(store.Open(file).Ok);
        for (const auto& r : records)
            store.Write(r);
        store.Flush();
    }
    const auto report = [&](const QStringList& From, const QStringList& Options) {
        const QString path = Folder.filePath(QStringLiteral("report.html"));
        QFile::remove(path);
        const TProgramResult made =
            Sim(From + QStringList{QStringLiteral("--report"), path} + Options);
        EXPECT_EQ(made.Status, 0) << made.Err;
        QFile html(path);
        EXPECT_TRUE(html.open(QIODevice::ReadOnly));
        return QString::fromUtf8(html.readAll())
            .replace(QRegularExpression(QStringLiteral("Generated [0-9: -]+\\.")),
                     QStringLiteral("Generated."))
            .toStdString();
    };
    for (const TSelection& s : Selections()) {
        SCOPED_TRACE(s.Name);
        const std::string central = report({QStringLiteral("--central"), Central}, s.Options);
        EXPECT_EQ(central, report({QStringLiteral("--records"), file}, s.Options));
        if (s.Filter.Since || s.Filter.Serial || s.Filter.Station)
            continue;
        // Whole: SN-1's first failure passed on retest, its last failed again at line b.
        EXPECT_NE(central.find("passed on retest"), std::string::npos);
        EXPECT_NE(central.find("failed again"), std::string::npos);
    }
}

}  // namespace
