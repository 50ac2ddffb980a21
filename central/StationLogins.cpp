/*
 * Pairs database logins with station names over the caller's connection. Granting looks the login
 * up among the server's roles before writing its row; checking leaves the verdict to a server
 * function, whose error becomes a false return. Both stop at the first failing step and put its
 * message in Error.
 */
#include "central/StationLogins.h"

#include "central/CentralDatabase.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

bool GrantStationLogin(QSqlDatabase& Db, const QString& Login, const QString& Station,
                       bool* LoginMissing, QString* Error)
{
    *LoginMissing = false;
    QSqlQuery query(Db);
    // A grant to a mistyped login would leave the real one refused, with no word here.
    if (!query.prepare(QStringLiteral("SELECT count(*) FROM pg_catalog.pg_roles WHERE rolname = ?"))) {
        *Error = CentralServerMessage(query.lastError());
        return false;
    }
    query.addBindValue(Login);
    if (!query.exec() || !query.next()) {
        *Error = CentralServerMessage(query.lastError());
        return false;
    }
    // Only this path sets LoginMissing, so the caller can tell an absent login from a failed
    // query.
    if (query.value(0).toInt() == 0) {
        *LoginMissing = true;
        *Error = QStringLiteral("there is no login %1 (the DBA makes it with CREATE ROLE %1 LOGIN "
                                "IN ROLE brenlo_station)")
                     .arg(Login);
        return false;
    }
    // A login without a row gets one; a login with one has its station overwritten, so repeating a
    // grant is no error.
    QSqlQuery grant(Db);
    if (!grant.prepare(QStringLiteral("INSERT INTO brenlo.station_logins (login, station)"
                                      " VALUES (?, ?) ON CONFLICT (login)"
                                      " DO UPDATE SET station = EXCLUDED.station"))) {
        *Error = CentralServerMessage(grant.lastError());
        return false;
    }
    grant.addBindValue(Login);
    grant.addBindValue(Station);
    if (!grant.exec()) {
        *Error = CentralServerMessage(grant.lastError());
        return false;
    }
    return true;
}

bool CheckStationName(QSqlDatabase& Db, const QString& Station, QString* SqlState,
                      QString* Error)
{
    QSqlQuery query(Db);
    if (!query.prepare(QStringLiteral("SELECT brenlo.granted_station(CAST(? AS text))"))) {
        *SqlState = query.lastError().nativeErrorCode();
        *Error = CentralServerMessage(query.lastError());
        return false;
    }
    // A null name is bound as NULL, an empty but non-null one as an empty string.
    query.addBindValue(Station.isNull() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(Station));
    if (!query.exec()) {
        *SqlState = query.lastError().nativeErrorCode();
        *Error = CentralServerMessage(query.lastError());
        return false;
    }
    // The returned value is not read: a query that ran without error is the consent.
    return true;
}
