#include "records/RecordStore.h"

#include "records/FallbackFile.h"
#include "records/RecordRows.h"
#include "records/RecordSchema.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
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
    TRecordWriter(QString DatabasePath, int BusyTimeout, bool DatabaseUsable, QString Reason)
        : Path(std::move(DatabasePath)), BusyTimeoutMs(BusyTimeout), Usable(DatabaseUsable),
          UnusableReason(std::move(Reason))
    {
    }

    // Writer thread. Returns the Memo1 line when the database did not take the record.
    QString WriteOne(const TRunRecord& Record)
    {
        QString reason = UnusableReason;
        if (Usable && ConnectionOpen()) {
            int written = -1;
            {
                QSqlDatabase db = QSqlDatabase::database(Connection, false);
                written = InsertRunRecords(db, {Record}, &reason);
            }
            if (written >= 0)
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
    // A file left by an import that failed goes first, as it is. Then the waiting file is
    // taken out of the writers' way, so that records failing meanwhile start a new one.
    QStringList lines;
    int imported = 0;
    bool ok = true;
    if (QFile::exists(importing))
        ok = ImportFile(importing, &imported, &lines);
    if (ok && QFile::rename(waiting, importing))
        ImportFile(importing, &imported, &lines);
    if (imported > 0)
        lines.prepend(QStringLiteral("%1 run records imported from %2.").arg(imported).arg(waiting));
    return lines.join(QLatin1Char(' '));
}

bool TRecordStore::ImportFile(const QString& File, int* Imported, QStringList* Lines)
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
        if (OpenRecordsDatabase(Path, name, BusyTimeoutMs, &error)) {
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
                                 "the next start.")
                      .arg(contents.Records.size())
                      .arg(File, error);
        return false;
    }
    if (!contents.BadLines.empty()) {
        if (!AppendLines(RejectedPathFor(Path), contents.BadLines, &error)) {
            *Lines << QStringLiteral("%1 unreadable lines in %2 could not be set aside (%3); "
                                     "the file stays.")
                          .arg(contents.BadLines.size())
                          .arg(File, error);
            // The records are in the database; importing the file again adds none twice.
            *Imported += static_cast<int>(contents.Records.size());
            return false;
        }
        *Lines << QStringLiteral("%1 unreadable lines kept in %2.")
                      .arg(contents.BadLines.size())
                      .arg(RejectedPathFor(Path));
    }
    // Records already stored by an earlier attempt count as imported: they are in.
    *Imported += static_cast<int>(contents.Records.size());
    QFile::remove(File);
    return true;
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
            else
                QMetaObject::invokeMethod(
                    store, [store] { emit store->RecordStored(); }, Qt::QueuedConnection);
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
