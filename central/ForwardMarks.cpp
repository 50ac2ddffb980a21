/*
 * Keeps the account, in the station's local SQLite file, of how far each stored run has got on its
 * way to the central database. Two tables carry the state: forwarded holds the ids that arrived,
 * set_aside the refused ones with reason and time, and a run in neither is waiting. The marking
 * functions add rows, CountWaiting leaves out the runs in either table, and clearing set_aside
 * puts its runs back among the waiting.
 */
#include "central/ForwardMarks.h"

#include "records/RecordJson.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

bool MarkForwarded(QSqlDatabase& Db, const std::vector<int64_t>& RunIds, QString* Error)
{
    bool ok = false;
    {
        QSqlQuery begin(Db);
        // The write lock at once, as every writer of this file takes it (see RecordRows).
        if (!begin.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
            *Error = begin.lastError().text();
            return false;
        }
        QSqlQuery mark(Db);
        // OR IGNORE lets an id that is already marked pass without an error, so a run that was
        // sent twice does not fail the whole batch.
        ok = mark.prepare(
            QStringLiteral("INSERT OR IGNORE INTO forwarded (run_id) VALUES (:run_id)"));
        for (const int64_t id : RunIds) {
            if (!ok)
                break;
            mark.bindValue(QStringLiteral(":run_id"), static_cast<qlonglong>(id));
            ok = mark.exec();
        }
        if (!ok)
            *Error = mark.lastError().text();
    }
    QSqlQuery end(Db);
    if (ok && end.exec(QStringLiteral("COMMIT")))
        return true;
    if (ok)
        *Error = end.lastError().text();
    // A COMMIT that failed, on a busy file for instance, can leave the transaction open; without
    // the rollback the next BEGIN on this connection would fail.
    end.exec(QStringLiteral("ROLLBACK"));
    return false;
}

namespace {
// A file opened without migrating it (a read-only look) may be older than the mark.
bool HasSetAside(QSqlDatabase& Db)
{
    QSqlQuery table(Db);
    return table.exec(QStringLiteral(
               "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'set_aside'")) &&
           table.next();
}
}  // namespace

int64_t CountWaiting(QSqlDatabase& Db, QString* Error)
{
    QSqlQuery count(Db);
    // With 10 runs, 6 forwarded and 1 other set aside, the count is 3. Without the table the
    // clause is left out, as naming it would fail the query.
    const QString setAside = HasSetAside(Db)
                                 ? QStringLiteral(" AND id NOT IN (SELECT run_id FROM set_aside)")
                                 : QString();
    if (!count.exec(QStringLiteral(
            "SELECT COUNT(*) FROM runs WHERE id NOT IN (SELECT run_id FROM forwarded)") +
                    setAside) ||
        !count.next()) {
        *Error = count.lastError().text();
        return -1;
    }
    return count.value(0).toLongLong();
}

bool MarkSetAside(QSqlDatabase& Db, int64_t RunId, const QString& Reason, QString* Error)
{
    QSqlQuery mark(Db);
    if (mark.prepare(QStringLiteral("INSERT OR REPLACE INTO set_aside (run_id, reason, at)"
                                    " VALUES (:run_id, :reason, :at)"))) {
        mark.bindValue(QStringLiteral(":run_id"), static_cast<qlonglong>(RunId));
        // A null QString would be bound as SQL NULL; an empty text is stored instead.
        mark.bindValue(QStringLiteral(":reason"), Reason.isNull() ? QStringLiteral("") : Reason);
        mark.bindValue(QStringLiteral(":at"), UtcText(QDateTime::currentDateTimeUtc()));
        if (mark.exec())
            return true;
    }
    *Error = mark.lastError().text();
    return false;
}

bool SelectSetAside(QSqlDatabase& Db, std::vector<TSetAsideRun>* Runs, QString* Error)
{
    Runs->clear();
    if (!HasSetAside(Db))
        return true;
    QSqlQuery select(Db);
    select.setForwardOnly(true);
    if (!select.exec(QStringLiteral(
            "SELECT r.id, r.uid, r.start_utc, r.serial, s.reason, s.at FROM set_aside s"
            " JOIN runs r ON r.id = s.run_id ORDER BY r.start_utc, r.id"))) {
        *Error = select.lastError().text();
        return false;
    }
    while (select.next()) {
        TSetAsideRun run;
        run.RunId = select.value(0).toLongLong();
        run.Uid = select.value(1).toString().toStdString();
        run.StartUtc = UtcFromText(select.value(2).toString());
        if (!select.value(3).isNull())
            run.Serial = select.value(3).toString().toStdString();
        run.Reason = select.value(4).toString();
        run.At = UtcFromText(select.value(5).toString());
        Runs->push_back(std::move(run));
    }
    // next() returns false at the end and on an error alike; lastError tells a complete list from
    // one cut short.
    if (select.lastError().isValid()) {
        *Error = select.lastError().text();
        return false;
    }
    return true;
}

int64_t ClearSetAside(QSqlDatabase& Db, QString* Error)
{
    if (!HasSetAside(Db))
        return 0;
    QSqlQuery clear(Db);
    if (!clear.exec(QStringLiteral("DELETE FROM set_aside"))) {
        *Error = clear.lastError().text();
        return -1;
    }
    return clear.numRowsAffected();
}
