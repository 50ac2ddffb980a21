// The central store on this machine, against a throwaway PostgreSQL cluster of its own with
// durable writes (fsync on), as a factory's server would run:
//   central-bench [--backlog N] [--stations K] [--runs R]
//     --runs R      runs per station for the records-per-second figures (default 500), with
//                   1, 2, 4 and 8 stations forwarding at once
//     --backlog N   the backlog to catch up (default 10000), spread over K stations
//                   (default 4) forwarding at once; goal: within 30 s
// Every run is a four-test run with its detail log (4,100 lines). Figures depend on the
// machine's load; the output says nothing about it, the reader must.
#include "central/CentralDatabase.h"
#include "central/CentralSchema.h"
#include "central/Forwarder.h"
#include "records/RecordRows.h"
#include "records/RecordSchema.h"
#include "records/RecordStore.h"
#include "tests/central/PgCluster.h"
#include "tests/records/tools/BenchRecords.h"

#include <QCoreApplication>
#include <QUuid>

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
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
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

int Option(int Argc, char** Argv, const char* Name, int Default)
{
    for (int i = 1; i + 1 < Argc; ++i)
        if (std::strcmp(Argv[i], Name) == 0)
            return std::max(1, std::atoi(Argv[i + 1]));
    return Default;
}
}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is measured
    const int runs = Option(argc, argv, "--runs", 500);
    const int backlog = Option(argc, argv, "--backlog", 10000);
    const int stations = Option(argc, argv, "--stations", 4);

    TPgCluster cluster;
    QString error;
    QString out;
    if (!cluster.Create(&error, /*Durable=*/true) ||
        !cluster.Psql(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE brenlo"), &out,
                      &error)) {
        std::fprintf(stderr, "central-bench: %s\n", qPrintable(error));
        return 1;
    }
    TCentralTarget target;
    ParseCentralUri(cluster.Uri(QStringLiteral("postgres"), QStringLiteral("brenlo")), &target,
                    &error);
    {
        const QString name = NewCentralConnectionName();
        TCentralFailure failure = cfNone;
        int version = 0;
        bool ok = OpenCentralDatabase(target, name, 10, &failure, &error);
        if (ok) {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            ok = MigrateCentralDatabase(db, &version, &error);
        }
        CloseCentralDatabase(name);
        if (!ok) {
            std::fprintf(stderr, "central-bench: %s\n", qPrintable(error));
            return 1;
        }
    }
    std::printf("PostgreSQL cluster on 127.0.0.1:%d (fsync on); each run: %zu detail lines, "
                "%zu sections\n",
                cluster.Port(), FourTestRun(0).DetailLines.size(), FourTestRun(0).Sections.size());

    int file = 0;
    const auto makeFiles = [&](int Count, int Each, std::vector<QString>* Files) {
        for (int k = 0; k < Count; ++k) {
            const QString path = cluster.Folder() + QStringLiteral("/station-%1.sqlite").arg(file++);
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
    if (!makeFiles(stations, backlog / stations, &files))
        return 1;
    int64_t sent = 0;
    const double seconds = ForwardAtOnce(files, target, &sent);
    if (seconds < 0)
        return 1;
    std::printf("backlog of %lld runs from %d stations at once caught up: %6.2f s   goal %4.1f s"
                "   ratio %5.3f\n",
                static_cast<long long>(sent), stations, seconds, BacklogGoalSeconds,
                seconds / BacklogGoalSeconds);
    if (cluster.Psql(QStringLiteral("brenlo"),
                     QStringLiteral("SELECT count(*), pg_total_relation_size('brenlo.runs') + "
                                    "pg_total_relation_size('brenlo.sections') FROM brenlo.runs"),
                     &out, &error)) {
        const QStringList parts = out.trimmed().split(QLatin1Char('|'));
        if (parts.size() == 2 && parts[0].toLongLong() > 0)
            std::printf("central database: %lld runs in %.1f MB, %.0f bytes per run with its "
                        "sections, logs and indexes\n",
                        parts[0].toLongLong(), parts[1].toDouble() / 1e6,
                        parts[1].toDouble() / parts[0].toDouble());
    }
    return 0;
}
