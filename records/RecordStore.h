#pragma once
// The station's record store: one SQLite database of run records, written on a thread of its
// own so that the window thread never waits for the disk or for another program's lock.
// A record the database does not take is kept in a fallback file (FallbackFile.h): beside the
// database, or in the user's data folder when its folder cannot be written. The store imports
// it again at the next start and, while it runs, after the next record the database takes and
// every half minute; either way the caller is told in one line.
#include "records/HistoryFilter.h"
#include "records/RunRecord.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QSemaphore;
class QSqlDatabase;
class QTemporaryDir;
class QThread;
class TRecordWriter;

struct TRecordStoreOpen {
    bool Ok = false;
    QString Error;          // why the database cannot be used; records then go to the fallback
    // One line about fallback records imported, refused or still waiting, and about a planted
    // link removed beside the database; may be empty.
    QString ImportMessage;
};

class TRecordStore : public QObject {
    Q_OBJECT
public:
    explicit TRecordStore(QObject* Parent = nullptr);
    // Writes what is still queued, then stops the writer thread.
    ~TRecordStore() override;

    // At start-up, on the thread that will call Write: opens or creates the database at Path
    // (and its folder), brings an older file to the current schema, imports the fallback file
    // left by earlier runs, and starts the writer thread. When the database cannot be used,
    // the store still takes records and keeps them in the fallback file. Call once.
    // BusyTimeoutMs bounds how long a write waits for another program's lock; the wait is
    // on the writer thread, except during this call.
    TRecordStoreOpen Open(const QString& Path, int BusyTimeoutMs = 5000);

    // Moves the records of the fallback files (beside the database and in the data folder)
    // into the database and removes each file, under its lock; a file left by an import that
    // failed half-way is imported first. Each record is reported once. Nothing is removed before the
    // database has committed it, and lines that are not records are kept in the rejected
    // file. Returns one line for the operator, empty when there was nothing to import.
    // Open calls it; call it again only on the thread that called Open.
    QString ImportFallback();

    // Opens the existing database at Path for --history, --export and reports: read-only, so
    // that nothing on disk changes (a newer schema is refused untouched; an older one is read
    // through a migrated copy in a temporary folder). No writer thread, no import. Call once,
    // in place of Open.
    TRecordStoreOpen OpenForReading(const QString& Path, int BusyTimeoutMs = 5000);

    // Queues Record for the writer thread and returns at once. The store gives it a Uid when
    // it has none. If the database does not take it, RecordNotStored follows. The semaphore
    // is released once the record is committed, kept in a fallback file, or lost.
    std::shared_ptr<QSemaphore> Write(TRunRecord Record);

    // Writes Record and returns only when it is stored: committed, or appended and synced to
    // a fallback file. It first waits quietly (a commit usually takes a few milliseconds),
    // then calls WhileWaiting between looks so that the window keeps answering; should the
    // writer still be busy after the database's busy time-out and a margin, the calling
    // thread keeps the record in the fallback file itself (a record stored twice is imported
    // once).
    void WriteStored(TRunRecord Record, const std::function<void()>& WhileWaiting);

    // Waits until every record queued so far is written or kept in the fallback file, and
    // delivers the RecordNotStored signals of those records before it returns. For the end
    // of a window-less run and for tests; the window never needs it.
    void Flush();

    // The stored runs that pass Filter, the most recent first; reads on the calling thread
    // with a connection of its own. False with Error when the database cannot be read.
    bool Query(const THistoryFilter& Filter, std::vector<TRunRecord>* Records,
               QString* Error) const;
    // The same runs handed to Sink in pages of at most PageSize (0: RunPageSize), so that a
    // selection of any size is read in the memory of one page.
    bool QueryPages(const THistoryFilter& Filter, const TRunPageSink& Sink, QString* Error,
                    int PageSize = 0) const;

    // How many stored runs of Station had Board as their reference board; -1 with Error when
    // the database cannot be read. Reads on the calling thread, like Query.
    int64_t CountReferenceBoardRuns(const std::string& Station, const std::string& Board,
                                    QString* Error) const;

    QString DatabasePath() const { return Path; }
    // Where a record the database does not take goes now (see WritableFallbackPathFor).
    QString FallbackPath() const;

signals:
    // One line for Memo1: the record was kept in a fallback file (named), or, when even that
    // failed, that it is lost and why. Delivered on the thread that called Open.
    void RecordNotStored(const QString& MemoLine);
    // Follows RecordNotStored when the record could not be kept anywhere: no database and no
    // fallback file holds it. Delivered on the thread that called Open.
    void RecordLost();
    // One line for Memo1: records waiting in a fallback file were imported while the station
    // runs. Delivered on the thread that called Open.
    void RecordsImported(const QString& MemoLine);
    // A record was committed to the database (the forwarder then has a run to send).
    // Delivered on the thread that called Open.
    void RecordStored();

private:
    std::shared_ptr<QSemaphore> Queue(std::shared_ptr<const TRunRecord> Record);
    // Runs Read on a connection of the calling thread's own to the file Query reads.
    bool WithReadConnection(QString* Error,
                            const std::function<bool(QSqlDatabase&)>& Read) const;

    QString Path;
    QString ReadPath;  // the file Query reads: Path, or the migrated copy of an older one
    std::unique_ptr<QTemporaryDir> ReadCopy;
    bool ReadOnly = false;
    int BusyTimeoutMs = 5000;
    bool DatabaseUsable = false;
    QString DatabaseError;
    QThread* WriterThread = nullptr;
    TRecordWriter* Writer = nullptr;
};

// Imports the records waiting in the fallback files of the database at DatabasePath (see
// TRecordStore::ImportFallback); any thread, with connections of its own.
QString ImportWaitingRecords(const QString& DatabasePath, int BusyTimeoutMs);
