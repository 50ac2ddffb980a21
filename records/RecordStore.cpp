#include "records/RecordStore.h"

#include "records/FallbackFile.h"
#include "records/OwnFiles.h"
#include "records/RecordRows.h"
#include "records/RecordSchema.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSemaphore>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <atomic>
#include <set>
#include <string>

#include <unistd.h>

namespace {
// How long the caller of WriteStored waits without processing events: a commit with a full
// sync takes a few milliseconds here (longer on a busy machine), and the window must answer
// within 20 whatever the disk does, so it soon processes events between short looks.
constexpr int QuietWaitMs = 2;
// Between two looks once it processes events.
constexpr int LookMs = 2;
// Beyond the busy time-out: the writer has given up on the database by then and is only
// appending to a fallback file.
constexpr int GiveUpMarginMs = 5000;
// While records wait in a fallback file, the writer tries to import them this often.
constexpr int RetryIntervalMs = 30000;
// An import holds a fallback file's lock for one transaction at most.
constexpr int ImportLockWaitMs = 10000;

QString NewConnectionName()
{
    static std::atomic<int> next{0};
    return QStringLiteral("brenlo-records-%1").arg(next.fetch_add(1));
}

QString NotStoredLine(const QString& Reason, const QString& Kept, const QString& FallbackError)
{
    if (!Kept.isEmpty())
        return QStringLiteral("Run record not written to the database (%1); kept in %2 until it "
                              "can be.")
            .arg(Reason, Kept);
    return QStringLiteral("Run record LOST: not written to the database (%1) nor to a fallback "
                          "file (%2).")
        .arg(Reason, FallbackError);
}

// A file the station may import: there, and its own (see OwnFiles.h).
bool Importable(const QString& File)
{
    return QFileInfo::exists(File) && OwnFileRefusal(File, TFileOwner::StationUser).isEmpty();
}

// Records that an import can take; a file of another user is named once, at the start, and
// never tried again every half minute.
bool AnyWaiting(const QString& DatabasePath)
{
    for (const QString& file : FallbackPathsFor(DatabasePath))
        if (Importable(file) || Importable(ImportingPathFor(file)))
            return true;
    return false;
}

bool FolderWritable(const QString& File)
{
    return ::access(QFile::encodeName(QFileInfo(File).absolutePath()).constData(), W_OK) == 0;
}

// Imports one file into the database; the caller holds the fallback's lock. Uids counts each
// record once, however often it stands in the file or was stored already.
bool ImportFile(const QString& DatabasePath, int BusyTimeoutMs, const QString& Fallback,
                const QString& File, std::set<std::string>* Uids, QStringList* Lines)
{
    TFallbackContents contents;
    QString error;
    if (!ReadFallbackFile(File, &contents, &error)) {
        *Lines << QStringLiteral("Run records in %1 not imported (%2); they stay there.")
                      .arg(File, error);
        return false;
    }
    int inserted = 0;
    if (!contents.Records.empty()) {
        const QString name = NewConnectionName();
        if (OpenRecordsDatabase(DatabasePath, name, BusyTimeoutMs, &error)) {
            {
                QSqlDatabase db = QSqlDatabase::database(name, false);
                inserted = InsertRunRecords(db, contents.Records, &error);
            }
            CloseRecordsDatabase(name);
        } else {
            inserted = -1;
        }
    }
    if (inserted < 0) {
        *Lines << QStringLiteral("%1 run records in %2 not imported (%3); they stay there for "
                                 "the next attempt.")
                      .arg(contents.Records.size())
                      .arg(File, error);
        return false;
    }
    // Records already stored by an earlier attempt count as imported: they are in.
    for (const TRunRecord& record : contents.Records)
        Uids->insert(record.Uid);
    if (!contents.BadLines.empty()) {
        const QString rejected = RejectedPathFor(Fallback);
        if (!AppendLines(rejected, contents.BadLines, &error)) {
            *Lines << QStringLiteral("%1 unreadable lines in %2 could not be set aside (%3); "
                                     "the file stays.")
                          .arg(contents.BadLines.size())
                          .arg(File, error);
            return false;
        }
        *Lines << QStringLiteral("%1 unreadable lines kept in %2.")
                      .arg(contents.BadLines.size())
                      .arg(rejected);
    }
    QFile::remove(File);
    return true;
}
}  // namespace

QString ImportWaitingRecords(const QString& DatabasePath, int BusyTimeoutMs)
{
    QStringList lines;
    for (const QString& waiting : FallbackPathsFor(DatabasePath)) {
        const QString importing = ImportingPathFor(waiting);
        const bool linkedWaiting = QFileInfo(waiting).isSymLink();
        const bool linkedImporting = QFileInfo(importing).isSymLink();
        if (!QFile::exists(waiting) && !QFile::exists(importing) && !linkedWaiting &&
            !linkedImporting)
            continue;
        // What another user wrote or could have written is not the station's run: it stays
        // where it is, named, and nothing of it is imported.
        QStringList refused;
        for (const QString& file : {importing, waiting}) {
            const QString refusal = OwnFileRefusal(file, TFileOwner::StationUser);
            if (!refusal.isEmpty())
                refused << QStringLiteral("%1 (%2)").arg(file, refusal);
        }
        if (!refused.isEmpty()) {
            lines << QStringLiteral("Run records in %1 not imported: only files of this user "
                                    "that no other user can write are; left as they are.")
                         .arg(refused.join(QStringLiteral(", ")));
            continue;
        }
        // A file that cannot be removed afterwards would be imported, and reported, again.
        if (!FolderWritable(waiting)) {
            lines << QStringLiteral("Run records waiting in %1 stay there: its folder cannot be "
                                    "written.")
                         .arg(waiting);
            continue;
        }
        // Held for the whole import: a second station importing at once finds nothing left,
        // and no append lands in a file that is being imported.
        QLockFile lock(LockPathFor(waiting));
        if (!lock.tryLock(ImportLockWaitMs))
            continue;  // another station is importing them
        std::set<std::string> uids;
        QStringList fileLines;
        // A file left by an import that failed goes first, as it is. Then the waiting file is
        // taken out of the appenders' way, so that records failing meanwhile start a new one.
        bool ok = true;
        if (QFile::exists(importing))
            ok = ImportFile(DatabasePath, BusyTimeoutMs, waiting, importing, &uids, &fileLines);
        if (ok && QFile::rename(waiting, importing))
            ImportFile(DatabasePath, BusyTimeoutMs, waiting, importing, &uids, &fileLines);
        if (!uids.empty())
            fileLines.prepend(
                QStringLiteral("%1 run records imported from %2.").arg(uids.size()).arg(waiting));
        lines << fileLines;
    }
    return lines.join(QLatin1Char(' '));
}

// Lives on the writer thread and owns that thread's connection.
class TRecordWriter : public QObject {
public:
    TRecordWriter(TRecordStore* Store_, QString DatabasePath, int BusyTimeout, bool DatabaseUsable,
                  QString Reason)
        : Store(Store_), Path(std::move(DatabasePath)), BusyTimeoutMs(BusyTimeout),
          Usable(DatabaseUsable), UnusableReason(std::move(Reason))
    {
    }

    // Writer thread. Writes Record and tells the store's thread what became of it.
    void WriteOne(const TRunRecord& Record)
    {
        QString reason = UnusableReason;
        if (Usable && ConnectionOpen()) {
            int written = -1;
            {
                QSqlDatabase db = QSqlDatabase::database(Connection, false);
                written = InsertRunRecords(db, {Record}, &reason);
            }
            if (written >= 0) {
                QMetaObject::invokeMethod(
                    Store, [store = Store] { emit store->RecordStored(); }, Qt::QueuedConnection);
                RetryWaiting();
                return;
            }
            // A connection that failed may hold a broken state; the next record opens afresh.
            CloseConnection();
        } else if (Usable) {
            reason = OpenError;
        }
        QString kept;
        QString fallbackError;
        KeepFallbackRecord(Path, Record, &kept, &fallbackError);
        Tell(&TRecordStore::RecordNotStored, NotStoredLine(reason, kept, fallbackError));
        if (kept.isEmpty())
            QMetaObject::invokeMethod(
                Store, [store = Store] { emit store->RecordLost(); }, Qt::QueuedConnection);
        if (Usable && !kept.isEmpty())
            StartRetries();
    }

    // Writer thread: records kept in a fallback file go into the database once it takes them
    // again.
    void RetryWaiting()
    {
        if (!Usable || !AnyWaiting(Path)) {
            if (RetryTimer)
                RetryTimer->stop();
            return;
        }
        const QString line = ImportWaitingRecords(Path, BusyTimeoutMs);
        if (!line.isEmpty()) {
            Tell(&TRecordStore::RecordsImported, line);
            // Imported runs wait to be forwarded like any other.
            QMetaObject::invokeMethod(
                Store, [store = Store] { emit store->RecordStored(); }, Qt::QueuedConnection);
        }
        if (AnyWaiting(Path))
            StartRetries();
        else if (RetryTimer)
            RetryTimer->stop();
    }

    // Writer thread, before it stops: the write-ahead log goes into the database file.
    void CloseConnection()
    {
        if (!Connection.isEmpty()) {
            {
                QSqlDatabase db = QSqlDatabase::database(Connection, false);
                QSqlQuery checkpoint(db);
                checkpoint.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
            }
            CloseRecordsDatabase(Connection);
        }
        Connection.clear();
        if (RetryTimer)
            RetryTimer->stop();
    }

private:
    bool ConnectionOpen()
    {
        if (!Connection.isEmpty())
            return true;
        const QString name = NewConnectionName();
        if (!OpenRecordsDatabase(Path, name, BusyTimeoutMs, &OpenError))
            return false;
        Connection = name;
        return true;
    }

    void StartRetries()
    {
        if (!RetryTimer) {
            RetryTimer = new QTimer(this);
            RetryTimer->setInterval(RetryIntervalMs);
            QObject::connect(RetryTimer, &QTimer::timeout, this, [this] { RetryWaiting(); });
        }
        if (!RetryTimer->isActive())
            RetryTimer->start();
    }

    // The store outlives the writer thread (its destructor stops it), so the writer may
    // address it; the line is posted back to the store's own thread.
    void Tell(void (TRecordStore::*Signal)(const QString&), const QString& Line)
    {
        QMetaObject::invokeMethod(
            Store, [store = Store, Signal, Line] { emit(store->*Signal)(Line); },
            Qt::QueuedConnection);
    }

    TRecordStore* const Store;
    const QString Path;
    const int BusyTimeoutMs;
    const bool Usable;
    const QString UnusableReason;
    QString Connection;
    QString OpenError;
    QTimer* RetryTimer = nullptr;
};

TRecordStore::TRecordStore(QObject* Parent) : QObject(Parent) {}

TRecordStore::~TRecordStore()
{
    if (!WriterThread)
        return;
    Flush();
    QMetaObject::invokeMethod(
        Writer, [writer = Writer] { writer->CloseConnection(); }, Qt::BlockingQueuedConnection);
    WriterThread->quit();
    WriterThread->wait();
    delete Writer;
    delete WriterThread;
}

QString TRecordStore::FallbackPath() const { return WritableFallbackPathFor(Path); }

TRecordStoreOpen TRecordStore::Open(const QString& DatabasePath, int BusyTimeout)
{
    Path = DatabasePath;
    ReadPath = Path;
    BusyTimeoutMs = BusyTimeout;
    TRecordStoreOpen result;
    const QString name = NewConnectionName();
    QString notice;
    if (OpenRecordsDatabase(Path, name, BusyTimeoutMs, &result.Error, &notice)) {
        {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            result.Ok = MigrateRecordsDatabase(db, &result.Error);
        }
        CloseRecordsDatabase(name);
    }
    DatabaseUsable = result.Ok;
    DatabaseError = result.Error;
    if (DatabaseUsable)
        result.ImportMessage = ImportFallback();
    else if (AnyWaiting(Path))
        result.ImportMessage =
            QStringLiteral("Run records waiting in %1 stay there: the database cannot be used.")
                .arg(FallbackPath());
    if (!notice.isEmpty())
        result.ImportMessage = result.ImportMessage.isEmpty()
                                   ? notice
                                   : notice + QLatin1Char(' ') + result.ImportMessage;

    WriterThread = new QThread;
    WriterThread->setObjectName(QStringLiteral("record writer"));
    Writer = new TRecordWriter(this, Path, BusyTimeoutMs, DatabaseUsable, DatabaseError);
    Writer->moveToThread(WriterThread);
    WriterThread->start();
    return result;
}

TRecordStoreOpen TRecordStore::OpenForReading(const QString& DatabasePath, int BusyTimeout)
{
    Path = DatabasePath;
    ReadPath = Path;
    BusyTimeoutMs = BusyTimeout;
    ReadOnly = true;
    TRecordStoreOpen result;
    const QString name = NewConnectionName();
    if (!OpenRecordsDatabaseReadOnly(Path, name, BusyTimeoutMs, &result.Error)) {
        DatabaseError = result.Error;
        return result;
    }
    int version = -1;
    bool copied = true;
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        version = RecordsSchemaOf(db);
        if (version >= 0 && version < RecordsSchemaVersion) {
            // An older file is read as the station would see it after migrating it, from a
            // copy: reading never changes the file itself.
            ReadCopy = std::make_unique<QTemporaryDir>();
            ReadPath = ReadCopy->filePath(QStringLiteral("runs.sqlite"));
            QSqlQuery copy(db);
            copied = ReadCopy->isValid() &&
                     copy.exec(QStringLiteral("VACUUM INTO '%1'")
                                   .arg(QString(ReadPath).replace(QLatin1Char('\''),
                                                                  QStringLiteral("''"))));
            if (!copied)
                result.Error = QStringLiteral("cannot copy the file of schema %1 to read it").arg(version);
        }
    }
    CloseRecordsDatabase(name);
    if (version < 0) {
        result.Error = QStringLiteral("cannot read the schema version");
    } else if (copied && ReadPath != Path) {
        const QString copyName = NewConnectionName();
        if (OpenRecordsDatabase(ReadPath, copyName, BusyTimeoutMs, &result.Error)) {
            {
                QSqlDatabase db = QSqlDatabase::database(copyName, false);
                result.Ok = MigrateRecordsDatabase(db, &result.Error);
            }
            CloseRecordsDatabase(copyName);
        }
    } else {
        result.Ok = copied;
    }
    DatabaseUsable = result.Ok;
    DatabaseError = result.Error;
    return result;
}

QString TRecordStore::ImportFallback() { return ImportWaitingRecords(Path, BusyTimeoutMs); }

std::shared_ptr<QSemaphore> TRecordStore::Write(TRunRecord Record)
{
    if (Record.Uid.empty())
        Record.Uid = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    return Queue(std::make_shared<const TRunRecord>(std::move(Record)));
}

std::shared_ptr<QSemaphore> TRecordStore::Queue(std::shared_ptr<const TRunRecord> Record)
{
    auto done = std::make_shared<QSemaphore>();
    if (!Writer) {
        emit RecordNotStored(QStringLiteral("Run record LOST: the record store was not opened."));
        emit RecordLost();
        done->release();
        return done;
    }
    // Shared, not copied: the writer only reads it, and so does this thread should it have
    // to keep it itself (WriteStored).
    QMetaObject::invokeMethod(
        Writer,
        [writer = Writer, done, record = std::move(Record)] {
            writer->WriteOne(*record);
            done->release();
        },
        Qt::QueuedConnection);
    return done;
}

void TRecordStore::WriteStored(TRunRecord Record, const std::function<void()>& WhileWaiting)
{
    if (Record.Uid.empty())
        Record.Uid = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    const auto shared = std::make_shared<const TRunRecord>(std::move(Record));
    const std::shared_ptr<QSemaphore> done = Queue(shared);
    if (done->tryAcquire(1, QuietWaitMs))
        return;
    QDeadlineTimer giveUp(BusyTimeoutMs + GiveUpMarginMs);
    while (!done->tryAcquire(1, LookMs)) {
        if (WhileWaiting)
            WhileWaiting();
        if (giveUp.hasExpired()) {
            QString kept;
            QString error;
            KeepFallbackRecord(Path, *shared, &kept, &error);
            emit RecordNotStored(NotStoredLine(QStringLiteral("the record writer is still busy"),
                                               kept, error));
            if (kept.isEmpty())
                emit RecordLost();
            return;
        }
    }
}

void TRecordStore::Flush()
{
    if (!Writer)
        return;
    QMetaObject::invokeMethod(Writer, [] {}, Qt::BlockingQueuedConnection);
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

int64_t TRecordStore::CountReferenceBoardRuns(const std::string& Station,
                                              const std::string& Board, QString* Error) const
{
    int64_t count = -1;
    WithReadConnection(Error, [&](QSqlDatabase& Db) {
        count = ::CountReferenceBoardRuns(Db, Station, Board, Error);
        return count >= 0;
    });
    return count;
}

bool TRecordStore::Query(const THistoryFilter& Filter, std::vector<TRunRecord>* Records,
                         QString* Error) const
{
    return WithReadConnection(Error, [&](QSqlDatabase& Db) {
        return SelectRunRecords(Db, Filter, Records, Error);
    });
}

bool TRecordStore::QueryPages(const THistoryFilter& Filter, const TRunPageSink& Sink,
                              QString* Error, int PageSize) const
{
    return WithReadConnection(Error, [&](QSqlDatabase& Db) {
        return SelectRunRecordPages(Db, Filter, Sink, Error, PageSize);
    });
}

bool TRecordStore::WithReadConnection(QString* Error,
                                      const std::function<bool(QSqlDatabase&)>& Read) const
{
    if (!DatabaseUsable) {
        *Error = DatabaseError.isEmpty() ? QStringLiteral("the record store is not open")
                                         : DatabaseError;
        return false;
    }
    const QString name = NewConnectionName();
    const bool opened = ReadOnly ? OpenRecordsDatabaseReadOnly(ReadPath, name, BusyTimeoutMs, Error)
                                 : OpenRecordsDatabase(ReadPath, name, BusyTimeoutMs, Error);
    if (!opened)
        return false;
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        ok = Read(db);
    }
    CloseRecordsDatabase(name);
    return ok;
}
