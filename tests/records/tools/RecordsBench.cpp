// How long a run record holds up the window thread, and how long the writer thread takes to
// commit it. Each figure is printed beside its goal with their ratio (below 1 meets the goal).
//   records-bench [RECORDS]        (default 200 records, each the size of a four-test run)
#include "records/RecordSchema.h"
#include "records/RecordStore.h"
#include "tests/records/tools/BenchRecords.h"

#include <QCoreApplication>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration D) { return std::chrono::duration<double, std::milli>(D).count(); }

struct TFigures {
    double Median = 0, P99 = 0, Max = 0;
};

TFigures Summarise(std::vector<double> Samples)
{
    std::sort(Samples.begin(), Samples.end());
    return {Samples[Samples.size() / 2], Samples[Samples.size() * 99 / 100], Samples.back()};
}

void Print(const char* Figure, double Value, double Goal)
{
    std::printf("%-58s %9.3f ms   goal %7.1f ms   ratio %6.3f\n", Figure, Value, Goal,
                Value / Goal);
}
}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int records = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("runs.sqlite"));
    std::vector<TRunRecord> runs;
    for (int i = 0; i < records; ++i)
        runs.push_back(FourTestRun(i));
    std::printf("%d records of %zu detail lines each, database %s\n", records,
                runs[0].DetailLines.size(), qPrintable(path));

    TRecordStore store;
    if (!store.Open(path).Ok)
        return 1;
    int notStored = 0;
    QObject::connect(&store, &TRecordStore::RecordNotStored, [&](const QString&) { ++notStored; });

    // 1. The window thread's cost of Write, one record after the other is committed, as runs
    //    come; and the writer thread's commit, seen from here as the wait in Flush.
    std::vector<double> call, commit;
    for (int i = 0; i < records; ++i) {
        TRunRecord copy = runs[i];
        const auto t0 = Clock::now();
        store.Write(std::move(copy));
        const auto t1 = Clock::now();
        store.Flush();
        const auto t2 = Clock::now();
        call.push_back(Ms(t1 - t0));
        commit.push_back(Ms(t2 - t1));
    }
    // 2. The same while another program holds the write lock: the writer thread waits, the
    //    window thread must not.
    std::vector<double> locked;
    {
        QString error;
        OpenRecordsDatabase(path, QStringLiteral("holder"), 1000, &error);
        QSqlQuery(QSqlDatabase::database(QStringLiteral("holder")))
            .exec(QStringLiteral("BEGIN IMMEDIATE"));
        for (int i = 0; i < std::min(records, 20); ++i) {
            TRunRecord copy = runs[i];
            copy.Serial = "locked-" + std::to_string(i);
            const auto t0 = Clock::now();
            store.Write(std::move(copy));
            locked.push_back(Ms(Clock::now() - t0));
        }
        QSqlQuery(QSqlDatabase::database(QStringLiteral("holder")))
            .exec(QStringLiteral("ROLLBACK"));
        CloseRecordsDatabase(QStringLiteral("holder"));
        store.Flush();
    }

    const auto c = Summarise(call), w = Summarise(commit), l = Summarise(locked);
    Print("Write() on the window thread, median", c.Median, 5.0);
    Print("Write() on the window thread, 99th percentile", c.P99, 5.0);
    // On a loaded machine the maximum includes any time the scheduler took the thread away.
    Print("Write() on the window thread, max", c.Max, 5.0);
    Print("Write() on the window thread, first call", call.front(), 5.0);
    Print("Write() while another program holds the lock, max", l.Max, 5.0);
    Print("commit on the writer thread, median", w.Median, 100.0);
    Print("commit on the writer thread, max", w.Max, 500.0);
    std::printf("records not stored: %d\n", notStored);
    return notStored == 0 ? 0 : 1;
}
