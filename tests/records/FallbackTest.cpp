/*
 * Makes a record store fail in several ways and checks that the run record then waits as a line in
 * a fallback file until a later open imports it. WriteOne does the failing write and returns the
 * lines shown to the operator, Waiting reads a fallback file without importing it, and Stored
 * opens a fresh store, which imports before it is queried. Since opening already imports, a test
 * has to look at Waiting before it calls Stored. TLockHolder and TDataHome hold a lock and an
 * environment variable for one scope and release or restore them in their destructors.
 */
#include "records/FallbackFile.h"
#include "records/RecordSchema.h"
#include "records/RecordStore.h"

#include "RecordFixture.h"

#include <QFile>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <thread>

#include <sys/resource.h>

namespace records_test {
namespace {

// The helpers take a path and share no store: each call opens and destroys its own, so two calls
// in a row stand for a station that stops and starts again.
class FallbackTest : public TRecordsFolder {
protected:
    // Writes one record through a store opened at Path and returns the Memo1 lines it gave.
    static QStringList WriteOne(const QString& Path, const TRunRecord& Record,
                                TRecordStoreOpen* Opened = nullptr)
    {
        TRecordStore store;
        const auto open = store.Open(Path, 100);
        // The result of the open is handed out, not asserted, because callers expect it to fail in
        // some cases and the write must go ahead regardless.
        if (Opened)
            *Opened = open;
        QStringList lines;
        // Connected before Write, so a line emitted during Write or Flush is collected. With no
        // context object the lambda runs directly in the emitting thread, so no event loop is
        // needed.
        QObject::connect(&store, &TRecordStore::RecordNotStored,
                         [&](const QString& line) { lines << line; });
        store.Write(Record);
        // The lines are returned only after this, so a failed write has been reported by the time
        // the caller counts them.
        store.Flush();
        return lines;
    }

    static std::vector<TRunRecord> Stored(const QString& Path, QString* ImportMessage = nullptr)
    {
        TRecordStore store;
        const auto open = store.Open(Path);
        // EXPECT and not ASSERT: the fatal form returns without a value and does not compile in a
        // function that returns one.
        EXPECT_TRUE(open.Ok) << open.Error.toStdString();
        // The import belongs to Open, so its message is taken from the open result; an empty
        // message means there was nothing to report.
        if (ImportMessage)
            *ImportMessage = open.ImportMessage;
        std::vector<TRunRecord> records;
        QString error;
        EXPECT_TRUE(store.Query({}, &records, &error)) << error.toStdString();
        return records;
    }

    static std::vector<TRunRecord> Waiting(const QString& File)
    {
        TFallbackContents contents;
        QString error;
        // A missing file counts as no records waiting, while a file that exists but cannot be read
        // fails the test.
        if (QFile::exists(File)) {
            EXPECT_TRUE(ReadFallbackFile(File, &contents, &error)) << error.toStdString();
        }
        // An unreadable line is a failure here, so a test that expects a torn line has to read the
        // files itself.
        EXPECT_TRUE(contents.BadLines.empty());
        return contents.Records;
    }

public:
    static void WriteFile(const QString& Path, const QByteArray& Bytes)
    {
        // WriteOnly truncates, so the bytes replace whatever the file held. The destructor closes
        // it, which flushes them before the caller goes on.
        QFile file(Path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(Bytes);
    }
};

// Another program holding the write lock for as long as this object lives.
class TLockHolder {
public:
    explicit TLockHolder(const QString& Path)
    {
        QString error;
        EXPECT_TRUE(OpenRecordsDatabase(Path, Name, 100, &error)) << error.toStdString();
        // IMMEDIATE takes SQLite's write lock at once instead of at the first write. The
        // transaction belongs to the connection, so the lock outlives this query object.
        QSqlQuery begin(QSqlDatabase::database(Name));
        EXPECT_TRUE(begin.exec(QStringLiteral("BEGIN IMMEDIATE")));
    }
    ~TLockHolder()
    {
        {
            // Ends the transaction with nothing written. The temporary query is gone before the
            // connection is closed, as Qt wants no live query on a connection being removed.
            QSqlQuery(QSqlDatabase::database(Name)).exec(QStringLiteral("ROLLBACK"));
        }
        CloseRecordsDatabase(Name);
    }

private:
    // Qt connection names are shared by the whole process, so only one holder can exist at a time.
    const QString Name = QStringLiteral("lock holder");
};

TEST_F(FallbackTest, ARecordTheDatabaseRefusesWaitsBesideItAndTheNextStartImportsIt)
{
    struct TCase {
        const char* Name;
        std::function<void(const QString&)> Break;  // before the write
        std::function<void(const QString&)> Mend;                  // before the next start
        const char* Reason;                                        // in the Memo1 line
    };
    // Break takes the lock in one lambda and Mend releases it in another, so it lives outside both
    // and before the table that captures it.
    std::unique_ptr<TLockHolder> lock;
    const std::vector<TCase> cases = {
        {"another program holds the write lock",
         [&](const QString& path) {
             // Opened first so that a proper database exists, which leaves the lock as the only
             // reason for the write to fail.
             TRecordStore first;
             ASSERT_TRUE(first.Open(path).Ok);
             lock = std::make_unique<TLockHolder>(path);
         },
         [&](const QString&) { lock.reset(); }, "database is locked"},
        {"the file is not a database",
         [](const QString& path) { WriteFile(path, QByteArray(4096, 'x')); },
         [](const QString& path) { QFile::rename(path, path + QStringLiteral(".bad")); },
         "not a database"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case gets its own database name, such as "the-file-is-not-a-database", so no
        // fallback file carries over from the case before.
        const QString path = FilePath(QString::fromLatin1(c.Name).replace(' ', '-'));
        c.Break(path);
        TRunRecord record = PassingRun();
        record.Uid = "0b7c5bde-6f38-4b0b-bb8f-1c7ad1f7f0aa";
        const QStringList lines = WriteOne(path, record);
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].contains(QLatin1String(c.Reason))) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains(QStringLiteral("kept in %1").arg(FallbackPathFor(path))))
            << lines[0].toStdString();
        const auto waiting = Waiting(FallbackPathFor(path));
        ASSERT_EQ(waiting.size(), 1u);
        // Compares the whole record, so a field lost on the way through the fallback file fails
        // here, before the import.
        EXPECT_EQ(waiting[0], record);

        c.Mend(path);
        QString imported;
        const auto stored = Stored(path, &imported);
        EXPECT_EQ(imported, QStringLiteral("1 run records imported from %1.")
                                .arg(FallbackPathFor(path)));
        ASSERT_EQ(stored.size(), 1u);
        // Id is the one field taken from the stored row, since the database gives it; the rest
        // must equal what was written.
        TRunRecord expected = record;
        expected.Id = stored[0].Id;
        EXPECT_EQ(stored[0], expected);
        EXPECT_FALSE(QFile::exists(FallbackPathFor(path)));
        // An import works on the file under this second name, so both names must be gone once the
        // records are stored.
        EXPECT_FALSE(QFile::exists(ImportingPathFor(FallbackPathFor(path))));
        // A third start has nothing more to import.
        EXPECT_EQ(Stored(path, &imported).size(), 1u);
        EXPECT_TRUE(imported.isEmpty());
    }
}

TEST_F(FallbackTest, AFileFromANewerToolIsLeftAloneAndRecordsWait)
{
    {
        // A store creates a normal database first; only its version number is then raised.
        TRecordStore first;
        ASSERT_TRUE(first.Open(DatabasePath()).Ok);
    }
    QString error;
    ASSERT_TRUE(OpenRecordsDatabase(DatabasePath(), QStringLiteral("newer"), 100, &error));
    // SQLite keeps user_version in the database file, so the value is still there for the next
    // connection that opens it.
    QSqlQuery(QSqlDatabase::database(QStringLiteral("newer")))
        .exec(QStringLiteral("PRAGMA user_version=99"));
    CloseRecordsDatabase(QStringLiteral("newer"));

    TRecordStoreOpen open;
    const QStringList lines = WriteOne(DatabasePath(), PassingRun(), &open);
    EXPECT_FALSE(open.Ok);
    EXPECT_TRUE(open.Error.contains(QLatin1String("newer tool"))) << open.Error.toStdString();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QLatin1String("newer tool")));
    EXPECT_EQ(Waiting(FallbackPathFor(DatabasePath())).size(), 1u);

    // The next start cannot import either, and says the records stay.
    TRecordStore again;
    // ImportMessage is filled although the open fails, and the record is still found under the
    // ordinary fallback name, not the importing one.
    open = again.Open(DatabasePath());
    EXPECT_FALSE(open.Ok);
    EXPECT_TRUE(open.ImportMessage.contains(QLatin1String("stay there")));
    EXPECT_EQ(Waiting(FallbackPathFor(DatabasePath())).size(), 1u);
}

// The user's data folder for the life of one object, as XDG_DATA_HOME names it.
class TDataHome {
public:
    // Saved is initialised before the body overwrites the variable. The environment is
    // process-wide, so objects of this type must nest, not overlap.
    explicit TDataHome(const QString& Folder) : Saved(qgetenv("XDG_DATA_HOME"))
    {
        qputenv("XDG_DATA_HOME", QFile::encodeName(Folder));
    }
    ~TDataHome() { qputenv("XDG_DATA_HOME", Saved); }
    // A copy would put the old value back when it was destroyed, while the first object was still
    // in use.
    TDataHome(const TDataHome&) = delete;
    TDataHome& operator=(const TDataHome&) = delete;

private:
    QByteArray Saved;
};

TEST_F(FallbackTest, ARecordsFolderThatCannotBeWrittenKeepsTheRecordInTheDataFolder)
{
    // A regular file where the records folder should be: nothing can be created under it.
    // (A read-only folder, which root may write anyway, is the station test's case.)
    WriteFile(FilePath(QStringLiteral("not-a-folder")), "x");
    const QString path = FilePath(QStringLiteral("not-a-folder/runs.sqlite"));
    // Must outlive both the write and the later opens, because the data folder path is worked out
    // from the variable each time.
    const TDataHome home(FilePath(QStringLiteral("data")));
    TRunRecord record = PassingRun();
    record.Uid = "kept-in-the-data-folder";
    TRecordStoreOpen open;
    const QStringList lines = WriteOne(path, record, &open);
    EXPECT_FALSE(open.Ok);
    const QString kept = DataFolderFallbackPathFor(path);
    EXPECT_TRUE(kept.startsWith(FilePath(QStringLiteral("data/brenlo-fast-test/")))) << kept.toStdString();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("kept in %1").arg(kept))) << lines[0].toStdString();
    ASSERT_EQ(Waiting(kept).size(), 1u);

    // The folder becomes usable: the next start imports the record once, and a start after
    // that finds nothing more.
    QFile::remove(FilePath(QStringLiteral("not-a-folder")));
    QString imported;
    ASSERT_EQ(Stored(path, &imported).size(), 1u);
    // The message names the file in the data folder, which shows that an open looks there as well
    // as beside the database.
    EXPECT_EQ(imported, QStringLiteral("1 run records imported from %1.").arg(kept));
    EXPECT_FALSE(QFile::exists(kept));
    EXPECT_EQ(Stored(path, &imported).size(), 1u);
    EXPECT_TRUE(imported.isEmpty()) << imported.toStdString();
}

TEST_F(FallbackTest, WhenNeitherTheDatabaseNorAFallbackCanBeWrittenTheOperatorIsTold)
{
    WriteFile(FilePath(QStringLiteral("not-a-folder")), "x");
    const QString path = FilePath(QStringLiteral("not-a-folder/runs.sqlite"));
    // The data folder also lies under the regular file, so both places for a fallback fail for the
    // same reason.
    const TDataHome home(FilePath(QStringLiteral("not-a-folder/data")));
    TRecordStoreOpen open;
    const QStringList lines = WriteOne(path, PassingRun(), &open);
    EXPECT_FALSE(open.Ok);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QLatin1String("Run record LOST: "))) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(FallbackPathFor(path)));
    EXPECT_TRUE(lines[0].contains(DataFolderFallbackPathFor(path)));
    EXPECT_TRUE(lines[0].contains(QLatin1String("Not a directory"))) << lines[0].toStdString();
}

// A file that may grow no further (as on a full disk) and a link: the append fails, says why
// (the system's own words for a failed write), and leaves the file exactly as it was, without
// a partial line.
TEST_F(FallbackTest, AFailedAppendNamesTheErrorAndLeavesNoPartialLine)
{
    const QString fallback = FallbackPathFor(DatabasePath());
    TRunRecord first = PassingRun();
    first.Uid = "first";
    QString error;
    ASSERT_TRUE(AppendFallbackRecord(fallback, first, &error)) << error.toStdString();
    const QString full = FilePath(QStringLiteral("full.fallback.jsonl"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), full));

    struct TCase {
        const char* Name;
        QString File;
        rlim_t SizeLimit;  // RLIM_INFINITY: none
        const char* Reason;
    };
    QFile existing(fallback);
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    // The exact bytes before the failing appends; each case must leave the file equal to them.
    const QByteArray before = existing.readAll();
    existing.close();
    const std::vector<TCase> cases = {
        // A link is never followed (another user may have planted it), not even to a device
        // that would say the disk is full.
        {"a link to /dev/full", full, RLIM_INFINITY, "a symbolic link"},
        // The limit falls inside the new line: the write stops part-way.
        {"the file may not grow", fallback, static_cast<rlim_t>(before.size() + 100),
         "File too large"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        // By default SIGXFSZ ends the process when a write passes the size limit. Ignored, it lets
        // the write fail with an error that can be reported.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved;
        // Only the soft limit changes, so it can be raised again without privileges. If the file
        // held 600 bytes, the limit would be 700: the first 100 bytes of the new line fit, and the
        // rest is refused.
        limited.rlim_cur = c.SizeLimit;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        TRunRecord second = PassingRun();
        second.Uid = "second";
        // Cleared so that the reason from the previous case cannot satisfy this one.
        error.clear();
        const bool appended = AppendFallbackRecord(c.File, second, &error);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        // Limit and handler are put back before the assertions, since a fatal one returns at once
        // and would leave both in force for later tests.
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_FALSE(appended);
        EXPECT_EQ(error, QLatin1String(c.Reason));
        ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
        EXPECT_EQ(existing.readAll(), before);
        existing.close();
    }
}

// Four stations start at once on one records path with records waiting: each record is
// imported, and reported, once.
TEST_F(FallbackTest, StationsImportingAtOnceReportEachRecordOnce)
{
    {
        // Creates the database beforehand, so that the threads compete over the import and not
        // over the creation.
        TRecordStore first;
        ASSERT_TRUE(first.Open(DatabasePath()).Ok);
    }
    QString error;
    for (int i = 0; i < 3; ++i) {
        TRunRecord record = PassingRun();
        record.Uid = "waiting-" + std::to_string(i);
        ASSERT_TRUE(AppendFallbackRecord(FallbackPathFor(DatabasePath()), record, &error));
    }
    // Sized before the threads start and never resized: each thread writes its own element, so no
    // lock is needed.
    std::vector<QString> messages(4);
    std::vector<std::thread> stations;
    for (size_t i = 0; i < messages.size(); ++i)
        stations.emplace_back([&, i] { messages[i] = ImportWaitingRecords(DatabasePath(), 5000); });
    for (auto& station : stations)
        station.join();
    int reported = 0;
    for (const QString& message : messages) {
        if (message.isEmpty())
            continue;
        // One station must take all three records. A split of two and one would fail this text,
        // and a second full report would fail the count below.
        EXPECT_EQ(message, QStringLiteral("3 run records imported from %1.")
                               .arg(FallbackPathFor(DatabasePath())));
        ++reported;
    }
    EXPECT_EQ(reported, 1);
    EXPECT_EQ(Stored(DatabasePath()).size(), 3u);
}

TEST_F(FallbackTest, AnImportThatFailsKeepsItsRecordsForTheNextStart)
{
    {
        TRecordStore first;
        ASSERT_TRUE(first.Open(DatabasePath()).Ok);
    }
    TRunRecord early = PassingRun();
    early.Uid = "early";
    QString error;
    ASSERT_TRUE(AppendFallbackRecord(FallbackPathFor(DatabasePath()), early, &error));
    {
        TLockHolder lock(DatabasePath());
        TRecordStore blocked;
        const auto open = blocked.Open(DatabasePath(), 100);
        // Another program's write lock stops the import but not the open, so the station can go on
        // working.
        EXPECT_TRUE(open.Ok);
        EXPECT_TRUE(open.ImportMessage.contains(QLatin1String("not imported"))) <<
            open.ImportMessage.toStdString();
        // A run that fails meanwhile starts a new fallback file beside the one being imported.
        TRunRecord late = PassingRun();
        late.Serial = "late";
        blocked.Write(late);
        blocked.Flush();
        // The early record stays under the importing name and the late one goes to a new fallback
        // file: one in each, which makes the two that the next start reports.
        EXPECT_EQ(Waiting(ImportingPathFor(FallbackPathFor(DatabasePath()))).size(), 1u);
        EXPECT_EQ(Waiting(FallbackPathFor(DatabasePath())).size(), 1u);
    }
    QString imported;
    const auto stored = Stored(DatabasePath(), &imported);
    EXPECT_EQ(imported, QStringLiteral("2 run records imported from %1.")
                            .arg(FallbackPathFor(DatabasePath())));
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_FALSE(QFile::exists(FallbackPathFor(DatabasePath())));
    EXPECT_FALSE(QFile::exists(ImportingPathFor(FallbackPathFor(DatabasePath()))));
}

TEST_F(FallbackTest, ALineTornByACrashIsSetAsideAndTheRecordsAroundItImported)
{
    const QString fallback = FallbackPathFor(DatabasePath());
    QString error;
    TRunRecord before = PassingRun();
    before.Uid = "before";
    ASSERT_TRUE(AppendFallbackRecord(fallback, before, &error));
    {
        QFile file(fallback);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("{\"uid\": \"torn\", \"stat");  // no line end: the program died here
    }
    TRunRecord after = PassingRun();
    after.Uid = "after";
    // This append has to start on a new line. Joined to the torn text, the record would be
    // unreadable too, and one record would be stored instead of two.
    ASSERT_TRUE(AppendFallbackRecord(fallback, after, &error));

    QString imported;
    const auto stored = Stored(DatabasePath(), &imported);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_TRUE(imported.contains(QLatin1String("2 run records imported")));
    EXPECT_TRUE(imported.contains(QLatin1String("1 unreadable lines kept in")));
    QFile rejected(RejectedPathFor(FallbackPathFor(DatabasePath())));
    ASSERT_TRUE(rejected.open(QIODevice::ReadOnly));
    // Trimming drops only the line end, as the torn text has no outer white space; the rest must
    // be kept byte for byte.
    EXPECT_EQ(rejected.readAll().trimmed(), QByteArray("{\"uid\": \"torn\", \"stat"));
}

}  // namespace
}  // namespace records_test
