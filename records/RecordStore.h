#pragma once
// The station's record store: one SQLite database of run records, written on a thread of its
// own so that the window thread never waits for the disk or for another program's lock.
// A record the database does not take is kept in the fallback file beside it (FallbackFile.h)
// and imported at the next start; either way the caller is told in one line.
#include "records/HistoryFilter.h"
#include "records/RunRecord.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

class QThread;
class TRecordWriter;

struct TRecordStoreOpen {
    bool Ok = false;
    QString Error;          // why the database cannot be used; records then go to the fallback
    QString ImportMessage;  // one line about fallback records imported or still waiting; may be empty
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

    // Moves the records of the fallback file into the database and removes the file; a file
    // left by an import that failed half-way is imported first. Nothing is removed before the
    // database has committed it, and lines that are not records are kept in the rejected
    // file. Returns one line for the operator, empty when there was nothing to import.
    // Open calls it; call it again only on the thread that called Open.
    QString ImportFallback();

    // Queues Record for the writer thread and returns at once. The store gives it a Uid when
    // it has none. If the database does not take it, RecordNotStored follows.
    void Write(TRunRecord Record);

    // Waits until every record queued so far is written or kept in the fallback file, and
    // delivers the RecordNotStored signals of those records before it returns. For the end
    // of a window-less run and for tests; the window never needs it.
    void Flush();

    // The stored runs that pass Filter, the most recent first; reads on the calling thread
    // with a connection of its own. False with Error when the database cannot be read.
    bool Query(const THistoryFilter& Filter, std::vector<TRunRecord>* Records,
               QString* Error) const;

    QString DatabasePath() const { return Path; }
    QString FallbackPath() const;

signals:
    // One line for Memo1: the record was kept in the fallback file, or, when even that
    // failed, that it is lost and why. Delivered on the thread that called Open.
    void RecordNotStored(const QString& MemoLine);
    // A record was committed to the database (the forwarder then has a run to send).
    // Delivered on the thread that called Open.
    void RecordStored();

private:
    bool ImportFile(const QString& File, int* Imported, QStringList* Lines);

    QString Path;
    int BusyTimeoutMs = 5000;
    bool DatabaseUsable = false;
    QString DatabaseError;
    QThread* WriterThread = nullptr;
    TRecordWriter* Writer = nullptr;
};
