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
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <string>
#include <vector>

#include <dirent.h>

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

    // Stores Records in the central database straight from this process, as the superuser,
    // as another path than the forwarder would (an import); every one must be new there.
    void StoreCentrally(const std::vector<TRunRecord>& Records) const
    {
        const QString name = NewCentralConnectionName();
        TCentralFailure failure = cfNone;
        QString error;
        ASSERT_TRUE(OpenCentralDatabase(Target, name, 5, &failure, &error)) << error.toStdString();
        {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            EXPECT_EQ(InsertCentralRuns(db, Records, &error), static_cast<int>(Records.size()))
                << error.toStdString();
        }
        CloseCentralDatabase(name);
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

    // Another session takes the runs table as a DBA's partition job would, and keeps it until
    // ReleaseRunsTable.
    void HoldRunsTable(QProcess* Holder) const
    {
        Holder->start(QStringLiteral("/usr/bin/psql"),
                      {QStringLiteral("-X"), QStringLiteral("-h"), Cluster.Folder(),
                       QStringLiteral("-p"), QString::number(Cluster.Port()), QStringLiteral("-U"),
                       QStringLiteral("postgres"), QStringLiteral("-d"), QStringLiteral("brenlo"),
                       QStringLiteral("-c"),
                       QStringLiteral("SET application_name = 'partition job'; BEGIN; LOCK TABLE "
                                      "brenlo.runs IN ACCESS EXCLUSIVE MODE; "
                                      "SELECT pg_sleep(600);")});
        QDeadlineTimer locked(30000);
        while (Scalar(QStringLiteral("SELECT count(*) FROM pg_locks WHERE relation = "
                                     "'brenlo.runs'::regclass AND mode = 'AccessExclusiveLock' "
                                     "AND granted")) != QLatin1String("1")) {
            ASSERT_FALSE(locked.hasExpired()) << "the holder never took the lock";
            QThread::msleep(50);
        }
    }

    void ReleaseRunsTable(QProcess* Holder) const
    {
        EXPECT_EQ(Scalar(QStringLiteral("SELECT count(pg_terminate_backend(pid)) FROM "
                                        "pg_stat_activity WHERE application_name = "
                                        "'partition job'")),
                  QStringLiteral("1"));
        EXPECT_TRUE(Holder->waitForFinished(30000));
    }

    // Waits until a session other than the holder waits for the runs table.
    void WaitUntilAStationWaitsOnTheLock() const
    {
        QDeadlineTimer waiting(30000);
        while (Scalar(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = "
                                     "'brenlo' AND wait_event_type = 'Lock'")) !=
               QLatin1String("1")) {
            ASSERT_FALSE(waiting.hasExpired()) << "no station came to wait on the lock";
            QThread::msleep(50);
        }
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
    StoreCentrally(sent);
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
    StoreCentrally({stored[0], stored[1], stored[2]});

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
    EXPECT_NE(history.Out.find("Line 1 A  2024-05-01    30    30     0        0      30            100.0%       100.0%"),
              std::string::npos)
        << history.Out;
    EXPECT_NE(history.Out.find("Line 1 B  2024-05-01    30    30     0        0      30            100.0%       100.0%"),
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
    EXPECT_NE(history.Out.find("Boards, every station\n"
                               "Boards  First-pass yield  Final yield\n"
                               "     3             33.3%        66.7%\n"),
              std::string::npos)
        << history.Out;
    // SN-1 counts where it was first judged, at A: B judged no board of its own.
    EXPECT_NE(history.Out.find("Line 1 A  2024-05-02     3     1     2        0       3  "
                               "           33.3%        66.7%\n"
                               "Line 1 B  2024-05-02     1     1     0        0       0  "
                               "               -            -\n"),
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
                            QStringLiteral("&application_name=station%20host%3Devil");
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

// What a station's URI asks of the connection to its central server, and what comes of it.
struct TTlsCase {
    const char* Name;
    QString (*Uri)(const TPgCluster& Cluster, const QString& OtherCa);
    bool AllowUnverified;  // [Central] AllowUnverified=true in the station's settings
    int Status;            // of --forward
    const char* Out;       // its count line
    const char* Line;      // on standard error; empty: nothing
};

void PrintTo(const TTlsCase& Case, std::ostream* Out) { *Out << Case.Name; }

class CentralTls : public CentralStore, public ::testing::WithParamInterface<TTlsCase> {};

TEST_P(CentralTls, TheStationForwardsOnlyOverAConnectionItMayTrust)
{
    const TTlsCase& c = GetParam();
    QString otherCa;
    QString error;
    ASSERT_TRUE(Cluster.MakeCa(QStringLiteral("impostor-ca"), &otherCa, &error)) << error.toStdString();
    const QString records = FilePath(QStringLiteral("runs.sqlite"));
    StoreLocally(records, Runs("Line 2 A", 2));
    const QString ini = FilePath(QStringLiteral("station.ini"));
    QFile file(ini);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(c.AllowUnverified ? "[Central]\nAllowUnverified=true\n" : "[Station]\nName=A\n");
    file.close();

    const TProgramResult forward =
        Sim({QStringLiteral("--config"), ini, QStringLiteral("--records"), records,
             QStringLiteral("--central"), c.Uri(Cluster, otherCa), QStringLiteral("--forward")});
    EXPECT_EQ(forward.Status, c.Status) << forward.Err;
    EXPECT_EQ(forward.Out, c.Out) << forward.Err;
    if (*c.Line) {
        EXPECT_NE(forward.Err.find(c.Line), std::string::npos) << forward.Err;
        EXPECT_EQ(std::count(forward.Err.begin(), forward.Err.end(), '\n'), 1) << forward.Err;
    } else {
        EXPECT_EQ(forward.Err, "");
    }
    EXPECT_EQ(Scalar(QStringLiteral("SELECT count(*) FROM brenlo.runs")),
              QString::number(c.Status == 0 ? 2 : 0));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CentralTls,
    ::testing::Values(
        TTlsCase{"NoSslModeIsRefused",
                 [](const TPgCluster& c, const QString&) {
                     return c.PlainUri(QStringLiteral("postgres"), QStringLiteral("brenlo"));
                 },
                 false, 2, "",
                 "bad central database URI: a connection to 127.0.0.1 over the network needs "
                 "sslmode=verify-full (or verify-ca) and sslrootcert= naming the CA that signed "
                 "the server's certificate, not no sslmode ([Central] AllowUnverified=true in "
                 "the station's settings allows less)"},
        TTlsCase{"RequireIsRefused",
                 [](const TPgCluster& c, const QString&) {
                     return c.PlainUri(QStringLiteral("postgres"), QStringLiteral("brenlo")) +
                            QStringLiteral("?sslmode=require");
                 },
                 false, 2, "", "not sslmode=require ([Central] AllowUnverified=true"},
        TTlsCase{"VerifyFullWithTheServersCaForwards",
                 [](const TPgCluster& c, const QString&) {
                     return c.Uri(QStringLiteral("postgres"), QStringLiteral("brenlo"));
                 },
                 false, 0, "2 runs sent, 0 waiting.\n", ""},
        TTlsCase{"VerifyFullWithAnotherCaFailsAndTheRunsWait",
                 [](const TPgCluster& c, const QString& otherCa) {
                     return c.PlainUri(QStringLiteral("postgres"), QStringLiteral("brenlo")) +
                            QStringLiteral("?sslmode=verify-full&sslrootcert=") + otherCa;
                 },
                 false, 7, "0 runs sent, 2 waiting.\n", "certificate verify failed"},
        TTlsCase{"RequireForwardsWhereTheSettingsAllowIt",
                 [](const TPgCluster& c, const QString&) {
                     return c.PlainUri(QStringLiteral("postgres"), QStringLiteral("brenlo")) +
                            QStringLiteral("?sslmode=require");
                 },
                 true, 0, "2 runs sent, 0 waiting.\n", ""},
        TTlsCase{"ARepeatedParameterIsRefusedEvenWhereTheSettingsAllowLess",
                 [](const TPgCluster& c, const QString&) {
                     return c.PlainUri(QStringLiteral("postgres"), QStringLiteral("brenlo")) +
                            QStringLiteral("?sslmode=require&sslmode=disable");
                 },
                 true, 2, "", "bad central database URI: parameter sslmode is given twice"},
        TTlsCase{"AUnixSocketOnThisMachineNeedsNoTls",
                 [](const TPgCluster& c, const QString&) {
                     return QStringLiteral("postgresql://postgres@:%1/brenlo?host=%2")
                         .arg(c.Port())
                         .arg(c.Folder());
                 },
                 false, 0, "2 runs sent, 0 waiting.\n", ""}),
    [](const ::testing::TestParamInfo<TTlsCase>& Info) { return std::string(Info.param.Name); });

TEST_F(CentralStore, ForwardEndsWithinTheLockTimeoutWhileTheRunsTableIsHeld)
{
    const QString records = FilePath(QStringLiteral("runs.sqlite"));
    StoreLocally(records, Runs("Line 2 A", 3));
    QProcess holder;
    HoldRunsTable(&holder);

    QProcess forward;
    forward.setWorkingDirectory(Folder.path());
    forward.start(QStringLiteral(SIM_PROGRAM), {QStringLiteral("--records"), records,
                                                QStringLiteral("--central"), Central,
                                                QStringLiteral("--forward")});
    ASSERT_TRUE(forward.waitForFinished(
        std::chrono::milliseconds(CentralLockTimeout + std::chrono::seconds(10)).count()))
        << "--forward still waits on the lock";
    EXPECT_EQ(forward.exitCode(), 7);
    EXPECT_EQ(forward.readAllStandardOutput().toStdString(), "0 runs sent, 3 waiting.\n");
    const std::string err = forward.readAllStandardError().toStdString();
    EXPECT_NE(err.find("central database: the server did not finish in time (canceling "
                       "statement due to lock timeout"),
              std::string::npos)
        << err;

    ReleaseRunsTable(&holder);
    const TProgramResult again = Forward(records, Central);
    EXPECT_EQ(again.Status, 0) << again.Err;
    EXPECT_EQ(again.Out, "3 runs sent, 0 waiting.\n");
}

// The PIDs of the server's processes: the postmaster and its children.
std::vector<pid_t> ServerProcesses(const TPgCluster& Cluster)
{
    QFile pidFile(Cluster.Folder() + QStringLiteral("/data/postmaster.pid"));
    if (!pidFile.open(QIODevice::ReadOnly))
        return {};
    const pid_t postmaster = static_cast<pid_t>(pidFile.readLine().trimmed().toInt());
    std::vector<pid_t> pids{postmaster};
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(entry->d_name)));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // pid (comm) state ppid ...: the fields after the last parenthesis.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == postmaster)
            pids.push_back(static_cast<pid_t>(QByteArray(entry->d_name).toInt()));
    }
    if (proc)
        closedir(proc);
    return pids;
}

TEST_F(CentralStore, AFrozenServerIsBrokenOffAtTheStatementBoundAndTheRunsWait)
{
    const QString records = FilePath(QStringLiteral("runs.sqlite"));
    StoreLocally(records, Runs("Line 2 A", 3));
    QProcess holder;
    HoldRunsTable(&holder);
    // The batch waits on the lock; frozen there, the server never reaches its lock time-out.
    TForwardOptions options;
    options.StatementBound = std::chrono::seconds(2);
    std::future<TForwardResult> pass = std::async(std::launch::async, [&] {
        return ForwardWaiting(records, Target, options);
    });
    WaitUntilAStationWaitsOnTheLock();
    const std::vector<pid_t> server = ServerProcesses(Cluster);
    ASSERT_GT(server.size(), 2u);
    for (const pid_t pid : server)
        ::kill(pid, SIGSTOP);
    const bool ended = pass.wait_for(CentralLockTimeout + std::chrono::seconds(5)) ==
                       std::future_status::ready;
    for (const pid_t pid : server)
        ::kill(pid, SIGCONT);
    ASSERT_TRUE(ended) << "the pass still waits on the frozen server";
    const TForwardResult result = pass.get();
    EXPECT_EQ(result.Failure, cfTimedOut);
    EXPECT_EQ(result.Error, QStringLiteral("central database: the server did not answer within 2 s"));
    EXPECT_EQ(result.Sent, 0);
    EXPECT_EQ(result.Waiting, 3);
    ReleaseRunsTable(&holder);
}

// The window ends at once on SIGTERM while its forwarder waits on a server that answers nothing:
// the batch waits on the lock, and the server is then frozen, so that neither its lock
// time-out nor its statement time-out can end the wait. Only breaking the connection does,
// and the window needs no more than its own teardown; without that it would wait for the
// breaker's statement bound (35 s). The bound here lies far from both, whatever the load.
TEST_F(CentralStore, TheWindowClosesOnSigtermWhileTheForwarderWaitsOnAFrozenServer)
{
    const QString records = FilePath(QStringLiteral("runs.sqlite"));
    StoreLocally(records, Runs("Line 2 A", 3));
    QProcess holder;
    HoldRunsTable(&holder);

    // The production window on the offscreen platform, over the stand-in device library, with
    // a lock folder and settings of its own.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    ASSERT_TRUE(QDir(Folder.path()).mkpath(QStringLiteral("lib")));
    ASSERT_TRUE(QDir(Folder.path()).mkpath(QStringLiteral("run")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(STANDIN_LIBRARY), FilePath(QStringLiteral("lib/libvornex.so"))));
    QFile::setPermissions(FilePath(QStringLiteral("run")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), FilePath(QStringLiteral("lib")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), FilePath(QStringLiteral("run")));
    environment.insert(QStringLiteral("BRENLO_LOCK_DIR"), FilePath(QStringLiteral("run")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), Folder.path());
    environment.insert(QStringLiteral("XDG_CONFIG_DIRS"), Folder.path());
    QProcess window;
    window.setProcessEnvironment(environment);
    window.setWorkingDirectory(Folder.path());
    window.start(QStringLiteral(PRODUCTION_PROGRAM), {QStringLiteral("--records"), records,
                                                      QStringLiteral("--central"), Central});
    ASSERT_TRUE(window.waitForStarted());
    WaitUntilAStationWaitsOnTheLock();
    const std::vector<pid_t> server = ServerProcesses(Cluster);
    ASSERT_GT(server.size(), 2u);
    for (const pid_t pid : server)
        ::kill(pid, SIGSTOP);

    ::kill(static_cast<pid_t>(window.processId()), SIGTERM);
    const bool ended = window.waitForFinished(20000);
    for (const pid_t pid : server)
        ::kill(pid, SIGCONT);
    if (!ended) {
        window.kill();
        window.waitForFinished();
    }
    ASSERT_TRUE(ended) << "the window still waits on the frozen server";
    EXPECT_EQ(window.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(window.exitCode(), 0) << window.readAllStandardError().toStdString();

    ReleaseRunsTable(&holder);
    const TProgramResult again = Forward(records, Central);
    EXPECT_EQ(again.Status, 0) << again.Err;
    EXPECT_EQ(again.Out, "3 runs sent, 0 waiting.\n") << "the unsent runs wait";
}


using namespace std::string_literals;

// Runs Statement on the station's records file, as an engineer with sqlite3 would.
void LocalSql(const QString& Path, const QString& Statement)
{
    const QString name = QStringLiteral("local-edit");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(Path);
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        EXPECT_TRUE(query.exec(Statement)) << query.lastError().text().toStdString();
    }
    QSqlDatabase::removeDatabase(name);
}

// A text in every text field a run, its sections and its logs have.
TRunRecord EveryTextIs(const std::string& Text)
{
    TRunRecord r = PassingRun();
    r.Uid = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    r.Station = r.Host = r.TimeZone = r.ToolVersion = r.Reason = Text;
    r.Serial = r.Operator = r.PlanName = r.PlanDigest = r.ReferenceBoard = Text;
    r.ResultLog = {Text, "", Text};
    r.DetailLines = {Text, "", "", Text};
    TSectionRecord& measured = r.Sections[4];  // a fast test, with measurements
    EXPECT_FALSE(measured.Measurements.empty());
    measured.Name = Text;
    measured.Measurements.front().Name = Text;
    measured.Measurements.back().Unit = Text;
    return r;
}

TEST_F(CentralStore, EveryTextComesBackExactlyAndOnlyTextsWithANulOrTheMarkerAreEscaped)
{
    struct TText {
        const char* Name;
        std::string Text;
        QString Stored;  // the serial as the central database holds it
    };
    const std::vector<TText> texts = {
        {"plain", "SN-0001", QStringLiteral("SN-0001")},
        {"empty", "", QString()},
        {"backslashes", "C:\\runs\\\\new", QStringLiteral("C:\\runs\\\\new")},
        {"backslash zero written out", "a\\0b", QStringLiteral("a\\0b")},
        {"a NUL", "SN\0-1"s, QStringLiteral("\\0:SN\\0-1")},
        {"only a NUL", "\0"s, QStringLiteral("\\0:\\0")},
        {"a NUL and backslashes", "\\\0\\0"s, QStringLiteral("\\0:\\\\\\0\\\\0")},
        {"the marker itself", "\\0:x", QStringLiteral("\\0:\\\\0:x")},
        {"the marker and a NUL", "\\0:\0"s, QStringLiteral("\\0:\\\\0:\\0")},
    };
    std::vector<TRunRecord> sent;
    for (const auto& t : texts)
        sent.push_back(EveryTextIs(t.Text));
    StoreCentrally(sent);
    const std::vector<TRunRecord> back = CentralRuns();
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i].Name);
        const auto it = std::find_if(back.begin(), back.end(),
                                     [&](const TRunRecord& b) { return b.Uid == sent[i].Uid; });
        ASSERT_NE(it, back.end());
        ExpectSameRun(*it, sent[i]);
        EXPECT_EQ(Scalar(QStringLiteral("SELECT serial FROM brenlo.runs WHERE uid = '%1'")
                             .arg(QString::fromStdString(sent[i].Uid))),
                  texts[i].Stored);
        // One board's runs are found by its serial as the station wrote it.
        THistoryFilter board;
        board.Serial = texts[i].Text;
        EXPECT_EQ(CentralRuns(board).size(), 1u);
    }
    // The logs are json a BI tool reads as text: no \u0000 that PostgreSQL cannot convert.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT count(*) FROM brenlo.runs WHERE result_log->>0 = serial"
                                    " AND strpos(detail_log::text, '\\u0000') = 0")),
              QString::number(texts.size()));
}

struct TSetAsideCase {
    const char* Name;
    const char* CentralRule;   // a rule of the central database's, or ""
    const char* LocalChange;   // what makes the 4th run one the server refuses, on the station
    const char* Mend;          // on the central database ("central:") or the station
    const char* Reason;        // the server's words, as the station names them
};

void PrintTo(const TSetAsideCase& Case, std::ostream* Out) { *Out << Case.Name; }

class CentralSetAside : public CentralStore, public ::testing::WithParamInterface<TSetAsideCase> {};

// A backlog of five runs: the 3rd with a NUL in its serial and its detail log, which is no
// fault any more, and the 4th one the server refuses for what it holds.
TEST_P(CentralSetAside, ARunRefusedForWhatItHoldsIsSetAsideAndTheRunsAfterItGoOn)
{
    const TSetAsideCase& c = GetParam();
    const QString records = FilePath(QStringLiteral("runs.sqlite"));
    std::vector<TRunRecord> runs = Runs("Line 2 A", 5);
    runs[2].Serial = "Line 2 A-"s + '\0' + "2";
    runs[2].DetailLines.push_back("read \0 back"s);
    runs = StoreLocally(records, runs);
    QString error;
    if (*c.CentralRule) {
        ASSERT_TRUE(Sql(QString::fromLatin1(c.CentralRule), &error)) << error.toStdString();
    }
    LocalSql(records, QString::fromLatin1(c.LocalChange));

    const TProgramResult forward = Forward(records, Central);
    EXPECT_EQ(forward.Status, 0) << forward.Err;
    EXPECT_EQ(forward.Err, "");
    EXPECT_EQ(forward.Out, "4 runs sent, 0 waiting, 1 set aside.\n"
                           "Set aside, not forwarded: the run of 2024-05-01 09:18:02 UTC, serial "
                           "Line 2 A-3 (uid " + runs[3].Uid + "): the central database refused "
                           "it: " + c.Reason + ".\n");
    const std::vector<TRunRecord> central = CentralRuns();
    ASSERT_EQ(central.size(), 4u);
    EXPECT_EQ(central[0].Serial, "Line 2 A-4") << "the run after the refused one";
    ExpectSameRun(central[1], runs[2]);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT serial FROM brenlo.runs WHERE uid = '%1'")
                         .arg(QString::fromStdString(runs[2].Uid))),
              QStringLiteral("\\0:Line 2 A-\\02"));

    // Set aside, it waits no longer: the next pass leaves it, and the station's history says why.
    const TProgramResult again = Forward(records, Central);
    EXPECT_EQ(again.Status, 0) << again.Err;
    EXPECT_EQ(again.Out, "0 runs sent, 0 waiting, 1 set aside.\n");
    const TProgramResult history = Sim({QStringLiteral("--records"), records,
                                        QStringLiteral("--config"),
                                        StationIni(QStringLiteral("Line 2 A"), Central),
                                        QStringLiteral("--history")});
    EXPECT_EQ(history.Status, 0) << history.Err;
    EXPECT_NE(history.Out.find("\n0 runs waiting to be forwarded to the central database.\n"
                               "\nSet aside (not forwarded)\n"
                               "Time (UTC)           Serial      Reason\n"
                               "2024-05-01 09:18:02  Line 2 A-3  " + std::string(c.Reason) + "\n"),
              std::string::npos)
        << history.Out;

    // Mended, it is sent when asked.
    const QString mend = QString::fromLatin1(c.Mend);
    if (mend.startsWith(QLatin1String("central:"))) {
        ASSERT_TRUE(Sql(mend.mid(8), &error)) << error.toStdString();
    } else {
        LocalSql(records, mend);
    }
    const TProgramResult retry = Sim({QStringLiteral("--records"), records,
                                      QStringLiteral("--central"), Central,
                                      QStringLiteral("--forward"),
                                      QStringLiteral("--retry-set-aside")});
    EXPECT_EQ(retry.Status, 0) << retry.Err;
    EXPECT_EQ(retry.Out, "1 run sent, 0 waiting.\n");
    EXPECT_EQ(CentralRuns().size(), 5u);
    const TProgramResult after = Sim({QStringLiteral("--records"), records, QStringLiteral("--history")});
    EXPECT_EQ(after.Out.find("Set aside"), std::string::npos) << after.Out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CentralSetAside,
    ::testing::Values(
        TSetAsideCase{"ATestNumberBeyondTheCentralColumn", "",
                      "UPDATE runs SET single_test = 40000 WHERE serial = 'Line 2 A-3'",
                      "UPDATE runs SET single_test = 2 WHERE serial = 'Line 2 A-3'",
                      "value \"40000\" is out of range for type smallint (22003)"},
        TSetAsideCase{"ACheckOfTheDatabase",
                      "ALTER TABLE brenlo.runs ADD CONSTRAINT plan_named"
                      " CHECK (plan_name <> 'unnamed')",
                      "UPDATE runs SET plan_name = 'unnamed' WHERE serial = 'Line 2 A-3'",
                      "central:ALTER TABLE brenlo.runs DROP CONSTRAINT plan_named",
                      // The server names the month's partition the row would go to: May 2024
                      // has none in a store made today, so the default one.
                      "new row for relation \"runs_default\" violates check constraint"
                      " \"plan_named\" (23514)"}),
    [](const ::testing::TestParamInfo<TSetAsideCase>& Info) { return std::string(Info.param.Name); });

TEST_F(CentralStore, ALoginWithoutTheRightToStoreKeepsEveryRunWaitingAndSetsNoneAside)
{
    QString output;
    ASSERT_EQ(Cluster.PsqlClient({QStringLiteral("-q"), QStringLiteral("-d"),
                                  Cluster.Uri(QStringLiteral("postgres"), QStringLiteral("brenlo")),
                                  QStringLiteral("-f"), QStringLiteral(CENTRAL_ROLES_SQL)},
                                 &output),
              0)
        << output.toStdString();
    QString error;
    ASSERT_TRUE(Sql(QStringLiteral("CREATE ROLE analyst LOGIN PASSWORD 'an-pw' IN ROLE "
                                   "brenlo_reader"),
                    &error))
        << error.toStdString();
    ASSERT_TRUE(Cluster.AddPassword(QStringLiteral("analyst"), QStringLiteral("an-pw"), &error));
    const QString records = FilePath(QStringLiteral("runs.sqlite"));
    StoreLocally(records, Runs("Line 2 A", 3));

    const TProgramResult forward =
        Forward(records, Cluster.Uri(QStringLiteral("analyst"), QStringLiteral("brenlo")));
    EXPECT_EQ(forward.Status, 7);
    EXPECT_EQ(forward.Out, "0 runs sent, 3 waiting.\n");
    EXPECT_NE(forward.Err.find("permission denied"), std::string::npos) << forward.Err;
    const TProgramResult history = Sim({QStringLiteral("--records"), records, QStringLiteral("--history")});
    EXPECT_EQ(history.Out.find("Set aside"), std::string::npos) << history.Out;
    const TProgramResult owner = Forward(records, Central);
    EXPECT_EQ(owner.Out, "3 runs sent, 0 waiting.\n");
}

TEST_F(CentralStore, TheBackgroundForwarderNamesASetAsideRunInOneLineAndGoesOn)
{
    const QString records = FilePath(QStringLiteral("runs.sqlite"));
    const std::vector<TRunRecord> runs = StoreLocally(records, Runs("Line 2 A", 3));
    LocalSql(records, QStringLiteral("UPDATE runs SET single_test = 40000 WHERE serial = 'Line 2 A-0'"));
    QStringList lines;
    {
        TForwarder forwarder(records, Target);
        QObject::connect(&forwarder, &TForwarder::MemoLine,
                         [&lines](const QString& Line) { lines << Line; });
        forwarder.Start();
        QDeadlineTimer deadline(60000);
        while ((lines.isEmpty() || Scalar(QStringLiteral("SELECT count(*) FROM brenlo.runs")) !=
                                       QLatin1String("2")) &&
               !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    QCoreApplication::processEvents();
    ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines[0].toStdString(),
              "Set aside, not forwarded: the run of 2024-05-01 09:15:02 UTC, serial Line 2 A-0 (uid " +
                  runs[0].Uid + "): the central database refused it: value \"40000\" is out of range for type smallint (22003).");
    EXPECT_EQ(Scalar(QStringLiteral("SELECT count(*) FROM brenlo.runs")), QStringLiteral("2"));
}

}  // namespace
