// Every way out of a station keeps what it showed, and reading the records changes nothing:
// the simulator program started as a user starts it, a real SQLite file in a temporary folder,
// and the records read back afterwards.
#include "records/RecordStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString Sim = QStringLiteral(SIM_PROGRAM);

std::vector<TRunRecord> StoredRuns(const QString& Path)
{
    TRecordStore store;
    const TRecordStoreOpen opened = store.OpenForReading(Path);
    EXPECT_TRUE(opened.Ok) << opened.Error.toStdString();
    std::vector<TRunRecord> records;
    QString error;
    store.Query(THistoryFilter{}, &records, &error);
    return records;
}

// Starts the program, reads its standard output until Marker appears, sends Signal, and
// waits for the end. Status -1 when the signal ended the process.
struct TSignalled {
    bool MarkerSeen = false;
    bool Ended = false;
    int Status = -1;
    std::string Out;
    std::string Err;
};

TSignalled RunUntilThenSignal(const QStringList& Args, const QString& Folder,
                              const std::string& Marker, int Signal, const QByteArray& Input = {})
{
    QProcess process;
    process.setWorkingDirectory(Folder);
    process.start(Sim, Args);
    if (!Input.isEmpty())
        process.write(Input);
    process.closeWriteChannel();
    TSignalled result;
    while (!result.MarkerSeen && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(100);
        result.Out += process.readAllStandardOutput().toStdString();
        if (result.Out.find(Marker) != std::string::npos) {
            result.MarkerSeen = true;
            ::kill(static_cast<pid_t>(process.processId()), Signal);
        }
    }
    result.Ended = process.state() == QProcess::NotRunning || process.waitForFinished(60000);
    if (!result.Ended) {
        process.kill();
        process.waitForFinished();
    }
    result.Out += process.readAllStandardOutput().toStdString();
    result.Err = process.readAllStandardError().toStdString();
    result.Status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

const QByteArray Bench = "records runs.sqlite\nplug 0 0x800F reference\nplug 1 0x800C\n"
                         "cable 0 1\nselect TestsList \"Test 0\"\nclick AddButton\ntick\n";

// ------------------------------------------------------------------ the exit paths

// A headless run killed the moment its verdict line is printed: its record is on disk, once.
TEST(ExitPaths, VerdictThenKillNineKeepsEveryRunOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    constexpr int Runs = 5;
    for (int i = 0; i < Runs; ++i) {
        const TSignalled run = RunUntilThenSignal(
            {QStringLiteral("--run-once"), QStringLiteral("--tests=0"),
             QStringLiteral("--records=runs.sqlite")},
            dir.path(), "Overall: ", SIGKILL);
        ASSERT_TRUE(run.MarkerSeen) << run.Out << run.Err;
        ASSERT_TRUE(run.Ended);
    }
    const auto runs = StoredRuns(dir.filePath(QStringLiteral("runs.sqlite")));
    EXPECT_EQ(runs.size(), static_cast<size_t>(Runs));
    std::set<std::string> uids;
    for (const TRunRecord& run : runs)
        uids.insert(run.Uid);
    EXPECT_EQ(uids.size(), static_cast<size_t>(Runs));
}

struct TExitCase {
    const char* Name;
    QByteArray Script;   // after Bench
    std::string Marker;  // the signal goes when this is printed; empty: no signal
    int Signal;
    int Status;
    TRunVerdict Verdict;
};

std::ostream& operator<<(std::ostream& Out, const TExitCase& Case) { return Out << Case.Name; }

class ExitPath : public ::testing::TestWithParam<TExitCase> {};

// Whatever ends the script, the run it made is stored once and the write-ahead log is back in
// the database file.
TEST_P(ExitPath, KeepsTheRunOnceAndCheckpoints)
{
    const TExitCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const TSignalled run =
        RunUntilThenSignal({QStringLiteral("--script"), QStringLiteral("-")}, dir.path(),
                           c.Marker.empty() ? std::string("\x01") : c.Marker,
                           c.Marker.empty() ? 0 : c.Signal, Bench + c.Script);
    ASSERT_TRUE(run.Ended) << run.Out << run.Err;
    if (!c.Marker.empty()) {
        EXPECT_TRUE(run.MarkerSeen) << run.Out << run.Err;
    }
    EXPECT_EQ(run.Status, c.Status) << run.Out << run.Err;
    const QString db = dir.filePath(QStringLiteral("runs.sqlite"));
    const QFileInfo wal(db + QStringLiteral("-wal"));
    EXPECT_TRUE(!wal.exists() || wal.size() == 0) << "the write-ahead log holds " << wal.size()
                                                  << " bytes";
    const auto runs = StoredRuns(db);
    ASSERT_EQ(runs.size(), 1u) << run.Out << run.Err;
    EXPECT_EQ(runs[0].Verdict, c.Verdict) << run.Out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExitPath,
    ::testing::Values(
        TExitCase{"ScriptErrorAfterARun", "click TestNewButton\nno-such-command\n", "", 0, 2,
                  rvPass},
        // The error comes from an `after` while the run waits for its workers: the run ends
        // first, then the program.
        TExitCase{"ScriptErrorDuringARun",
                  "after 0 select TestsList \"Test 9\"\nclick TestNewButton\necho not reached\n",
                  "", 0, 2, rvPass},
        TExitCase{"CloseAfterARun", "click TestNewButton\nclose\n", "", 0, 0, rvPass},
        // The signal arrives while the run processes events; the run ends and is stored.
        TExitCase{"SigtermDuringARun",
                  "fault 1 slow 0.2\nafter 0 echo running\nclick TestNewButton\nwait 60000\n",
                  "running", SIGTERM, 0, rvPass},
        TExitCase{"SigtermWhileIdle", "click TestNewButton\necho idle\nwait 60000\n", "idle",
                  SIGTERM, 0, rvPass},
        TExitCase{"SighupWhileIdle", "click TestNewButton\necho idle\nwait 60000\n", "idle",
                  SIGHUP, 0, rvPass},
        TExitCase{"SigintDuringARun",
                  "fault 1 slow 0.2\nafter 0 echo running\nclick TestNewButton\nwait 60000\n",
                  "running", SIGINT, 0, rvPass}),
    [](const ::testing::TestParamInfo<TExitCase>& Info) { return std::string(Info.param.Name); });

// ------------------------------------------------------------------ the file system

QByteArray FileBytes(const QString& Path)
{
    QFile file(Path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A records file of a newer tool, made with the rollback journal: --history and --export
// refuse it and leave every byte as it was, with no journal files beside it.
TEST(RecordsFiles, ANewerSchemaFileIsNeverChangedByReading)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString db = dir.filePath(QStringLiteral("newer.sqlite"));
    {
        QSqlDatabase file = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("newer"));
        file.setDatabaseName(db);
        ASSERT_TRUE(file.open());
        QSqlQuery query(file);
        ASSERT_TRUE(query.exec(QStringLiteral("PRAGMA journal_mode=DELETE")));
        ASSERT_TRUE(query.exec(QStringLiteral("CREATE TABLE runs (id INTEGER PRIMARY KEY, future TEXT)")));
        ASSERT_TRUE(query.exec(QStringLiteral("PRAGMA user_version=99")));
        file.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("newer"));
    const QByteArray before = FileBytes(db);
    ASSERT_FALSE(before.isEmpty());

    for (const QStringList& args :
         {QStringList{QStringLiteral("--history")},
          QStringList{QStringLiteral("--export"), QStringLiteral("json"), QStringLiteral("out.json")},
          QStringList{QStringLiteral("--export"), QStringLiteral("csv"), QStringLiteral("out.csv")}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        QProcess process;
        process.setWorkingDirectory(dir.path());
        process.start(Sim, QStringList{QStringLiteral("--records=newer.sqlite")} + args);
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 2);
        EXPECT_NE(process.readAllStandardError().indexOf("newer tool"), -1);
        EXPECT_EQ(FileBytes(db), before);
        EXPECT_FALSE(QFile::exists(db + QStringLiteral("-wal")));
        EXPECT_FALSE(QFile::exists(db + QStringLiteral("-journal")));
    }
    // A station start leaves it alone too: its records wait in the fallback instead.
    QProcess station;
    station.setWorkingDirectory(dir.path());
    station.start(Sim, {QStringLiteral("--run-once"), QStringLiteral("--tests=0"),
                        QStringLiteral("--records=newer.sqlite")});
    ASSERT_TRUE(station.waitForFinished(60000));
    EXPECT_EQ(station.exitCode(), 0);
    EXPECT_EQ(FileBytes(db), before);
}

// A records folder the station's user may not write: the record goes to the fallback in the
// user's data folder, the operator's line names that file, and the next start with a usable
// folder imports it once. As root, the program runs as "nobody", for whom the folder's
// permissions hold.
TEST(RecordsFiles, AReadOnlyRecordsFolderKeepsTheRecordInTheDataFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const bool root = ::geteuid() == 0;
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QString records = dir.filePath(QStringLiteral("records"));
    const QString data = dir.filePath(QStringLiteral("data"));
    ASSERT_TRUE(QDir().mkpath(records));
    ASSERT_TRUE(QDir().mkpath(data));
    ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), 0777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(records).constData(), 0555), 0);
    const QString db = records + QStringLiteral("/runs.sqlite");

    const auto runOnce = [&](std::string* Err) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
        environment.insert(QStringLiteral("HOME"), data);
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(data);
        const QStringList args{QStringLiteral("--run-once"), QStringLiteral("--tests=0"),
                               QStringLiteral("--records"), db};
        if (root)
            process.start(QStringLiteral("setpriv"),
                          QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                      QStringLiteral("--clear-groups"), QStringLiteral("--"), Sim} +
                              args);
        else
            process.start(Sim, args);
        EXPECT_TRUE(process.waitForFinished(60000));
        *Err = process.readAllStandardError().toStdString();
        return process.exitCode();
    };

    std::string err;
    ASSERT_EQ(runOnce(&err), 0) << err;
    const QString kept = data + QStringLiteral("/brenlo-fast-test/waiting-records/");
    EXPECT_NE(err.find("Permission denied"), std::string::npos) << err;
    const size_t at = err.find("; kept in " + kept.toStdString());
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find("LOST"), std::string::npos) << err;
    EXPECT_FALSE(QFile::exists(db));

    ASSERT_EQ(::chmod(QFile::encodeName(records).constData(), 0777), 0);
    ASSERT_EQ(runOnce(&err), 0) << err;
    EXPECT_NE(err.find("1 run records imported from " + kept.toStdString()), std::string::npos)
        << err;
    ASSERT_EQ(runOnce(&err), 0) << err;
    EXPECT_EQ(err.find("imported"), std::string::npos) << err;
    const auto runs = StoredRuns(db);
    EXPECT_EQ(runs.size(), 3u);
    std::set<std::string> uids;
    for (const TRunRecord& run : runs)
        uids.insert(run.Uid);
    EXPECT_EQ(uids.size(), 3u);
}

}  // namespace
