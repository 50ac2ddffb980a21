#include "records/RecordStore.h"

#include "records/FallbackFile.h"
#include "records/RecordRows.h"
#include "records/RecordSchema.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <QUuid>

#include <atomic>

namespace {
QString NewConnectionName()
{
    static std::atomic<int> next{0};
    return QStringLiteral("brenlo-records-%1").arg(next.fetch_add(1));
}

QString NotStoredLine(const QString& Reason, const QString& FallbackPath, bool Kept,
                      const QString& FallbackError)
{
    if (Kept)
        return QStringLiteral("Run record not written to the database (%1); kept in %2 for "
                              "the next start.")
            .arg(Reason, FallbackPath);
    return QStringLiteral("Run record LOST: not written to the database (%1) nor to %2 (%3).")
        .arg(Reason, FallbackPath, FallbackError);
}
}  // namespace

// Lives on the writer thread and owns that thread's connection.
class TRecordWriter : public QObject {
public:
    TRecordWriter(QString Path, int BusyTimeoutMs, bool Usable, QString UnusableReason)
        : Path(std::move(Path)), BusyTimeoutMs(BusyTimeoutMs), Usable(Usable),
          UnusableReason(std::move(UnusableReason))
    {
    }

    // Writer thread. Returns the Memo1 line when the database did not take the record.
    QString WriteOne(const TRunRecord& Record)
    {
        QString reason = UnusableReason;
        if (Usable && ConnectionOpen()) {
            QSqlDatabase db = QSqlDatabase::database(Connection, false);
            if (InsertRunRecords(db, {Record}, &reason) >= 0)
                return {};
            // A connection that failed may hold a broken state; the next record opens afresh.
            CloseConnection();
        } else if (Usable) {
            reason = OpenError;
        }
        QString fallbackError;
        const QString fallback = FallbackPathFor(Path);
        const bool kept = AppendFallbackRecord(fallback, Record, &fallbackError);
        return NotStoredLine(reason, fallback, kept, fallbackError);
    }

    // Writer thread, before it stops.
    void CloseConnection()
    {
        if (!Connection.isEmpty())
            CloseRecordsDatabase(Connection);
        Connection.clear();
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

    const QString Path;
    const int BusyTimeoutMs;
    const bool Usable;
    const QString UnusableReason;
    QString Connection;
    QString OpenError;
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

QString TRecordStore::FallbackPath() const { return FallbackPathFor(Path); }

TRecordStoreOpen TRecordStore::Open(const QString& DatabasePath, int BusyTimeout)
{
    Path = DatabasePath;
    BusyTimeoutMs = BusyTimeout;
    TRecordStoreOpen result;
    const QString name = NewConnectionName();
    if (OpenRecordsDatabase(Path, name, BusyTimeoutMs, &result.Error)) {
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
    else if (QFile::exists(FallbackPath()) || QFile::exists(ImportingPathFor(Path)))
        result.ImportMessage =
            QStringLiteral("Run records waiting in %1 stay there: the database cannot be used.")
                .arg(FallbackPath());

    WriterThread = new QThread;
    WriterThread->setObjectName(QStringLiteral("record writer"));
    Writer = new TRecordWriter(Path, BusyTimeoutMs, DatabaseUsable, DatabaseError);
    Writer->moveToThread(WriterThread);
    WriterThread->start();
    return result;
}

QString TRecordStore::ImportFallback()
{
    const QString waiting = FallbackPathFor(Path);
    const QString importing = ImportingPathFor(Path);
    // Take the file out of the writers' way first, so that records failing meanwhile start
    // a new one; a file still there from an import that failed is taken as it is.
    if (!QFile::exists(importing) && !QFile::rename(waiting, importing))
        return {};  // nothing waiting, or another program took it just now

    TFallbackContents contents;
    QString error;
    if (!ReadFallbackFile(importing, &contents, &error))
        return QStringLiteral("Run records in %1 not imported (%2); they stay there.")
            .arg(importing, error);
    int imported = 0;
    if (!contents.Records.empty()) {
        const QString name = NewConnectionName();
        if (OpenRecordsDatabase(Path, name, BusyTimeoutMs, &error)) {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            imported = InsertRunRecords(db, contents.Records, &error);
            db = QSqlDatabase();
            CloseRecordsDatabase(name);
        } else {
            imported = -1;
        }
    }
    if (imported < 0)
        return QStringLiteral("%1 run records in %2 not imported (%3); they stay there for the "
                              "next start.")
            .arg(contents.Records.size())
            .arg(importing, error);
    if (!contents.BadLines.empty() &&
        !AppendLines(RejectedPathFor(Path), contents.BadLines, &error))
        return QStringLiteral("Run records imported from %1, but %2 unreadable lines could not "
                              "be set aside (%3); the file stays.")
            .arg(importing)
            .arg(contents.BadLines.size())
            .arg(error);
    QFile::remove(importing);
    QString line = QStringLiteral("%1 run records imported from %2.")
                       .arg(contents.Records.size())
                       .arg(waiting);
    if (!contents.BadLines.empty())
        line += QStringLiteral(" %1 unreadable lines kept in %2.")
                    .arg(contents.BadLines.size())
                    .arg(RejectedPathFor(Path));
    return line;
}

void TRecordStore::Write(TRunRecord Record)
{
    if (Record.Uid.empty())
        Record.Uid = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    if (!Writer) {
        emit RecordNotStored(QStringLiteral("Run record LOST: the record store was not opened."));
        return;
    }
    // The store outlives the writer thread (its destructor stops it), so the writer may
    // address it; the line is posted back to the store's own thread.
    QMetaObject::invokeMethod(
        Writer,
        [writer = Writer, store = this, record = std::move(Record)] {
            const QString line = writer->WriteOne(record);
            if (!line.isEmpty())
                QMetaObject::invokeMethod(
                    store, [store, line] { emit store->RecordNotStored(line); },
                    Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void TRecordStore::Flush()
{
    if (!Writer)
        return;
    QMetaObject::invokeMethod(Writer, [] {}, Qt::BlockingQueuedConnection);
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

bool TRecordStore::Query(const THistoryFilter& Filter, std::vector<TRunRecord>* Records,
                         QString* Error) const
{
    if (!DatabaseUsable) {
        *Error = DatabaseError.isEmpty() ? QStringLiteral("the record store is not open")
                                         : DatabaseError;
        return false;
    }
    const QString name = NewConnectionName();
    if (!OpenRecordsDatabase(Path, name, BusyTimeoutMs, Error))
        return false;
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        ok = SelectRunRecords(db, Filter, Records, Error);
    }
    CloseRecordsDatabase(name);
    return ok;
}
