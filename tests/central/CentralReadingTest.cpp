// The central database as a DBA, an analyst's psql and a BI tool read it, and the program's own
// history, exports and report read from it: a real cluster, the database and its owner made as
// docs/central.md says, runs forwarded by the simulator program, real logins.
#include "records/RecordStore.h"

#include "tests/ProgramRun.h"
#include "tests/central/PgCluster.h"
#include "tests/records/CsvReader.h"
#include "tests/records/RecordFixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

using records_test::PassingRun;
using records_test::Utc;

// The runs a quality engineer would check the figures on, one row each.
struct TRunRow {
    const char* Name;
    const char* Station;
    std::optional<std::string> Serial;
    QDateTime Start;
    TRunVerdict Verdict;
    std::vector<const char*> Failed;  // the failing sections (Fast DIO fails with its tests)
};

const std::vector<TRunRow>& RunRows()
{
    static const std::vector<TRunRow> rows = {
        {"first run fails", "Line A", "SN-1", Utc(1, 9, 0), rvFail, {"Test 2"}},
        {"retest passes", "Line A", "SN-1", Utc(1, 9, 10), rvPass, {}},
        {"aborted judges no board", "Line A", "SN-2", Utc(1, 9, 20), rvAborted, {"Test 0"}},
        {"first judged the next day", "Line A", "SN-2", Utc(2, 8, 0), rvPass, {}},
        {"other station", "Line B", "SN-3", Utc(1, 10, 0), rvPass, {}},
        {"no serial is a board of its own", "Line B", std::nullopt, Utc(1, 10, 5), rvFail,
         {"Basic Config"}},
        {"retest elsewhere fails", "Line B", "SN-1", Utc(2, 11, 0), rvFail, {"Test 2", "Test 0"}},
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
    r.ReferenceBoard = std::string("REF-") + Row.Station[5];
    for (const char* name : Row.Failed)
        for (auto& s : r.Sections)
            if (s.Name == name || (s.Name == SectionFastDio && std::string(name).rfind("Test ", 0) == 0)) {
                s.Verdict = svFail;
                s.StuckHigh = 0x0200;
                s.Measurements = SectionMeasurements(s);
            }
    return r;
}

class CentralReading : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Folder.isValid());
        QString error;
        QString out;
        ASSERT_TRUE(Cluster.Create(&error)) << error.toStdString();
        // The first step of docs/central.md, as the superuser.
        ASSERT_TRUE(Cluster.Psql(QStringLiteral("postgres"),
                                 QStringLiteral("CREATE ROLE brenlo_owner LOGIN PASSWORD 'ow-pw'"),
                                 &out, &error))
            << error.toStdString();
        ASSERT_TRUE(Cluster.Psql(QStringLiteral("postgres"),
                                 QStringLiteral("CREATE DATABASE brenlo OWNER brenlo_owner"), &out,
                                 &error))
            << error.toStdString();
        ASSERT_TRUE(Cluster.AddPassword(QStringLiteral("brenlo_owner"), QStringLiteral("ow-pw"),
                                        &error));
        const TProgramResult migrated = Sim({QStringLiteral("--central"), Uri("brenlo_owner"),
                                             QStringLiteral("--central-migrate")});
        ASSERT_EQ(migrated.Status, 0) << migrated.Err;
        Central = Uri("postgres");
    }

    QString Uri(const char* User) const
    {
        return Cluster.Uri(QString::fromLatin1(User), QStringLiteral("brenlo"));
    }

    TProgramResult Sim(const QStringList& Args) const
    {
        return RunProgram(QStringLiteral(SIM_PROGRAM), Args, Folder.path());
    }

    // The table's runs, recorded by their two stations and forwarded by each.
    void ForwardRunRows()
    {
        for (const char* station : {"Line A", "Line B"}) {
            const QString path = Folder.filePath(QString::fromLatin1(station) + ".sqlite");
            {
                TRecordStore store;
                ASSERT_TRUE(store.Open(path).Ok);
                for (const TRunRow& row : RunRows())
                    if (std::string(row.Station) == station)
                        store.Write(RecordOf(row));
                store.Flush();
            }
            const TProgramResult forward = Sim({QStringLiteral("--records"), path,
                                                QStringLiteral("--central"), Central,
                                                QStringLiteral("--forward")});
            ASSERT_EQ(forward.Status, 0) << forward.Err;
        }
    }

    // packaging/central-roles.sql through psql -f as User; psql's status and output.
    int RunRolesScript(const char* User, QString* Output) const
    {
        return Cluster.PsqlClient({QStringLiteral("-q"), QStringLiteral("-d"), Uri(User),
                                   QStringLiteral("-f"), QStringLiteral(CENTRAL_ROLES_SQL)},
                                  Output);
    }

    // The roles, and an analyst's login in brenlo_reader.
    void MakeReader()
    {
        QString out;
        ASSERT_EQ(RunRolesScript("postgres", &out), 0) << out.toStdString();
        QString error;
        ASSERT_TRUE(Cluster.Psql(QStringLiteral("brenlo"),
                                 QStringLiteral("CREATE ROLE analyst LOGIN PASSWORD 'an-pw' IN "
                                                "ROLE brenlo_reader"),
                                 &out, &error))
            << error.toStdString();
        ASSERT_TRUE(Cluster.AddPassword(QStringLiteral("analyst"), QStringLiteral("an-pw"), &error));
    }

    // Query as the analyst in psql's unaligned form: one line per row, "|" between columns.
    QString AsReader(const QString& Query) const
    {
        QString out;
        EXPECT_EQ(Cluster.PsqlClient({QStringLiteral("-A"), QStringLiteral("-t"),
                                      QStringLiteral("-F"), QStringLiteral("|"),
                                      QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                                      QStringLiteral("-d"), Uri("analyst"), QStringLiteral("-c"),
                                      Query},
                                     &out),
                  0)
            << out.toStdString();
        return out;
    }

    QTemporaryDir Folder;
    TPgCluster Cluster;
    QString Central;
};

// The rows of one table of the history under its title, split at its column gaps.
std::vector<QStringList> HistoryTable(const std::string& History, const std::string& Title)
{
    std::vector<QStringList> rows;
    const size_t at = History.find("\n" + Title + "\n");
    if (at == std::string::npos)
        return rows;
    const QStringList lines = QString::fromStdString(History.substr(at + Title.size() + 2))
                                  .split(QLatin1Char('\n'));
    for (qsizetype i = 1; i < lines.size() && !lines[i].isEmpty(); ++i)  // the header aside
        rows.push_back(lines[i].trimmed().split(QRegularExpression(QStringLiteral(" {2,}"))));
    return rows;
}

// A view's rows as the history shows them: its counts, and its yields (NULL as "-") to one
// decimal; the columns at Yields are percentages, those at Skip are left out.
std::vector<QStringList> AsHistoryShows(const QString& ViewRows, const std::vector<int>& Yields,
                                        const std::vector<int>& Skip = {})
{
    std::vector<QStringList> rows;
    for (const QString& line : ViewRows.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList cells = line.split(QLatin1Char('|'));
        QStringList shown;
        for (int i = 0; i < cells.size(); ++i) {
            if (std::find(Skip.begin(), Skip.end(), i) != Skip.end())
                continue;
            const bool yield = std::find(Yields.begin(), Yields.end(), i) != Yields.end();
            shown << (!yield ? cells[i]
                      : cells[i].isEmpty()
                          ? QStringLiteral("-")
                          : QString::number(cells[i].toDouble(), 'f', 1) + QLatin1Char('%'));
        }
        rows.push_back(shown);
    }
    return rows;
}

TEST_F(CentralReading, AReaderSeesTheYieldViewsWithTheFiguresOfTheCentralHistory)
{
    ForwardRunRows();
    MakeReader();
    const TProgramResult history =
        Sim({QStringLiteral("--central"), Central, QStringLiteral("--history")});
    ASSERT_EQ(history.Status, 0) << history.Err;

    // SN-1 is judged first at Line A on day 1 and fails last at Line B: Line A's day 1 has
    // its board and no final pass. SN-2's aborted run judges nothing, so SN-2 is day 2's.
    const QString days = AsReader(QStringLiteral(
        "SELECT station, day, runs, passes, failures, aborted, boards, first_pass, final_pass,"
        " first_pass_yield, final_yield FROM brenlo.yield_by_station_day ORDER BY station, day"));
    EXPECT_EQ(days.toStdString(), "Line A|2024-05-01|3|1|1|1|1|0|0|0.00|0.00\n"
                                  "Line A|2024-05-02|1|1|0|0|1|1|1|100.00|100.00\n"
                                  "Line B|2024-05-01|2|1|1|0|2|1|1|50.00|50.00\n"
                                  "Line B|2024-05-02|1|0|1|0|0|0|0||\n");
    EXPECT_EQ(AsHistoryShows(days, {9, 10}, {7, 8}),
              HistoryTable(history.Out, "Yield per station and day (UTC)"))
        << history.Out;

    const QString stations = AsReader(QStringLiteral(
        "SELECT station, runs, passes, failures, aborted, boards, first_pass, final_pass,"
        " first_pass_yield, final_yield FROM brenlo.first_pass_yield ORDER BY station"));
    EXPECT_EQ(stations.toStdString(), "Line A|4|2|1|1|2|1|1|50.00|50.00\n"
                                      "Line B|3|1|2|0|2|1|1|50.00|50.00\n");
    EXPECT_EQ(AsHistoryShows(stations, {8, 9}, {6, 7}), HistoryTable(history.Out, "Yield per station"))
        << history.Out;
    // Each board counts at one station: the rows add up to the factory's figure.
    EXPECT_EQ(AsHistoryShows(AsReader(QStringLiteral(
                                 "SELECT sum(boards), round(100.0 * sum(first_pass) / sum(boards), 2),"
                                 " round(100.0 * sum(final_pass) / sum(boards), 2)"
                                 " FROM brenlo.first_pass_yield")),
                             {1, 2}),
              HistoryTable(history.Out, "Boards, every station"))
        << history.Out;

    // The Fast DIO summary and the aborted run's failure are not counted.
    const QString sections = AsReader(QStringLiteral(
        "SELECT section, kind, failures, share FROM brenlo.failures_by_section"));
    EXPECT_EQ(sections.toStdString(), "Test 2|fast-test|2|50.00\n"
                                      "Basic Config|basic-config|1|25.00\n"
                                      "Test 0|fast-test|1|25.00\n");
    EXPECT_EQ(AsHistoryShows(sections, {3}, {1}),
              HistoryTable(history.Out, "Failing sections, most frequent first"))
        << history.Out;

    // Product IDs and masks as the program shows them, beside the numbers.
    EXPECT_EQ(AsReader(QStringLiteral(
                           "SELECT section, uut_pid, uut_pid_text, reference_pid_text, stuck_high,"
                           " stuck_high_text FROM brenlo.failed_sections"
                           " WHERE serial = 'SN-1' AND kind <> 'summary' ORDER BY start_time, position"))
                  .toStdString(),
              "Test 2|32780|0x800C|0x800F|512|0x0200\n"
              "Test 2|32780|0x800C|0x800F|512|0x0200\n"
              "Test 0|32780|0x800C|0x800F|512|0x0200\n");
    // Plain columns a BI tool maps as they are: no arrays, JSON or other types of PostgreSQL's
    // own.
    EXPECT_EQ(AsReader(QStringLiteral(
                  "SELECT table_name || '.' || column_name || ' ' || data_type"
                  " FROM information_schema.columns WHERE table_schema = 'brenlo'"
                  " AND table_name IN (SELECT table_name FROM information_schema.views"
                  "  WHERE table_schema = 'brenlo')"
                  " AND data_type NOT IN ('text', 'bigint', 'integer', 'smallint', 'numeric',"
                  "  'date', 'boolean', 'timestamp with time zone')")),
              QString());
}

TEST_F(CentralReading, EveryTableViewAndColumnHasACommentThatAReaderSees)
{
    MakeReader();
    EXPECT_EQ(AsReader(QStringLiteral(
                  "SELECT c.relname FROM pg_class c WHERE c.relnamespace = 'brenlo'::regnamespace"
                  " AND c.relkind IN ('r', 'v', 'p', 'm')"
                  " AND obj_description(c.oid, 'pg_class') IS NULL")),
              QString());
    EXPECT_EQ(AsReader(QStringLiteral(
                  "SELECT table_name || '.' || column_name FROM information_schema.columns"
                  " WHERE table_schema = 'brenlo' AND col_description("
                  "  format('%I.%I', table_schema, table_name)::regclass, ordinal_position)"
                  "  IS NULL")),
              QString());
    // The reader sees every column, and the views are there to be seen.
    EXPECT_EQ(AsReader(QStringLiteral(
                  "SELECT count(*) > 100, count(DISTINCT table_name) FILTER (WHERE table_name IN"
                  " ('yield_by_station_day', 'first_pass_yield', 'failures_by_section'))"
                  " FROM information_schema.columns WHERE table_schema = 'brenlo'")),
              QStringLiteral("t|3\n"));
}

TEST_F(CentralReading, EachSectionOfARealRunHasItsKind)
{
    const QString records = Folder.filePath(QStringLiteral("runs.sqlite"));
    const TProgramResult run =
        Sim({QStringLiteral("--run-once"), QStringLiteral("--tests"), QStringLiteral("2,0"),
             QStringLiteral("--clock"), QStringLiteral("40"), QStringLiteral("--dio-config"),
             QStringLiteral("--slow-dio"), QStringLiteral("--fifo-size"),
             QStringLiteral("--records"), records, QStringLiteral("--central"), Central});
    ASSERT_EQ(run.Status, 0) << run.Out << run.Err;
    QString out;
    QString error;
    ASSERT_TRUE(Cluster.Psql(QStringLiteral("brenlo"),
                             QStringLiteral("SELECT string_agg(name || '=' || kind, ';' ORDER BY"
                                            " position) FROM brenlo.sections"),
                             &out, &error))
        << error.toStdString();
    EXPECT_EQ(out.trimmed().toStdString(),
              "Basic Config=basic-config;Write ABC, Read D=slow-dio;Write D, Read ABC=slow-dio;"
              "Test 2=fast-test;Test 0=fast-test;Fast DIO=summary;FIFO sizes=fifo-size");
}

// The count of runs or sections in a file of Format, read as its own format; -1 when it does
// not parse as one.
int CountIn(const QString& Format, const QByteArray& Bytes)
{
    if (Format == QLatin1String("json")) {
        const QJsonDocument doc = QJsonDocument::fromJson(Bytes);
        return doc.isArray() ? static_cast<int>(doc.array().size()) : -1;
    }
    if (Format.startsWith(QLatin1String("csv"))) {
        const auto rows = records_test::ReadCsv(QString::fromUtf8(Bytes));
        return rows && !rows->empty() && !Bytes.startsWith('[') ? static_cast<int>(rows->size()) - 1
                                                                : -1;
    }
    QXmlStreamReader xml(Bytes);
    int cases = 0;
    while (xml.readNext() != QXmlStreamReader::EndDocument && !xml.hasError())
        cases += xml.isStartElement() && xml.name() == QLatin1String("testcase");
    return xml.hasError() ? -1 : cases;
}

TEST_F(CentralReading, EveryExportFormatAndTheReportReadTheCentralDatabase)
{
    ForwardRunRows();
    const int runs = static_cast<int>(RunRows().size());
    const int sections = runs * static_cast<int>(PassingRun().Sections.size());
    const struct {
        const char* Format;
        int Count;  // what the file holds one of per row or case
    } formats[] = {{"json", runs}, {"csv", runs}, {"csv-sections", sections}, {"junit", sections}};
    for (const auto& f : formats) {
        const QString format = QString::fromLatin1(f.Format);
        const QString file = Folder.filePath(QStringLiteral("export.") + format);
        const TProgramResult exported = Sim({QStringLiteral("--central"), Central,
                                             QStringLiteral("--export"), format, file});
        ASSERT_EQ(exported.Status, 0) << f.Format << ": " << exported.Err;
        EXPECT_EQ(exported.Out, "7 runs written to " + file.toStdString() + "\n") << f.Format;
        QFile written(file);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly)) << f.Format;
        EXPECT_EQ(CountIn(format, written.readAll()), f.Count) << f.Format;
    }

    const QString report = Folder.filePath(QStringLiteral("factory.html"));
    const TProgramResult reported =
        Sim({QStringLiteral("--central"), Central, QStringLiteral("--report"), report});
    ASSERT_EQ(reported.Status, 0) << reported.Err;
    EXPECT_EQ(reported.Out, "Report of 7 runs written to " + report.toStdString() + "\n");
    QFile html(report);
    ASSERT_TRUE(html.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(html.readAll());
    const auto table = [&](const QString& Id) {
        const qsizetype at = page.indexOf(QStringLiteral("<table id=\"%1\">").arg(Id));
        return at < 0 ? QString() : page.mid(at, page.indexOf(QLatin1String("</table>"), at) - at);
    };
    for (const char* row :
         {"<tr><td>Line A</td><td>4</td><td>2</td><td>1</td><td>1</td><td>2</td><td>50.0%</td>",
          "<tr><td>Line B</td><td>3</td><td>1</td><td>2</td><td>0</td><td>2</td><td>50.0%</td>"})
        EXPECT_TRUE(table(QStringLiteral("stations")).contains(QLatin1String(row))) << row;
    for (const char* board : {"<tr><td>Line A / REF-A</td>", "<tr><td>Line B / REF-B</td>"})
        EXPECT_TRUE(table(QStringLiteral("reference-boards")).contains(QLatin1String(board)))
            << board;
}

TEST_F(CentralReading, TheRolesScriptStopsAtItsFirstErrorWithoutCreateRole)
{
    // The owner may grant on its tables but not make roles: the script's first statement
    // fails, and psql says so in its exit status instead of going on.
    QString out;
    EXPECT_NE(RunRolesScript("brenlo_owner", &out), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QLatin1String("permission denied to create role"))) << out.toStdString();
    EXPECT_EQ(out.count(QLatin1String("ERROR:")), 1) << out.toStdString();
}

}  // namespace
