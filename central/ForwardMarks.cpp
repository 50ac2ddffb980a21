#include "central/ForwardMarks.h"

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
    end.exec(QStringLiteral("ROLLBACK"));
    return false;
}

int64_t CountWaiting(QSqlDatabase& Db, QString* Error)
{
    QSqlQuery count(Db);
    if (!count.exec(QStringLiteral(
            "SELECT COUNT(*) FROM runs WHERE id NOT IN (SELECT run_id FROM forwarded)")) ||
        !count.next()) {
        *Error = count.lastError().text();
        return -1;
    }
    return count.value(0).toLongLong();
}
