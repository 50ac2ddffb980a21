#pragma once
// The factory's central database of runs: PostgreSQL, reached through Qt's QPSQL driver, given
// as a connection URI (postgresql://user@host:port/dbname?sslmode=require). Passwords never
// travel in the URI: libpq finds them in ~/.pgpass (or the file PGPASSFILE names) and in the
// service file, which the URI may name with ?service=NAME.
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

// What stopped a connection, so that the one line a station prints names it.
enum TCentralFailure {
    cfNone,
    cfBadUri,           // the URI cannot be used; nothing was tried
    cfNoDriver,         // Qt's PostgreSQL driver is not installed
    cfUnreachable,      // no server answered (down, wrong host or port, network)
    cfLoginRefused,     // the server refused the user (no such role, wrong or no password)
    cfUnknownDatabase,  // the server has no database of that name
    cfSchema,           // the central database has no schema yet
    cfNewerSchema,      // the central schema is newer than this tool knows
    cfStatement,        // a statement failed on a working connection
    cfLocal,            // the station's own records file cannot be read or marked
    cfIdentity,         // the server refused this login's station: no grant, or another name
};

struct TCentralTarget {
    QString Host;      // empty: libpq's default (the local socket)
    int Port = 5432;
    QString User;      // empty: libpq's default (the login name)
    QString Database;
    QString Options;   // further libpq keywords from the URI's query, checked, "key=value;..."

    // "user@host:port/dbname" for messages; never a password, as the target holds none.
    QString Display() const;
};

// Reads a postgresql:// (or postgres://) URI. False with a one-line reason when it is not one,
// holds a password, or has a parameter this tool does not pass on.
bool ParseCentralUri(const QString& Uri, TCentralTarget* Target, QString* Error);

// Opens a connection named ConnectionName for the calling thread, waiting at most
// ConnectSeconds for the server, with the session in UTC. On failure the connection is removed,
// Failure says which kind and Error is one line that names it.
bool OpenCentralDatabase(const TCentralTarget& Target, const QString& ConnectionName,
                         int ConnectSeconds, TCentralFailure* Failure, QString* Error);
// Closes and removes the connection; every query on it must be gone.
void CloseCentralDatabase(const QString& ConnectionName);

// A connection name no other connection of this process has.
QString NewCentralConnectionName();

// The kind of failure a failed statement on an open connection shows: cfUnreachable when the
// connection itself was lost (the server went away), cfStatement otherwise.
TCentralFailure StatementFailure(QSqlDatabase& Db);

// The server's own words for a failed statement, in one line: "station name mismatch: ...".
QString CentralServerMessage(const QSqlError& Error);
