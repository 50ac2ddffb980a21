// The central store on this machine, against a throwaway PostgreSQL cluster of its own with
// durable writes (fsync on), as a factory's server would run:
//   central-bench [--fill N] [--stations S] [--sessions J] [--keep FOLDER] [--repeat R]
//                 [--timeout T] [--skip-forwarding] [--runs R] [--backlog N]
//                 [--backlog-stations K]
//     --fill N      a synthetic factory-year of N runs (default 10,000,000) from S stations
//                   (default 200), made by the server in J sessions at once (default 8) with
//                   fsync off, then vacuumed, analysed and checkpointed, and the server
//                   restarted with fsync on; then the program's own central queries, each R
//                   times (default 5), killed after T seconds (default 120)
//     --keep FOLDER the cluster lives in FOLDER and stays; a cluster found there is started
//                   again and measured without a new fill
//     --skip-forwarding  no forwarding figures
//     --runs R      runs per station for the records-per-second figures (default 500), with
//                   1, 2, 4 and 8 stations forwarding at once into the filled store
//     --backlog N   the backlog to catch up (default 10000), spread over
//                   --backlog-stations K (default 4) forwarding at once; goal: within 30 s
// Each query is the program as a user starts it; its time and peak memory are judged on the
// median of the R runs. Figures depend on the machine's load; the output says nothing about
// it, the reader must.
#include "central/CentralDatabase.h"
#include "central/CentralSchema.h"
#include "central/Forwarder.h"
#include "records/RecordRows.h"
#include "records/RecordSchema.h"
#include "records/RecordStore.h"
#include "tests/central/PgCluster.h"
#include "tests/central/tools/FactoryYear.h"
#include "tests/central/tools/ProgramTiming.h"
#include "tests/records/tools/BenchRecords.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

constexpr double BacklogGoalSeconds = 30.0;

// The server as a factory would tune it on a machine of this size; the fill adds its own.
const QString MeasuredServer = QStringLiteral("-c shared_buffers=1GB -c max_wal_size=4GB");
const QString FillingServer = MeasuredServer + QStringLiteral(
    " -c synchronous_commit=off -c checkpoint_timeout=1h"
    " -c maintenance_work_mem=1GB -c autovacuum=off");

double Since(Clock::time_point Start)
{
    return std::chrono::duration<double>(Clock::now() - Start).count();
}

// A station's file with Runs waiting runs, written straight through the store's rows in large
// transactions (the set-up is not what is measured).
bool MakeStation(const QString& Path, const std::string& Station, int Runs)
{
    TRecordStore store;  // creates the file at the current schema
    if (!store.Open(Path).Ok)
        return false;
    const QString name = QStringLiteral("bench-setup");
    QString error;
    if (!OpenRecordsDatabase(Path, name, 5000, &error))
        return false;
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        std::vector<TRunRecord> batch;
        for (int i = 0; i < Runs && ok; ++i) {
            TRunRecord r = FourTestRun(i);
            r.Station = Station;
            r.Uid = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
            batch.push_back(std::move(r));
            if (batch.size() == 500 || i + 1 == Runs) {
                ok = InsertRunRecords(db, batch, &error) == static_cast<int>(batch.size());
                batch.clear();
            }
        }
    }
    CloseRecordsDatabase(name);
    if (!ok)
        std::fprintf(stderr, "central-bench: %s\n", qPrintable(error));
    return ok;
}

// K stations forward their files at once, each on a thread of its own; the seconds until the
// last is done, or a negative number when one failed.
double ForwardAtOnce(const std::vector<QString>& Files, const TCentralTarget& Target,
                     int64_t* Sent)
{
    std::vector<TForwardResult> results(Files.size());
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (size_t i = 0; i < Files.size(); ++i)
        threads.emplace_back([&, i] { results[i] = ForwardWaiting(Files[i], Target, {}); });
    for (auto& t : threads)
        t.join();
    const double seconds = Since(start);
    *Sent = 0;
    for (const auto& r : results) {
        if (r.Failure != cfNone || r.Waiting != 0) {
            std::fprintf(stderr, "central-bench: %s\n", qPrintable(r.Error));
            return -1;
        }
        *Sent += r.Sent;
    }
    return seconds;
}

const char* Value(int Argc, char** Argv, const char* Name)
{
    for (int i = 1; i + 1 < Argc; ++i)
        if (std::strcmp(Argv[i], Name) == 0)
            return Argv[i + 1];
    return nullptr;
}

int64_t Option(int Argc, char** Argv, const char* Name, int64_t Default)
{
    const char* v = Value(Argc, Argv, Name);
    return v ? std::max<int64_t>(1, std::atoll(v)) : Default;
}

bool Flag(int Argc, char** Argv, const char* Name)
{
    for (int i = 1; i < Argc; ++i)
        if (std::strcmp(Argv[i], Name) == 0)
            return true;
    return false;
}

int Fail(const QString& Error)
{
    std::fprintf(stderr, "central-bench: %s\n", qPrintable(Error));
    return 1;
}

// One query as the program runs it, Repeat times.
struct TQuery {
    std::string Label;
    std::vector<std::string> Args;  // after --central URI
    enum { gSeconds, gMemory, gNone } Goal;
    double Limit;  // seconds or MB
    std::string OutputFile;  // where the program writes, removed after each run
};

std::string Number(double Value, int Decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", Decimals, Value);
    return text;
}

void Measure(const TQuery& Query, const std::string& Program, const std::string& Uri, int Repeat,
             double Timeout)
{
    std::vector<std::string> argv{Program, "--central", Uri};
    argv.insert(argv.end(), Query.Args.begin(), Query.Args.end());
    std::vector<TProgramTiming> runs;
    std::string shown;
    for (size_t i = 3; i < argv.size(); ++i)
        shown += (shown.empty() ? "" : " ") + argv[i];
    std::printf("%s\n    (%s)\n", Query.Label.c_str(), shown.c_str());
    long long outputBytes = -1;
    for (int i = 0; i < Repeat; ++i) {
        const TProgramTiming t = TimeProgram(argv, "", Timeout);
        if (!Query.OutputFile.empty()) {
            outputBytes = QFileInfo(QString::fromStdString(Query.OutputFile)).size();
            QFile::remove(QString::fromStdString(Query.OutputFile));
        }
        if (t.Killed) {
            std::printf("    killed after %.0f s (peak %.0f MB by then)\n", Timeout, t.PeakMb);
            return;
        }
        if (t.Status != 0) {
            std::string errors = t.Errors;
            std::replace(errors.begin(), errors.end(), '\n', ' ');
            if (errors.size() > 300)
                errors = "..." + errors.substr(errors.size() - 300);
            if (t.Signal != 0)
                std::printf("    ended by signal %d after %.2f s at %.0f MB (past %lu GB of "
                            "address space its allocations fail): %s\n",
                            t.Signal, t.Seconds, t.PeakMb, MemoryCapBytes >> 30, errors.c_str());
            else
                std::printf("    not measured: exit %d after %.2f s: %s\n", t.Status, t.Seconds,
                            errors.c_str());
            return;
        }
        runs.push_back(t);
    }
    std::vector<double> seconds;
    std::vector<double> memory;
    for (const auto& r : runs) {
        seconds.push_back(r.Seconds);
        memory.push_back(r.PeakMb);
    }
    std::sort(seconds.begin(), seconds.end());
    std::sort(memory.begin(), memory.end());
    const double medianSeconds = seconds[seconds.size() / 2];
    const double medianMb = memory[memory.size() / 2];
    std::string line = "    " + std::to_string(runs.size()) + " runs: median " +
                       Number(medianSeconds, 3) + " s (best " + Number(seconds.front(), 3) +
                       ", worst " + Number(seconds.back(), 3) + "), peak memory median " +
                       Number(medianMb, 0) + " MB (worst " + Number(memory.back(), 0) + ")";
    if (outputBytes >= 0)
        line += ", " + Number(static_cast<double>(outputBytes) / 1e6, 1) + " MB written";
    if (Query.Goal == TQuery::gSeconds)
        line += "   goal " + Number(Query.Limit, 3) + " s   ratio " +
                Number(medianSeconds / Query.Limit, 3);
    else if (Query.Goal == TQuery::gMemory)
        line += "   goal " + Number(Query.Limit, 0) + " MB   ratio " +
                Number(medianMb / Query.Limit, 3);
    std::printf("%s\n", line.c_str());
}

QString Iso(const QDate& Day) { return Day.toString(Qt::ISODate) + QStringLiteral("T00:00:00Z"); }

// The machine's load as uptime shows it, for the reader to weigh the figures by.
void PrintLoad(const char* When)
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (file.open(QIODevice::ReadOnly))
        std::printf("load average %s: %s\n", When,
                    file.readAll().split(' ').mid(0, 3).join(' ').constData());
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--launch") == 0)
        return RunLauncher(argc - 2, argv + 2);
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is measured
    const int runs = static_cast<int>(Option(argc, argv, "--runs", 500));
    const int backlog = static_cast<int>(Option(argc, argv, "--backlog", 10000));
    const int backlogStations = static_cast<int>(Option(argc, argv, "--backlog-stations", 4));
    const int repeat = static_cast<int>(Option(argc, argv, "--repeat", 5));
    const double timeout = static_cast<double>(Option(argc, argv, "--timeout", 120));
    const bool forwarding = !Flag(argc, argv, "--skip-forwarding");
    const char* keep = Value(argc, argv, "--keep");
    TFactoryYear year;
    year.Runs = Option(argc, argv, "--fill", year.Runs);
    year.Stations = static_cast<int>(Option(argc, argv, "--stations", year.Stations));
    year.Sessions = static_cast<int>(Option(argc, argv, "--sessions", year.Sessions));
    const std::string program = PRODUCTION_PROGRAM;
    PrintLoad("at the start");

    TPgCluster cluster;
    QString error;
    QString out;
    cluster.SetServerOptions(FillingServer);
    if (keep ? !cluster.CreateIn(QString::fromLocal8Bit(keep), false, &error)
             : !cluster.Create(&error, false))
        return Fail(error);
    // The program reads no settings of this machine's user.
    const QString config = cluster.Folder() + QStringLiteral("/config");
    QDir().mkpath(config);
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    const std::string uri =
        cluster.Uri(QStringLiteral("postgres"), QStringLiteral("brenlo")).toStdString();

    bool filled = false;
    if (cluster.Reopened() &&
        cluster.Psql(QStringLiteral("postgres"),
                     QStringLiteral("SELECT count(*) FROM pg_database WHERE datname = 'brenlo'"),
                     &out, &error) &&
        out.trimmed() == QLatin1String("1") &&
        cluster.Psql(QStringLiteral("brenlo"),
                     QStringLiteral("SELECT to_regclass('brenlo.runs') IS NOT NULL AND EXISTS "
                                    "(SELECT FROM brenlo.runs)"),
                     &out, &error) &&
        out.trimmed() == QLatin1String("t")) {
        filled = true;
        std::printf("reusing the filled cluster in %s\n", qPrintable(cluster.Folder()));
    } else if (!cluster.Psql(QStringLiteral("postgres"), QStringLiteral("DROP DATABASE IF EXISTS brenlo"),
                             &out, &error) ||
               !cluster.Psql(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE brenlo"),
                             &out, &error)) {
        return Fail(error);
    }
    // The schema as the owner makes it, or a kept one upgraded in place (its time measured).
    {
        const auto start = Clock::now();
        const TProgramTiming migrated =
            TimeProgram({program, "--central", uri, "--central-migrate"}, "", 7200);
        if (migrated.Status != 0)
            return Fail(QStringLiteral("--central-migrate: %1")
                            .arg(QString::fromStdString(migrated.Errors)));
        if (filled)
            std::printf("--central-migrate on the kept store: %.1f s\n", Since(start));
    }

    if (!filled) {
        // The fill's rows, their WAL and the vacuum's slack must leave the machine's other users
        // room on the same disk.
        struct statvfs disk {};
        const double perRun = 4400;  // bytes, as measured on this fill with its indexes
        const double needed = static_cast<double>(year.Runs) * perRun + 6e9;
        if (statvfs(QFile::encodeName(cluster.Folder()).constData(), &disk) == 0) {
            const double free = static_cast<double>(disk.f_bavail) * static_cast<double>(disk.f_frsize);
            if (free - needed < 10e9)
                return Fail(QStringLiteral("the fill needs about %1 GB and %2 has %3 GB free; it "
                                           "would leave less than 10 GB")
                                .arg(needed / 1e9, 0, 'f', 0)
                                .arg(cluster.Folder())
                                .arg(free / 1e9, 0, 'f', 0));
        }
        std::printf("filling a factory-year: %lld runs of %d stations over %d days, %d sessions "
                    "at once, fsync off\n",
                    static_cast<long long>(year.Runs), year.Stations, year.Days, year.Sessions);
        auto start = Clock::now();
        if (!FillFactoryYear(cluster, year, &error))
            return Fail(error);
        const double fill = Since(start);
        start = Clock::now();
        if (!cluster.Psql(QStringLiteral("brenlo"), QStringLiteral("VACUUM (ANALYZE)"), &out,
                          &error, 7200000) ||
            !cluster.Psql(QStringLiteral("brenlo"), QStringLiteral("CHECKPOINT"), &out, &error,
                          3600000))
            return Fail(error);
        std::printf("fill: %.0f s (%.0f runs/s); VACUUM ANALYZE and CHECKPOINT: %.0f s\n", fill,
                    static_cast<double>(year.Runs) / fill, Since(start));
    }
    // Measured durable, as a factory's server runs.
    cluster.SetDurable(true);
    cluster.SetServerOptions(MeasuredServer);
    if (!cluster.Stop(false, &error) || !cluster.Start(&error))
        return Fail(error);

    std::printf("PostgreSQL cluster in %s on 127.0.0.1:%d, measured with fsync on, %s\n",
                qPrintable(cluster.Folder()), cluster.Port(), qPrintable(MeasuredServer));
    if (cluster.Psql(QStringLiteral("brenlo"),
                     QStringLiteral(
                         "SELECT (SELECT count(*) FROM brenlo.runs), pg_database_size('brenlo'),"
                         " (SELECT sum(pg_total_relation_size(relid)) FROM pg_partition_tree('brenlo.runs')),"
                         " (SELECT sum(pg_total_relation_size(relid)) FROM pg_partition_tree('brenlo.sections')),"
                         " (SELECT sum(pg_total_relation_size(relid)) FROM pg_partition_tree('brenlo.measurements')),"
                         " (SELECT count(*) FROM brenlo.sections), (SELECT count(*) FROM brenlo.measurements)"),
                     &out, &error, 3600000)) {
        const QStringList p = out.trimmed().split(QLatin1Char('|'));
        const double count = p.value(0).toDouble();
        if (count > 0)
            std::printf("central database: %.0f runs, %.0f sections, %.0f measurements in %.2f GB"
                        " = %.0f bytes per run (runs %.0f, sections %.0f, measurements %.0f, each"
                        " with its indexes and logs)\n",
                        count, p.value(5).toDouble(), p.value(6).toDouble(),
                        p.value(1).toDouble() / 1e9, p.value(1).toDouble() / count,
                        p.value(2).toDouble() / count, p.value(3).toDouble() / count,
                        p.value(4).toDouble() / count);
    }
    if (cluster.Psql(QStringLiteral("brenlo"),
                     QStringLiteral(
                         "WITH b AS (SELECT serial, count(*) AS n FROM brenlo.runs"
                         " WHERE serial IS NOT NULL AND verdict <> 'ABORTED' GROUP BY serial)"
                         " SELECT round(100.0 * count(*) FILTER (WHERE verdict = 'FAIL') / count(*), 2),"
                         " round(100.0 * count(*) FILTER (WHERE verdict = 'ABORTED') / count(*), 2),"
                         " round(100.0 * count(*) FILTER (WHERE serial IS NULL) / count(*), 3),"
                         " (SELECT round(100.0 * count(*) FILTER (WHERE n > 1) / count(*), 2) FROM b),"
                         " (SELECT round(100.0 * count(*) FILTER (WHERE c > 1) / count(*), 1) FROM"
                         "  (SELECT count(*) AS c FROM brenlo.sections s WHERE s.verdict = 'FAIL'"
                         "   AND s.kind <> 'summary' GROUP BY s.run_id, s.run_start) x),"
                         " count(DISTINCT station), min(start_time)::date, max(start_time)::date"
                         " FROM brenlo.runs"),
                     &out, &error, 3600000)) {
        const QStringList p = out.trimmed().split(QLatin1Char('|'));
        std::printf("runs: %s %% FAIL, %s %% ABORTED, %s %% without serial; %s %% of boards tested "
                    "more than once; %s %% of failing runs fail in more than one section; %s "
                    "stations, %s to %s\n",
                    qPrintable(p.value(0)), qPrintable(p.value(1)), qPrintable(p.value(2)),
                    qPrintable(p.value(3)), qPrintable(p.value(4)), qPrintable(p.value(5)),
                    qPrintable(p.value(6)), qPrintable(p.value(7)));
    } else {
        std::fprintf(stderr, "central-bench: %s\n", qPrintable(error));
    }

    // A day a hundred days back, the last whole month, the board tested most often that day,
    // and a station of the two-test plan.
    const QDate today = QDateTime::currentDateTimeUtc().date();
    const QDate day = today.addDays(-100);
    const QDate month = QDate(today.year(), today.month(), 1).addMonths(-1);
    QString serial;
    if (!cluster.Psql(QStringLiteral("brenlo"),
                      QStringLiteral("SELECT serial FROM brenlo.runs WHERE start_time >= '%1' AND "
                                     "start_time < '%2' AND serial IS NOT NULL GROUP BY serial "
                                     "ORDER BY count(*) DESC, serial LIMIT 1")
                          .arg(Iso(day), Iso(day.addDays(1))),
                      &serial, &error))
        return Fail(error);
    serial = serial.trimmed();
    const std::string station = FactoryStationName(std::min(17, year.Stations - 1)).toStdString();
    const std::string since = Iso(day).toStdString();
    const std::string until = Iso(day.addDays(1)).toStdString();
    const std::string monthSince = Iso(month).toStdString();
    const std::string monthUntil = Iso(month.addMonths(1)).toStdString();
    const std::string folder = cluster.Folder().toStdString();
    const std::vector<TQuery> queries = {
        {"a day's history", {"--history", "--since", since, "--until", until},
         TQuery::gSeconds, 1.0, ""},
        {"one station's day of history",
         {"--history", "--since", since, "--until", until, "--station", station},
         TQuery::gSeconds, 1.0, ""},
        {"a month's yield tables (the history of the month, 20 runs listed)",
         {"--history", "--since", monthSince, "--until", monthUntil, "--limit", "20"},
         TQuery::gSeconds, 2.0, ""},
        {"the month's report",
         {"--report", folder + "/month.html", "--since", monthSince, "--until", monthUntil},
         TQuery::gNone, 0, folder + "/month.html"},
        {"one serial's history", {"--history", "--serial", serial.toStdString()},
         TQuery::gSeconds, 0.050, ""},
        {"a day's export, json",
         {"--export", "json", folder + "/day.json", "--since", since, "--until", until},
         TQuery::gMemory, 200, folder + "/day.json"},
        {"a day's export, csv",
         {"--export", "csv", folder + "/day.csv", "--since", since, "--until", until},
         TQuery::gMemory, 200, folder + "/day.csv"},
    };
    const TProgramTiming floor = TimeProgram({"/bin/true"}, "", 10);
    std::printf("queries, each %d times, judged on the median (killed after %.0f s); the "
                "launcher's own %.1f MB is the floor of every peak:\n",
                repeat, timeout, floor.PeakMb);
    for (const TQuery& q : queries)
        Measure(q, program, uri, repeat, timeout);
    PrintLoad("after the queries");

    if (!forwarding)
        return 0;
    TCentralTarget target;
    ParseCentralUri(QString::fromStdString(uri), &target, &error);
    std::printf("forwarding into the filled store (fsync on); each run: %zu detail lines, "
                "%zu sections\n",
                FourTestRun(0).DetailLines.size(), FourTestRun(0).Sections.size());
    int file = 0;
    const QString stationFolder =
        cluster.Folder() + QStringLiteral("/stations-") + QUuid::createUuid().toString(QUuid::Id128);
    QDir().mkpath(stationFolder);
    const auto makeFiles = [&](int Count, int Each, std::vector<QString>* Files) {
        for (int k = 0; k < Count; ++k) {
            const QString path = stationFolder + QStringLiteral("/station-%1.sqlite").arg(file++);
            if (!MakeStation(path, "Station " + std::to_string(file), Each))
                return false;
            Files->push_back(path);
        }
        return true;
    };
    for (const int k : {1, 2, 4, 8}) {
        std::vector<QString> files;
        if (!makeFiles(k, runs, &files))
            return 1;
        int64_t sent = 0;
        const double seconds = ForwardAtOnce(files, target, &sent);
        if (seconds < 0)
            return 1;
        std::printf("%d station%s forwarding at once: %6lld runs in %6.2f s = %7.0f runs/s\n", k,
                    k == 1 ? " " : "s", static_cast<long long>(sent), seconds,
                    static_cast<double>(sent) / seconds);
    }
    std::vector<QString> files;
    if (!makeFiles(backlogStations, backlog / backlogStations, &files))
        return 1;
    int64_t sent = 0;
    const double seconds = ForwardAtOnce(files, target, &sent);
    if (seconds < 0)
        return 1;
    std::printf("backlog of %lld runs from %d stations at once caught up: %6.2f s   goal %4.1f s"
                "   ratio %5.3f\n",
                static_cast<long long>(sent), backlogStations, seconds, BacklogGoalSeconds,
                seconds / BacklogGoalSeconds);
    QDir(stationFolder).removeRecursively();
    PrintLoad("at the end");
    return 0;
}
