// The central store against a real PostgreSQL server: a throwaway cluster that each test starts
// for itself (PgCluster.h), the simulator program started as a user starts it, real SQLite
// files in a temporary folder, and the central rows read back.
#include "central/CentralDatabase.h"
#include "central/CentralRows.h"
#include "central/CentralSchema.h"
#include "central/Forwarder.h"
#include "records/RecordJson.h"
#include "records/RecordStore.h"

#include "tests/ProgramRun.h"
#include "tests/central/PgCluster.h"
#include "tests/records/RecordFixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using records_test::PassingRun;
using records_test::Setups;

class CentralStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Folder.isValid());
        QString error;
        ASSERT_TRUE(Cluster.Create(&error)) << error.toStdString();
        ASSERT_TRUE(Sql(QStringLiteral("CREATE DATABASE brenlo"), &error)) << error.toStdString();
        Central = Cluster.Uri(QStringLiteral("postgres"), QStringLiteral("brenlo"));
        const TProgramResult migrated = Sim({QStringLiteral("--central"), Central,
                                             QStringLiteral("--central-migrate")});
        ASSERT_EQ(migrated.Status, 0) << migrated.Err;
        ASSERT_TRUE(ParseCentralUri(Central, &Target, &error));
    }

    QString FilePath(const QString& Name) const { return Folder.filePath(Name); }

    TProgramResult Sim(const QStringList& Args) const
    {
        return RunProgram(QStringLiteral(SIM_PROGRAM), Args, Folder.path());
    }

    // A station's settings file naming the station and, unless empty, its central database.
    QString StationIni(const QString& Name, const QString& Uri) const
    {
        const QString path = FilePath(Name + QStringLiteral(".ini"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        QString text = QStringLiteral("[Station]\nName=%1\n").arg(Name);
        if (!Uri.isEmpty())
            text += QStringLiteral("[Central]\nDatabase=%1\n").arg(Uri);
        file.write(text.toUtf8());
        return path;
    }

    // One headless run on the default bench, recorded into Records and forwarded to Uri.
    TProgramResult RunOnce(const QString& Records, const QString& Uri,
                           const QStringList& More = {}) const
    {
        QStringList args{QStringLiteral("--run-once"), QStringLiteral("--tests"),
                         QStringLiteral("2,0"), QStringLiteral("--clock"), QStringLiteral("40"),
                         QStringLiteral("--records"), Records};
        if (!Uri.isEmpty())
            args << QStringLiteral("--central") << Uri;
        return Sim(args + More);
    }

    TProgramResult Forward(const QString& Records, const QString& Uri) const
    {
        return Sim({QStringLiteral("--records"), Records, QStringLiteral("--central"), Uri,
                    QStringLiteral("--forward")});
    }

    // Runs Statement as the superuser on the central database (a CREATE DATABASE on the
    // cluster's own).
    bool Sql(const QString& Statement, QString* Error, QString* Output = nullptr) const
    {
        QString out;
        const bool create = Statement.startsWith(QLatin1String("CREATE DATABASE"));
        return Cluster.Psql(create ? QStringLiteral("postgres") : QStringLiteral("brenlo"),
                            Statement, Output ? Output : &out, Error);
    }

    // The single value a query gives, as text.
    QString Scalar(const QString& Query) const
    {
        QString out;
        QString error;
        EXPECT_TRUE(Sql(Query, &error, &out)) << error.toStdString();
        return out.trimmed();
    }

    // The central runs, the latest first, read in this process as the superuser.
    std::vector<TRunRecord> CentralRuns(THistoryFilter Filter = {}) const
    {
        return CentralRunsAs(Target, Filter);
    }

    static std::vector<TRunRecord> CentralRunsAs(const TCentralTarget& As, THistoryFilter Filter = {})
    {
        std::vector<TRunRecord> runs;
        const QString name = NewCentralConnectionName();
        TCentralFailure failure = cfNone;
        QString error;
        EXPECT_TRUE(OpenCentralDatabase(As, name, 5, &failure, &error)) << error.toStdString();
        {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            EXPECT_TRUE(SelectCentralRuns(db, Filter, false, &runs, &error)) << error.toStdString();
        }
        CloseCentralDatabase(name);
        return runs;
    }

    // Stores Records in the station file at Path, as the station's record store does.
    static std::vector<TRunRecord> StoreLocally(const QString& Path, std::vector<TRunRecord> Records)
    {
        TRecordStore store;
        EXPECT_TRUE(store.Open(Path).Ok);
        for (auto& r : Records) {
            r.Uid = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
            store.Write(r);
        }
        store.Flush();
        return Records;
    }

    static std::vector<TRunRecord> Runs(const std::string& Station, int Count)
    {
        std::vector<TRunRecord> runs;
        for (int i = 0; i < Count; ++i) {
            TRunRecord r = PassingRun();
            r.Station = Station;
            r.Serial = Station + "-" + std::to_string(i);
            r.StartUtc = r.StartUtc.addSecs(60 * i);
            r.EndUtc = r.EndUtc.addSecs(60 * i);
            runs.push_back(r);
        }
        return runs;
    }

    QTemporaryDir Folder;
    TPgCluster Cluster;
    QString Central;
    TCentralTarget Target;
};

// The record as the central database gives it back: everything the station stored, the row
// number aside.
void ExpectSameRun(TRunRecord Central, TRunRecord Local)
{
    Central.Id = Local.Id = 0;
    EXPECT_EQ(Central, Local);
}

TEST_F(CentralStore, ARunIsForwardedWithItsStationSectionsAndLogs)
{
    const QString records = FilePath(QStringLiteral("runs.sqlite"));
    const TProgramResult run = RunOnce(records, Central,
                                       {QStringLiteral("--serial"), QStringLiteral("SN-7"),
                                        QStringLiteral("--config"),
                                        StationIni(QStringLiteral("Line 2 A"), {})});
    ASSERT_EQ(run.Status, 0) << run.Out << run.Err;
    EXPECT_EQ(run.Err, "");

    TRecordStore local;
    ASSERT_TRUE(local.Open(records).Ok);
    std::vector<TRunRecord> stored;
    QString error;
    ASSERT_TRUE(local.Query({}, &stored, &error));
    ASSERT_EQ(stored.size(), 1u);
    const std::vector<TRunRecord> central = CentralRuns();
    ASSERT_EQ(central.size(), 1u);
    EXPECT_EQ(central[0].Station, "Line 2 A");
    EXPECT_FALSE(central[0].DetailLines.empty());
    ExpectSameRun(central[0], stored[0]);
    // The detail log is stored compactly: its empty lines as counts.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT count(*) FROM brenlo.sections")),
              QString::number(stored[0].Sections.size()));
    // The measurements as rows of their own, not rebuilt from the figures when read.
    size_t measurements = 0;
    for (const auto& section : stored[0].Sections)
        measurements += section.Measurements.size();
    EXPECT_GT(measurements, 0u);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT count(*) FROM brenlo.measurements")),
              QString::number(measurements));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT operator IS NULL AND host <> '' AND time_zone <> ''"
                                    " AND uut_pid = 32780 FROM brenlo.runs")),
              QStringLiteral("t"));
}

TEST_F(CentralStore, EveryBenchSetUpComesBackAsItWasSent)
{
    std::vector<TRunRecord> sent;
    for (auto& setup : Setups()) {
        setup.Record.Uid = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        sent.push_back(setup.Record);
    }
    // A record whose uid is not a UUID gets one derived from it, the same each time.
    sent.back().Uid = "imported-17";
    const QString name = NewCentralConnectionName();
    TCentralFailure failure = cfNone;
    QString error;
    ASSERT_TRUE(OpenCentralDatabase(Target, name, 5, &failure, &error)) << error.toStdString();
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        ASSERT_EQ(InsertCentralRuns(db, sent, &error), static_cast<int>(sent.size()))
            << error.toStdString();
        EXPECT_EQ(InsertCentralRuns(db, sent, &error), 0) << "sent twice, stored once";
    }
    CloseCentralDatabase(name);
    std::vector<TRunRecord> back = CentralRuns();
    ASSERT_EQ(back.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        const auto it = std::find_if(back.begin(), back.end(), [&](const TRunRecord& r) {
            return r.Uid == CentralUid(sent[i]).toStdString();
        });
        ASSERT_NE(it, back.end()) << Setups()[i].Name;
        TRunRecord expected = sent[i];
        expected.Uid = CentralUid(sent[i]).toStdString();
        SCOPED_TRACE(Setups()[i].Name);
        ExpectSameRun(*it, expected);
    }
}

TEST_F(CentralStore, TheDetailLogIsStoredCompactlyAndComesBackExactly)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {""},
        {"", "", ""},
        {"Running Test 2.", "", "-------- Test 2 --------", "", "", ""},
        {"\tMismatch @ 5: 0200", "odd\rline\nwith breaks", "3", "", "\xC2\xB5s"},
    };
    std::vector<TRunRecord> sent;
    for (const auto& lines : cases) {
        TRunRecord r = PassingRun();
        r.Uid = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        r.DetailLines = lines;
        sent.push_back(r);
    }
    const QString name = NewCentralConnectionName();
    TCentralFailure failure = cfNone;
    QString error;
    ASSERT_TRUE(OpenCentralDatabase(Target, name, 5, &failure, &error)) << error.toStdString();
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        ASSERT_EQ(InsertCentralRuns(db, sent, &error), static_cast<int>(sent.size()))
            << error.toStdString();
    }
    CloseCentralDatabase(name);
    const std::vector<TRunRecord> back = CentralRuns();
    for (const auto& r : sent) {
        SCOPED_TRACE(CompactLinesText(r.DetailLines).toStdString());
        // The blank lines as counts, as the local store keeps them.
        EXPECT_EQ(Scalar(QStringLiteral("SELECT detail_log::text FROM brenlo.runs WHERE uid = '%1'")
                             .arg(QString::fromStdString(r.Uid))),
                  CompactLinesText(r.DetailLines));
        const auto it = std::find_if(back.begin(), back.end(),
                                     [&](const TRunRecord& b) { return b.Uid == r.Uid; });
        ASSERT_NE(it, back.end());
        EXPECT_EQ(it->DetailLines, r.DetailLines);
    }
    EXPECT_EQ(Scalar(QStringLiteral("SELECT detail_log::text FROM brenlo.runs WHERE uid = '%1'")
                         .arg(QString::fromStdString(sent[3].Uid))),
              QStringLiteral("[\"Running Test 2.\",1,\"-------- Test 2 --------\",3]"));
}

TEST_F(CentralStore, RunsWhileTheServerIsDownWaitAndForwardSendsThemLater)
{
    const QString records = FilePath(QStringLiteral("runs.sqlite"));
    const QString ini = StationIni(QStringLiteral("Line 2 A"), Central);
    QString error;
    ASSERT_TRUE(Cluster.Stop(false, &error)) << error.toStdString();

    // The verdict is the exit status whatever becomes of forwarding.
    const TProgramResult pass = RunOnce(records, Central, {QStringLiteral("--config"), ini});
    EXPECT_EQ(pass.Status, 0) << pass.Err;
    EXPECT_NE(pass.Err.find("Not forwarded: central database: cannot reach the server"),
              std::string::npos)
        << pass.Err;
    const TProgramResult fail = RunOnce(records, Central,
                                        {QStringLiteral("--config"), ini, QStringLiteral("--fault"),
                                         QStringLiteral("1 stream-xor 5 0x0200")});
    EXPECT_EQ(fail.Status, 1) << fail.Err;
    EXPECT_NE(fail.Err.find("2 runs waiting in"), std::string::npos) << fail.Err;

    const TProgramResult history = Sim({QStringLiteral("--records"), records,
                                        QStringLiteral("--config"), ini,
                                        QStringLiteral("--history")});
    EXPECT_EQ(history.Status, 0);
    EXPECT_NE(history.Out.find("2 runs waiting to be forwarded to the central database."),
              std::string::npos)
        << history.Out;

    const TProgramResult down = Forward(records, Central);
    EXPECT_EQ(down.Status, 7);
    EXPECT_EQ(down.Out, "0 runs sent, 2 waiting.\n");

    ASSERT_TRUE(Cluster.Start(&error)) << error.toStdString();
    const TProgramResult up = Forward(records, Central);
    EXPECT_EQ(up.Status, 0) << up.Err;
    EXPECT_EQ(up.Out, "2 runs sent, 0 waiting.\n");
    const TProgramResult again = Forward(records, Central);
    EXPECT_EQ(again.Status, 0);
    EXPECT_EQ(again.Out, "0 runs sent, 0 waiting.\n");
    const std::vector<TRunRecord> central = CentralRuns();
    ASSERT_EQ(central.size(), 2u);
    EXPECT_EQ(central[0].Verdict, rvFail);
    EXPECT_EQ(central[1].Verdict, rvPass);
}

TEST_F(CentralStore, AServerKilledInTheMiddleOfABatchLosesNothingAndDoublesNothing)
{
    const QString records = FilePath(QStringLiteral("runs.sqlite"));
    StoreLocally(records, Runs("Line 2 A", 50));

    // Another session holds the runs table, so the forwarder's batch stops inside its
    // transaction, its insert sent and waiting; then the server goes down hard.
    QProcess holder;
    holder.start(QStringLiteral("/usr/bin/psql"),
                 {QStringLiteral("-X"), QStringLiteral("-h"), Cluster.Folder(), QStringLiteral("-p"),
                  QString::number(Cluster.Port()), QStringLiteral("-U"), QStringLiteral("postgres"),
                  QStringLiteral("-d"), QStringLiteral("brenlo"), QStringLiteral("-c"),
                  QStringLiteral("BEGIN; LOCK TABLE brenlo.runs IN EXCLUSIVE MODE; "
                                 "SELECT pg_sleep(600);")});
    QProcess forward;
    forward.setWorkingDirectory(Folder.path());
    QDeadlineTimer locked(30000);
    while (Scalar(QStringLiteral("SELECT count(*) FROM pg_locks WHERE relation = "
                                 "'brenlo.runs'::regclass AND mode = 'ExclusiveLock' AND granted")) !=
           QLatin1String("1")) {
        ASSERT_FALSE(locked.hasExpired()) << "the holder never took the lock";
        QThread::msleep(50);
    }
    forward.start(QStringLiteral(SIM_PROGRAM), {QStringLiteral("--records"), records,
                                                QStringLiteral("--central"), Central,
                                                QStringLiteral("--forward")});
    QDeadlineTimer waiting(30000);
    // The batch is the one statement waiting for a lock (QPSQL sends it as an EXECUTE).
    while (Scalar(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = "
                                 "'Lock'")) !=
           QLatin1String("1")) {
        ASSERT_FALSE(waiting.hasExpired()) << "the forwarder's batch never reached the server";
        QThread::msleep(50);
    }
    QString error;
    ASSERT_TRUE(Cluster.Stop(true, &error)) << error.toStdString();
    ASSERT_TRUE(forward.waitForFinished(60000));
    holder.waitForFinished(10000);
    EXPECT_EQ(forward.exitCode(), 7);
    EXPECT_EQ(forward.readAllStandardOutput().toStdString(), "0 runs sent, 50 waiting.\n");
    EXPECT_NE(forward.readAllStandardError().indexOf("connection was lost"), -1);

    ASSERT_TRUE(Cluster.Start(&error)) << error.toStdString();
    const TProgramResult again = Forward(records, Central);
    EXPECT_EQ(again.Status, 0) << again.Err;
    EXPECT_EQ(again.Out, "50 runs sent, 0 waiting.\n");
    EXPECT_EQ(Scalar(QStringLiteral("SELECT count(*), count(DISTINCT uid) FROM brenlo.runs")),
              QStringLiteral("50|50"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT count(*) FROM brenlo.sections")),
              QString::number(50 * PassingRun().Sections.size()));
}

TEST_F(CentralStore, ABatchCommittedCentrallyButNotMarkedIsSentAgainAndStoredOnce)
{
    const QString records = FilePath(QStringLiteral("runs.sqlite"));
    const std::vector<TRunRecord> stored = StoreLocally(records, Runs("Line 2 A", 5));
    // A forwarder stopped between the central commit and the local mark leaves exactly this:
    // three runs in the central database, none of them marked here.
    const QString name = NewCentralConnectionName();
    TCentralFailure failure = cfNone;
    QString error;
    ASSERT_TRUE(OpenCentralDatabase(Target, name, 5, &failure, &error)) << error.toStdString();
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        ASSERT_EQ(InsertCentralRuns(db, {stored[0], stored[1], stored[2]}, &error), 3);
    }
    CloseCentralDatabase(name);

    const TProgramResult forward = Forward(records, Central);
    EXPECT_EQ(forward.Status, 0) << forward.Err;
    EXPECT_EQ(forward.Out, "5 runs sent, 0 waiting.\n");
    EXPECT_EQ(Scalar(QStringLiteral("SELECT count(*), count(DISTINCT uid) FROM brenlo.runs")),
              QStringLiteral("5|5"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT count(*) FROM brenlo.sections")),
              QString::number(5 * PassingRun().Sections.size()));
}

TEST_F(CentralStore, TwoStationsForwardingAtOnceBothAppearUnderTheirNames)
{
    const QString a = FilePath(QStringLiteral("a.sqlite"));
    const QString b = FilePath(QStringLiteral("b.sqlite"));
    StoreLocally(a, Runs("Line 1 A", 30));
    StoreLocally(b, Runs("Line 1 B", 30));
    QProcess first;
    QProcess second;
    for (auto [process, file] : {std::pair{&first, a}, std::pair{&second, b}}) {
        process->setWorkingDirectory(Folder.path());
        process->start(QStringLiteral(SIM_PROGRAM), {QStringLiteral("--records"), file,
                                                     QStringLiteral("--central"), Central,
                                                     QStringLiteral("--forward")});
    }
    for (QProcess* process : {&first, &second}) {
        ASSERT_TRUE(process->waitForFinished(60000));
        EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();
        EXPECT_EQ(process->readAllStandardOutput().toStdString(), "30 runs sent, 0 waiting.\n");
    }
    const TProgramResult history = Sim({QStringLiteral("--central"), Central,
                                        QStringLiteral("--history")});
    ASSERT_EQ(history.Status, 0) << history.Err;
    EXPECT_NE(history.Out.find("Line 1 A  2024-05-01    30    30     0        0  100.0%"),
              std::string::npos)
        << history.Out;
    EXPECT_NE(history.Out.find("Line 1 B  2024-05-01    30    30     0        0  100.0%"),
              std::string::npos)
        << history.Out;
    EXPECT_EQ(Scalar(QStringLiteral("SELECT string_agg(station || '=' || n, ',' ORDER BY station)"
                                    " FROM (SELECT station, count(DISTINCT uid) n"
                                    " FROM brenlo.runs GROUP BY station) s")),
              QStringLiteral("Line 1 A=30,Line 1 B=30"));
}

TEST_F(CentralStore, HistoryAcrossStationsGivesFirstPassAndFinalYieldAndOneBoardInTimeOrder)
{
    std::vector<TRunRecord> runs;
    const auto add = [&](const std::string& station, const std::string& serial, int minute,
                         TRunVerdict verdict) {
        TRunRecord r = PassingRun();
        r.Station = station;
        r.Serial = serial;
        r.StartUtc = records_test::Utc(2, 10, minute);
        r.EndUtc = r.StartUtc.addSecs(2);
        r.Verdict = verdict;
        runs.push_back(r);
    };
    add("Line 1 A", "SN-1", 0, rvFail);   // retested at B and passed
    add("Line 1 B", "SN-1", 5, rvPass);
    add("Line 1 A", "SN-2", 1, rvPass);
    add("Line 1 A", "SN-3", 2, rvFail);
    StoreLocally(FilePath(QStringLiteral("runs.sqlite")), runs);
    ASSERT_EQ(Forward(FilePath(QStringLiteral("runs.sqlite")), Central).Status, 0);

    const TProgramResult history = Sim({QStringLiteral("--central"), Central,
                                        QStringLiteral("--history")});
    ASSERT_EQ(history.Status, 0) << history.Err;
    EXPECT_NE(history.Out.find("Serials  First-pass yield  Final yield\n"
                               "      3             33.3%        66.7%\n"),
              std::string::npos)
        << history.Out;
    EXPECT_NE(history.Out.find("Line 1 A  2024-05-02     3     1     2        0   33.3%"),
              std::string::npos)
        << history.Out;

    const TProgramResult board = Sim({QStringLiteral("--central"), Central,
                                      QStringLiteral("--history"), QStringLiteral("--serial"),
                                      QStringLiteral("SN-1")});
    ASSERT_EQ(board.Status, 0) << board.Err;
    const size_t atA = board.Out.find("2024-05-02 10:00:00  Line 1 A  SN-1");
    const size_t atB = board.Out.find("2024-05-02 10:05:00  Line 1 B  SN-1");
    EXPECT_NE(atA, std::string::npos) << board.Out;
    EXPECT_NE(atB, std::string::npos) << board.Out;
    EXPECT_LT(atA, atB) << "in time order";
    EXPECT_NE(board.Out.find("2024-05-02 10:05:00  Line 1 B  SN-1    0x800C  PASS"),
              std::string::npos)
        << board.Out;

    const QString csv = FilePath(QStringLiteral("runs.csv"));
    const TProgramResult exported = Sim({QStringLiteral("--central"), Central,
                                         QStringLiteral("--export"), QStringLiteral("csv"), csv});
    ASSERT_EQ(exported.Status, 0) << exported.Err;
    EXPECT_EQ(exported.Out, "4 runs written to " + csv.toStdString() + "\n");
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // The station's columns as the local export has them, product IDs in hex.
    EXPECT_TRUE(text.contains(",Line 1 B,A. Operator,station-a,Europe/Berlin,SN-1,"))
        << text.toStdString();
    EXPECT_TRUE(text.contains(",0,0x800F,1,0x800C,")) << text.toStdString();
}

TEST_F(CentralStore, ANewerCentralSchemaStopsForwardingWithOneLine)
{
    const QString records = FilePath(QStringLiteral("runs.sqlite"));
    StoreLocally(records, Runs("Line 2 A", 2));
    QString error;
    ASSERT_TRUE(Sql(QStringLiteral("UPDATE brenlo.schema_version SET version = 99"), &error));

    const TProgramResult forward = Forward(records, Central);
    EXPECT_EQ(forward.Status, 7);
    EXPECT_EQ(forward.Out, "0 runs sent, 2 waiting.\n");
    EXPECT_NE(forward.Err.find("schema 99 is newer than this tool knows (" +
                              std::to_string(CentralSchemaVersion) + ")"), std::string::npos)
        << forward.Err;
    // A station never changes the schema; the migration refuses a newer one too.
    const TProgramResult migrate = Sim({QStringLiteral("--central"), Central,
                                        QStringLiteral("--central-migrate")});
    EXPECT_EQ(migrate.Status, 7);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT version FROM brenlo.schema_version")),
              QStringLiteral("99"));

    // In the window, the background forwarder says it once and stops for the session.
    QStringList lines;
    {
        TForwarder forwarder(records, Target);
        QObject::connect(&forwarder, &TForwarder::MemoLine,
                         [&lines](const QString& Line) { lines << Line; });
        forwarder.Start();
        QDeadlineTimer deadline(30000);
        while (lines.isEmpty() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        forwarder.Wake();
        forwarder.Wake();
    }
    QCoreApplication::processEvents();
    ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines[0].startsWith(QLatin1String(
        "Forwarding to the central database stopped for this session: central database: schema "
        "99 is newer")))
        << lines[0].toStdString();
}

struct TRefusal {
    const char* Name;
    QString (*Uri)(const TPgCluster&);
    int Status;          // of --forward
    const char* Line;    // what the line names
};

void PrintTo(const TRefusal& Case, std::ostream* Out) { *Out << Case.Name; }

class CentralRefusal : public CentralStore, public ::testing::WithParamInterface<TRefusal> {};

TEST_P(CentralRefusal, IsOneLineNamingItAndTheStationRecordsLocally)
{
    const TRefusal& c = GetParam();
    const QString uri = c.Uri(Cluster);
    const QString records = FilePath(QStringLiteral("runs.sqlite"));
    const TProgramResult run = RunOnce(records, uri);
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_NE(run.Err.find(c.Line), std::string::npos) << run.Err;
    EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << run.Err;

    const TProgramResult forward = Forward(records, uri);
    EXPECT_EQ(forward.Status, c.Status);
    EXPECT_NE(forward.Err.find(c.Line), std::string::npos) << forward.Err;
    EXPECT_EQ(Scalar(QStringLiteral("SELECT count(*) FROM brenlo.runs")), QStringLiteral("0"));
    TRecordStore local;
    ASSERT_TRUE(local.Open(records).Ok);
    std::vector<TRunRecord> stored;
    QString error;
    ASSERT_TRUE(local.Query({}, &stored, &error));
    EXPECT_EQ(stored.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CentralRefusal,
    ::testing::Values(
        TRefusal{"LoginRefused",
                 [](const TPgCluster& c) { return c.Uri(QStringLiteral("intruder"), QStringLiteral("brenlo")); },
                 7, "central database: login refused for intruder@127.0.0.1:"},
        TRefusal{"UnknownDatabase",
                 [](const TPgCluster& c) { return c.Uri(QStringLiteral("postgres"), QStringLiteral("nosuch")); },
                 7, "central database: unknown database \"nosuch\""},
        TRefusal{"PasswordInUri",
                 [](const TPgCluster& c) {
                     return QStringLiteral("postgresql://postgres:secret@127.0.0.1:%1/brenlo").arg(c.Port());
                 },
                 2, "bad central database URI: it holds a password"},
        TRefusal{"NotAUri", [](const TPgCluster&) { return QStringLiteral("mysql://db/brenlo"); }, 2,
                 "bad central database URI: it must start with postgresql://"},
        TRefusal{"OptionInjection",
                 [](const TPgCluster& c) {
                     return c.Uri(QStringLiteral("postgres"), QStringLiteral("brenlo")) +
                            QStringLiteral("?sslmode=disable%20host%3Devil");
                 },
                 2, "is not a plain word"}),
    [](const ::testing::TestParamInfo<TRefusal>& Info) { return std::string(Info.param.Name); });

TEST_F(CentralStore, TheStationRoleStoresButCannotChangeOrDeleteAStoredRun)
{
    QString error;
    QString out;
    ASSERT_TRUE(Cluster.PsqlFile(QStringLiteral("brenlo"), QStringLiteral(CENTRAL_ROLES_SQL), &out,
                                 &error))
        << error.toStdString();
    // Running it twice does no harm.
    ASSERT_TRUE(Cluster.PsqlFile(QStringLiteral("brenlo"), QStringLiteral(CENTRAL_ROLES_SQL), &out,
                                 &error))
        << error.toStdString();
    ASSERT_TRUE(Sql(QStringLiteral("CREATE ROLE station_a LOGIN PASSWORD 'sa-pw' IN ROLE "
                                   "brenlo_station; CREATE ROLE analyst LOGIN PASSWORD 'an-pw' "
                                   "IN ROLE brenlo_reader"),
                    &error))
        << error.toStdString();
    ASSERT_TRUE(Cluster.AddPassword(QStringLiteral("station_a"), QStringLiteral("sa-pw"), &error));
    ASSERT_TRUE(Cluster.AddPassword(QStringLiteral("analyst"), QStringLiteral("an-pw"), &error));

    const QString records = FilePath(QStringLiteral("runs.sqlite"));
    const std::vector<TRunRecord> stored = StoreLocally(records, Runs("Line 2 A", 3));
    const QString asStation = Cluster.Uri(QStringLiteral("station_a"), QStringLiteral("brenlo"));
    // The login stores only under the station name the owner granted it.
    const TProgramResult granted = Sim({QStringLiteral("--central"), Central,
                                        QStringLiteral("--central-grant"), QStringLiteral("station_a"),
                                        QStringLiteral("Line 2 A")});
    ASSERT_EQ(granted.Status, 0) << granted.Err;
    const TProgramResult forward =
        Sim({QStringLiteral("--records"), records, QStringLiteral("--central"), asStation,
             QStringLiteral("--forward"), QStringLiteral("--config"),
             StationIni(QStringLiteral("Line 2 A"), {})});
    ASSERT_EQ(forward.Status, 0) << forward.Err;
    EXPECT_EQ(forward.Out, "3 runs sent, 0 waiting.\n");

    TCentralTarget station;
    ASSERT_TRUE(ParseCentralUri(asStation, &station, &error));
    const QString name = NewCentralConnectionName();
    TCentralFailure failure = cfNone;
    ASSERT_TRUE(OpenCentralDatabase(station, name, 5, &failure, &error)) << error.toStdString();
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        EXPECT_EQ(InsertCentralRuns(db, stored, &error, QStringLiteral("Line 2 A")), 0)
            << "a resend is skipped: "
                                                           << error.toStdString();
        for (const char* change :
             {"UPDATE brenlo.runs SET verdict = 'PASS'", "DELETE FROM brenlo.runs",
              "DELETE FROM brenlo.sections", "UPDATE brenlo.sections SET mismatches = 0",
              "SELECT serial FROM brenlo.runs", "TRUNCATE brenlo.runs"}) {
            QSqlQuery query(db);
            EXPECT_FALSE(query.exec(QString::fromLatin1(change))) << change;
            EXPECT_TRUE(query.lastError().text().contains(QLatin1String("permission denied")))
                << change << ": " << query.lastError().text().toStdString();
        }
    }
    CloseCentralDatabase(name);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT count(*) FROM brenlo.runs WHERE verdict = 'PASS'")),
              QStringLiteral("3"));

    // The analyst reads every run and changes none.
    TCentralTarget analyst;
    ASSERT_TRUE(ParseCentralUri(Cluster.Uri(QStringLiteral("analyst"), QStringLiteral("brenlo")),
                                &analyst, &error));
    EXPECT_EQ(CentralRunsAs(analyst).size(), 3u);
    ASSERT_TRUE(OpenCentralDatabase(analyst, name, 5, &failure, &error)) << error.toStdString();
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        QSqlQuery query(db);
        EXPECT_FALSE(query.exec(QStringLiteral("DELETE FROM brenlo.runs")));
    }
    CloseCentralDatabase(name);
}

TEST_F(CentralStore, TwoMigrationsAtOnceMakeTheSchemaOnce)
{
    QString error;
    ASSERT_TRUE(Sql(QStringLiteral("CREATE DATABASE fresh"), &error)) << error.toStdString();
    const QString fresh = Cluster.Uri(QStringLiteral("postgres"), QStringLiteral("fresh"));
    QProcess first;
    QProcess second;
    for (QProcess* process : {&first, &second})
        process->start(QStringLiteral(SIM_PROGRAM), {QStringLiteral("--central"), fresh,
                                                     QStringLiteral("--central-migrate")});
    for (QProcess* process : {&first, &second}) {
        ASSERT_TRUE(process->waitForFinished(60000));
        EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();
    }
    const TProgramResult again = Sim({QStringLiteral("--central"), fresh,
                                      QStringLiteral("--central-migrate")});
    EXPECT_EQ(again.Status, 0) << again.Err;
    EXPECT_EQ(again.Out, "Central schema " + std::to_string(CentralSchemaVersion) +
                             " ready on postgres@127.0.0.1:" +
                             std::to_string(Cluster.Port()) + "/fresh.\n");
    QString out;
    ASSERT_TRUE(Cluster.Psql(QStringLiteral("fresh"),
                             QStringLiteral("SELECT count(*) FROM brenlo.schema_version"), &out,
                             &error));
    EXPECT_EQ(out.trimmed(), QStringLiteral("1"));
}

TEST_F(CentralStore, TheBackgroundForwarderSaysOnceWhenItStopsAndOnceWhenItResumes)
{
    const QString records = FilePath(QStringLiteral("runs.sqlite"));
    TRecordStore store;
    ASSERT_TRUE(store.Open(records).Ok);
    QStringList lines;
    TForwarder forwarder(records, Target);
    QObject::connect(&forwarder, &TForwarder::MemoLine,
                     [&lines](const QString& Line) { lines << Line; });
    QObject::connect(&store, &TRecordStore::RecordStored, &forwarder, &TForwarder::Wake);
    QString error;
    ASSERT_TRUE(Cluster.Stop(false, &error)) << error.toStdString();
    forwarder.Start();

    const auto write = [&store](int Count) {
        for (TRunRecord r : Runs("Line 2 A", Count)) {
            r.Uid.clear();
            store.Write(r);
        }
        store.Flush();
    };
    write(3);
    QDeadlineTimer stopped(60000);
    while (lines.isEmpty() && !stopped.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QLatin1String(
        "Forwarding to the central database stopped: central database: cannot reach the server")))
        << lines[0].toStdString();
    write(3);  // each wakes the forwarder; none adds a line

    ASSERT_TRUE(Cluster.Start(&error)) << error.toStdString();
    QDeadlineTimer resumed(90000);
    while (Scalar(QStringLiteral("SELECT count(*) FROM brenlo.runs")) != QLatin1String("6") &&
           !resumed.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    QCoreApplication::processEvents();
    ASSERT_EQ(lines.size(), 2) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines[1], QStringLiteral("Forwarding to the central database resumed: 6 records waiting."));
}

}  // namespace
