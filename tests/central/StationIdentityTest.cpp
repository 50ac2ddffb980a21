// Who a station is, decided by the central database: two real station logins on a throwaway
// cluster, granted "Line A" and "Line B" by the owner, each trying what a careless or hostile
// station could, through the programs and through plain SQL with its own login.
#include "central/CentralDatabase.h"
#include "central/CentralRows.h"
#include "central/CentralSchema.h"
#include "central/Forwarder.h"
#include "records/RecordStore.h"

#include "tests/ProgramRun.h"
#include "tests/central/PgCluster.h"
#include "tests/records/RecordFixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using records_test::PassingRun;

// Gives every test a server of its own, with the schema migrated, the roles script run and three
// station logins made, so that counts over whole tables start from zero.
class CentralStationIdentity : public ::testing::Test {
protected:
    // The order matters. The roles script needs the migrated schema, the logins join the group
    // brenlo_station that the script makes, and a grant is refused for a login that does not
    // exist. An ASSERT that fails here keeps the test body from running.
    void SetUp() override
    {
        ASSERT_TRUE(Folder.isValid());
        QString error;
        QString out;
        ASSERT_TRUE(Cluster.Create(&error)) << error.toStdString();
        ASSERT_TRUE(Cluster.Psql(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE brenlo"),
                                 &out, &error))
            << error.toStdString();
        Owner = Cluster.Uri(QStringLiteral("postgres"), QStringLiteral("brenlo"));
        const TProgramResult migrated =
            Sim({QStringLiteral("--central"), Owner, QStringLiteral("--central-migrate")});
        ASSERT_EQ(migrated.Status, 0) << migrated.Err;
        ASSERT_TRUE(Cluster.PsqlFile(QStringLiteral("brenlo"), QStringLiteral(CENTRAL_ROLES_SQL),
                                     &out, &error))
            << error.toStdString();
        for (const char* login : {"station_a", "station_b", "station_c"}) {
            const QString name = QString::fromLatin1(login);
            // arg replaces both places of %1, so station_a gets the password station_a-pw.
            ASSERT_TRUE(Sql(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%1-pw' IN ROLE "
                                           "brenlo_station")
                                .arg(name),
                            &error))
                << error.toStdString();
            // The URIs name no password, so without this line a station program could not log in.
            ASSERT_TRUE(Cluster.AddPassword(name, name + QStringLiteral("-pw"), &error));
        }
        // station_c is made but never granted.
        ASSERT_EQ(Grant(QStringLiteral("station_a"), QStringLiteral("Line A")).Status, 0);
        ASSERT_EQ(Grant(QStringLiteral("station_b"), QStringLiteral("Line B")).Status, 0);
    }

    TProgramResult Sim(const QStringList& Args) const
    {
        return RunProgram(QStringLiteral(SIM_PROGRAM), Args, Folder.path());
    }

    // Uses the program's own command as the owner would, so the tests that call it also rely on
    // --central-grant working.
    TProgramResult Grant(const QString& Login, const QString& Station) const
    {
        return Sim({QStringLiteral("--central"), Owner, QStringLiteral("--central-grant"), Login,
                    Station});
    }

    QString As(const QString& Login) const { return Cluster.Uri(Login, QStringLiteral("brenlo")); }

    // The settings of a station named Name.
    QString StationIni(const QString& Name) const
    {
        // A new name for each call, so that two sets of settings in one test do not overwrite each
        // other.
        const QString path = Folder.filePath(QUuid::createUuid().toString(QUuid::Id128) +
                                             QStringLiteral(".ini"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("[Station]\nName=%1\n").arg(Name).toUtf8());
        return path;
    }

    // --forward from Records as Login, the station's settings naming it Name.
    TProgramResult Forward(const QString& Records, const QString& Login, const QString& Name) const
    {
        // Settings are written anew for each call, so the same records file can be sent under a
        // wrong name first and the right one later.
        return Sim({QStringLiteral("--records"), Records, QStringLiteral("--central"), As(Login),
                    QStringLiteral("--forward"), QStringLiteral("--config"), StationIni(Name)});
    }

    // Runs as the superuser through the socket, so it sees and changes the tables whatever a
    // station login may do.
    bool Sql(const QString& Statement, QString* Error, QString* Output = nullptr) const
    {
        QString out;
        return Cluster.Psql(QStringLiteral("brenlo"), Statement, Output ? Output : &out, Error);
    }

    // A failing query marks the test as failed but lets it go on, and the result is then psql's
    // error text. The trim removes the line end that psql prints after the value.
    QString Scalar(const QString& Query) const
    {
        QString out;
        QString error;
        EXPECT_TRUE(Sql(Query, &error, &out)) << error.toStdString();
        return out.trimmed();
    }

    // Count runs recorded at a station in a station file of its own.
    QString StoreLocally(const std::string& Station, int Count) const
    {
        // The runs are copies of one passing run that differ in serial and uid; for "Line A" the
        // serials are Line A-0, Line A-1 and so on. The uid has to be new each time, because the
        // central database refuses a uid that another station has used.
        const QString path = Folder.filePath(QUuid::createUuid().toString(QUuid::Id128) +
                                             QStringLiteral(".sqlite"));
        TRecordStore store;
        EXPECT_TRUE(store.Open(path).Ok);
        for (int i = 0; i < Count; ++i) {
            TRunRecord r = PassingRun();
            r.Station = Station;
            r.Serial = Station + "-" + std::to_string(i);
            r.Uid = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
            store.Write(r);
        }
        // The runs must be in the file before its path is handed out, since another process reads
        // it next.
        store.Flush();
        return path;
    }

    QTemporaryDir Folder;
    TPgCluster Cluster;
    // The superuser's URI for the database brenlo, valid once SetUp has run.
    QString Owner;
};

// Counts line ends and not lines of text: "a\n" gives 1, "a" without a line end gives 0.
int Lines(const std::string& Text) { return static_cast<int>(std::count(Text.begin(), Text.end(), '\n')); }

// One way in which a station's settings and its login's grant disagree, and how that is mended.
// Either the owner makes a new grant (MendGrant), or the grant was right and the settings change
// to MendedName.
struct TMisnamed {
    const char* Name;
    const char* Login;
    const char* Settings;    // the station's [Station] Name while it is wrong
    const char* Line;        // what the station is told
    const char* MendGrant;   // the owner's mend: this login's new grant, or nullptr
    const char* MendedName;  // the settings' name once mended
};

// googletest finds this by the argument's type, so it must stay in the same namespace. Without it
// a failure would print the struct as raw bytes.
void PrintTo(const TMisnamed& Case, std::ostream* Out) { *Out << Case.Name; }

class CentralMisnamedStation : public CentralStationIdentity, public ::testing::WithParamInterface<TMisnamed> {};

// Takes one records file through three stages: refused in the command-line program, refused in a
// live forwarder, then accepted once the names agree. Using the same file throughout shows that a
// refusal loses no run.
TEST_P(CentralMisnamedStation, StoresNothingSaysSoInOneLineAndItsRunsArriveOnceMended)
{
    const TMisnamed& c = GetParam();
    const QString login = QString::fromLatin1(c.Login);
    const QString records = StoreLocally(c.Settings, 2);

    const TProgramResult refused = Forward(records, login, QString::fromUtf8(c.Settings));
    // A refusal by the central database gives status 7, the same as an unreachable server in the
    // grant cases below.
    EXPECT_EQ(refused.Status, 7);
    EXPECT_EQ(refused.Out, "0 runs sent, 2 waiting.\n");
    EXPECT_NE(refused.Err.find(c.Line), std::string::npos) << refused.Err;
    EXPECT_EQ(Lines(refused.Err), 1) << refused.Err;
    // Asked as the superuser, so 0 means that nothing was stored and not that nothing was visible.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT count(*) FROM brenlo.runs")), QStringLiteral("0"));

    // In the window: one line in Memo1, however often the forwarder is woken.
    TCentralTarget target;
    QString error;
    ASSERT_TRUE(ParseCentralUri(As(login), &target, &error));
    // Declared outside the block below, because the connected lambda holds a reference to it for
    // as long as the forwarder lives.
    QStringList lines;
    {
        TForwarder forwarder(records, target, QString::fromUtf8(c.Settings));
        QObject::connect(&forwarder, &TForwarder::MemoLine,
                         [&lines](const QString& Line) { lines << Line; });
        forwarder.Start();
        QDeadlineTimer deadline(30000);
        // No event loop runs in a test, so events are handled here by hand. Running out of the 30
        // seconds is no failure in itself; the count after the block catches it.
        while (lines.isEmpty() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // The refusal has been reported by now, so a forwarder that repeated itself when woken
        // would add a second line.
        forwarder.Wake();
        forwarder.Wake();
    }
    QCoreApplication::processEvents();
    ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines[0].startsWith(QLatin1String("Forwarding to the central database stopped: "
                                                  "central database: ")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(QString::fromUtf8(c.Line))) << lines[0].toStdString();
    EXPECT_EQ(Scalar(QStringLiteral("SELECT count(*) FROM brenlo.runs")), QStringLiteral("0"));

    // With a null MendGrant the grant stays as it was. In the first case station_a keeps "Line A"
    // and the settings give up "Line B".
    if (c.MendGrant) {
        ASSERT_EQ(Grant(login, QString::fromUtf8(c.MendGrant)).Status, 0);
    }
    const TProgramResult mended = Forward(records, login, QString::fromUtf8(c.MendedName));
    EXPECT_EQ(mended.Status, 0) << mended.Err;
    // Both runs go now, so neither refusal dropped them or marked them as sent. The query below
    // then gives, for example, "Line A=2"; a run stored under a second name would make it "Line
    // A,Line B=2".
    EXPECT_EQ(mended.Out, "2 runs sent, 0 waiting.\n");
    // Under the name the login is granted, whatever name the runs were recorded under.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT string_agg(DISTINCT station, ',') || '=' || count(*)"
                                    " FROM brenlo.runs")),
              QString::fromUtf8(c.MendedName) + QStringLiteral("=2"));
}

// The cases are wrong settings, an outdated grant and no grant at all. Name becomes part of the
// test's name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, CentralMisnamedStation,
    ::testing::Values(
        TMisnamed{"SettingsNameAnotherStation", "station_a", "Line B",
                  "station name mismatch: login station_a is granted \"Line A\", the station's "
                  "settings name it \"Line B\"",
                  nullptr, "Line A"},
        TMisnamed{"OwnerGrantsTheNameTheSettingsGive", "station_a", "Line A2",
                  "station name mismatch: login station_a is granted \"Line A\"", "Line A2",
                  "Line A2"},
        TMisnamed{"LoginWithoutAGrant", "station_c", "Line C",
                  "login not granted: login station_c has no station name; the owner grants one "
                  "with --central-grant station_c \"STATION NAME\"",
                  "Line C", "Line C"}),
    [](const ::testing::TestParamInfo<TMisnamed>& Info) { return std::string(Info.param.Name); });

// Wake is not called after the grant, so the runs can arrive only if the forwarder tries again by
// itself.
TEST_F(CentralStationIdentity, TheWindowResumesOnItsOwnOnceTheOwnerGrantsTheLogin)
{
    const QString records = StoreLocally("Line C", 2);
    TCentralTarget target;
    QString error;
    ASSERT_TRUE(ParseCentralUri(As(QStringLiteral("station_c")), &target, &error));
    QStringList lines;
    TForwarder forwarder(records, target, QStringLiteral("Line C"));
    QObject::connect(&forwarder, &TForwarder::MemoLine,
                     [&lines](const QString& Line) { lines << Line; });
    forwarder.Start();
    QDeadlineTimer stopped(30000);
    // The refusal has to be seen before the grant is made. Otherwise the runs might go through at
    // the first try and nothing would have been resumed.
    while (lines.isEmpty() && !stopped.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QLatin1String("login not granted"))) << lines[0].toStdString();

    ASSERT_EQ(Grant(QStringLiteral("station_c"), QStringLiteral("Line C")).Status, 0);
    QDeadlineTimer resumed(90000);
    // Watches the table instead of the messages, since the arrival of the runs is what counts.
    // Events go on being handled between the queries so that the forwarder's message can come in.
    while (Scalar(QStringLiteral("SELECT count(*) FROM brenlo.runs WHERE station = 'Line C'")) !=
               QLatin1String("2") &&
           !resumed.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    QCoreApplication::processEvents();
    // One line for the stop and one for the resumption, with no repeats while it waited.
    ASSERT_EQ(lines.size(), 2) << lines.join(QLatin1Char('\n')).toStdString();
    // The 2 is the number of runs stored at the top, none of which went through before the grant.
    EXPECT_EQ(lines[1], QStringLiteral("Forwarding to the central database resumed: 2 records waiting."));
}

// What station A tries with its own login in plain SQL; every one is refused by the server.
// %B_ID% and %B_UID% stand for station B's stored run, %A_RUN% for a whole run as JSON.
struct TAttempt {
    // Also the trace text, which tells which attempt failed.
    const char* Name;
    const char* Sql;
    // The five-character code that PostgreSQL must answer with: 42501 is insufficient privilege,
    // 23505 a unique violation.
    const char* SqlState;
};

// The attempts go from direct writes and reads of the tables to store_run under a name that is not
// the login's. The last one differs: "Line A" is a name station_a may use, so the refusal comes
// from the uid, which is taken by B's run.
const TAttempt Attempts[] = {
    {"InsertARun",
     "INSERT INTO brenlo.runs (uid, station, tool_version, start_time, end_time, reference_index,"
     " uut_index, clock_hz, check_dio_config, check_slow_dio, check_fifo_size, run_order, verdict,"
     " reason, result_log, detail_log) VALUES (gen_random_uuid(), 'Line B', '1', now(), now(), 0,"
     " 1, 1, false, false, false, '{}', 'PASS', '', '[]', '[]')",
     "42501"},
    {"SquatAnIdentityValue",
     "INSERT INTO brenlo.runs (id, uid, station, tool_version, start_time, end_time,"
     " reference_index, uut_index, clock_hz, check_dio_config, check_slow_dio, check_fifo_size,"
     " run_order, verdict, reason, result_log, detail_log) OVERRIDING SYSTEM VALUE VALUES"
     " (%B_ID% + 1, gen_random_uuid(), 'Line A', '1', now(), now(), 0, 1, 1, false, false, false,"
     " '{}', 'PASS', '', '[]', '[]')",
     "42501"},
    {"AddAFailingSectionToBsRun",
     "INSERT INTO brenlo.sections (run_id, position, name, verdict, mismatches, stuck_high,"
     " stuck_low, complex_bits, bytes_short, notice_given, lock_up) VALUES (%B_ID%, 99, 'Test 9',"
     " 'FAIL', 1, 0, 0, 0, 0, false, false)",
     "42501"},
    {"AddAFailingMeasurementToBsRun",
     "INSERT INTO brenlo.measurements (run_id, section_position, position, name, value, unit,"
     " outcome) VALUES (%B_ID%, 0, 99, 'mismatches', 1, '', 'FAIL')",
     "42501"},
    {"BackDateReceivedAt", "UPDATE brenlo.runs SET received_at = '2000-01-01' WHERE id = %B_ID%",
     "42501"},
    {"FailBsRun", "UPDATE brenlo.runs SET verdict = 'FAIL' WHERE id = %B_ID%", "42501"},
    {"FailBsSection", "UPDATE brenlo.sections SET verdict = 'FAIL' WHERE run_id = %B_ID%", "42501"},
    {"DeleteBsRun", "DELETE FROM brenlo.runs WHERE id = %B_ID%", "42501"},
    {"DeleteBsMeasurements", "DELETE FROM brenlo.measurements WHERE run_id = %B_ID%", "42501"},
    {"ReadTheRuns", "SELECT uid FROM brenlo.runs", "42501"},
    {"GrantItselfLineB", "UPDATE brenlo.station_logins SET station = 'Line B'", "42501"},
    {"GrantAnotherLogin", "INSERT INTO brenlo.station_logins VALUES ('station_c', 'Line B')",
     "42501"},
    {"ShadowTheTablesInTheSchema", "CREATE TABLE brenlo.runs_v2 (id bigint)", "42501"},
    {"StoreUnderBsName", "SELECT brenlo.store_run('Line B', '%A_RUN%')", "42501"},
    {"StoreWithoutAName", "SELECT brenlo.store_run(NULL, '%A_RUN%')", "42501"},
    // B's uid with A's own sections: the run is B's, so nothing is added to it.
    {"ResendBsRunWithAnotherSection",
     "SELECT brenlo.store_run('Line A', jsonb_set('%A_RUN%'::jsonb, '{uid}', to_jsonb('%B_UID%'::text))::json)",
     "23505"},
};

// B's run is stored first. Then station_a makes all its attempts in one session, and B's data is
// compared after each, so that a change can be tied to the statement that made it.
TEST_F(CentralStationIdentity, AStationLoginChangesNothingOfAnotherStationAndCannotStopIt)
{
    ASSERT_EQ(Forward(StoreLocally("Line B", 1), QStringLiteral("station_b"), QStringLiteral("Line B"))
                  .Status,
              0);
    // B's run is the only one in the table at this point, so the query needs no condition.
    const QString bId = Scalar(QStringLiteral("SELECT id FROM brenlo.runs"));
    const QString bUid = Scalar(QStringLiteral("SELECT uid FROM brenlo.runs"));
    // Folds what A might change into one text: the station, the verdict, the freshness of
    // received_at and four counts. The time is reduced to true or false so that the text stays the
    // same while the test runs. An added run would show as a second line and a higher total.
    const auto bState = [this] {
        return Scalar(QStringLiteral(
            "SELECT r.station || ' ' || r.verdict || ' ' || (now() - r.received_at < '1 hour')"
            " || ' ' || (SELECT count(*) FROM brenlo.sections s WHERE s.run_id = r.id)"
            " || ' ' || (SELECT count(*) FROM brenlo.measurements m WHERE m.run_id = r.id)"
            " || ' ' || (SELECT count(*) FROM brenlo.sections s WHERE s.verdict = 'FAIL')"
            " || ' ' || (SELECT count(*) FROM brenlo.runs) FROM brenlo.runs r"));
    };
    const QString before = bState();
    // Guards the comparisons below: a query that failed the same way each time would also give
    // equal texts.
    ASSERT_TRUE(before.startsWith(QLatin1String("Line B PASS true "))) << before.toStdString();

    TRunRecord run = PassingRun();
    run.Uid = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    QString aRun = QString::fromUtf8(QJsonDocument(CentralRunJson(run)).toJson(QJsonDocument::Compact));
    // The JSON is pasted into an SQL string literal, where a quote is written twice: it's becomes
    // it''s.
    aRun.replace(QLatin1Char('\''), QStringLiteral("''"));

    TCentralTarget target;
    QString error;
    ASSERT_TRUE(ParseCentralUri(As(QStringLiteral("station_a")), &target, &error));
    const QString name = NewCentralConnectionName();
    TCentralFailure failure = cfNone;
    ASSERT_TRUE(OpenCentralDatabase(target, name, 5, &failure, &error)) << error.toStdString();
    {
        // The inner block ends the life of db and the queries before the connection is closed, as
        // Qt wants no object still using a connection that is removed. The false keeps Qt from
        // opening the connection again if it was lost.
        QSqlDatabase db = QSqlDatabase::database(name, false);
        for (const TAttempt& attempt : Attempts) {
            SCOPED_TRACE(attempt.Name);
            QString sql = QString::fromLatin1(attempt.Sql);
            // The run's JSON goes in last, so its own text is not searched for the other marks.
            sql.replace(QLatin1String("%B_ID%"), bId)
                .replace(QLatin1String("%B_UID%"), bUid)
                .replace(QLatin1String("%A_RUN%"), aRun);
            QSqlQuery query(db);
            // Each statement is a transaction of its own, so a refused one leaves the session
            // usable for the next.
            EXPECT_FALSE(query.exec(sql));
            // Failing is not enough: a misspelt statement would fail too, with 42601 for a syntax
            // error. Only the expected code shows that the server refused for the right reason.
            EXPECT_EQ(query.lastError().nativeErrorCode().toStdString(), attempt.SqlState)
                << query.lastError().text().toStdString();
            // Read through the superuser's own connection, so it shows what is really stored and
            // not what station_a may see.
            EXPECT_EQ(bState(), before);
        }

        // What the function stamps itself cannot be given: another station, an id, a
        // received_at in the past are ignored.
        QJsonObject forged = CentralRunJson(run);
        forged.insert(QStringLiteral("station"), QStringLiteral("Line B"));
        // With bId 1 this asks for id 1001, and the check below wants an id under 1001. It would
        // turn false if the value from the JSON were used.
        forged.insert(QStringLiteral("id"), bId.toLongLong() + 1000);
        forged.insert(QStringLiteral("received_at"), QStringLiteral("2000-01-01T00:00:00Z"));
        QSqlQuery store(db);
        // Bound values need no doubled quotes. The cast turns the text parameter into json before
        // it is passed to store_run.
        ASSERT_TRUE(store.prepare(QStringLiteral("SELECT brenlo.store_run(?, CAST(? AS json))")));
        // The name granted to station_a, so the call itself is allowed and the forged fields in
        // the JSON are put to the test.
        store.addBindValue(QStringLiteral("Line A"));
        store.addBindValue(QString::fromUtf8(QJsonDocument(forged).toJson(QJsonDocument::Compact)));
        ASSERT_TRUE(store.exec()) << store.lastError().text().toStdString();
        ASSERT_TRUE(store.next());
        EXPECT_TRUE(store.value(0).toBool());
    }
    CloseCentralDatabase(name);
    // Looks the run up by its uid, the one identifying value that the caller does supply.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT station || ' ' || (id < %1) || ' ' ||"
                                    " (now() - received_at < '1 hour') FROM brenlo.runs"
                                    " WHERE uid = '%2'")
                         .arg(bId.toLongLong() + 1000)
                         .arg(QString::fromStdString(run.Uid))),
              QStringLiteral("Line A true true"));

    // B goes on forwarding after all of it.
    const TProgramResult b =
        Forward(StoreLocally("Line B", 3), QStringLiteral("station_b"), QStringLiteral("Line B"));
    EXPECT_EQ(b.Status, 0) << b.Err;
    EXPECT_EQ(b.Out, "3 runs sent, 0 waiting.\n");
    // One run from the start of the test and three from now.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT count(*) FROM brenlo.runs WHERE station = 'Line B'")),
              QStringLiteral("4"));
}

// Declared ahead because the two types need each other: TGrantCase holds a pointer to a function
// that takes the fixture, and the fixture is parameterised by TGrantCase.
class CentralGrantCommand;

struct TGrantCase {
    const char* Name;
    // A function and not a finished list, because the URIs contain the cluster's port, which is
    // known only after SetUp, while the cases are built before any test runs.
    QStringList (*Args)(const CentralGrantCommand&);
    int Status;
    const char* Out;  // the start of standard output, or "" for none
    const char* Err;  // a part of the one line on standard error, or "" for none
};

void PrintTo(const TGrantCase& Case, std::ostream* Out) { *Out << Case.Name; }

class CentralGrantCommand : public CentralStationIdentity,
                            public ::testing::WithParamInterface<TGrantCase> {
public:
    // Public, because the cases' functions are not members and the base keeps Owner, As and
    // Cluster protected.
    QString OwnerUri() const { return Owner; }
    QString StationUri() const { return As(QStringLiteral("station_a")); }
    QString CaFile() const { return Cluster.CaFile(); }
};

// Besides the status and the text, it checks that the program wrote one line on the expected
// stream and none on the other, and that a failed command left the grant as it was.
TEST_P(CentralGrantCommand, SaysWhatItDidInOneLine)
{
    const TGrantCase& c = GetParam();
    const TProgramResult result = Sim(c.Args(*this));
    EXPECT_EQ(result.Status, c.Status) << result.Err;
    // rfind with position 0 matches at the very start only. An empty Out matches any output, so
    // the line count that follows is what catches unexpected text.
    EXPECT_EQ(result.Out.rfind(c.Out, 0), 0u) << result.Out;
    EXPECT_EQ(Lines(result.Out), std::string(c.Out).empty() ? 0 : 1) << result.Out;
    // An empty Err is found in any text, so here too the line count does the work for the case
    // that succeeds.
    EXPECT_NE(result.Err.find(c.Err), std::string::npos) << result.Err;
    EXPECT_EQ(Lines(result.Err), std::string(c.Err).empty() ? 0 : 1) << result.Err;
    // Only the owner's own grant changes who station_a is.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT station FROM brenlo.station_logins WHERE login = "
                                    "'station_a'")),
              c.Status == 0 ? QStringLiteral("Line 9") : QStringLiteral("Line A"));
}

// More holds what follows --central-grant, so a case can leave out an argument by passing a
// shorter list.
QStringList GrantArgs(const QString& Uri, const QStringList& More)
{
    return QStringList{QStringLiteral("--central"), Uri, QStringLiteral("--central-grant")} + More;
}

// Status 2 stands for a command that cannot be carried out as given, including one for an unknown
// login, and 7 for a database that refuses or cannot be reached. The lambdas capture nothing, as
// they must to become plain function pointers.
INSTANTIATE_TEST_SUITE_P(
    Cases, CentralGrantCommand,
    ::testing::Values(
        TGrantCase{"ByTheOwner",
                   [](const CentralGrantCommand& Test) {
                       // The expected text stops at the colon before the port, which differs from
                       // run to run.
                       return GrantArgs(Test.OwnerUri(),
                                        {QStringLiteral("station_a"), QStringLiteral("Line 9")});
                   },
                   0, "Login station_a stores its runs as station \"Line 9\" on postgres@127.0.0.1:",
                   ""},
        TGrantCase{"ByAStationLogin",
                   [](const CentralGrantCommand& Test) {
                       // The same request as the owner's, made with station_a's own login, so only
                       // the rights differ and the server has to say no.
                       return GrantArgs(Test.StationUri(),
                                        {QStringLiteral("station_a"), QStringLiteral("Line 9")});
                   },
                   7, "", "central database: the grant was not made (permission denied"},
        TGrantCase{"ToNoSuchLogin",
                   [](const CentralGrantCommand& Test) {
                       // SetUp makes no station_z, so the name is well formed but belongs to no
                       // login.
                       return GrantArgs(Test.OwnerUri(),
                                        {QStringLiteral("station_z"), QStringLiteral("Line 9")});
                   },
                   2, "", "there is no login station_z"},
        TGrantCase{"WithoutAStationName",
                   [](const CentralGrantCommand& Test) {
                       return GrantArgs(Test.OwnerUri(),
                                        {QStringLiteral("station_a")});
                   },
                   2, "", "--central-grant takes a LOGIN and a STATION NAME"},
        TGrantCase{"WithoutACentralDatabase",
                   [](const CentralGrantCommand&) {
                       return QStringList{QStringLiteral("--central-grant"), QStringLiteral("station_a"),
                                          QStringLiteral("Line 9")};
                   },
                   2, "", "--central-grant needs --central URI"},
        TGrantCase{"ToAServerThatIsNotThere",
                   [](const CentralGrantCommand& Test) {
                       // Port 1: nothing listens there, whatever else runs on this machine.
                       return GrantArgs(QStringLiteral("postgresql://postgres@127.0.0.1:1/brenlo"
                                                       "?sslmode=verify-full&sslrootcert=") +
                                            Test.CaFile(),
                                        {QStringLiteral("station_a"), QStringLiteral("Line 9")});
                   },
                   7, "", "central database: cannot reach the server"}),
    [](const ::testing::TestParamInfo<TGrantCase>& Info) { return std::string(Info.param.Name); });

// Puts the database back to schema 3 with the wide rights of that time, shows that a station is
// turned away from it, migrates, and checks that the direct rights are gone and forwarding works
// again after a grant.
TEST_F(CentralStationIdentity, ADatabaseOfAnOlderSchemaIsTightenedInPlaceByTheMigration)
{
    // Schema 3 as the earlier roles script left it: station logins insert into the tables.
    QString error;
    // Takes the tables, their rights and the stations' grants with it. Roles belong to the whole
    // server and not to one database, so station_a and its password remain.
    ASSERT_TRUE(Sql(QStringLiteral("DROP SCHEMA brenlo CASCADE"), &error)) << error.toStdString();
    {
        TCentralTarget owner;
        ASSERT_TRUE(ParseCentralUri(Owner, &owner, &error)) << error.toStdString();
        const QString name = NewCentralConnectionName();
        TCentralFailure failure = cfNone;
        ASSERT_TRUE(OpenCentralDatabase(owner, name, 10, &failure, &error)) << error.toStdString();
        int version = 0;
        {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            // The 3 ends the migration at that schema, which the check on version confirms. EXPECT
            // is used because an ASSERT would leave the test before the connection is closed.
            EXPECT_TRUE(MigrateCentralDatabase(db, &version, &error, 3)) << error.toStdString();
        }
        CloseCentralDatabase(name);
        ASSERT_EQ(version, 3);
    }
    // The rights went with the dropped schema, so they are given again by hand.
    ASSERT_TRUE(Sql(QStringLiteral(
                        "GRANT USAGE ON SCHEMA brenlo TO brenlo_station, brenlo_reader;"
                        " GRANT SELECT ON brenlo.schema_version TO brenlo_station;"
                        " GRANT INSERT ON brenlo.runs, brenlo.sections, brenlo.measurements TO"
                        " brenlo_station; GRANT SELECT (id, uid) ON brenlo.runs TO brenlo_station"),
                    &error))
        << error.toStdString();
    const QString records = StoreLocally("Line A", 2);
    const TProgramResult old = Forward(records, QStringLiteral("station_a"), QStringLiteral("Line A"));
    // The station still has the right to insert here, so it is the schema's version that stops it,
    // and the message has to say who can mend that.
    EXPECT_EQ(old.Status, 7);
    EXPECT_NE(old.Err.find("central database: schema 3 on station_a@127.0.0.1:"), std::string::npos)
        << old.Err;
    EXPECT_NE(old.Err.find("upgrades it with --central-migrate"), std::string::npos) << old.Err;

    const TProgramResult migrated =
        Sim({QStringLiteral("--central"), Owner, QStringLiteral("--central-migrate")});
    ASSERT_EQ(migrated.Status, 0) << migrated.Err;
    // These functions also count rights that come through the group brenlo_station. The OR gives f
    // only when none of the four rights is left.
    EXPECT_EQ(Scalar(QStringLiteral(
                  "SELECT has_table_privilege('station_a', 'brenlo.runs', 'INSERT') OR"
                  " has_table_privilege('station_a', 'brenlo.sections', 'INSERT') OR"
                  " has_table_privilege('station_a', 'brenlo.measurements', 'INSERT') OR"
                  " has_column_privilege('station_a', 'brenlo.runs', 'uid', 'SELECT')")),
              QStringLiteral("f"));
    // Its logins wait for their grants, then forward as before.
    const TProgramResult waiting = Forward(records, QStringLiteral("station_a"), QStringLiteral("Line A"));
    // The grant from SetUp was dropped with the schema and the migration makes none, so station_a
    // is now in the same position as station_c.
    EXPECT_EQ(waiting.Status, 7);
    EXPECT_NE(waiting.Err.find("login not granted: login station_a"), std::string::npos)
        << waiting.Err;
    ASSERT_EQ(Grant(QStringLiteral("station_a"), QStringLiteral("Line A")).Status, 0);
    const TProgramResult sent = Forward(records, QStringLiteral("station_a"), QStringLiteral("Line A"));
    EXPECT_EQ(sent.Status, 0) << sent.Err;
    // The two runs were still waiting in the file after both refusals.
    EXPECT_EQ(sent.Out, "2 runs sent, 0 waiting.\n");
}

// PsqlFile does not tell psql to stop at errors, so this passes only if the script asks for that
// itself.
TEST(CentralRolesScript, StopsAtItsFirstErrorWithAFailingStatus)
{
    // A fresh cluster, so that the group roles are not there yet and making them needs
    // CREATEROLE, which this owner lacks.
    TPgCluster cluster;
    QString error;
    QString out;
    ASSERT_TRUE(cluster.Create(&error)) << error.toStdString();
    // The role needs no password, since PsqlFile connects through the socket, where none is asked.
    ASSERT_TRUE(cluster.Psql(QStringLiteral("postgres"),
                             QStringLiteral("CREATE ROLE plain_owner LOGIN"), &out, &error));
    // Owning the database lets plain_owner work inside it, but does not let it create roles, so
    // the script fails there and not at connecting.
    ASSERT_TRUE(cluster.Psql(QStringLiteral("postgres"),
                             QStringLiteral("CREATE DATABASE brenlo OWNER plain_owner"), &out, &error));
    // Without a stop at errors, psql would end a script with status 0 even after failed
    // statements, and this call would return true.
    EXPECT_FALSE(cluster.PsqlFile(QStringLiteral("brenlo"), QStringLiteral(CENTRAL_ROLES_SQL), &out,
                                  &error, QStringLiteral("plain_owner")));
    // error carries everything psql printed, so this check and the next see the whole run and not
    // just its last message.
    EXPECT_TRUE(error.contains(QLatin1String("permission denied to create role"))) << error.toStdString();
    // Nothing after the first error ran: it would have failed on a schema that is not there.
    EXPECT_FALSE(error.contains(QLatin1String("does not exist"))) << error.toStdString();
}

}  // namespace
