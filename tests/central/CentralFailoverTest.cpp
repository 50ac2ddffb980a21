// The central server fails and its streaming standby takes over: two stations, each with its own
// records file, its own granted login and the window's own background forwarder, record runs
// before, during and after the primary's crash; the DBA promotes the standby, and nobody touches
// the stations. Both servers are in each station's set-up with target_session_attrs=read-write:
// one station has them in its URI, the other in a service entry that its URI names.
#include "central/CentralDatabase.h"
#include "central/Forwarder.h"
#include "records/RecordStore.h"

#include "tests/ProgramRun.h"
#include "tests/central/PgCluster.h"
#include "tests/records/RecordFixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// One station as it runs in the window: its store, and the forwarder woken by each run stored.
struct TStation {
    std::string Name;
    QString Uri;
    TRecordStore Store;
    std::unique_ptr<TForwarder> Forwarder;
    QStringList Lines;  // what Memo1 heard from the forwarder
};

class CentralFailover : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Folder.isValid());
        QString error;
        QString out;
        ASSERT_TRUE(Primary.Create(&error)) << error.toStdString();
        ASSERT_TRUE(Primary.Psql(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE brenlo"),
                                 &out, &error))
            << error.toStdString();
        const QString owner = Primary.Uri(QStringLiteral("postgres"), QStringLiteral("brenlo"));
        const TProgramResult migrated =
            Sim({QStringLiteral("--central"), owner, QStringLiteral("--central-migrate")});
        ASSERT_EQ(migrated.Status, 0) << migrated.Err;
        ASSERT_TRUE(Primary.PsqlFile(QStringLiteral("brenlo"), QStringLiteral(CENTRAL_ROLES_SQL),
                                     &out, &error))
            << error.toStdString();
        for (const auto& [login, station] :
             {std::pair{"station_a", "Line A"}, std::pair{"station_b", "Line B"}}) {
            const QString name = QString::fromLatin1(login);
            ASSERT_TRUE(Primary.Psql(QStringLiteral("brenlo"),
                                     QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%1-pw' IN ROLE "
                                                    "brenlo_station")
                                         .arg(name),
                                     &out, &error))
                << error.toStdString();
            ASSERT_TRUE(Primary.AddPassword(name, name + QStringLiteral("-pw"), &error));
            const TProgramResult granted =
                Sim({QStringLiteral("--central"), owner, QStringLiteral("--central-grant"), name,
                     QString::fromLatin1(station)});
            ASSERT_EQ(granted.Status, 0) << granted.Err;
            auto s = std::make_unique<TStation>();
            s->Name = station;
            Stations.push_back(std::move(s));
        }
        // Synchronous: a commit the station was told of is on the standby's disk too, so the
        // crash cannot take a run the station has marked forwarded.
        ASSERT_TRUE(Primary.MakeStandby(&Standby, true, &error)) << error.toStdString();

        Stations[0]->Uri =
            QStringLiteral("postgresql://station_a@127.0.0.1:%1,127.0.0.1:%2/brenlo?"
                           "target_session_attrs=read-write&sslmode=verify-full&sslrootcert=%3")
                .arg(Primary.Port())
                .arg(Standby.Port())
                .arg(Primary.CaFile());
        const QString services = Folder.filePath(QStringLiteral("pg_service.conf"));
        QFile file(services);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("[brenlo-central]\nhost=127.0.0.1,127.0.0.1\nport=%1,%2\n"
                                  "target_session_attrs=read-write\nsslmode=verify-full\n"
                                  "sslrootcert=%3\n")
                       .arg(Primary.Port())
                       .arg(Standby.Port())
                       .arg(Primary.CaFile())
                       .toUtf8());
        file.close();
        qputenv("PGSERVICEFILE", QFile::encodeName(services));
        Stations[1]->Uri = QStringLiteral("postgresql://station_b@/brenlo?service=brenlo-central");
    }

    void TearDown() override { qunsetenv("PGSERVICEFILE"); }

    TProgramResult Sim(const QStringList& Args) const
    {
        return RunProgram(QStringLiteral(SIM_PROGRAM), Args, Folder.path());
    }

    void StartStation(TStation* S)
    {
        const QString records =
            Folder.filePath(QString::fromStdString(S->Name).replace(QLatin1Char(' '), QLatin1Char('-')) +
                            QStringLiteral(".sqlite"));
        ASSERT_TRUE(S->Store.Open(records).Ok);
        TCentralTarget target;
        QString error;
        ASSERT_TRUE(ParseCentralUri(S->Uri, &target, &error)) << error.toStdString();
        S->Forwarder = std::make_unique<TForwarder>(records, target, QString::fromStdString(S->Name));
        QObject::connect(S->Forwarder.get(), &TForwarder::MemoLine,
                         [S](const QString& Line) { S->Lines << Line; });
        QObject::connect(&S->Store, &TRecordStore::RecordStored, S->Forwarder.get(),
                         &TForwarder::Wake);
        S->Forwarder->Start();
    }

    // Count runs at every station, as the window stores them; their uids are remembered.
    void Record(int Count)
    {
        for (auto& s : Stations) {
            for (int i = 0; i < Count; ++i) {
                TRunRecord r = records_test::PassingRun();
                r.Station = s->Name;
                r.Serial = s->Name + "-" + std::to_string(Recorded.size());
                r.Uid = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
                Recorded[r.Uid] = s->Name;
                s->Store.Write(r);
            }
        }
        for (auto& s : Stations)
            s->Store.Flush();
    }

    // Polls the server at most Seconds until Sql gives Expected; the forwarders' lines arrive
    // meanwhile.
    bool WaitFor(const TPgCluster& Server, const QString& Sql, const QString& Expected, int Seconds)
    {
        QDeadlineTimer deadline(Seconds * 1000);
        do {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
            QString out;
            QString error;
            if (Server.Psql(QStringLiteral("brenlo"), Sql, &out, &error) && out.trimmed() == Expected)
                return true;
        } while (!deadline.hasExpired());
        return false;
    }

    QTemporaryDir Folder;
    TPgCluster Primary;
    TPgCluster Standby;
    std::vector<std::unique_ptr<TStation>> Stations;
    std::map<std::string, std::string> Recorded;  // uid: station
};

TEST_F(CentralFailover, EveryRunArrivesOnceOnThePromotedStandbyAndTheStationsResumeByThemselves)
{
    for (auto& s : Stations)
        StartStation(s.get());
    const QString count = QStringLiteral("SELECT count(*) FROM brenlo.runs");
    Record(4);
    ASSERT_TRUE(WaitFor(Primary, count, QString::number(Recorded.size()), 60))
        << "the stations forward to the primary";

    // Runs recorded while the server dies: some are sent, some are under way, some wait.
    Record(3);
    QString error;
    ASSERT_TRUE(Primary.Stop(true, &error)) << error.toStdString();
    Record(3);
    // Each station finds its server gone: one line, and its runs wait.
    QDeadlineTimer told(60000);
    const auto allTold = [this] {
        for (const auto& s : Stations)
            if (s->Lines.isEmpty())
                return false;
        return true;
    };
    while (!allTold() && !told.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    for (const auto& s : Stations) {
        ASSERT_EQ(s->Lines.size(), 1) << s->Name;
        EXPECT_TRUE(s->Lines[0].startsWith(
            QLatin1String("Forwarding to the central database stopped: central database: ")))
            << s->Lines[0].toStdString();
        EXPECT_TRUE(s->Lines[0].endsWith(QLatin1String(" retrying."))) << s->Lines[0].toStdString();
    }

    // The DBA promotes the standby; the stations are left as they are and go on recording.
    ASSERT_TRUE(Standby.Promote(&error)) << error.toStdString();
    Record(3);
    ASSERT_TRUE(WaitFor(Standby, count, QString::number(Recorded.size()), 180))
        << "the stations forward to the new primary";

    // Each run once, under its own station's name; none missing, none doubled.
    QString out;
    ASSERT_TRUE(Standby.Psql(QStringLiteral("brenlo"),
                             QStringLiteral("SELECT uid, station FROM brenlo.runs ORDER BY uid"),
                             &out, &error))
        << error.toStdString();
    std::map<std::string, std::string> central;
    int rows = 0;
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        central[line.section(QLatin1Char('|'), 0, 0).toStdString()] =
            line.section(QLatin1Char('|'), 1).toStdString();
        ++rows;
    }
    EXPECT_EQ(rows, static_cast<int>(Recorded.size()));
    EXPECT_EQ(central, Recorded);

    // Nothing waits at either station, and each said once that it resumed.
    for (const auto& s : Stations) {
        THistoryFilter waiting;
        waiting.Waiting = true;
        std::vector<TRunRecord> left;
        QDeadlineTimer marked(30000);
        // The mark follows the commit by a moment on the forwarder's thread.
        do {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
            ASSERT_TRUE(s->Store.Query(waiting, &left, &error)) << error.toStdString();
        } while (!left.empty() && !marked.hasExpired());
        EXPECT_TRUE(left.empty()) << s->Name << ": " << left.size() << " runs still waiting";
        QDeadlineTimer resumed(30000);
        while (s->Lines.size() < 2 && !resumed.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        ASSERT_EQ(s->Lines.size(), 2) << s->Lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(s->Lines[1].startsWith(
            QLatin1String("Forwarding to the central database resumed: ")))
            << s->Lines[1].toStdString();
    }
}

}  // namespace
